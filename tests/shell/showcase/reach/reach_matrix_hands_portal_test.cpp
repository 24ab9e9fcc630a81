// The arms at a real portal gate: the skin draws behind its depth pass
// only while the portal is open or the viewer is inside and takes the
// gate's clipping inputs; a hand pushed through the opening sprays glyphs
// and cues its side's sound, pulled back cues "return"; a wobble at the
// plane is silent; a shut portal gives neither trail nor sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "shell/core/foley.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/reach/letter_trail.h"
#include "shell/showcase/reach/threshold.h"
#include "tests/shell/showcase/reach/glyph_arm_scene.h"

namespace orv::shell {
namespace {

struct PortalScene : test::GlyphArmScene {
  PortalScene() {
    gate = t.tree().root()->add_child(std::make_unique<PortalGate>());
    gate->set_portal_open(1.0f);
    arms->set_cue_bank(&bank);
    arms->set_presence(1.0f);
    // An open left hand reaching into the study (+z), fingers first (the
    // test rig's fingers run along the wrist frame's X): how far its
    // deepest lane point leads the wrist.
    pose(Vec3(-0.1f, 1.2f, 0.0f));
    const std::vector<Vec3>& p = arms->hands()[0].points;
    for (int joint : ThresholdReading::LANE_JOINTS) lead = std::max(lead, p[std::size_t(joint)].z);
  }
  void pose(const Vec3& at) {
    wrist = at;
    arms->set_open_palm_pose(0, wrist, Vec3(0, 1, 0), Vec3(-1, 0, 0));
  }
  // The hand moved so that its deepest lane point lies `depth` beyond the
  // plane, then the threshold synced for one frame.
  void place(float depth, double delta = 0.016) {
    pose(Vec3(-0.1f, 1.2f, gate->global_transform().origin.z + depth - lead));
    arms->sync_threshold(*gate, delta);
  }
  std::vector<std::string> cues() const { return {bank.asked().begin(), bank.asked().end()}; }

  Foley bank;
  PortalGate* gate = nullptr;
  Vec3 wrist{0.0f};
  float lead = -INFINITY;
};

TEST(MatrixHandsPortal, AHandThroughTheOpeningCuesItsSideAndTheWayBack) {
  PortalScene s;
  struct Step {
    float depth;
    std::vector<std::string> cues;  // all asked so far
    int reach_side;
  };
  // The first side is taken silently; within 1.8 cm nothing changes.
  for (const Step& step : {Step{-0.03f, {}, -1}, Step{-0.017f, {}, -1}, Step{0.017f, {}, -1},
                           Step{0.03f, {"skin-l"}, 1}, Step{0.017f, {"skin-l"}, 1},
                           Step{-0.03f, {"skin-l", "return"}, -1}}) {
    SCOPED_TRACE(step.depth);
    s.place(step.depth);
    EXPECT_EQ(s.cues(), step.cues);
    EXPECT_EQ(s.arms->reach_side(0), step.reach_side);
  }
  // The crossing fingers left glyphs on the plane.
  EXPECT_GT(s.arms->trail(0)->visible_count(), 0);
  EXPECT_TRUE(s.arms->trail(0)->is_visible());
  EXPECT_TRUE(s.arms->trail(0)->global_transform().is_equal_approx(s.gate->global_transform(), 1e-6f));
}

TEST(MatrixHandsPortal, TheSkinTakesTheGateAndItsDepthPassOnlyWhileThePortalCounts) {
  PortalScene s;
  s.gate->set_position(Vec3(0.0f, 0.0f, -0.2f));
  struct Case {
    float opening;
    bool inside;
    bool depth_pass;
    bool reaches;  // trail and reach side may work
  };
  for (const Case& c : {Case{1.0f, false, true, true}, Case{0.001f, false, false, false},
                        Case{0.0f, true, true, false}, Case{0.5f, true, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.opening << (c.inside ? " inside" : " outside"));
    s.gate->set_portal_open(c.opening);
    s.gate->set_inside(c.inside);
    s.place(-0.03f);
    s.place(0.03f);
    MeshInstance* arm = s.arms->get_arm_mesh(0);
    const std::shared_ptr<Material> skin = s.arms->hands()[0].surface;
    EXPECT_EQ(arm->material_override(), c.depth_pass ? std::shared_ptr<Material>(s.arms->depth_material(0)) : skin);
    for (ShaderMaterial* m : {s.arms->hands()[0].surface.get(), s.arms->depth_material(0).get()}) {
      EXPECT_EQ(std::get<float>(m->get_parameter("portal_open")), s.gate->portal_open());
      EXPECT_EQ(std::get<bool>(m->get_parameter("in_study")), c.inside);
      EXPECT_TRUE(std::get<Transform3D>(m->get_parameter("world_to_portal"))
                      .is_equal_approx(s.gate->global_transform().affine_inverse(), 1e-6f));
    }
    if (!c.reaches) {
      EXPECT_EQ(s.arms->reach_side(0), 0);
      EXPECT_EQ(s.arms->trail(0)->visible_count(), 0);
      EXPECT_FALSE(s.arms->trail(0)->is_visible());
    }
  }
  EXPECT_EQ(s.cues(), (std::vector<std::string>{"skin-l", "skin-l"}));
}

TEST(MatrixHandsPortal, AHiddenHandLeavesTheThresholdAndItsTrailRetires) {
  PortalScene s;
  s.place(-0.03f);
  s.place(0.03f);
  ASSERT_GT(s.arms->trail(0)->visible_count(), 0);
  // 0.34 s after the last glyph the pool hides and restarts.
  for (int i = 0; i < 4; ++i) s.arms->sync_threshold(*s.gate, 0.1);
  EXPECT_FALSE(s.arms->trail(0)->is_visible());
  EXPECT_EQ(s.arms->trail(0)->next_slot(), 0);
  s.place(-0.03f);
  s.place(0.03f);
  s.arms->set_presence(0.0f);
  s.arms->sync_threshold(*s.gate, 0.016);
  EXPECT_EQ(s.arms->reach_side(0), 0);
  EXPECT_EQ(s.arms->trail(0)->visible_count(), 0);
}

}  // namespace
}  // namespace orv::shell
