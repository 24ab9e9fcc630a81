// The replication fork's route, its base-pair coordinate, the identity and
// shape of its base pairs and the pocket's capture pulse.
#include <gtest/gtest.h>

#include <cmath>

#include "shell/showcase/creative_studio/replisome.h"

namespace orv::shell {
namespace {

using Fork = DNA::Replisome;

// Checks the fork's geometry and its static helpers as plain numbers, with no scene tree and no
// call to build(). One default-constructed instance is made on first use and shared as const, so a
// test cannot change what the next one reads. The route tests go from segment lengths to the
// base-pair coordinate and the strand ends, and the base tests then take single pairs through
// identity, pose and colour. The last test covers the pulse that marks a capture.
const Fork& fork() {
  static const Fork built;
  return built;
}

TEST(ReplisomeRoute, SegmentsHaveTheirConstructedLengths) {
  const auto& ends = fork().segment_ends();
  ASSERT_EQ(ends.size(), 11u);
  const float length = fork().parent().length;
  EXPECT_NEAR(length, 26.32f, 0.01f);
  EXPECT_NEAR(ends[0], 2.88f, 0.01f);  // the entry
  EXPECT_NEAR(length - fork().exposed_start(), 1.75f, 0.01f);
  EXPECT_FLOAT_EQ(ends[9], fork().exposed_start());
  for (int wrap = 0; wrap < 5; ++wrap) {
    // Index 0 is the entry and the wraps end at the odd indices 1, 3, 5, 7 and 9, with the
    // stretches between them at the even ones. Wrap 2, for example, is ends[5] - ends[4]. The
    // fifth wrap's end, ends[9], is also where the exposed duplex starts.
    const std::size_t end = 1 + 2 * static_cast<std::size_t>(wrap);
    EXPECT_NEAR(ends[end] - ends[end - 1], 3.49f, 0.01f) << wrap;
  }
  EXPECT_NEAR(fork().daughter(0).length, 3.36f, 0.01f);
  EXPECT_NEAR(fork().daughter(1).length, 3.46f, 0.01f);
  // The step is the spacing of sites along a daughter: 3.36 / 0.0600 gives 56 steps, and 3.46 /
  // 0.0597 gives about 58.
  EXPECT_NEAR(fork()._daughter_step(0), 0.0600f, 0.0001f);
  EXPECT_NEAR(fork()._daughter_step(1), 0.0597f, 0.0001f);
}

TEST(ReplisomeRoute, BaseCoordinateGrowsAlongTheRouteAndConvertsBothWays) {
  const auto& q = fork().parent_q();
  // The coordinate must rise strictly, since two equal entries would leave the way back from
  // distance to site ambiguous.
  for (std::size_t i = 1; i < q.size(); ++i) ASSERT_GT(q[i], q[i - 1]) << i;
  EXPECT_FLOAT_EQ(q.front(), 0.0f);
  EXPECT_NEAR(q.back(), 974.0f, 1e-3f);

  const float length = fork().parent().length;
  struct Case {
    float q;
    float distance;
  };
  // Sites 936 to 974 cover the exposed duplex, 38 pairs on its 1.75 units. Site 1000 lies past the
  // end and is clamped to the full length.
  for (const Case& c : {Case{0.0f, 0.0f}, Case{936.0f, fork().exposed_start()}, Case{974.0f, length},
                        Case{1000.0f, length}}) {
    EXPECT_NEAR(fork()._parent_distance(c.q), c.distance, 1e-4f) << c.q;
  }
  // Goes from site to distance and back; the argument -1 selects the parental duplex, where 0 and
  // 1 select the daughters. Sites 940.25 and 970 fall in the exposed part, where the spacing is
  // not uniform.
  for (const float site : {5.5f, 300.0f, 940.25f, 970.0f})
    EXPECT_NEAR(fork()._base_coordinate(fork()._parent_distance(site), -1), site, 1e-2f) << site;
  // The free duplex's pairs sit closer where it is still drawn small.
  const float early = fork()._parent_distance(937.0f) - fork()._parent_distance(936.0f);
  const float late = fork()._parent_distance(974.0f) - fork()._parent_distance(973.0f);
  EXPECT_LT(early, late);
}

TEST(ReplisomeRoute, TheForkPointsStrandZeroUpward) {
  const float length = fork().parent().length;
  const Vec3 top = fork()._rail_at(-1, length, 0);
  const Vec3 other = fork()._rail_at(-1, length, 1);
  EXPECT_GT(top.y, 0.0f);
  // The length is taken from the node's own origin, so this expects the parental axis to end
  // there, with the strand one helix radius away.
  EXPECT_NEAR(glm::length(top), Fork::R_HELIX, 1e-3f);
  EXPECT_GT(top.y, other.y);

  const Transform3D node = Transform3D::from_origin(Vec3(0.55f, 2.45f, 1.5f));
  const auto marks = fork().parental_landmarks(node);
  // Two points 138 degrees apart on a circle of radius r are 2r sin(69°), about 1.87r, apart, and
  // their midpoint is r cos(69°), about 0.36r, from the centre. Here r is R_HELIX * WRAPPED. The
  // node only translates, so it leaves these lengths alone.
  EXPECT_NEAR(glm::length(marks[0] - marks[1]),
              2.0f * Fork::R_HELIX * Fork::WRAPPED * std::sin(0.5f * 138.0f * 3.14159265f / 180.0f), 1e-4f);
  EXPECT_LT(glm::length(marks[2] - 0.5f * (marks[0] + marks[1])), 1e-5f);
  // The strands are 138 degrees apart, so their midpoint sits off the axis.
  EXPECT_NEAR(glm::length(marks[2] - node * Vec3(-4.48f, 2.36f, -0.52f)),
              Fork::R_HELIX * Fork::WRAPPED * std::cos(0.5f * 138.0f * 3.14159265f / 180.0f), 1e-4f);
}

TEST(ReplisomeBases, SitesHaveFixedPairIdsAndPurineSides) {
  struct Case {
    int site;
    int pair;
    int side;
  };
  const Case cases[] = {{0, 0, 0}, {1, 3, 1}, {2, 1, 0}, {3, 0, 1},  {4, 1, 0},
                        {5, 3, 1}, {6, 3, 0}, {7, 1, 1}, {-1, 0, 1}, {970, 3, 0}};
  // Site -1 is in the table because negative sites are accepted too and must keep a fixed
  // identity.
  for (const Case& c : cases) EXPECT_EQ(Fork::_base_id(c.site), (Fork::BaseId{c.pair, c.side})) << c.site;
}

TEST(ReplisomeBases, HalfPairsSpanTheirSharesAndLeaveTheBondGap) {
  const Vec3 p0(0, 0, 0);
  const Vec3 p1(0.3f, 0, 0);
  const Vec3 tangent(0, 0, 1);
  const Fork::BaseId id{1, 0};
  const Transform3D purine = Fork::_half_pose(p0, p1, tangent, id, 0, 1.0f, 1.0f, 0.00201f);
  const Transform3D other = Fork::_half_pose(p0, p1, tangent, id, 1, 1.0f, 1.0f, 0.00201f);
  // The bar runs +-HALF_LENGTH / 2 along its own x.
  const auto span = [](const Transform3D& t) {
    const Vec3 a = t * Vec3(-0.075f, 0, 0);
    const Vec3 b = t * Vec3(0.075f, 0, 0);
    return std::pair{std::min(a.x, b.x), std::max(a.x, b.x)};
  };
  const auto [a0, a1] = span(purine);
  const auto [b0, b1] = span(other);
  EXPECT_NEAR(a0, 0.0f, 1e-6f);
  // Side 0 holds the purine here, so strand 0 gets the longer bar. The shares fill the 0.3 between
  // the strands: 0.167 + 0.014 + 0.119 = 0.300.
  EXPECT_NEAR(a1 - a0, 0.167f, 1e-5f);
  EXPECT_NEAR(b1, 0.3f, 1e-6f);
  EXPECT_NEAR(b1 - b0, 0.119f, 1e-5f);
  EXPECT_NEAR(b0 - a1, 0.014f, 1e-5f);
  // The seam is the middle of the bond gap: 0.167 + 0.014 / 2 = 0.174. Neither bar may reach it.
  EXPECT_NEAR(Fork::_bond_seam(p0, p1, id).x, 0.174f, 1e-6f);
  EXPECT_LT(a1, Fork::_bond_seam(p0, p1, id).x);
  EXPECT_GT(b0, Fork::_bond_seam(p0, p1, id).x);
  // Shrunk to nothing, the bar keeps the floor on every axis.
  const Transform3D gone = Fork::_half_pose(p0, p1, tangent, id, 0, 1.0f, 0.0f, 0.00201f);
  for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(glm::length(gone.basis.cols[axis]), 0.00201f, 1e-7f) << axis;
}

TEST(ReplisomeBases, WoundPairsTakeTheColourOfTheirKind) {
  const Fork::BaseId wobbly{2, 0};
  // The mix is made in sRGB, before the conversion to linear.
  const Color free_purine = Fork::_base_color(wobbly, 0, false).linear_to_srgb();
  const Color wound_purine = Fork::_base_color(wobbly, 0, true).linear_to_srgb();
  const Color cream = Fork::_base_color(Fork::BaseId{0, 0}, 0, false).linear_to_srgb();
  EXPECT_NE(free_purine, wound_purine);
  // Distance between colours is the sum of the channel differences. Winding must remove more than
  // four fifths of the free purine's distance from the cream of family 0.
  EXPECT_LT(std::abs(wound_purine.r - cream.r) + std::abs(wound_purine.g - cream.g) +
                std::abs(wound_purine.b - cream.b),
            0.2f * (std::abs(free_purine.r - cream.r) + std::abs(free_purine.g - cream.g) +
                    std::abs(free_purine.b - cream.b)));
  // Family 0 is its own target, so it looks the same wound or free.
  EXPECT_TRUE(Fork::_base_color(Fork::BaseId{1, 1}, 0, true).is_equal_approx(
      Fork::_base_color(Fork::BaseId{1, 1}, 0, false)));
}

TEST(ReplisomeMotion, CapturePulsePeaksAtEachCycle) {
  struct Case {
    float t;
    float phase;
    float pulse;
  };
  // The cycle lasts 0.25 s and the phase is a fraction of it, so t = 0.125 with phase 0.5 adds up
  // to one whole cycle and peaks. At t = 0.24 the clock stands at 0.96 and the pulse is already
  // half way up, so it rises shortly before the capture as well as fading after it.
  const Case cases[] = {{0, 0, 1.0f}, {0, 0.5f, 0.0622f}, {0.24f, 0, 0.5f}, {0.25f, 0, 1.0f}, {0.125f, 0.5f, 1.0f}};
  for (const Case& c : cases) EXPECT_NEAR(Fork::_capture_pulse(c.t, c.phase), c.pulse, 1e-3f) << c.t << " " << c.phase;
}

}  // namespace
}  // namespace orv::shell
