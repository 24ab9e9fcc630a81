// The portal's hold on the viewer on the simulated headset: the preview,
// crossing in, the dive and its hand-off, binding another viewer in the
// flight and leaving, each override recorded once and put back.
#include <gtest/gtest.h>

#include "engine/scene/reflection_probe.h"
#include "shell/core/globe_view.h"
#include "shell/ui/bloom.h"
#include "shell/ui/voice_globe.h"
#include "shell/xr/hand_occlusion.h"
#include "tests/shell/showcase/study_lab/conservatory_portal_fixture.h"

namespace orv::shell {
namespace {

using test::PortalFixture;

// Tests add this bit to the expected camera masks and look for it on the globe's and the
// launcher's visuals: a study or flight camera draws only its own layer plus this one.
constexpr std::uint32_t kFinale = ConservatoryPortal::FINALE_UI_LAYER;

// Starts each test from a wearer's state that differs from what the study sets, so an assertion
// after leaving can tell a value put back from one left over. Tests then drive the portal through
// its door, its direct calls and a rebind, and read the results off the camera, viewport and
// simulated headset.
class PortalView : public PortalFixture {
 protected:
  // The viewport, world environment, hand occlusion, globe and launcher are all in place before
  // the portal is made and bound, so what it records on taking the view is the state set up here.
  void SetUp() override {
    PortalFixture::SetUp();
    SimulatedXRConfig config;
    // At the expected study scale of 0.75 this draws 2160 by 2160.
    config.render_target_size = Vec2i(2880, 2880);
    config.blend_mode = EnvironmentBlendMode::AlphaBlend;
    start_headset(config);
    vp = Viewport::of(t.tree().root());
    // Transparent here and AlphaBlend above are the opposite of the opaque view expected inside,
    // so both the switch and its undoing show.
    vp->set_transparent_background(true);
    own_world = std::make_shared<Environment>();
    t.tree().root()->add_child(std::make_unique<WorldEnvironment>(own_world));
    occlusion = origin->add_child(std::make_unique<HandOcclusion>());
    globe = t.tree().root()->make_child<VoiceGlobe>();
    t.tree().register_singleton<GlobeView>(globe, *globe);
    bloom = t.tree().root()->make_child<Bloom>();
    head->set_cull_mask(0xFu);
    make_portal();
    // The head starts on the near side of the door; the walks below cross it on the way to z 0.4.
    head_at(Vec3(0.0f, 1.6f, -1.2f), Vec3(0.0f, 1.5f, 1.0f));
    portal->bind_viewer(head, origin);
  }
  // Every visual of the subtree, and there are some, is in the finale layer.
  bool all_finale(Node* root) const {
    // Counting visuals as well as matches makes an empty subtree fail instead of passing with
    // nothing checked.
    int visuals = 0, in = 0;
    root->walk_descendants([&](Node* n) {
      if (auto* g = dynamic_cast<GeometryInstance*>(n)) {
        ++visuals;
        in += (g->layers() & kFinale) != 0;
      }
      return true;
    });
    return visuals > 0 && in == visuals;
  }
  // Unlike all_finale, this also holds for a subtree with no visuals, so it says something only
  // beside an all_finale check on the same node.
  bool none_finale(Node* root) const {
    bool none = true;
    root->walk_descendants([&none](Node* n) {
      if (auto* g = dynamic_cast<GeometryInstance*>(n)) none = none && (g->layers() & kFinale) == 0;
      return true;
    });
    return none;
  }
  WorldEnvironment* world_node() const { return vp->world()->environment_node(); }
  ReflectionProbe* probe() const {
    // Null if the child is missing or of another type, so a test asserts on it before reading the
    // mode.
    return dynamic_cast<ReflectionProbe*>(portal->conservatory()->find_child("GlasshouseReflections"));
  }

