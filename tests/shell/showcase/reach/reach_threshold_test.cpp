// The arms at the portal plane: the letter trail's budgeted glyph births
// and retirement, the lanes' crossings against a real gate's outline, and
// the cues of a hand reaching through and back.
#include "shell/showcase/reach/threshold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/reach/letter_trail.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

// Checks the effects at the portal plane layer by layer, without the arms. The first fixture feeds
// LetterTrail hand-made hits through sample(), moves its clock, budget and gate transform with
// advance(), then reads the glyph count, budget and pool data. The second lays a 26-joint hand
// against a PortalGate and reads where read_threshold() finds lanes crossing the plane. The last
// test feeds plain depths to reach_cue(). In gate coordinates the plane is z = 0 and positive z
// lies through the opening; a non-finite hit means the lane has no crossing.
class Trail : public ::testing::Test {
 protected:
  LetterTrail* make(int side = 0) { return t.tree().root()->add_child(std::make_unique<LetterTrail>(nullptr, side)); }
  test::ShowcaseTree t;
};

TEST_F(Trail, StillTipGivesThreeGlyphsThenWaitsUntilItMovesEightMillimetres) {
  LetterTrail* trail = make();
  ASSERT_FALSE(trail->is_visible());
  trail->sample(1, Vec3(0.0f, 1.0f, 0.0f), 0.02f);
  EXPECT_EQ(trail->visible_count(), 3);
  EXPECT_TRUE(trail->is_visible());
  for (float moved : {0.0f, 0.004f, 0.0079f}) {
    trail->sample(1, Vec3(moved, 1.0f, 0.0f), 0.02f);
    EXPECT_EQ(trail->visible_count(), 3) << moved;
  }
  // Only 0.2 mm from the sample before, but 8.1 mm from the last birth: the distance must be
  // counted from where a glyph was last born. Counted from sample to sample, a slow finger would
  // never leave another one.
  trail->sample(1, Vec3(0.0081f, 1.0f, 0.0f), 0.02f);
  EXPECT_EQ(trail->visible_count(), 4);
}

TEST_F(Trail, GlyphsPerSampleFollowHowFarTheLaneTravelled) {
  struct Case {
    float travel;
    int glyphs;
  };
  for (const Case& k : {Case{0.009f, 1}, Case{0.02f, 2}, Case{0.025f, 3}, Case{0.04f, 3}, Case{0.3f, 3}}) {
    // A new trail per case starts with a full budget and no lane history. Its first sample gives 3
    // glyphs and the second 1 to 3 by distance; 30 cm still gives 3, so one jump of the finger
    // cannot spend more.
    LetterTrail* trail = make();
    trail->sample(0, Vec3(0.0f, 1.0f, 0.0f), 0.01f);
    trail->sample(0, Vec3(0.0f, 1.0f + k.travel, 0.0f), 0.01f);
    EXPECT_EQ(trail->visible_count(), 3 + k.glyphs) << k.travel;
    // Each glyph costs one unit: after the 2 cm case 18 - 3 - 2 = 13 are left.
    EXPECT_DOUBLE_EQ(trail->budget(), LetterTrail::BURST - 3 - k.glyphs);
    trail->queue_free();
  }
}

TEST_F(Trail, SixLanesAtOnceSpendTheWholeBudgetAndLaterGlyphsWaitForTheRefill) {
  LetterTrail* trail = make();
  // Lanes keep separate histories, so all six samples count as first ones: 6 x 3 = 18 glyphs, the
  // whole of BURST.
  for (int lane = 0; lane < LetterTrail::LANES; ++lane) trail->sample(lane, Vec3(0.02f * lane, 1.0f, 0.0f), 0.01f);
  EXPECT_EQ(trail->visible_count(), 18);
  EXPECT_DOUBLE_EQ(trail->budget(), 0.0);
  // A 3 cm move would earn 3 glyphs, but an empty budget gives none.
  trail->sample(0, Vec3(0.0f, 1.03f, 0.0f), 0.01f);
  EXPECT_EQ(trail->visible_count(), 18);
  // The refill of about 229 a second gives two more glyphs after 10 ms.
  EXPECT_NEAR(LetterTrail::REFILL, 229.41, 0.01);
  // The budget grows in advance(), not in sample(): 229.41 x 0.01 = 2.29, which pays for two whole
  // glyphs of the three the next move earns.
  trail->advance(0.01, Transform3D(), Transform3D(), 1.0f);
  trail->sample(0, Vec3(0.0f, 1.06f, 0.0f), 0.01f);
  EXPECT_EQ(trail->visible_count(), 20);
}

