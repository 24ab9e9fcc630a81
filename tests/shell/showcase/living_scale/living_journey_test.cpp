// The flight's timeline: the camera's poses on its three clocks, the ramps
// and the rail the world and its machines share.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "shell/showcase/living_scale/living_journey.h"

namespace orv::shell {
namespace {

using Sample = LivingJourney::Sample;
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Reads a sample in the units LivingJourney::_value gives for the key table, so the two can be
// compared directly: magnification as its logarithm and the angles in degrees. Column 0 of a key
// row is its frame, so columns start at 1, and pitch, column 6, takes the default branch.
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
  // The last pose lies 0.032 of the way from the pore to a point 2.02 / 28500 beyond 0.3036. With
  // the pore at 0.341 that is 0.341 + (0.3036709 - 0.341) * 0.032 = 0.3398055. The magnification
  // fits the same scale: 28500 / 0.032 = 890625.
  const double final_z = LivingJourney::PORE_Z + (0.3036 + 2.02 / 28500.0 - LivingJourney::PORE_Z) * 0.032;
  // Public 0 and 72 differ in z and magnification although the biology clock stands at 0 for both,
  // so the opening approach is not read from the keys. The last three rows share one pose because
  // the view holds still from biology 720 on, and shot 753.6 less the clock's lag of 33.6 is
  // biology 720.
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
    // The tolerance grows with the magnification: 1e-9 at 890625 allows about 9e-4. The row with
    // tolerance 0 still demands exact equality.
    EXPECT_NEAR(c.pose.mag, c.mag, c.tolerance * std::max(1.0, c.mag));
    EXPECT_NEAR(c.pose.yaw, 0.0, c.tolerance);
    EXPECT_NEAR(c.pose.pitch, 0.0, c.tolerance);
  }
  EXPECT_NEAR(final_z, 0.3398054681, 1e-10);
  const Sample minus = j.sample_public(-30), zero = j.sample_public(0);
  // Frames before the start are held at frame 0, so these match to the last bit and not merely
  // closely.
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
  // The shot clock runs level with the public one except around the cues. There it lags, by 6
  // frames at 454 and by 15.6 at both 516 and 527, or leads, by 6 at 753. The other rows show it
  // back in step.
  for (const Case& c : {Case{454, 448}, Case{516, 500.4}, Case{753, 759}, Case{0, 0}, Case{200, 200}, Case{382, 382},
                        Case{906, 906}, Case{1056, 1056}, Case{527, 511.4}, Case{620, 620}}) {
    SCOPED_TRACE(c.public_frame);
    EXPECT_NEAR(LivingJourney::shot_frame(c.public_frame), c.shot, 1e-9);
  }
  // No jump at any cue edge.
  for (const auto& cue : LivingJourney::CUES)
    for (double edge : {cue[0], cue[1]}) {
      SCOPED_TRACE(edge);
      EXPECT_NEAR(LivingJourney::shot_frame(edge - 1e-7), LivingJourney::shot_frame(edge + 1e-7), 1e-6);
    }
  // The keys do not start moving until shot 72; earlier and negative frames all rest on biology 0.
  for (double s : {-10.0, 0.0, 40.0, 72.0}) EXPECT_EQ(LivingJourney::bio_frame(s), 0.0) << s;
  EXPECT_NEAR(LivingJourney::bio_frame(144), 110.4, 1e-12);
  EXPECT_NEAR(LivingJourney::bio_frame(144 - 1e-9), 110.4, 1e-8);
  const double e = 1e-4;
  // The clock joins its straight run at 144 with a slope of 1 on both sides, so the camera's speed
  // does not jump there. The left side is still easing, and its curvature shows in the difference
  // quotient, hence the looser tolerance. On the right the clock is simply the shot frame less
  // 33.6.
  EXPECT_NEAR((LivingJourney::bio_frame(144) - LivingJourney::bio_frame(144 - e)) / e, 1.0, 1e-3);
  EXPECT_NEAR((LivingJourney::bio_frame(144 + e) - LivingJourney::bio_frame(144)) / e, 1.0, 1e-9);
}

