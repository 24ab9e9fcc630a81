// The flight's timeline: the camera's poses on its three clocks, the ramps
// and the rail the world and its machines share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "shell/showcase/living_scale/living_journey.h"

namespace orv::shell {
namespace {

using Sample = LivingJourney::Sample;
// Radians in one degree: samples hold yaw and pitch in radians, the key tables in degrees.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Turns a sample back into the units of the key table so that it can be compared with _value:
// column 4 is the logarithm of the magnification and columns 5 and 6 are degrees. Column 0, the
// frame, is not part of a sample; callers pass 1 to 6.
double column(const Sample& s, int c) {
  switch (c) {
    case 1: return s.x;
    case 2: return s.y;
    case 3: return s.z;
    case 4: return std::log(s.mag);
    case 5: return s.yaw / kDeg;
    default: return s.pitch / kDeg;
  }
}

TEST(LivingJourney, NamedPosesOfThePublicAndBiologyClocks) {
  const LivingJourney j;
  struct Case {
    const char* what;
    Sample pose;
    double x, y, z, mag;
    double tolerance;
  };
  // The stretch from PORE_Z to a point 2.02 / 28500 past 0.3036 is shrunk by 0.032. The
  // magnification expected there, 890625, is 28500 / 0.032, so the two scales cancel and the small
  // offset of 2.02 / 28500 * 0.032 is seen as 2.02 m.
  const double final_z = LivingJourney::PORE_Z + (0.3036 + 2.02 / 28500.0 - LivingJourney::PORE_Z) * 0.032;
  // A tolerance of 0 demands exact equality: at public frame 72 the pose has to be the key itself,
  // with no interpolation error.
  const Case cases[] = {
      {"public 0", j.sample_public(0), 0, 0, 4.15, 0.24, 1e-12},
      {"public 72 is key 0", j.sample_public(72), 0, 0, 3.6, 0.28, 0},
      {"public -30", j.sample_public(-30), 0, 0, 4.15, 0.24, 1e-12},
      {"biology 480", j.sample(480), 0, 0, 0.341, 3593.75, 1e-12},
      {"biology 720", j.sample(720), -0.0000128, 0, final_z, 890625, 1e-9},
      {"biology 960", j.sample(960), -0.0000128, 0, final_z, 890625, 1e-9},
      {"shot 753.6", j.sample_shot(753.6), -0.0000128, 0, final_z, 890625, 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(c.pose.x, c.x, c.tolerance);
    EXPECT_NEAR(c.pose.y, c.y, c.tolerance);
    EXPECT_NEAR(c.pose.z, c.z, c.tolerance);
    // The tolerance is relative for large magnifications: 1e-9 at 890625 allows about 0.0009,
    // while values under 1 keep the plain tolerance.
    EXPECT_NEAR(c.pose.mag, c.mag, c.tolerance * std::max(1.0, c.mag));
    EXPECT_NEAR(c.pose.yaw, 0.0, c.tolerance);
    EXPECT_NEAR(c.pose.pitch, 0.0, c.tolerance);
  }
  EXPECT_NEAR(final_z, 0.3398054681, 1e-10);
  // Frames before the start are held at frame 0, so these are compared exactly.
  const Sample minus = j.sample_public(-30), zero = j.sample_public(0);
  EXPECT_EQ(minus.z, zero.z);
  EXPECT_EQ(minus.mag, zero.mag);
  // At the atom its root stands 2.02 m straight ahead.
  const Vec3 atom = LivingJourney::relative(j.sample_shot(753.6), LivingJourney::ATOM_ANCHOR);
  EXPECT_NEAR(atom.x, 0.0f, 1e-6f);
  EXPECT_NEAR(atom.y, 0.0f, 1e-6f);
  EXPECT_NEAR(atom.z, -2.02f, 1e-6f);
  const Vec3 ahead = j.sample(0).forward();
  EXPECT_NEAR(ahead.z, -1.0f, 1e-6f);
}

TEST(LivingJourney, ShotAndBiologyClocks) {
  struct Case {
    double public_frame, shot;
  };
  // The shot clock runs beside the public one with a changing offset: 6 behind at 454, 15.6 behind
  // at both 516 and 527, 6 ahead at 753, and level at the other frames listed.
  for (const Case& c : {Case{454, 448}, Case{516, 500.4}, Case{753, 759}, Case{0, 0}, Case{200, 200}, Case{382, 382},
                        Case{906, 906}, Case{1056, 1056}, Case{527, 511.4}, Case{620, 620}}) {
    SCOPED_TRACE(c.public_frame);
    EXPECT_NEAR(LivingJourney::shot_frame(c.public_frame), c.shot, 1e-9);
  }
  // No jump at any cue edge.
  for (const auto& cue : LivingJourney::CUES)
    for (double edge : {cue[0], cue[1]}) {
      SCOPED_TRACE(edge);
      // The probes are 2e-7 apart, so a bound of 1e-6 lets through any slope up to about 5 but no
      // step in the clock.
      EXPECT_NEAR(LivingJourney::shot_frame(edge - 1e-7), LivingJourney::shot_frame(edge + 1e-7), 1e-6);
    }
  // The biology clock stands at exactly 0 until shot frame 72.
  for (double s : {-10.0, 0.0, 40.0, 72.0}) EXPECT_EQ(LivingJourney::bio_frame(s), 0.0) << s;
  EXPECT_NEAR(LivingJourney::bio_frame(144), 110.4, 1e-12);
  EXPECT_NEAR(LivingJourney::bio_frame(144 - 1e-9), 110.4, 1e-8);
  const double e = 1e-4;
  // From 72 to 144 the clock covers 110.4 frames in 72, about 1.53 a frame on average, so it has
  // to slow to a rate of 1 by 144 for the join to have no kink. The rate is measured on both sides
  // of the join.
  EXPECT_NEAR((LivingJourney::bio_frame(144) - LivingJourney::bio_frame(144 - e)) / e, 1.0, 1e-3);
  EXPECT_NEAR((LivingJourney::bio_frame(144 + e) - LivingJourney::bio_frame(144)) / e, 1.0, 1e-9);
}

// Interpolation between two keys must not overshoot either of them, in any column. Each gap is
// probed at 17 places, both keys included.
TEST(LivingJourney, SamplesStayWithinEachGapsKeys) {
  const LivingJourney j;
  const auto& keys = j.flight_keys();
  ASSERT_EQ(keys.size(), 102u);
  for (std::size_t i = 0; i + 1 < keys.size(); ++i)
    for (int c = 1; c <= 6; ++c) {
      const double a = LivingJourney::_value(keys, static_cast<int>(i), c);
      const double b = LivingJourney::_value(keys, static_cast<int>(i + 1), c);
      const double lo = std::min(a, b), hi = std::max(a, b), slack = 1e-12 * std::max(1.0, std::abs(hi));
      for (int k = 0; k <= 16; ++k) {
        const double f = keys[i][0] + (keys[i + 1][0] - keys[i][0]) * k / 16.0;
        const double v = column(j.sample(f), c);
        ASSERT_GE(v, lo - slack) << "gap " << i << " column " << c << " frame " << f;
        ASSERT_LE(v, hi + slack) << "gap " << i << " column " << c << " frame " << f;
        if (a == b) {
          // A flat gap must be exactly flat. The reference is the sample at the gap's first key
          // rather than the table value, because column() takes a logarithm or divides by kDeg and
          // may round differently from the table.
          ASSERT_EQ(v, column(j.sample(keys[i][0]), c)) << "gap " << i << " column " << c;
        }
      }
    }
  // A key where the secants change sign is a flat extremum: yaw's turn at 267.
  const auto yaw = LivingJourney::_slopes(keys, 5);
  const auto at = std::find_if(keys.begin(), keys.end(), [](const auto& r) { return r[0] == 267; }) - keys.begin();
  EXPECT_EQ(yaw[at], 0.0);
}

TEST(LivingJourney, MonotoneSlopesOfASmallTable) {
  // Rising then falling: the peak is flat, the ends follow the one-sided rule.
  const LivingJourney::Table t{{0, 0}, {1, 1}, {2, 3}, {4, 0}};
  const auto m = LivingJourney::_slopes(t, 1);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[2], 0.0);
  // Harmonic weighting of secants 1 and 2 with equal gaps.
  EXPECT_NEAR(m[1], 2.0 / (1.0 / 1 + 1.0 / 2) * 1.0, 1e-12);
  // end(1, 1, 1, 2) = (3 - 2) / 2.
  EXPECT_NEAR(m[0], 0.5, 1e-12);
  // end(2, 1, -1.5, 2): s = (5 * -1.5 - 4) / 3, within 3 d0, so it stands.
  EXPECT_NEAR(m[3], -11.5 / 3, 1e-12);
  // A position on an inner key belongs to the segment that starts there, and one past the end is
  // held to the last segment, here 2 of 0 to 2.
  EXPECT_EQ(LivingJourney::_segment(t, 1.0), 1);
  EXPECT_EQ(LivingJourney::_segment(t, 9.0), 2);
  EXPECT_EQ(LivingJourney::_interpolate(t, m, 1, 1, 1.0), 1.0);
}

TEST(LivingJourney, HeadsetLooksAroundOnlyInTheCytoplasm) {
  const LivingJourney j;
  for (double p : {0.0, 100.0, 150.0, 197.0, 501.0, 600.0, 900.0}) {
    SCOPED_TRACE(p);
    const Sample a = j.sample_headset(p), b = j.sample_public(p);
    EXPECT_EQ(a.yaw, b.yaw);
    EXPECT_EQ(a.pitch, b.pitch);
    EXPECT_EQ(a.z, b.z);
  }
  for (const auto& row : LivingJourney::XR_CYTOPLASM) {
    // Rows outside 224 to 482 are skipped, since the headset's view is equal to the public one at
    // 197 and 501 and is still blending between those frames and this range.
    if (row[0] < 224 || row[0] > 482) continue;
    SCOPED_TRACE(row[0]);
    const Sample a = j.sample_headset(row[0]), b = j.sample_public(row[0]);
    EXPECT_NEAR(a.yaw, row[1] * kDeg, 1e-12);
    EXPECT_NEAR(a.pitch, row[2] * kDeg, 1e-12);
    // The headset changes where the viewer looks, not where the viewer is or how large the world
    // appears.
    EXPECT_EQ(a.mag, b.mag);
    EXPECT_EQ(a.x, b.x);
  }
  // Halfway into the turn the view lies between the two.
  const Sample mid = j.sample_headset(210), pub = j.sample_public(210);
  EXPECT_NE(mid.yaw, pub.yaw);
}

TEST(LivingJourney, RailAndFilmCurves) {
  const auto rail = LivingJourney::rail_points();
  ASSERT_EQ(rail.size(), 273u);
  EXPECT_NEAR(rail.front().x, 0.012f, 1e-7f);
  EXPECT_NEAR(rail.front().y, -0.03f, 1e-7f);
  EXPECT_NEAR(rail.front().z, 0.889f, 1e-7f);
  EXPECT_NEAR(rail.back().x, -0.02f, 1e-7f);
  EXPECT_NEAR(rail.back().y, -0.014f, 1e-7f);
  EXPECT_NEAR(rail.back().z, 0.3415f, 1e-7f);
  // Strictly falling z means that no two points coincide and that the rail never doubles back.
  for (std::size_t i = 1; i < rail.size(); ++i) ASSERT_LT(rail[i].z, rail[i - 1].z) << i;
  struct Fov {
    double frame, degrees, tolerance;
  };
  for (const Fov& c : {Fov{0, 70, 1e-9}, Fov{133, 70, 1e-9}, Fov{485, 70, 1e-9}, Fov{1000, 70, 1e-9},
                       Fov{300, 51.24, 0.01}, Fov{400, 76.68, 0.01}}) {
    SCOPED_TRACE(c.frame);
    EXPECT_NEAR(LivingJourney::film_fov(c.frame), c.degrees, c.tolerance);
  }
  EXPECT_EQ(LivingJourney::film_bank(0), 0.0);
  EXPECT_NE(LivingJourney::film_bank(244), 0.0);
  // Frame 200 lies before the ramp from 211 to 249, so smoothstep gives 0 and the expected shutter
  // is the full 0.19.
  EXPECT_NEAR(LivingJourney::film_shutter(200), 0.19 * (1 - LivingJourney::smoothstep(211, 249, 200)), 1e-3);
}

TEST(LivingJourney, RampsAndGeometry) {
  struct Ramp {
    double value, expected;
  };
  // The quintic at 2 of 10 is 6t^5 - 15t^4 + 10t^3 with t = 0.2: 0.00192 - 0.024 + 0.08 = 0.05792.
  // Values outside the range are held to 0 and 1.
  for (const Ramp& r : {Ramp{LivingJourney::quintic(0, 10, -1), 0}, Ramp{LivingJourney::quintic(0, 10, 5), 0.5},
                        Ramp{LivingJourney::quintic(0, 10, 11), 1}, Ramp{LivingJourney::quintic(0, 10, 2), 0.05792},
                        Ramp{LivingJourney::duplex_turn(0), 133 * kDeg}, Ramp{LivingJourney::duplex_turn(714), 0},
                        Ramp{LivingJourney::pore_open(444), 0}, Ramp{LivingJourney::pore_open(468), 1},
                        Ramp{LivingJourney::iris_open(140, false), 1}, Ramp{LivingJourney::iris_open(176, false), 0},
                        Ramp{LivingJourney::iris_open(205, true), 1}, Ramp{LivingJourney::iris_open(215, true), 0}})
    EXPECT_NEAR(r.value, r.expected, 1e-9);
  // A radial along y falls back to the x axis.
  const Basis b = LivingJourney::oriented_y(Vec3(0, 1, 0), Vec3(0, 3, 0));
  EXPECT_TRUE(is_equal_approx(b[0], Vec3(1, 0, 0), 1e-6f));
  EXPECT_TRUE(is_equal_approx(b[2], Vec3(0, 0, 1), 1e-6f));
  // The radial (0, 2, 5) loses its part along y, leaving (0, 0, 5), which is normalised to become
  // the first column.
  const Basis c = LivingJourney::oriented_y(Vec3(0, 1, 0), Vec3(0, 2, 5));
  EXPECT_TRUE(is_equal_approx(c[0], Vec3(0, 0, 1), 1e-6f));
  // Core points in the nucleus root's inner units.
  const Vec3 core = LivingJourney::core_point(LivingJourney::CORE_ANCHOR);
  EXPECT_EQ(core, Vec3(0));
  // Offsets from the core anchor are divided by 0.032, so 0.032 becomes 1 and -0.064 becomes -2.
  const Vec3 p = LivingJourney::core_point(Triple{LivingJourney::CORE_ANCHOR.x + 0.032, LivingJourney::CORE_ANCHOR.y,
                                                  LivingJourney::CORE_ANCHOR.z - 0.064});
  EXPECT_NEAR(p.x, 1.0f, 1e-5f);
  EXPECT_NEAR(p.z, -2.0f, 1e-5f);
}

TEST(LivingJourney, PanRatesStayUnderTheirBound) {
  const LivingJourney j;
  const double bound = j.pan_rate_bound();
  EXPECT_GT(bound, 0.0);
  // Segments from 110.4 on carry the keys' own rate (earlier ones the intro clock's).
  for (double f = 111; f <= 960; f += 0.5) ASSERT_LE(j.pan_rate(f), bound + 1e-9) << f;
  EXPECT_EQ(j.public_pan_rate(50), 0.0);
  // Outside the authored moves and the cues the public rate is the keys' rate.
  EXPECT_NEAR(j.public_pan_rate(300), j.pan_rate(300 - 33.6), 1e-9);
}

}  // namespace
}  // namespace orv::shell