TEST_F(Trail, PoolRetiresALifetimeAfterTheLastBirth) {
  LetterTrail* trail = make();
  // Puts the clock at 0.1 before the birth, so the later advances reach ages of 0.33 and 0.34 s. A
  // lifetime counted from clock zero would already be over at the first of them, at 0.43.
  trail->advance(0.1, Transform3D(), Transform3D(), 1.0f);
  trail->sample(2, Vec3(0.0f, 1.0f, 0.0f), 0.01f);
  ASSERT_EQ(trail->next_slot(), 3);
  trail->advance(0.33, Transform3D(), Transform3D(), 1.0f);
  EXPECT_TRUE(trail->is_visible());
  EXPECT_EQ(trail->visible_count(), 3);
  trail->advance(0.01, Transform3D(), Transform3D(), 1.0f);
  EXPECT_FALSE(trail->is_visible());
  EXPECT_EQ(trail->visible_count(), 0);
  EXPECT_EQ(trail->next_slot(), 0);
  // The 0.34 s since the birth is worth about 78 glyphs of refill, yet the budget ends at BURST
  // and not above it.
  EXPECT_DOUBLE_EQ(trail->budget(), LetterTrail::BURST);
}

TEST_F(Trail, GlyphsCarryTheirBirthScatterAndDirection) {
  LetterTrail* trail = make();
  const Transform3D gate(Basis::from_axis_angle(Vec3(0, 1, 0), 0.5f), Vec3(1, 0, -2));
  // The clock and gate are set before sampling: the clock becomes the glyphs' birth time, and the
  // trail node takes the gate's transform, so hits and instance origins are in gate coordinates.
  trail->advance(0.25, gate, gate.affine_inverse(), 1.0f);
  EXPECT_TRUE(trail->global_transform().is_equal_approx(gate));
  const Vec3 hit(0.1f, 1.2f, 0.0f);
  trail->sample(3, hit, 0.03f);         // first: pushing in
  trail->sample(3, hit + Vec3(0, 0.02f, 0), 0.01f);  // shallower: pulling out
  const MultiMesh& pool = *trail->multimesh();
  // The first sample fills slots 0 to 2; the second, 2 cm further on, fills 3 and 4.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Vec3 at = pool.instance_transform(i).origin;
    const Vec3 centre = i < 3 ? hit : hit + Vec3(0, 0.02f, 0);
    EXPECT_LE(std::abs(at.x - centre.x), 0.005f);
    EXPECT_LE(std::abs(at.y - centre.y), 0.004f);
    EXPECT_FLOAT_EQ(at.z, 0.0f);
    const Vec4 custom = pool.instance_custom_data(i);
    EXPECT_FLOAT_EQ(custom.x, 0.25f);
    EXPECT_FLOAT_EQ(custom.w, i < 3 ? 1.0f : -1.0f);
    EXPECT_GE(custom.y, 0.0f);
    EXPECT_LT(custom.y, 1.0f);
  }
}

TEST_F(Trail, EachHandScattersFromItsOwnSeedAndTheSameWayEveryRun) {
  // Each call builds a new trail, which starts its scatter from the beginning; that is why exact
  // equality can be asked for below.
  auto first_glyph = [&](int side) {
    LetterTrail* trail = make(side);
    trail->sample(0, Vec3(0.0f, 1.0f, 0.0f), 0.01f);
    return trail->multimesh()->instance_transform(0).origin;
  };
  const Vec3 left = first_glyph(0);
  EXPECT_EQ(first_glyph(0), left);
  EXPECT_NE(first_glyph(1), left);
}

