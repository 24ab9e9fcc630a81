/*
 * Checks what the pointer draws: the reticle ring, the short stub at the hand, the ring left
 * behind by a release and the rim on grabbable things. Some tests call update on a lone visual
 * with a fixed time step, which makes sizes and fades exact. Others move controllers and eyes in a
 * PointerRig and let the pointer choose the visual's state, and one renders through the GL
 * backend. A visual carries its engagement and fades from one update to the next, so the number
 * and order of updates are part of each expectation.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/gl/headless.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "tests/shell/input/pointer_rig.h"
#include "tests/shell/input/press_scene.h"

using namespace orv;
using orv::shell::Pointer;
using orv::shell::Hand;
using orv::shell::PinchPhase;
using orv::shell::PointerMode;
using orv::shell::PressPhase;
using orv::shell::RoomState;
using orv::shell::PointerVisual;
using orv::test::add_box;
using orv::test::PointerRig;
using orv::test::TempTree;
using State = orv::shell::PointerVisual::State;

namespace {

// The length of the x column is the scale along x, however the ring is turned.
float ring_scale(const PointerVisual& v) { return length(v.ring()->transform().basis[0]); }

// std::get throws when the parameter holds another type, so a wrong type fails the test and does
// not read as zero.
float param(const ShaderMaterial& m, const char* name) { return std::get<float>(m.get_parameter(name)); }

// One update advances about 16.7 ms. The frame counts in the fade test are chosen for this step.
constexpr double kDelta = 1.0 / 60.0;

}  // namespace

TEST(PointerVisual, TheReticleKeepsItsApparentSizeWithinItsClamps) {
  // 0.35 degrees across: about 6.1 mm at 1 m, never under 4 mm nor over 20 mm.
  EXPECT_NEAR(PointerVisual::reticle_diameter(1.0f), 0.006109f, 2e-6f);
  // Between the clamps the diameter grows in proportion to distance, so twice the distance gives
  // twice the size.
  EXPECT_NEAR(PointerVisual::reticle_diameter(2.0f), 0.012217f, 4e-6f);
  // The clamps meet the angular size at about 0.655 m and 3.27 m. The values 0.65 here and 3.3
  // below lie just outside, so a limit that moved slightly would show.
  for (float d : {0.1f, 0.5f, 0.65f}) EXPECT_FLOAT_EQ(PointerVisual::reticle_diameter(d), 0.004f) << d;
  for (float d : {3.3f, 5.0f, 50.0f}) EXPECT_FLOAT_EQ(PointerVisual::reticle_diameter(d), 0.02f) << d;

  // On the model: the quad is scaled to diameter / 0.8, 1 mm off the surface, facing along the normal.
  TempTree temp;
  auto* v = temp.tree().root()->make_child<PointerVisual>("Visual", std::make_shared<shell::RimOverlays>());
  const Vec3 eye(0, 1.6f, 0);
  const Vec3 normal(0, 0, 1);
  // One distance under the lower clamp, one between and one over the upper: diameters of 4, 6.109
  // and 20 mm give quad scales of 0.005, 0.00764 and 0.025.
  for (float distance : {0.5f, 1.0f, 5.0f}) {
    SCOPED_TRACE(distance);
    const Vec3 point(0, 1.6f, -distance);
    // The hand stands away from the eye on purpose. At 1 m from the eye the point is about 0.93 m
    // from the hand, which would give 5.7 mm and not 6.1, so the size must come from the eye's
    // distance.
    v->update(State::HOVER, Vec3(0.1f, 1.4f, -0.1f), normalized(point - Vec3(0.1f, 1.4f, -0.1f)), point, normal,
              PointerVisual::Contact(), eye, kDelta);
    ASSERT_TRUE(v->ring()->is_visible());
    EXPECT_NEAR(ring_scale(*v), PointerVisual::reticle_diameter(distance) / 0.8f, 1e-6f);
    // The 1 mm gap keeps the ring from lying in the same plane as the surface, where the two would
    // fight for depth.
    EXPECT_TRUE(is_equal_approx(v->ring()->transform().origin, point + normal * 0.001f, 1e-6f));
    EXPECT_TRUE(is_equal_approx(normalized(v->ring()->transform().basis[2]), normal, 1e-5f));
    EXPECT_FLOAT_EQ(param(*v->ring_material(), "opacity"), 0.8f);
    EXPECT_FLOAT_EQ(param(*v->ring_material(), "fade"), 1.0f);
  }
}

TEST(PointerVisual, TheStubTapersOverAtMost20Cm) {
  TempTree temp;
  auto* v = temp.tree().root()->make_child<PointerVisual>("Visual", std::make_shared<shell::RimOverlays>());
  const Vec3 origin(0.1f, 1.4f, -0.1f);
  const Vec3 forward(0, 0, -1);
  const Vec3 eye(0, 1.6f, 0);
  struct Case {
    std::optional<Vec3> point;
    float length;
  };
  // With no hit the stub has its full 20 cm. A hit 10 cm ahead cuts it to 10 cm, and one 1.9 m
  // away leaves it at the limit.
  for (const Case& c : {Case{std::nullopt, 0.2f}, Case{Vec3(0.1f, 1.4f, -0.2f), 0.1f}, Case{Vec3(0.1f, 1.4f, -2.0f), 0.2f}}) {
    v->update(c.point ? State::HOVER : State::AIM, origin, forward, c.point, Vec3(0, 0, 1), PointerVisual::Contact(),
              eye, kDelta);
    const auto& mesh = v->ribbon()->mesh();
    ASSERT_EQ(mesh->surface_count(), 1);
    const Surface* s = mesh->surface(0);
    EXPECT_EQ(s->primitive, PrimitiveType::TriangleStrip);
    // Vertices 0 and 1 form the edge at the hand and 2 and 3 the far edge, so the width falls from
    // 1 mm to 0.4 mm. The middle of the far edge measures the length.
    const auto& p = s->arrays.positions;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(length(p[1] - p[0]), 0.001f, 1e-6f);
    EXPECT_NEAR(length(p[3] - p[2]), 0.0004f, 1e-6f);
    EXPECT_NEAR(length((p[2] + p[3]) / 2.0f - origin), c.length, 1e-5f);
    EXPECT_NEAR(glm::dot(p[1] - p[0], forward), 0.0f, 1e-6f) << "across the aim";
    // The alpha runs from 0.3 at the hand to nothing at the tip, so the stub has no visible end.
    EXPECT_NEAR(s->arrays.colors[0].a, 0.3f, 1e-6f);
    EXPECT_EQ(s->arrays.colors[3].a, 0.0f);
  }
  // A zero fade or a point behind the hand draws nothing.
  v->update(State::HOVER, origin, forward, Vec3(0.1f, 1.4f, 0.5f), Vec3(0, 0, 1), PointerVisual::Contact(), eye, kDelta);
  // The hand is at z -0.1 and aims along -z, so a point at z 0.5 lies behind it. The mesh must
  // lose its surface, not keep the one from the last update.
  EXPECT_EQ(v->ribbon()->mesh()->surface_count(), 0);
}

TEST(PointerVisual, APressShrinksTheRingAndTheReleaseFadesIt) {
  TempTree temp;
  auto* v = temp.tree().root()->make_child<PointerVisual>("Visual", std::make_shared<shell::RimOverlays>());
  const Vec3 origin(0.1f, 1.4f, -0.1f), eye(0, 1.6f, 0), n(0, 0, 1);
  const Vec3 at(0, 1.6f, -1.0f);
  const PointerVisual::Contact contact{at, n, true};
  // During a press the ring is placed by the contact, so no live point is passed. Six updates make
  // 100 ms, more than the 80 ms needed, and engage must stop at 1.
  for (int i = 0; i < 6; ++i) v->update(State::PRESS, origin, normalized(at - origin), std::nullopt, Vec3(0.0f), contact, eye, kDelta);
  EXPECT_DOUBLE_EQ(v->engage(), 1.0) << "fully engaged after 80 ms";
  // A full press shrinks the ring to 82 percent: 6.109 mm becomes about 5.01 mm, and the quad is
  // that divided by 0.8.
  EXPECT_NEAR(ring_scale(*v), PointerVisual::reticle_diameter(1.0f) * 0.82f / 0.8f, 1e-6f);
  EXPECT_FLOAT_EQ(param(*v->ring_material(), "opacity"), 1.0f);

  // Released after the aim moved: the old ring fades out at the contact while the new one fades in.
  const Vec3 moved = at + Vec3(0.01f, 0, 0);
  // This update starts both fades and does not count its own time step: the old ring is still at 1
  // and the new one at 0.
  v->update(State::HOVER, origin, normalized(moved - origin), moved, n, PointerVisual::Contact(), eye, kDelta);
  ASSERT_TRUE(v->old_ring()->is_visible());
  EXPECT_TRUE(is_equal_approx(v->old_ring()->transform().origin, at + n * 0.001f, 1e-6f));
  EXPECT_FLOAT_EQ(param(*v->old_ring_material(), "fade"), 1.0f);
  EXPECT_FALSE(v->ring()->is_visible()) << "the new reticle starts fully faded";
  // Three more updates make 50 of the 100 ms, so the two fades cross at one half.
  for (int i = 0; i < 3; ++i) v->update(State::HOVER, origin, normalized(moved - origin), moved, n, PointerVisual::Contact(), eye, kDelta);
  EXPECT_NEAR(param(*v->old_ring_material(), "fade"), 0.5, 1e-6);
  EXPECT_NEAR(param(*v->ring_material(), "fade"), 0.5, 1e-6);
  // Seven updates since the release make about 117 ms, past the end of the fade. The old ring goes
  // and the new one stays at 1.
  for (int i = 0; i < 4; ++i) v->update(State::HOVER, origin, normalized(moved - origin), moved, n, PointerVisual::Contact(), eye, kDelta);
  EXPECT_FALSE(v->old_ring()->is_visible()) << "gone once 100 ms have passed";
  EXPECT_DOUBLE_EQ(v->engage(), 0.0);
  EXPECT_FLOAT_EQ(param(*v->ring_material(), "fade"), 1.0f);
}

TEST(PointerVisual, HandRaysShowTheReticleAndAPressPinsItToTheWindowThroughAResize) {
  PointerRig rig({.input_cfg = "[input]\nrays = true\n"});
  Pointer& p = *rig.pointer;
  auto* window = rig.tree().root()->make_child<test::StandInWindow>("app:win");
  window->set_position(Vec3(0, 1.5f, -1.0f));
  window->build();
  const Vec3 hand(0.1f, 1.4f, -0.1f);
  const Vec3 at(0.1f, 1.5f, -1.0f);
  rig.controller(TrackerHand::Right, hand, normalized(at - hand));
  rig.frames(2);
  PointerVisual* v = p.visual(Hand::Right);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->state(), State::HOVER);
  EXPECT_TRUE(v->ring()->is_visible());
  EXPECT_FALSE(p.visual(Hand::Left)->ring()->is_visible()) << "the left hand aims at nothing";

  // The same aim with the trigger closed: the change from open to closed is what starts the press.
  rig.controller(TrackerHand::Right, hand, normalized(at - hand), 1.0f);
  rig.frames(1);
  ASSERT_EQ(p.hand(Hand::Right).phase, PressPhase::Down);
  ASSERT_TRUE(p.hand(Hand::Right).contact.present);
  EXPECT_EQ(v->state(), State::PRESS);
  const Vec3 pinned = v->ring()->transform().origin;
  // The window grows to twice its width: the contact keeps its relative place.
  window->resize(Vec2(1.2f, 0.4f));
  rig.frames(1);
  // The window is centred on x = 0, so a contact near x 0.1 moves to about 0.2 when the width
  // doubles. The controller still aims at 0.1, which shows that the ring follows the window and
  // not the ray.
  EXPECT_NEAR(v->ring()->transform().origin.x, 2.0f * pinned.x, 1e-4f);

  // A claimed press draws nothing; rays off draw nothing.
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string&) {
    if (phase == PinchPhase::Down) p.claim_drag();
  });
  // The trigger has to open before the listener above can see a new down.
  rig.controller(TrackerHand::Right, hand, normalized(at - hand), 0.0f);
  rig.frames(1);
  EXPECT_FALSE(p.hand(Hand::Right).contact.present) << "cleared on release";
  rig.controller(TrackerHand::Right, hand, normalized(at - hand), 1.0f);
  rig.frames(1);
  ASSERT_EQ(p.hand(Hand::Right).phase, PressPhase::Drag);
  EXPECT_EQ(v->state(), State::HIDDEN);
  EXPECT_FALSE(v->ring()->is_visible());
}

TEST(PointerVisual, TheEyesRimTheGrabbableThingAndTheOldOverlayComesBack) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  // Both controllers point at the floor, so their own rays miss the ball and the eyes alone pick
  // it.
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0));
  rig.controller(TrackerHand::Left, Vec3(-0.2f, 1.3f, -0.3f), Vec3(0, -1, 0));
  auto* box = add_box(rig.tree().root(), "app:ball", Vec3(0, 1.6f, -1.5f));
  box->set_meta("hand_grabbable", true);
  auto* mesh = box->make_child<MeshInstance>(primitives::box(), "Mesh");
  auto own = std::make_shared<StandardMaterial>();
  // The mesh has an overlay of its own before it is rimmed, so the test can tell whether it is put
  // back.
  mesh->set_material_overlay(own);
  rig.eyes(Vec3(0, 0, -1));
  rig.frames(3);
  ASSERT_EQ(p.mode(), PointerMode::Gaze);

  // Both hands rim it: one overlay, the stronger opacity.
  auto rim = std::dynamic_pointer_cast<ShaderMaterial>(mesh->material_overlay());
  ASSERT_TRUE(rim);
  EXPECT_FLOAT_EQ(param(*rim, "opacity"), 0.25f);
  // The mesh's metadata records which hands rim it. Both share one material, so neither can remove
  // it while the other still needs it.
  EXPECT_EQ(mesh->get_meta(PointerVisual::OVERLAY)["hands"].size(), 2u);
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0), 1.0f);
  rig.frames(1);
  ASSERT_NE(p.hand(Hand::Right).phase, PressPhase::Idle);
  // The press changes the opacity on the same material object and swaps nothing in. The stronger
  // of the two hands, 0.5 against 0.25, decides.
  EXPECT_EQ(mesh->material_overlay(), rim);
  EXPECT_FLOAT_EQ(param(*rim, "opacity"), 0.5f) << "the pressing hand's rim is stronger";

  // Looking away: the thing's own overlay comes back.
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0), 0.0f);
  rig.eyes(Vec3(0, 1, 0));
  rig.frames(3);
  EXPECT_EQ(mesh->material_overlay(), own);
  EXPECT_FALSE(mesh->has_meta(PointerVisual::OVERLAY));
}

TEST(PointerVisual, TheGlBackendDrawsTheRingAndTheStub) {
  TempTree temp;
  SceneTree& tree = temp.tree();
  ASSERT_NE(gl::install_headless(tree, Vec2i(96, 96)), nullptr) << "EGL (Mesa) must be available";
  Viewport* main = RenderServer::of(tree).main_viewport();
  main->set_clear_color(Color(0, 0, 0, 1));
  auto* camera = tree.root()->make_child<Camera>("Camera");
  camera->set_position(Vec3(0, 0, 0));
  camera->make_current();
  auto* v = tree.root()->make_child<PointerVisual>("Visual", std::make_shared<shell::RimOverlays>());
  // Checked before rendering, because a shader that failed to build would show up below only as a
  // black picture.
  ASSERT_TRUE(v->ring_material()->shader() && v->ring_material()->shader()->ok());
  // A ring 0.2 m ahead, seen large; its outer edge at 80% of the quad's half width.
  const Vec3 at(0, 0, -0.2f);
  v->update(State::HOVER, Vec3(0.05f, -0.05f, -0.05f), normalized(at - Vec3(0.05f, -0.05f, -0.05f)), at,
            Vec3(0, 0, 1), PointerVisual::Contact(), Vec3(0.0f), kDelta);
  // At 0.2 m the reticle is clamped to 4 mm, too small to sample reliably. This enlargement must
  // come after update, which sets the ring's transform itself.
  v->ring()->set_transform(Transform3D(Basis::from_scale(Vec3(0.1f)), at));
  const Image img = render_viewport(tree, *main);
  ASSERT_EQ(img.size(), Vec2i(96, 96));
  // The sum of the channels runs from 0 for the black background to 3 for white.
  auto lum = [&](int x, int y) {
    const Color c = img.get_pixel(x, y);
    return c.r + c.g + c.b;
  };
  EXPECT_LT(lum(48, 48), 0.05f) << "the ring's centre is open";
  // Somewhere on the ring's band (radius between 0.6 and 0.74 of the half width) it shows.
  float ring = 0.0f;
  // Scanning from the centre to the right edge finds the band wherever the camera's field of view
  // puts it.
  for (int x = 48; x < 96; ++x) ring = std::max(ring, lum(x, 48));
  EXPECT_GT(ring, 1.0f);
  // The corner must stay black, or a picture filled with light would pass the check above.
  EXPECT_LT(lum(2, 2), 0.05f);
}

TEST(PointerVisual, ARimFollowsItsThingsChildrenAndLetsGoWhenTheThingIsFreed) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0));
  auto* box = add_box(rig.tree().root(), "app:ball", Vec3(0, 1.6f, -1.5f));
  box->set_meta("hand_grabbable", true);
  auto* first = box->make_child<MeshInstance>(primitives::box(), "Mesh");
  rig.eyes(Vec3(0, 0, -1));
  rig.frames(2);
  PointerVisual* v = p.visual(Hand::Right);
  // The visual names its target by node id and not by pointer, and 0 means none.
  EXPECT_EQ(v->rim_target(), box->id());
  ASSERT_EQ(v->rim_meshes().size(), 1u);

  auto* second = box->make_child<MeshInstance>(primitives::box(), "Mesh2");
  // The target has not changed, so this shows that its meshes are gathered again while the rim
  // stands.
  rig.frames(1);
  EXPECT_EQ(v->rim_meshes().size(), 2u);
  EXPECT_TRUE(second->material_overlay()) << "a mesh added while rimmed is rimmed too";
  // Only the right controller is given a pose in this test, yet the gaze rim counts for both
  // hands.
  EXPECT_EQ(second->get_meta(PointerVisual::OVERLAY)["hands"].size(), 2u) << "both hands rim it";
  EXPECT_EQ(first->get_meta(PointerVisual::OVERLAY)["hands"].size(), 2u);

  // box is gone after this call, so the checks below ask the visual alone.
  box->free_now();
  rig.frames(1);
  EXPECT_EQ(v->rim_target(), 0u);
  EXPECT_TRUE(v->rim_meshes().empty());
}
