// Reflection probes: captured from where they stand, reflected by the
// surfaces inside their box.
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/light.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;

namespace {

// A mirror sphere at the origin with a red wall 1.5 m to its right, seen
// from the front, inside a probe's box.
struct MirrorScene {
  GlScene s{Vec2i(96, 96)};
  Camera* camera = nullptr;
  ReflectionProbe* probe = nullptr;
  MeshInstance* wall = nullptr;

  MirrorScene() {
    if (!s.gl) return;
    auto env = std::make_shared<Environment>();
    env->background = BackgroundMode::Color;
    env->background_color = Color(0.1f, 0.1f, 0.1f);
    env->ambient_source = AmbientSource::Disabled;
    s.root()->make_child<WorldEnvironment>(env);
    auto mirror = std::make_shared<StandardMaterial>();
    mirror->metallic = 1.0f;
    mirror->roughness = 0.0f;
    s.root()->make_child<MeshInstance>(primitives::sphere({.radius = 0.5f, .height = 1.0f}, mirror));
    wall = s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(1.5f, 0, 0), Vec2(3.0f));
    wall->set_rotation(Vec3(0, -kPiF / 2.0f, 0));  // facing -x, toward the sphere
    probe = s.root()->make_child<ReflectionProbe>();
    probe->size = Vec3(4.0f);
    probe->blend_distance = 0.0f;
    camera = s.camera(Vec3(0, 0, 3));
  }

  Color at(const Image& img, const Vec3& world) const {
    const Vec2 px = camera->unproject_position(world);
    return img.get_pixel(int(px.x), int(px.y));
  }
};

const Vec3 kFacingTheWall(0.354f, 0.0f, 0.354f);  // its normal halfway between the camera and the wall
const Vec3 kFacingAway(-0.354f, 0.0f, 0.354f);

}  // namespace

TEST(GlProbes, AProbeLitMirrorSphereReflectsTheRedWallBesideIt) {
  MirrorScene t;
  ASSERT_NE(t.s.gl, nullptr);
  const Image img = t.s.render();
  orv::test::keep_artefact(img, "mirror_sphere_probe.png");
  orv::test::expect_matches_golden(img, "mirror_sphere_probe.png");
  const Color toward = t.at(img, kFacingTheWall), away = t.at(img, kFacingAway);
  EXPECT_GT(toward.r, 0.6f);
  EXPECT_LT(toward.g, 0.2f);
  EXPECT_LT(away.r, 0.45f) << "the other side shows the dark room";

  t.probe->set_visible(false);
  EXPECT_LT(t.at(t.s.render(), kFacingTheWall).r, 0.2f) << "without the probe nothing is reflected";
}

TEST(GlProbes, AProbeUpdatedOnceKeepsItsCaptureUntilAskedAgain) {
  MirrorScene t;
  ASSERT_NE(t.s.gl, nullptr);
  ASSERT_GT(t.at(t.s.render(), kFacingTheWall).r, 0.6f);
  // The wall turns green: the capture still shows it red ...
  t.wall->set_material_override(GlScene::unshaded(Color(0, 1, 0)));
  const Color kept = t.at(t.s.render(), kFacingTheWall);
  EXPECT_GT(kept.r, 0.6f);
  // ... until the probe is asked to capture again, or always updates.
  t.probe->request_update();
  const Color again = t.at(t.s.render(), kFacingTheWall);
  EXPECT_GT(again.g, 0.6f);
  EXPECT_LT(again.r, 0.2f);
  t.probe->update_mode = ReflectionProbe::UpdateMode::Always;
  t.wall->set_material_override(GlScene::unshaded(Color(0, 0, 1)));
  EXPECT_GT(t.at(t.s.render(), kFacingTheWall).b, 0.6f);
}

TEST(GlProbes, MasksChooseWhatIsCapturedAndWhatReflects) {
  MirrorScene t;
  ASSERT_NE(t.s.gl, nullptr);
  t.wall->set_layers(1u << 4);
  t.camera->set_cull_mask(kAllLayers);
  t.probe->set_cull_mask(1u);  // does not see the wall
  EXPECT_LT(t.at(t.s.render(), kFacingTheWall).r, 0.2f);
  t.probe->set_cull_mask(kAllLayers);
  t.probe->request_update();
  EXPECT_GT(t.at(t.s.render(), kFacingTheWall).r, 0.6f);
  t.probe->set_reflection_mask(1u << 2);  // the sphere is on layer 1: it reflects no probe
  EXPECT_LT(t.at(t.s.render(), kFacingTheWall).r, 0.2f);
}

