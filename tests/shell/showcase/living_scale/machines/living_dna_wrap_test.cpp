// The atomic act's DNA frames, reckoned from the hero oxygen: counts and
// spacings of the arms, the reference origins, the unwound pairs at the
// fork, and the wrapped table they hang from; and the organelle tables the
// world turns into obstacles and keep-outs.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/geometric.hpp>

#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/deep_cell_ecology.h"
#include "shell/showcase/living_scale/machines/dna_wrap.h"

namespace orv::shell {
namespace {

using Frame = Wrap::Frame;
using P = Wrap::Point;
constexpr double kTau = 6.283185307179586;

void expect_near(const P& got, const P& want, double tolerance) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

bool same(const Frame& a, const Frame& b, double tolerance) {
  for (int c = 0; c < 3; ++c)
    if (glm::length(a.rotation[c] - b.rotation[c]) > tolerance) return false;
  return glm::length(a.origin - b.origin) <= tolerance;
}

TEST(DnaWrap, TheHeroOxygenIsTheOrigin) {
  const auto linker = Wrap::linker();
  ASSERT_EQ(linker.size(), 405u);
  const Frame& hero = linker[static_cast<std::size_t>(-1 - Wrap::EXIT)];
  expect_near(hero.xform(Wrap::OP1), P(0.0), 1e-12);
  expect_near(hero.rotation[2], P(0.866258, -0.495986, -0.059964), 5e-7);
  // Every pair frame is a rotation.
  for (const Frame& f : Wrap::frames()) {
    ASSERT_NEAR(glm::determinant(f.rotation), 1.0, 1e-9);
    const glm::dmat3 off = f.rotation * glm::transpose(f.rotation) - glm::dmat3(1.0);
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(glm::length(off[c]), 0.0, 1e-9);
  }
}

TEST(DnaWrap, CountsSpacingsAndReferenceOrigins) {
  const auto linker = Wrap::linker();
  const auto daughter = Wrap::daughter();
  const auto frames = Wrap::frames();
  ASSERT_EQ(daughter.size(), 360u);
  ASSERT_EQ(frames.size(), 676u);
  const auto gap = [](const Frame& a, const Frame& b) { return glm::length(b.origin - a.origin); };
  for (std::size_t i = 1; i < linker.size(); ++i) ASSERT_NEAR(gap(linker[i - 1], linker[i]), Wrap::RISE_A, 1e-9) << i;
  const Frame& split = linker[static_cast<std::size_t>(Wrap::SPLIT - Wrap::EXIT)];
  EXPECT_NEAR(gap(split, daughter[0]), Wrap::RISE_A, 1e-9);
  for (std::size_t i = 1; i < daughter.size(); ++i)
    ASSERT_NEAR(gap(daughter[i - 1], daughter[i]), Wrap::RISE_A, 1e-9) << i;
  // The entry arm, up to and including its step onto the first wrapped pair.
  for (int b = Wrap::FIRST_BP + 1; b <= Wrap::ENTRY; ++b) {
    const auto i = static_cast<std::size_t>(b - Wrap::FIRST_BP);
    ASSERT_NEAR(gap(frames[i - 1], frames[i]), Wrap::RISE_A, 1e-9) << b;
  }
  const auto at = [&](int b) { return frames[static_cast<std::size_t>(b - Wrap::FIRST_BP)]; };
  struct Ref {
    const char* what;
    P origin, expected;
  };
  const Ref refs[] = {
      {"EXIT", linker[0].origin, P(-362.42, 268.06, 132.48)},
      {"SPLIT", split.origin, P(-224.57, 188.99, 104.28)},
      {"LAST_BP", linker.back().origin, P(721.17, -410.47, -134.83)},
      {"daughter end", daughter.back().origin, P(836.58, 6.87, -334.33)},
      {"octamer pose", Wrap::octamer_pose().origin, P(-395.45, 296.68, 112.22)},
      {"ENTRY", at(Wrap::ENTRY).origin, P(-375.00, 303.89, 79.85)},
      {"FIRST_BP", at(Wrap::FIRST_BP).origin, P(-632.15, 442.05, -79.51)},
  };
  for (const Ref& r : refs) {
    SCOPED_TRACE(r.what);
    expect_near(r.origin, r.expected, 0.005);
  }
  // The wrapped part hangs from the octamer pose, and meets the linker at EXIT.
  const Frame exit = Wrap::octamer_pose() * Wrap::wrapped(145);
  EXPECT_TRUE(same(at(Wrap::EXIT), exit, 1e-9));
  EXPECT_TRUE(same(at(Wrap::EXIT), linker[0], 1e-9));
  EXPECT_TRUE(same(at(Wrap::ENTRY + 7), Wrap::octamer_pose() * Wrap::wrapped(7), 1e-9));
  EXPECT_TRUE(same(at(Wrap::LAST_BP), linker.back(), 0.0));
  // Recomputed alike on every call.
  const auto again = Wrap::frames();
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(same(frames[i], again[i], 0.0)) << i;
  const auto daughter_again = Wrap::daughter();
  EXPECT_TRUE(same(daughter.back(), daughter_again.back(), 0.0));
}

// The phase a pair frame was turned by about its travel basis.
double phase_of(const Wrap::Rotation& pair, const Wrap::Rotation& along) {
  return std::atan2(glm::dot(pair[0], -along[2]), glm::dot(pair[0], -along[1]));
}

TEST(DnaWrap, UnwoundPairsHoldNearAQuarterTurn) {
  for (int bp = Wrap::SPLIT + 1; bp < Wrap::SEAL; ++bp) {
    const double phase = Wrap::_phase(bp);
    ASSERT_GE(phase, 1.403) << bp;
    ASSERT_LE(phase, 1.735) << bp;
    // The linker arm carries the phase its pair axes were given.
    const Wrap::Rotation along = Wrap::_bend(bp);
    const Wrap::Rotation pair = Wrap::_orientation(bp);
    ASSERT_NEAR(phase_of(pair, along), phase, 1e-9) << bp;
    EXPECT_NEAR(glm::length(pair[2] - along[0]), 0.0, 1e-12);
  }
  const double twisted = (Wrap::SEAL + 1) * Wrap::TURN + Wrap::ROLL;
  const double last = Wrap::_phase(Wrap::SEAL - 1);
  EXPECT_LT(std::abs(std::remainder(last - twisted, kTau)), 0.01);
  for (int bp = Wrap::SEAL; bp < Wrap::SEAL + 20; ++bp)
    EXPECT_NEAR(Wrap::_phase(bp + 1) - Wrap::_phase(bp), Wrap::TURN, 1e-12) << bp;
  // The split itself is still twisted.
  EXPECT_NEAR(Wrap::_phase(Wrap::SPLIT), (Wrap::SPLIT + 1) * Wrap::TURN + Wrap::ROLL, 1e-12);
}

TEST(DnaWrap, TheWrappedTableWindsAboutTheOctamer) {
  int codes[4] = {0, 0, 0, 0};
  double radius = 0.0;
  for (std::size_t k = 0; k < Wrap::PAIRS.size(); ++k) {
    const auto& row = Wrap::PAIRS[k];
    const int code = static_cast<int>(row[7]);
    ASSERT_GE(code, 0);
    ASSERT_LE(code, 3);
    ++codes[code];
    radius += std::hypot(row[0], row[2]);
    if (k + 1 == Wrap::PAIRS.size()) break;
    const Frame a = Wrap::wrapped(static_cast<int>(k)), b = Wrap::wrapped(static_cast<int>(k + 1));
    const P step = b.origin - a.origin;
    ASSERT_GE(glm::length(step), 2.57) << k;
    ASSERT_LE(glm::length(step), 4.32) << k;
    ASSERT_GE(glm::dot(a.rotation[2], glm::normalize(step)), 0.73) << k;
    // Left-handed about +y: every step turns positively about +y (its
    // azimuth in the xz plane falls) while the helix descends along y.
    ASSERT_LT(std::remainder(std::atan2(b.origin.z, b.origin.x) - std::atan2(a.origin.z, a.origin.x), kTau), 0.0) << k;
  }
  EXPECT_EQ(codes[0], 29);
  EXPECT_EQ(codes[1], 29);
  EXPECT_EQ(codes[2], 44);
  EXPECT_EQ(codes[3], 44);
  EXPECT_NEAR(radius / 146, 42.0, 1.5);
  EXPECT_LT(Wrap::PAIRS[145][1], Wrap::PAIRS[0][1]);
  const auto& first = Wrap::PAIRS[0];
  EXPECT_EQ(first, (Wrap::Pair{34.611, 17.635, -3.138, -0.17516, 0.94916, 0.06249, -0.25399, 2}));
  EXPECT_EQ(Wrap::PAIRS[145], (Wrap::Pair{5.071, -12.283, 46.309, 0.07527, 0.67817, 0.09477, 0.72487, 3}));
}

TEST(OrganelleTables, ObstaclesAndKeepOutsOfTheBodies) {
  const auto spheres = Ecology::obstacle_spheres();
  ASSERT_EQ(spheres.size(), 7u);
  for (int g = 0; g < 3; ++g) EXPECT_EQ(spheres[g], Vec4(Ecology::GOLGI[g], 0.064f));
  const float radii[] = {0.13375f, 0.15194f, 0.11449f, 0.1498f};
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(Vec3(spheres[3 + b]), Ecology::BODIES[b]);
    EXPECT_NEAR(spheres[3 + b].w, radii[b], 1e-6f) << b;
  }
  const auto boxes = Ecology::keep_out_boxes(0.01f);
  ASSERT_EQ(boxes.size(), 7u);
  // Body 2's box, axis-aligned at 1.12 times its half-axes, grown by the guard.
  EXPECT_TRUE(is_equal_approx(boxes[1].size / 2.0f, Vec3(0.10304f, 0.15904f, 0.1288f) + Vec3(0.01f), 1e-6f));
  EXPECT_TRUE(is_equal_approx(boxes[1].center(), Ecology::BODIES[1], 1e-6f));
  // A Golgi keep-out is a cube of side 0.128 before the guard.
  EXPECT_TRUE(is_equal_approx(boxes[4].size, Vec3(0.128f + 0.02f), 1e-6f));
  EXPECT_TRUE(boxes[4].has_point(Ecology::GOLGI[0] + Vec3(0.07f, 0.07f, -0.07f)));
  EXPECT_FALSE(boxes[4].has_point(Ecology::GOLGI[0] + Vec3(0.08f, 0, 0)));
}

TEST(JourneyStatics, ShotAndBiologyClocksOutsideTheirCues) {
  for (double f = -40; f <= 382; f += 0.25) ASSERT_EQ(Journey::shot_frame(f), f) << f;
  for (double f = 906; f <= 1200; f += 0.25) ASSERT_EQ(Journey::shot_frame(f), f) << f;
  for (double s = -40; s <= 72; s += 0.25) ASSERT_EQ(Journey::bio_frame(s), 0.0) << s;
  // Continuous across every cue's open stretch, not only at its edges.
  for (double f = 382; f < 906; f += 0.5) ASSERT_NEAR(Journey::shot_frame(f + 0.01), Journey::shot_frame(f), 0.05) << f;
  for (double s = 72; s < 200; s += 0.5) ASSERT_NEAR(Journey::bio_frame(s + 0.01), Journey::bio_frame(s), 0.05) << s;
}

}  // namespace
}  // namespace orv::shell