TEST_F(Trail, ContactMaterialTakesThePortalAndClockInputs) {
  LetterTrail* trail = make();
  ASSERT_TRUE(trail->material());
  EXPECT_EQ(trail->material()->render_priority(), LetterTrail::RENDER_PRIORITY);
  const Transform3D gate(Basis(), Vec3(0, 0, -2));
  // No glyph has been born here: advance() must keep the material's inputs current even while the
  // pool is empty.
  trail->advance(0.2, gate, gate.affine_inverse(), 0.6f);
  EXPECT_EQ(std::get<float>(trail->material()->get_parameter("elapsed")), 0.2f);
  EXPECT_EQ(std::get<float>(trail->material()->get_parameter("portal_open")), 0.6f);
  EXPECT_TRUE(std::get<Transform3D>(trail->material()->get_parameter("world_to_portal"))
                  .is_equal_approx(gate.affine_inverse()));
}

TEST_F(Trail, LaneWithoutAHitStartsAfreshNextTime) {
  LetterTrail* trail = make();
  trail->sample(4, Vec3(0.0f, 1.0f, 0.0f), 0.01f);
  // An infinite hit stands for no crossing. It must wipe the lane's last position, or the next
  // sample at the same spot would count as still and add nothing instead of 3.
  trail->sample(4, Vec3(INFINITY), 0.0f);
  trail->sample(4, Vec3(0.0f, 1.0f, 0.0f), 0.01f);  // still, but a first sample again
  EXPECT_EQ(trail->visible_count(), 6);
  trail->clear();
  EXPECT_EQ(trail->visible_count(), 0);
  trail->sample(4, Vec3(0.0f, 1.0f, 0.0f), 0.01f);
  EXPECT_EQ(trail->visible_count(), 3);
}

// A real gate, moved and turned so that gate space differs from the world;
// hands are laid out in gate coordinates and read back as world points.
class Threshold : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* stage = t.tree().root()->make_child<Node3D>("Study");
    stage->set_position(Vec3(1.0f, 0.2f, -3.0f));
    stage->set_rotation(Vec3(0.0f, 0.7f, 0.0f));
    auto g = std::make_unique<PortalGate>();
    g->opening = 1.0f;
    gate = stage->add_child(std::move(g));
  }
  // A hand whose every joint lies at `at` (gate coordinates) unless set.
  std::vector<Vec3> hand(const Vec3& at) const { return std::vector<Vec3>(26, gate->to_global(at)); }
  void put(std::vector<Vec3>& h, int joint, const Vec3& at) const { h[std::size_t(joint)] = gate->to_global(at); }

  test::ShowcaseTree t;
  PortalGate* gate = nullptr;
};

TEST_F(Threshold, TipThroughThePlaneHitsWhereItsBoneCrosses) {
  std::vector<Vec3> h = hand(Vec3(0.0f, 1.0f, -0.08f));
  put(h, 10, Vec3(0.0f, 1.0f, 0.03f));
  put(h, 9, Vec3(0.0f, 1.04f, -0.01f));
  const ThresholdReading r = read_threshold(h, *gate);
  // The bone runs from z = 0.03 at the tip to -0.01, so it meets the plane 0.03 / 0.04 = three
  // quarters of the way down: y = 1.0 + 0.75 x 0.04 = 1.03. The depth is the tip's own, not the
  // crossing's.
  EXPECT_TRUE(is_equal_approx(r.hits[1], Vec3(0.0f, 1.03f, 0.0f), 1e-4f));
  EXPECT_NEAR(r.depths[1], 0.03f, 1e-4f);
  EXPECT_NEAR(r.furthest, 0.03f, 1e-4f);
  for (int lane : {0, 2, 3, 4, 5}) EXPECT_FALSE(is_finite(r.hits[std::size_t(lane)])) << lane;
}