// Guards against overshoot: between two neighbouring keys no column may leave the range of their
// two values. An ordinary cubic spline would swing past them, and the camera would drift beyond a
// pose it is meant to reach.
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
        // Where both keys agree the column must stay exactly constant, with no rounding slack, so
        // a hold in the table is a true hold on screen.
        if (a == b) {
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
  // The secants of this table are 1, 2 and -1.5 over gaps of 1, 1 and 2. The sign changes at the
  // third row, which is why its slope is exactly 0.
  const auto m = LivingJourney::_slopes(t, 1);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[2], 0.0);
  // Harmonic weighting of secants 1 and 2 with equal gaps.
  EXPECT_NEAR(m[1], 2.0 / (1.0 / 1 + 1.0 / 2) * 1.0, 1e-12);
  // end(1, 1, 1, 2) = (3 - 2) / 2.
  EXPECT_NEAR(m[0], 0.5, 1e-12);
  // end(2, 1, -1.5, 2): s = (5 * -1.5 - 4) / 3, within 3 d0, so it stands.
  EXPECT_NEAR(m[3], -11.5 / 3, 1e-12);
  // A frame that falls on a key belongs to the segment starting there, and a frame past the end
  // stays in the last segment, index 2 for four rows.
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
    // Only rows from 224 to 482 are compared, because there the headset's own angles apply in
    // full. Rows outside that span are still mixed with the public view or not used at all.
    if (row[0] < 224 || row[0] > 482) continue;
    SCOPED_TRACE(row[0]);
    const Sample a = j.sample_headset(row[0]), b = j.sample_public(row[0]);
    EXPECT_NEAR(a.yaw, row[1] * kDeg, 1e-12);
    EXPECT_NEAR(a.pitch, row[2] * kDeg, 1e-12);
    EXPECT_EQ(a.mag, b.mag);
    EXPECT_EQ(a.x, b.x);
  }
  // Halfway into the turn the view lies between the two.
  const Sample mid = j.sample_headset(210), pub = j.sample_public(210);
  EXPECT_NE(mid.yaw, pub.yaw);
}

TEST(LivingJourney, TheHeadsetBlendsInAndOutAtItsEdges) {
  const LivingJourney j;
  // The headset table's own curve, made apart from the journey.
  LivingJourney::Table xr;
  // The rows are fixed arrays, while the slope and interpolation functions take a Table, so each
  // row is copied over. Column 0 stays the frame, 1 is yaw and 2 is pitch, both in degrees.
  for (const auto& row : LivingJourney::XR_CYTOPLASM) xr.emplace_back(row.begin(), row.end());
  const auto yaw_slopes = LivingJourney::_slopes(xr, 1), pitch_slopes = LivingJourney::_slopes(xr, 2);
  // Gives the table's angle in radians at a public frame. Its parameter hides the column() helper
  // above within this lambda.
  const auto curve = [&](double p, int column) {
    return LivingJourney::_interpolate(xr, column == 1 ? yaw_slopes : pitch_slopes, column,
                                       LivingJourney::_segment(xr, p), p) * kDeg;
  };
  struct Case {
    double frame;
    double turn;  // share of the way from the public view to the curve
  };
  // Smoothsteps are exactly half at their middles.
  for (const Case& c : {Case{196, 0}, Case{197, 0}, Case{210.5, 0.5}, Case{224, 1}, Case{300, 1}, Case{482, 1},
                        Case{491.5, 0.5}, Case{501, 0}, Case{520, 0}}) {
    SCOPED_TRACE(c.frame);
    const Sample a = j.sample_headset(c.frame), pub = j.sample_public(c.frame);
    // With no share of the turn the headset view has to be the public one exactly, so these rows
    // skip the tolerance used below.
    if (c.turn == 0) {
      EXPECT_EQ(a.yaw, pub.yaw);
      EXPECT_EQ(a.pitch, pub.pitch);
      continue;
    }
    EXPECT_NEAR(a.yaw, pub.yaw + (curve(c.frame, 1) - pub.yaw) * c.turn, 1e-12);
    EXPECT_NEAR(a.pitch, pub.pitch + (curve(c.frame, 2) - pub.pitch) * c.turn, 1e-12);
    EXPECT_EQ(a.z, pub.z);
    EXPECT_EQ(a.mag, pub.mag);
  }
  // No jump where the blend starts and ends.
  for (double edge : {197.0, 501.0}) {
    SCOPED_TRACE(edge);
    // Yaw is probed just inside the blend at 197 and pitch just inside it at 501. A smoothstep
    // leaves its ends flat: 1e-6 frames into the 27 frame turn its share is only about 4e-15, far
    // below the tolerance.
    EXPECT_NEAR(j.sample_headset(edge + 1e-6).yaw, j.sample_public(edge + 1e-6).yaw, 1e-9);
    EXPECT_NEAR(j.sample_headset(edge - 1e-6).pitch, j.sample_public(edge - 1e-6).pitch, 1e-9);
  }
}