// The room a probe captures is lit with its lights' shadows only when the
// probe asks for them: a white wall beside the mirror sphere, lit by a sun
// from the upper left, with a block between the sun and the part of the
// wall the sphere shows. The block stands out of the sphere's line to the
// wall, so only its shadow can darken what the sphere reflects.
TEST(GlProbes, ACaptureDrawsTheRoomShadowedOnlyWhenTheProbeAsksForShadows) {
  struct Case {
    const char* what;
    bool shadows;
    bool dark;  // the reflected wall
  };
  const Case cases[] = {
      {"a probe that captures with shadows shows the block's shadow", true, true},
      {"a probe that captures without shadows shows the wall lit", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MirrorScene t;
    ASSERT_NE(t.s.gl, nullptr);
    auto white = std::make_shared<StandardMaterial>();
    white->roughness = 1.0f;
    t.wall->set_material_override(white);
    auto* sun = t.s.root()->make_child<Light>(Light::Kind::Directional, "Sun");
    sun->look_at_from_position(Vec3(0.0f), Vec3(1, -1, 0));
    sun->shadow_enabled = true;
    sun->shadow_max_distance = 10.0f;
    const Vec3 shaded(1.5f, 0.0f, -0.2f);  // where the sphere's reflection meets the wall
    auto* block = t.s.root()->make_child<MeshInstance>(primitives::box({Vec3(0.6f)}, GlScene::unshaded(Color(0, 0, 1))));
    block->set_position(shaded - normalized(Vec3(1, -1, 0)));
    t.probe->enable_shadows = c.shadows;
    const Image img = t.s.render();
    EXPECT_LT(t.at(img, shaded).r, 0.1f) << "the view itself shows the shadow on the wall";
    EXPECT_GT(t.at(img, Vec3(1.5f, -0.6f, 0.8f)).r, 0.3f) << "and the lit wall around it";
    const Color reflected = t.at(img, kFacingTheWall);
    if (c.dark) EXPECT_LT(reflected.r, 0.1f);
    else EXPECT_GT(reflected.r, 0.3f);
  }
}

TEST(GlProbes, AProbeCapturesOnceTheMapsOfLightsComingIntoViewAreWhole) {
  // The wall's spot light is drawn with two others before it in the maps'
  // order, over a field of casters costly enough that one map is
  // drawn a drawing: a probe updated once that captured before the spot's
  // map was whole would reflect the wall unshadowed for good.
  MirrorScene t;
  ASSERT_NE(t.s.gl, nullptr);
  auto white = std::make_shared<StandardMaterial>();
  white->roughness = 1.0f;
  t.wall->set_material_override(white);
  Node3D* field = t.s.root()->make_child<Node3D>("Field");
  field->set_position(Vec3(20.0f, 0.0f, 20.0f));
  // Each its own mesh: alike ones would be drawn as one instanced caster.
  for (int i = 0; i < 150; ++i)
    field->make_child<MeshInstance>(primitives::box({Vec3(0.05f)}, std::make_shared<StandardMaterial>()))
        ->set_position(Vec3(float(i % 15) * 0.1f, 0.3f, float(i / 15) * 0.1f));
  std::vector<Light*> lights;
  for (int i = 0; i < 2; ++i) {
    Light* decoy = t.s.root()->make_child<Light>(Light::Kind::Spot, "Decoy" + std::to_string(i));
    decoy->look_at_from_position(Vec3(20.5f + float(i) * 0.2f, 2.0f, 20.5f), Vec3(20.5f + float(i) * 0.2f, 0, 20.5f));
    decoy->range = 3.0f;
    lights.push_back(decoy);
  }
  const Vec3 shaded(1.5f, 0.0f, -0.2f);  // where the sphere's reflection meets the wall
  const Vec3 toward = normalized(Vec3(1, -1, 0));
  Light* spot = t.s.root()->make_child<Light>(Light::Kind::Spot, "Spot");
  spot->look_at_from_position(shaded - toward * 2.0f, shaded);
  spot->range = 5.0f;
  spot->spot_angle = 40.0f;
  lights.push_back(spot);
  for (Light* l : lights) l->shadow_enabled = true;
  auto* block = t.s.root()->make_child<MeshInstance>(primitives::box({Vec3(0.6f)}, GlScene::unshaded(Color(0, 0, 1))));
  block->set_position(shaded - toward);
  t.probe->enable_shadows = true;
  Image img;
  int drawings = 0;
  do {
    img = t.s.render();
    ++drawings;
  } while (drawings < 8 && t.s.gl->stats(t.s.main()->id()).shadow_maps_coming > 0);
  EXPECT_EQ(drawings, 3) << "one map a drawing";
  (void)t.s.render();  // the capture after the maps came in
  img = t.s.render();
  EXPECT_LT(t.at(img, shaded).r, 0.1f) << "the view itself shows the shadow on the wall";
  EXPECT_LT(t.at(img, kFacingTheWall).r, 0.1f) << "the probe reflects it too";
}

TEST(GlProbes, ACaptureSpreadOverFramesReflectsWhatAWholeCaptureDoesOnceItsLastFaceIsDrawn) {
  struct Case {
    int faces_per_frame;
    int frames;  // drawings until the capture is whole
  };
  for (const Case& c : {Case{1, 6}, Case{2, 3}, Case{4, 2}}) {
    SCOPED_TRACE(c.faces_per_frame);
    MirrorScene whole;
    ASSERT_NE(whole.s.gl, nullptr);
    const Image expected = whole.s.render();
    whole.wall->set_material_override(GlScene::unshaded(Color(0, 1, 0)));
    whole.probe->request_update();
    const Image expected_green = whole.s.render();

    MirrorScene spread;
    spread.probe->capture_faces_per_frame = c.faces_per_frame;
    for (int frame = 1; frame < c.frames; ++frame)
      EXPECT_LT(spread.at(spread.s.render(), kFacingTheWall).r, 0.2f)
          << "drawing " << frame << " reflects a capture that is not whole";
    EXPECT_EQ(spread.s.render().data(), expected.data()) << "the whole capture, as one drawing makes it";
    // Asked again: the red capture stays in use until the green one is whole.
    spread.wall->set_material_override(GlScene::unshaded(Color(0, 1, 0)));
    spread.probe->request_update();
    for (int frame = 1; frame < c.frames; ++frame) {
      const Color kept = spread.at(spread.s.render(), kFacingTheWall);
      EXPECT_GT(kept.r, 0.6f) << "drawing " << frame;
      EXPECT_LT(kept.g, 0.2f) << "drawing " << frame;
    }
    EXPECT_EQ(spread.s.render().data(), expected_green.data());
  }
}