TEST_F(Threshold, CrossingOutsideTheOutlineDrawsNothingAndEndsTheWalk) {
  std::vector<Vec3> h = hand(Vec3(0.0f, 1.0f, -0.08f));
  put(h, 15, Vec3(0.7f, 1.0f, 0.03f));   // the tip past the plane beside the opening
  put(h, 14, Vec3(0.7f, 1.0f, -0.01f));  // crossing outside
  // Joint 12 stays at x = 0, z = -0.08, so the bone from 13 to 12 crosses at x = 0, within the
  // opening. A walk that went on past the outside crossing would report a hit.
  put(h, 13, Vec3(0.0f, 1.0f, 0.03f));   // the next bone would cross inside
  const ThresholdReading r = read_threshold(h, *gate);
  EXPECT_FALSE(is_finite(r.hits[2]));
  // Nor does a tip outside the outline count as reaching through.
  EXPECT_FALSE(std::isfinite(r.furthest) && r.furthest > 0.0f);
}

TEST_F(Threshold, WalkPassesOverMissingJointsDownToTheWrist) {
  std::vector<Vec3> h = hand(Vec3(0.1f, 1.2f, -0.05f));
  h[20] = Vec3(INFINITY);                  // ring tip not tracked
  put(h, 19, Vec3(0.1f, 1.2f, 0.02f));
  put(h, 18, Vec3(0.1f, 1.2f, -0.02f));
  put(h, 0, Vec3(0.2f, 1.1f, 0.01f));      // the palm's bone runs to the wrist
  const ThresholdReading r = read_threshold(h, *gate);
  EXPECT_TRUE(is_equal_approx(r.hits[3], Vec3(0.1f, 1.2f, 0.0f), 1e-4f));
  // A lost tip has no depth to report, so the lane reads 0 although it has a hit.
  EXPECT_EQ(r.depths[3], 0.0f);
  // The palm is 0.01 beyond and the wrist 0.05 short, so the crossing is a sixth of the way along:
  // about (0.183, 1.117).
  EXPECT_TRUE(is_equal_approx(r.hits[5], Vec3(0.2f - 0.1f * (0.01f / 0.06f), 1.1f + 0.1f * (0.01f / 0.06f), 0.0f), 1e-4f));
  // This is the palm's depth; joint 19 is deeper at 0.02 but is not a lane's end joint.
  EXPECT_NEAR(r.furthest, 0.01f, 1e-4f);
}

TEST(ReachCue, OnlyAChangeOfSideBeyondTheWobbleSounds) {
  struct Step {
    float depth;
    std::optional<std::string> cue;
    // -1 is short of the plane, 1 is through it, 0 is no side known.
    int side_after;
  };
  struct Case {
    const char* name;
    int hand;
    std::vector<Step> steps;
  };
  const float none = -INFINITY;
  // In the last case the hand returns at 0.03 with its side reset to 0, so that counts as a first
  // side and is silent; had -1 been kept, it would have cued "skin-l".
  const Case cases[] = {
      {"left through and back", 0, {{-0.03f, {}, -1}, {0.03f, "skin-l", 1}, {-0.03f, "return", -1}}},
      {"right through", 1, {{-0.03f, {}, -1}, {0.03f, "skin-r", 1}}},
      {"first side is silent", 0, {{0.03f, {}, 1}, {0.05f, {}, 1}}},
      {"a wobble within 1.8 cm is silent", 0, {{-0.03f, {}, -1}, {0.017f, {}, -1}, {-0.017f, {}, -1}, {0.0f, {}, -1}}},
      {"leaving the outline forgets the side", 0, {{-0.03f, {}, -1}, {none, {}, 0}, {0.03f, {}, 1}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // reach_cue() updates this in place, so it must live across the steps of a case and start at 0
    // for the next one.
    int side = 0;
    for (const Step& s : k.steps) {
      const auto cue = reach_cue(side, k.hand, s.depth);
      EXPECT_EQ(cue ? std::optional<std::string>(std::string(*cue)) : std::nullopt, s.cue) << s.depth;
      EXPECT_EQ(side, s.side_after) << s.depth;
    }
  }
}

}  // namespace
}  // namespace orv::shell