TEST(LivingJourney, ThePoreApproachMovesOnTheShotClock) {
  const LivingJourney j;
  // What the authored moves add to the keys' pose at a shot frame.
  const auto moved = [&](double s) {
    const Sample keys = j.sample(LivingJourney::bio_frame(s)), shot = j.sample_shot(s);
    return std::array<double, 4>{shot.x - keys.x, shot.y - keys.y, (shot.yaw - keys.yaw) / kDeg,
                                 (shot.pitch - keys.pitch) / kDeg};
  };
  // quintic at 0.8 of its span.
  const double q8 = 0.94208;
  struct Case {
    double shot;
    double x, y, yaw, pitch;
  };
  // Each move goes out and comes back on its own span. The sideways shift rises over 357 to 395
  // and falls over 395 to 423, so shot 395 sees all of its 0.0073. At 390 the yaw is -2.5 *
  // 0.05792 - 6.15 = -6.2948 degrees, what remains of the first turn plus the whole second. By 432
  // everything has returned to zero.
  const Case cases[] = {
      {340, 0, 0, 0, 0},
      {348, 0, 0, 0, 0},
      // The dip is down, the first turn is on its way back, the second is all there.
      {390, 0.0073 * LivingJourney::quintic(357, 395, 390), -0.0026, -2.5 * (1 - q8) - 6.15,
       25.3 * LivingJourney::quintic(362, 405, 390)},
      {395, 0.0073, -0.0026, -6.15 * (1 - LivingJourney::quintic(392, 411, 395)),
       25.3 * LivingJourney::quintic(362, 405, 395)},
      {405, 0.0073 * (1 - LivingJourney::quintic(395, 423, 405)), -0.0026 * (1 - LivingJourney::quintic(399, 432, 405)),
       -6.15 * (1 - LivingJourney::quintic(392, 411, 405)), 25.3},
      {432, 0, 0, 0, 0},
      {500, 0, 0, 0, 0},
  };
  EXPECT_NEAR(LivingJourney::quintic(374, 394, 390), q8, 1e-12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    const auto m = moved(c.shot);
    EXPECT_NEAR(m[0], c.x, 1e-12);
    EXPECT_NEAR(m[1], c.y, 1e-12);
    EXPECT_NEAR(m[2], c.yaw, 1e-9);
    EXPECT_NEAR(m[3], c.pitch, 1e-9);
  }
  // The moves leave position along z and the magnification alone.
  for (double s = 340; s <= 440; s += 2.5) {
    const Sample keys = j.sample(LivingJourney::bio_frame(s)), shot = j.sample_shot(s);
    ASSERT_EQ(shot.z, keys.z) << s;
    ASSERT_EQ(shot.mag, keys.mag) << s;
  }
}

TEST(LivingJourney, ThePublicPanRateIsTheViewsTurnPerSecond) {
  // Measured apart from the journey: how fast the public view turns, in
  // degrees a second. Inside the authored moves the journey measures it
  // too; elsewhere it is the keys' rate through the clocks' own rates.
  const LivingJourney j;
  // A central difference over 2e public frames. Yaw and pitch changes combine as one turn, and FPS
  // converts the rate per frame into a rate per second.
  const auto measured = [&](double p) {
    const double e = 1e-4;
    const Sample a = j.sample_public(p - e), b = j.sample_public(p + e);
    return std::hypot(b.yaw - a.yaw, b.pitch - a.pitch) / kDeg * LivingJourney::FPS / (2 * e);
  };
  for (double p : {0.0, 40.0, 72.0}) EXPECT_EQ(j.public_pan_rate(p), 0.0) << p;
  for (double p = 73.3; p < 1056; p += 1.7) {
    const double expected = measured(p);
    ASSERT_NEAR(j.public_pan_rate(p), expected, 1e-4 * std::max(1.0, expected)) << p;
  }
  // Either side of the window's edges.
  for (double p : {348.9, 349.1, 435.9, 436.1}) {
    const double expected = measured(p);
    EXPECT_NEAR(j.public_pan_rate(p), expected, 1e-4 * std::max(1.0, expected)) << p;
  }
  // In the window the moves turn the view against the keys: their rate alone would be far off.
  const double keys_alone = j.pan_rate(LivingJourney::bio_frame(LivingJourney::shot_frame(400)));
  EXPECT_GT(std::abs(j.public_pan_rate(400) - keys_alone), 0.3 * keys_alone);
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
  // The rail runs inward without ever doubling back: z falls strictly at every point, from 0.889
  // to 0.3415.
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
  // Frame 200 lies before the ramp from 211 to 249, so the smoothstep is 0 and the expected
  // shutter is the full 0.19.
  EXPECT_NEAR(LivingJourney::film_shutter(200), 0.19 * (1 - LivingJourney::smoothstep(211, 249, 200)), 1e-3);
}