  Viewport* vp = nullptr;
  std::shared_ptr<Environment> own_world;
  HandOcclusion* occlusion = nullptr;
  VoiceGlobe* globe = nullptr;
  Bloom* bloom = nullptr;
};

TEST_F(PortalView, PreviewInsideDiveAndLeaveEachTakeTheViewAndGiveItBack) {
  // Without this baseline, finding the layer later would not show that crossing in had added it.
  ASSERT_TRUE(none_finale(globe));
  ASSERT_TRUE(none_finale(bloom));
  portal->set_portal_open(1.0f);
  step();
  // The preview: the wearer's world stays, the study is added, drawn at
  // the study's scale on the wide headset.
  ASSERT_TRUE(portal->camera_record_held());
  EXPECT_EQ(head->cull_mask(), (0xFu | ConservatoryPortal::STUDIO_LAYER));
  ASSERT_NE(head->environment(), nullptr);
  // In the preview the head carries an environment of its own with glow off, while the world's
  // node already holds the study's.
  EXPECT_NE(head->environment(), portal->studio_environment());
  EXPECT_FALSE(head->environment()->glow_enabled);
  EXPECT_EQ(world_node()->environment(), portal->studio_environment());
  EXPECT_FLOAT_EQ(vp->scaling_3d_scale, 0.75f);
  EXPECT_TRUE(vp->transparent_background());
  EXPECT_TRUE(portal->conservatory()->is_visible());

  // Walking in through the door: the signal comes once the view is the study's.
  std::uint32_t mask_at_entry = 0;
  // Both start at values the checks below reject, so a signal that never fires fails the test too.
  bool suppressed_at_entry = false;
  portal->studio_entered.connect(portal, [&] {
    mask_at_entry = head->cull_mask();
    suppressed_at_entry = occlusion->suppressed();
  });
  walk(Vec3(0.0f, 1.6f, -1.2f), Vec3(0.0f, 1.6f, 0.4f), 12);
  ASSERT_TRUE(portal->gate()->inside());
  // Equality, not a bit test: the wearer's own 0xF layers must be gone by the time the signal
  // fires.
  EXPECT_EQ(mask_at_entry, ConservatoryPortal::STUDIO_LAYER | kFinale);
  EXPECT_TRUE(suppressed_at_entry);
  EXPECT_EQ(head->cull_mask(), ConservatoryPortal::STUDIO_LAYER | kFinale);
  EXPECT_EQ(head->environment(), portal->studio_environment());
  ASSERT_NE(head->attributes(), nullptr);
  EXPECT_NE(head->attributes(), parts.conservatory->camera_attributes());
  EXPECT_FALSE(head->attributes()->dof_blur_far_enabled);
  EXPECT_FLOAT_EQ(head->near(), 0.04f);
  EXPECT_FLOAT_EQ(head->far(), 65.0f);
  EXPECT_FALSE(vp->transparent_background());
  EXPECT_EQ(sim->environment_blend_mode(), EnvironmentBlendMode::Opaque);
  EXPECT_TRUE(occlusion->suppressed());
  EXPECT_TRUE(all_finale(globe));
  EXPECT_TRUE(all_finale(bloom)) << "the launcher stays in sight";
  // The preview and the crossing together apply the room's quality once, not once each.
  EXPECT_EQ(parts.conservatory->xr_quality_applied, 1);

  // The dive hands the view to the flight.
  ASSERT_TRUE(portal->enter_microscopic_world());
  // Long enough for the hand-off to the flight's camera; microscopic_visible is checked only after
  // 60 more steps.
  for (int i = 0; i < 70; ++i) step();
  EXPECT_EQ(head->cull_mask(), ConservatoryPortal::LIVING_SCALE_LAYER | kFinale);
  EXPECT_EQ(head->environment(), parts.dive->living_environment());
  EXPECT_EQ(head->attributes(), nullptr);
  EXPECT_FLOAT_EQ(head->near(), 0.03f);
  EXPECT_FLOAT_EQ(head->far(), 25000.0f);
  EXPECT_EQ(vp->msaa(), 2);
  EXPECT_FLOAT_EQ(vp->scaling_3d_scale, 0.75f);
  EXPECT_FALSE(portal->conservatory()->is_visible());
  EXPECT_FALSE(portal->gate()->is_visible());
  EXPECT_TRUE(all_finale(globe) && all_finale(bloom)) << "the globe and the launcher stay in the flight too";
  for (int i = 0; i < 60; ++i) step();
  EXPECT_TRUE(portal->microscopic_visible());

  // Leaving puts back the wearer's own camera, viewport and blend mode,
  // before the signal says so.
  std::uint32_t mask_at_exit = 0;
  // Starts true because the expected value at the exit signal is false.
  bool suppressed_at_exit = true;
  portal->studio_exited.connect(portal, [&] {
    mask_at_exit = head->cull_mask();
    suppressed_at_exit = occlusion->suppressed();
  });
  portal->exit_studio();
  EXPECT_EQ(mask_at_exit, 0xFu);
  EXPECT_FALSE(suppressed_at_exit);
  EXPECT_FALSE(portal->camera_record_held());
  EXPECT_FALSE(portal->viewport_record_held());
  EXPECT_EQ(head->cull_mask(), 0xFu);
  EXPECT_EQ(head->environment(), nullptr);
  EXPECT_EQ(head->attributes(), nullptr);
  EXPECT_FLOAT_EQ(head->near(), 0.05f);
  EXPECT_FLOAT_EQ(head->far(), 4000.0f);
  EXPECT_EQ(world_node()->environment(), own_world);
  EXPECT_FLOAT_EQ(vp->scaling_3d_scale, 1.0f);
  EXPECT_EQ(vp->msaa(), 0);
  EXPECT_TRUE(vp->transparent_background());
  EXPECT_EQ(sim->environment_blend_mode(), EnvironmentBlendMode::AlphaBlend);
  EXPECT_FALSE(occlusion->suppressed());
  EXPECT_TRUE(none_finale(globe));
  EXPECT_TRUE(none_finale(bloom));
  EXPECT_GE(parts.conservatory->xr_quality_restored, 1);
}

TEST_F(PortalView, WalkingBackIntoThePreviewKeepsTheStudyQualityAndShuttingTheDoorEndsIt) {
  portal->set_portal_open(1.0f);
  step();
  walk(Vec3(0.0f, 1.6f, -1.2f), Vec3(0.0f, 1.6f, 0.4f), 12);
  ASSERT_TRUE(portal->gate()->inside());
  // Stops at z -0.8, back across the door but with the door still open, so the preview goes on.
  walk(Vec3(0.0f, 1.6f, 0.4f), Vec3(0.0f, 1.6f, -0.8f), 12);
  ASSERT_FALSE(portal->gate()->inside());
  // Back in the preview: passthrough and blend are back, the study quality stays.
  EXPECT_TRUE(vp->transparent_background());
  EXPECT_EQ(sim->environment_blend_mode(), EnvironmentBlendMode::AlphaBlend);
  EXPECT_TRUE(portal->viewport_record_held());
  EXPECT_FLOAT_EQ(vp->scaling_3d_scale, 0.75f);
  EXPECT_TRUE(portal->hearing_door());
  EXPECT_TRUE(portal->conservatory()->is_visible());
  EXPECT_TRUE(portal->clip_on());
  // Shutting the door ends the preview and everything comes back.
  portal->set_portal_open(0.0f);
  step();
  EXPECT_FALSE(portal->gate()->inside());
  EXPECT_FALSE(portal->camera_record_held());
  EXPECT_FALSE(portal->viewport_record_held());
  EXPECT_FLOAT_EQ(vp->scaling_3d_scale, 1.0f);
  EXPECT_EQ(head->cull_mask(), 0xFu);
}

TEST_F(PortalView, ADirectCrossingRefreshesTheProbesAndOneAfterAPreviewDoesNot) {
  ASSERT_NE(probe(), nullptr);
  portal->enter_studio();  // no preview came first
  // Read before any step: the direct crossing sets Always at once, and the step after it drops the
  // mode back to Once.
  EXPECT_EQ(probe()->update_mode, ProbeUpdateMode::Always);
  step();
  EXPECT_EQ(probe()->update_mode, ProbeUpdateMode::Once);
  portal->exit_studio();
  portal->set_portal_open(1.0f);
  step();
  ASSERT_TRUE(portal->viewport_record_held());
  portal->enter_studio();
  // No step comes between the crossing and this check, so a refresh would still read Always here.
  EXPECT_EQ(probe()->update_mode, ProbeUpdateMode::Once);
}

TEST_F(PortalView, AViewerBoundInTheFlightGetsTheFlightCameraAndTheOldOneItsOwnBack) {
  portal->enter_studio();
  ASSERT_TRUE(portal->enter_microscopic_world());
  for (int i = 0; i < 70; ++i) step();
  ASSERT_EQ(head->cull_mask(), ConservatoryPortal::LIVING_SCALE_LAYER | kFinale);
  auto* other = t.tree().root()->add_child(std::make_unique<Camera>("Other"));
  // A mask unlike the first viewer's 0xF shows whose record is put back to whom.
  other->set_cull_mask(0x3u);
  portal->bind_viewer(other);
  // The old viewer is restored within bind_viewer itself, with no step needed.
  EXPECT_EQ(head->cull_mask(), 0xFu);
  EXPECT_EQ(head->environment(), nullptr);
  EXPECT_FALSE(occlusion->suppressed());
  EXPECT_EQ(other->cull_mask(), ConservatoryPortal::LIVING_SCALE_LAYER | kFinale);
  EXPECT_EQ(other->environment(), parts.dive->living_environment());
  EXPECT_FLOAT_EQ(other->near(), 0.03f);
  EXPECT_EQ(parts.dive->viewer, other);
  // Unbinding gives the second viewer its own back too.
  portal->bind_viewer(nullptr);
  EXPECT_EQ(other->cull_mask(), 0x3u);
  EXPECT_EQ(parts.dive->viewer, nullptr);
}

TEST_F(PortalView, RestoringWithNothingRecordedTouchesOnlyTheRoomsOwnQuality) {
  // Compared as a difference, since setup may already have counted some restores.
  const int restored = parts.conservatory->xr_quality_restored;
  // Neither the default 1.0 nor the study's 0.75, so a write of either would show.
  vp->scaling_3d_scale = 0.9f;
  portal->exit_studio();
  EXPECT_FLOAT_EQ(vp->scaling_3d_scale, 0.9f);
  EXPECT_EQ(head->cull_mask(), 0xFu);
  EXPECT_EQ(parts.conservatory->xr_quality_restored, restored + 1);
}

}  // namespace
}  // namespace orv::shell