TEST(LivingJourney, RampsAndGeometry) {
  struct Ramp {
    double value, expected;
  };
  // The rows beyond the ends, -1 and 11 on a span of 0 to 10, show that the quintic clamps and
  // does not extrapolate. The iris flag selects between two closings: without it the iris shuts
  // between 140 and 176, with it between 205 and 215.
  for (const Ramp& r : {Ramp{LivingJourney::quintic(0, 10, -1), 0}, Ramp{LivingJourney::quintic(0, 10, 5), 0.5},
                        Ramp{LivingJourney::quintic(0, 10, 11), 1}, Ramp{LivingJourney::quintic(0, 10, 2), 0.05792},
                        Ramp{LivingJourney::duplex_turn(0), 133 * kDeg}, Ramp{LivingJourney::duplex_turn(714), 0},
                        Ramp{LivingJourney::pore_open(444), 0}, Ramp{LivingJourney::pore_open(468), 1},
                        Ramp{LivingJourney::iris_open(140, false), 1}, Ramp{LivingJourney::iris_open(176, false), 0},
                        Ramp{LivingJourney::iris_open(205, true), 1}, Ramp{LivingJourney::iris_open(215, true), 0}})
    EXPECT_NEAR(r.value, r.expected, 1e-9);
  struct Oriented {
    const char* what;
    Vec3 y, radial, x;
  };
  const float r = std::sqrt(0.5f);
  // The fallback depends on the angle to y and not on the radial's length: a radial about 0.006
  // long is still used, while (0, 1, 0.09), some 5.1 degrees from y, is not. For the tilted y,
  // taking its part out of (1, 0, 0) leaves (0.5, -0.5, 0), which normalises to (r, -r, 0).
  for (const Oriented& c : {Oriented{"a radial along y falls back to x", Vec3(0, 1, 0), Vec3(0, 3, 0), Vec3(1, 0, 0)},
                            Oriented{"no radial at all", Vec3(0, 1, 0), Vec3(0), Vec3(1, 0, 0)},
                            Oriented{"the fallback made square to a tilted y", Vec3(r, r, 0), Vec3(r, r, 0) * 2.0f,
                                     Vec3(r, -r, 0)},
                            Oriented{"the radial made square to y", Vec3(0, 1, 0), Vec3(0, 2, 5), Vec3(0, 0, 1)},
                            Oriented{"a short radial keeps its direction", Vec3(0, 1, 0), Vec3(0, 0.003f, 0.005f),
                                     Vec3(0, 0, 1)},
                            Oriented{"within 5.7 degrees of y", Vec3(0, 1, 0), Vec3(0, 1, 0.09f), Vec3(1, 0, 0)},
                            Oriented{"just outside", Vec3(0, 1, 0), Vec3(0, 1, 0.11f), Vec3(0, 0, 1)}}) {
    SCOPED_TRACE(c.what);
    const Basis b = LivingJourney::oriented_y(c.y, c.radial);
    EXPECT_TRUE(is_equal_approx(b[0], c.x, 1e-6f));
    // The given y must pass through untouched; x is the axis that gets adjusted, and z follows as
    // x cross y, which keeps the basis right-handed.
    EXPECT_EQ(b[1], c.y);
    EXPECT_TRUE(is_equal_approx(b[2], cross(c.x, c.y), 1e-6f));
  }
  // Core points in the nucleus root's inner units.
  const Vec3 core = LivingJourney::core_point(LivingJourney::CORE_ANCHOR);
  EXPECT_EQ(core, Vec3(0));
  // One inner unit is 0.032 outside, so an offset of 0.032 becomes 1 and -0.064 becomes -2, both
  // measured from the core anchor.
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
