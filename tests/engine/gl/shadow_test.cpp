// Shadows of directional and spot lights: a box above a floor darkens the
// floor where it stands between the floor and the light, and nowhere else.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/gl/draw_stats.h"
#include "engine/render/environment.h"
#include "engine/render/multimesh.h"
#include "engine/render/shape_meshes.h"
#include "engine/scene/draw_preparer.h"
#include "engine/scene/light.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_answers.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;

namespace {

// A white floor whose top is at y = 0, a 0.4 m box floating with its
// centre at (0, 0.6, 0), and one light. Both lights below shine through the
// box's centre onto the floor at (0.6, 0, 0).
struct ShadowScene {
  GlScene s{Vec2i(96, 96)};
  MeshInstance* floor = nullptr;
  MeshInstance* box = nullptr;
  Light* light = nullptr;
  std::shared_ptr<StandardMaterial> floor_material = std::make_shared<StandardMaterial>();

  explicit ShadowScene(Light::Kind kind) {
    if (!s.gl) return;
    auto env = std::make_shared<Environment>();
    env->ambient_source = AmbientSource::Color;
    env->ambient_color = Color(0.15f, 0.15f, 0.15f);
    s.root()->make_child<WorldEnvironment>(env);
    floor_material->roughness = 1.0f;
    floor = s.root()->make_child<MeshInstance>(primitives::box({.size = Vec3(4.0f, 0.1f, 4.0f)}, floor_material));
    floor->set_position(Vec3(0, -0.05f, 0));
    box = s.root()->make_child<MeshInstance>(primitives::box({.size = Vec3(0.4f)}, std::make_shared<StandardMaterial>()));
    box->set_position(Vec3(0, 0.6f, 0));
    light = s.root()->make_child<Light>(kind, "Light");
    if (kind == Light::Kind::Directional) {
      light->look_at_from_position(Vec3(-1, 1, 0), Vec3(0.0f));
    } else {
      light->look_at_from_position(Vec3(-0.6f, 1.4f, 0), Vec3(0.3f, 0, 0));
      light->range = 5.0f;
      light->spot_angle = 45.0f;
    }
    light->shadow_enabled = true;
    look_from(Vec3(0, 2.5f, 0), Vec3(0.0f));
  }

  // The box's place taken by the second of two instances of the same box
  // (the first stands far off to the side).
  void box_as_instances() {
    auto mm = std::make_shared<MultiMesh>();
    mm->set_mesh(box->mesh());
    EXPECT_EQ(mm->try_set_instance_count(2), Error::Ok);
    EXPECT_EQ(mm->try_set_instance_transform(0, Transform3D::from_origin(Vec3(0, 0.6f, 1.5f))), Error::Ok);
    EXPECT_EQ(mm->try_set_instance_transform(1, Transform3D::from_origin(Vec3(0, 0.6f, 0))), Error::Ok);
    s.root()->make_child<MultiMeshInstance>(mm);
    box->set_visible(false);
  }

  void look_from(const Vec3& eye, const Vec3& target) {
    if (camera) camera->free_now();
    camera = s.root()->make_child<Camera>("Camera");
    camera->look_at_from_position(eye, target, Vec3(0, 0, -1));
    camera->make_current();
  }
  // Linear light (r + g + b) where the point shows.
  float at(const Image& img, const Vec3& world) const {
    const Vec2 px = camera->unproject_position(world);
    const Color c = img.get_pixel(int(px.x), int(px.y)).srgb_to_linear();
    return c.r + c.g + c.b;
  }

  Camera* camera = nullptr;
};

const Vec3 kInShadow(0.6f, 0.0f, 0.0f);
const Vec3 kLitFloor(-0.6f, 0.0f, 0.0f);
const Vec3 kBoxTop(0.0f, 0.8f, 0.0f);

}  // namespace

TEST(GlShadows, ABoxDarkensTheFloorWhereItStandsBetweenItAndTheLight) {
  struct Case {
    const char* what;
    Light::Kind kind;
    void (*change)(ShadowScene&);
    bool shadowed;
    const char* artefact = nullptr;
  };
  const Case cases[] = {
      {"a directional light", Light::Kind::Directional, [](ShadowScene&) {}, true, "shadow_directional.png"},
      {"a spot light", Light::Kind::Spot, [](ShadowScene&) {}, true, "shadow_spot.png"},
      {"an omni light", Light::Kind::Omni, [](ShadowScene&) {}, true, "shadow_omni.png"},
      {"a box that only casts", Light::Kind::Directional,
       [](ShadowScene& t) { t.box->set_cast_shadow(ShadowCasting::ShadowsOnly); }, true},
      {"instances of a multimesh", Light::Kind::Directional, [](ShadowScene& t) { t.box_as_instances(); }, true},
      {"a caster out of the view", Light::Kind::Directional,
       [](ShadowScene& t) { t.look_from(Vec3(0.6f, 0.3f, 0), kInShadow); }, true},
      {"a box that casts no shadow", Light::Kind::Directional,
       [](ShadowScene& t) { t.box->set_cast_shadow(ShadowCasting::Off); }, false},
      {"a floor that receives none", Light::Kind::Directional,
       [](ShadowScene& t) { t.floor_material->disable_receive_shadows = true; }, false},
      {"a caster on layers the light does not light", Light::Kind::Directional,
       [](ShadowScene& t) {
         t.light->set_cull_mask(1u);
         t.box->set_layers(1u << 3);
       },
       false},
      {"shadow maps turned off", Light::Kind::Directional, [](ShadowScene& t) { t.s.gl->set_shadow_map_size(0); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShadowScene t(c.kind);
    ASSERT_NE(t.s.gl, nullptr);
    c.change(t);
    t.light->shadow_enabled = false;
    const Image without = t.s.render();
    t.light->shadow_enabled = true;
    const Image with = t.s.render();
    if (c.artefact) {
      orv::test::keep_artefact(with, c.artefact);
      orv::test::expect_matches_golden(with, c.artefact);
    }
    const float lit = t.at(without, kInShadow), seen = t.at(with, kInShadow);
    ASSERT_GT(lit, 1.0f) << "the light reaches the floor";
    if (c.shadowed) {
      EXPECT_LT(seen, lit * 0.5f) << "shadowed " << seen << " lit " << lit;
      EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_maps, 1);
    } else {
      EXPECT_NEAR(seen, lit, 0.03f);
    }
    // Surfaces in the light stay as bright as without shadows: no acne.
    if (t.camera->position().y > 1.0f) {
      EXPECT_NEAR(t.at(with, kLitFloor), t.at(without, kLitFloor), 0.03f);
      if (t.box->cast_shadow() == ShadowCasting::On) {
        EXPECT_NEAR(t.at(with, kBoxTop), t.at(without, kBoxTop), 0.03f);
      }
    }
  }
}

TEST(GlShadows, AnOmniLightsShadowFallsBeyondTheBoxOnEverySideOfItsCube) {
  // The light turned nowhere, so its cube's faces are the world's axes; the
  // box stands a little off each axis from the light, so a face read the
  // wrong way round would put the shadow on the mirrored side. The shadow
  // lies where the line from the light through the box's centre meets the
  // floor.
  struct Case {
    const char* what;
    Vec3 light;
    Vec3 box;
    Vec3 mirror;  // what the shadow's point is multiplied by for its mirror image
  };
  const Case cases[] = {
      {"toward +x", Vec3(0, 0.5f, 0), Vec3(0.7f, 0.3f, 0.25f), Vec3(1, 1, -1)},
      {"toward -x", Vec3(0, 0.5f, 0), Vec3(-0.7f, 0.3f, -0.25f), Vec3(1, 1, -1)},
      {"toward +z", Vec3(0, 0.5f, 0), Vec3(-0.25f, 0.3f, 0.7f), Vec3(-1, 1, 1)},
      {"toward -z", Vec3(0, 0.5f, 0), Vec3(0.25f, 0.3f, -0.7f), Vec3(-1, 1, 1)},
      {"below", Vec3(-0.5f, 1.4f, -0.3f), Vec3(0, 0.6f, 0), Vec3(-1, 1, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShadowScene t(Light::Kind::Omni);
    ASSERT_NE(t.s.gl, nullptr);
    t.light->set_rotation(Vec3(0.0f));
    t.light->set_position(c.light);
    t.box->set_position(c.box);
    const Vec3 through = c.box - c.light;
    const Vec3 shadow = c.light + through * (c.light.y / -through.y);
    const Vec3 mirrored = shadow * c.mirror;
    t.light->shadow_enabled = false;
    const Image without = t.s.render();
    t.light->shadow_enabled = true;
    const Image with = t.s.render();
    ASSERT_GT(t.at(without, shadow), 0.3f) << "the light reaches the floor";
    EXPECT_LT(t.at(with, shadow), 0.5f * t.at(without, shadow));
    EXPECT_NEAR(t.at(with, mirrored), t.at(without, mirrored), 0.03f) << "nothing on the mirrored side";
  }
}

TEST(GlShadows, OpacityAndTheShadowsEdgeFollowTheLight) {
  ShadowScene t(Light::Kind::Directional);
  ASSERT_NE(t.s.gl, nullptr);
  t.light->shadow_enabled = false;
  const float lit = t.at(t.s.render(), kInShadow);
  t.light->shadow_enabled = true;
  const float full = t.at(t.s.render(), kInShadow);
  t.light->shadow_opacity = 0.5f;
  const float half = t.at(t.s.render(), kInShadow);
  EXPECT_NEAR(half, (lit + full) / 2.0f, 0.06f) << "lit " << lit << " full " << full << " half " << half;

  // The shadow moves with the light: turned the other way, the floor at
  // (0.6, 0, 0) is lit and the one at (-0.6, 0, 0) is dark.
  t.light->shadow_opacity = 1.0f;
  t.light->look_at_from_position(Vec3(1, 1, 0), Vec3(0.0f));
  const Image turned = t.s.render();
  EXPECT_GT(t.at(turned, kInShadow), lit * 0.9f);
  EXPECT_LT(t.at(turned, kLitFloor), lit * 0.5f);
}

TEST(GlShadows, ALargerLightSoftensTheShadowsEdge) {
  // Across the shadow's edge on the floor, the run of pixels neither fully
  // lit nor fully shadowed is wider for a light with a size.
  auto penumbra = [](Light::Kind kind, float size) {
    ShadowScene t(kind);
    EXPECT_NE(t.s.gl, nullptr);
    if (!t.s.gl) return -1;
    t.light->shadow_blur = 0.0f;
    t.light->size = size;
    t.light->shadow_enabled = false;
    const float lit = t.at(t.s.render(), kInShadow);
    t.light->shadow_enabled = true;
    const Image img = t.s.render();
    const float dark = t.at(img, kInShadow);
    // Along x on the floor through the shadow's middle, 1 cm a step.
    int between = 0;
    for (int k = 0; k <= 120; ++k) {
      const float v = t.at(img, Vec3(0.0f + 0.01f * float(k), 0.0f, 0.0f));
      between += v > dark + 0.1f * (lit - dark) && v < lit - 0.1f * (lit - dark);
    }
    return between;
  };
  for (Light::Kind kind : {Light::Kind::Directional, Light::Kind::Spot}) {
    SCOPED_TRACE(kind == Light::Kind::Directional ? "directional" : "spot");
    const int hard = penumbra(kind, 0.0f), soft = penumbra(kind, 0.2f);
    EXPECT_GT(soft, hard + 4) << "hard " << hard << ", soft " << soft;
  }
}

TEST(GlShadows, ASoftEdgeIsTheOneTheWholeRingOfTapsDrew) {
  // Off the edge only part of the ring is read; the edge itself, and the
  // floor on either side, must come out as the full ring of nine taps drew
  // them (the golden pictures were drawn so). Where a thin caster falls
  // between the cross's taps at the edge's outer fringe, the point reads
  // as lit: 18 and 29 of the 9216 pixels, so up to half a percent may
  // differ (reading only the cross everywhere changes 32-99%).
  for (Light::Kind kind : {Light::Kind::Directional, Light::Kind::Spot}) {
    SCOPED_TRACE(kind == Light::Kind::Directional ? "directional" : "spot");
    ShadowScene t(kind);
    ASSERT_NE(t.s.gl, nullptr);
    t.light->size = 0.2f;
    orv::test::expect_matches_golden(t.s.render(), kind == Light::Kind::Directional ? "shadow_soft_ring_directional.png"
                                                                                     : "shadow_soft_ring_spot.png",
                                     2, 0.005);
  }
}

TEST(GlShadows, ShadowToOpacityShowsOnlyTheShadow) {
  // A black floor that turns its shadow into opacity over a green
  // background: green where the light reaches it, dark in the box's shadow.
  ShadowScene t(Light::Kind::Directional);
  ASSERT_NE(t.s.gl, nullptr);
  t.s.main()->set_clear_color(Color(0, 1, 0, 1));
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode shadow_to_opacity;\nvoid fragment() {\n  ALBEDO = vec3(0.0);\n  SPECULAR = 0.0;\n}\n");
  ASSERT_TRUE(shader->ok());
  t.floor->set_material_override(std::make_shared<ShaderMaterial>(shader));
  const Image img = t.s.render();
  auto green_at = [&](const Vec3& world) {
    const Vec2 px = t.camera->unproject_position(world);
    return test::rgba8(img, int(px.x), int(px.y)).g;
  };
  EXPECT_GT(green_at(kLitFloor), 240);
  EXPECT_LT(green_at(kInShadow), 60);
}

TEST(GlShadows, AShaderMaterialsOwnCodeShapesItsShadow) {
  // A flat 0.8 m plate in the box's place, drawn by a shader material whose
  // code moves its vertices or removes fragments. Its shadow covers
  // (0.6, 0, 0); moved 0.6 m along +x, it covers (1.45, 0, 0) instead (a
  // point the moved plate does not hide from the camera). A
  // hole of 0.24 m radius cut in its middle leaves (0.6, 0, 0) lit and the
  // rim of the shadow dark (nearer the middle under the parallel light than
  // under the lights that spread from a point).
  const Vec3 kMoved(1.45f, 0.0f, 0.0f);
  struct Case {
    const char* what;
    Light::Kind kind;
    const char* code;
    bool home, moved, rim;  // where the floor is dark
    bool seen;              // the plate shows red where it hangs
    void (*change)(ShadowScene&, MeshInstance&) = nullptr;
  };
  const char* plain = "render_mode unshaded;\nvoid fragment() { ALBEDO = vec3(1.0, 0.0, 0.0); }\n";
  const char* displaced = "render_mode unshaded;\nvoid vertex() { VERTEX.x += 0.6; }\nvoid fragment() { ALBEDO = vec3(1.0, 0.0, 0.0); }\n";
  const char* holed =
      "render_mode unshaded;\nvoid fragment() {\n  if (distance(UV, vec2(0.5)) < 0.3) discard;\n  ALBEDO = vec3(1.0, 0.0, 0.0);\n}\n";
  const Case cases[] = {
      {"plain code, directional", Light::Kind::Directional, plain, true, false, true, true},
      {"moved vertices, directional", Light::Kind::Directional, displaced, false, true, false, false},
      {"moved vertices, spot", Light::Kind::Spot, displaced, false, true, false, false},
      {"moved vertices, omni", Light::Kind::Omni, displaced, false, true, false, false},
      {"moved by a material value", Light::Kind::Directional,
       "render_mode unshaded;\nuniform float shift = 0.0;\nvoid vertex() { VERTEX.x += shift; }\n"
       "void fragment() { ALBEDO = vec3(1.0, 0.0, 0.0); }\n",
       false, true, false, false,
       [](ShadowScene&, MeshInstance& plate) {
         EXPECT_EQ(std::static_pointer_cast<ShaderMaterial>(plate.material_override())->try_set_parameter("shift", 0.6f), Error::Ok);
       }},
      {"moved by an instance value", Light::Kind::Directional,
       "render_mode unshaded;\ninstance uniform float shift = 0.0;\nvoid vertex() { VERTEX.x += shift; }\n"
       "void fragment() { ALBEDO = vec3(1.0, 0.0, 0.0); }\n",
       false, true, false, false,
       [](ShadowScene&, MeshInstance& plate) { plate.set_instance_shader_parameter("shift", 0.6f); }},
      {"a hole, directional", Light::Kind::Directional, holed, false, false, true, true},
      {"a hole, spot", Light::Kind::Spot, holed, false, false, true, true},
      {"a hole cut by alpha scissor", Light::Kind::Directional,
       "render_mode unshaded;\nvoid fragment() {\n  ALBEDO = vec3(1.0, 0.0, 0.0);\n  ALPHA = distance(UV, vec2(0.5)) < 0.3 ? 0.0 : 1.0;\n"
       "  ALPHA_SCISSOR_THRESHOLD = 0.5;\n}\n",
       false, false, true, true},
      {"a hole where the pre-pass sees through", Light::Kind::Directional,
       "render_mode unshaded, depth_prepass_alpha;\nvoid fragment() {\n  ALBEDO = vec3(1.0, 0.0, 0.0);\n"
       "  ALPHA = distance(UV, vec2(0.5)) < 0.3 ? 0.5 : 1.0;\n}\n",
       false, false, true, true},
      {"removed in the shadow pass only", Light::Kind::Directional,
       "render_mode unshaded;\nvoid fragment() {\n  if (IN_SHADOW_PASS) discard;\n  ALBEDO = vec3(1.0, 0.0, 0.0);\n}\n",
       false, false, false, true},
      {"removed outside the shadow pass only", Light::Kind::Directional,
       "render_mode unshaded;\nvoid fragment() {\n  if (!IN_SHADOW_PASS) discard;\n  ALBEDO = vec3(1.0, 0.0, 0.0);\n}\n",
       true, false, true, false},
      {"moved in the shadow pass only", Light::Kind::Directional,
       "render_mode unshaded;\nvoid vertex() { if (IN_SHADOW_PASS) VERTEX.x += 0.6; }\n"
       "void fragment() { ALBEDO = vec3(1.0, 0.0, 0.0); }\n",
       false, true, false, true},
      {"instances of a multimesh", Light::Kind::Directional, displaced, false, true, false, false,
       [](ShadowScene& t, MeshInstance& plate) {
         auto mm = std::make_shared<MultiMesh>();
         mm->set_mesh(plate.mesh());
         EXPECT_EQ(mm->try_set_instance_count(1), Error::Ok);
         EXPECT_EQ(mm->try_set_instance_transform(0, Transform3D::from_origin(Vec3(0, 0.6f, 0))), Error::Ok);
         auto* batch = t.s.root()->make_child<MultiMeshInstance>(mm);
         batch->set_material_override(plate.material_override());
         batch->set_extra_cull_margin(1.0f);
         plate.set_visible(false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShadowScene t(c.kind);
    ASSERT_NE(t.s.gl, nullptr);
    t.box->set_visible(false);
    auto shader = Shader::from_code(std::string("shader_type spatial;\n") + c.code);
    ASSERT_TRUE(shader->ok());
    auto* plate = t.s.root()->make_child<MeshInstance>(primitives::plane({.size = Vec2(0.8f)}), "Plate");
    plate->set_position(Vec3(0, 0.6f, 0));
    plate->set_material_override(std::make_shared<ShaderMaterial>(shader));
    // As for any code that moves vertices, the bounds hold where they go.
    plate->set_extra_cull_margin(1.0f);
    if (c.change) c.change(t, *plate);
    t.light->shadow_enabled = false;
    const Image without = t.s.render();
    t.light->shadow_enabled = true;
    const Image with = t.s.render();
    auto dark = [&](const Vec3& p) { return t.at(with, p) < t.at(without, p) * 0.5f; };
    const Vec3 kRim(0.6f, 0.0f, c.kind == Light::Kind::Directional ? 0.32f : 0.55f);
    for (const Vec3& p : {kInShadow, kMoved, kRim}) ASSERT_GT(t.at(without, p), 0.2f) << "the light reaches the floor";
    EXPECT_EQ(dark(kInShadow), c.home);
    EXPECT_EQ(dark(kMoved), c.moved);
    EXPECT_EQ(dark(kRim), c.rim);
    const Vec2 px = t.camera->unproject_position(Vec3(0, 0.6f, 0.32f));
    const test::Rgba8 seen = test::rgba8(with, int(px.x), int(px.y));
    EXPECT_EQ(seen.r > 100 && seen.g < 60, c.seen) << seen.r << ", " << seen.g << ", " << seen.b;
  }
}

TEST(GlShadows, AStandardMaterialsCutOutShapesItsShadow) {
  // The plate of the test above with a texture whose middle is clear: cut
  // out by alpha scissor or hash, the middle of its shadow is lit.
  Image picture(16, 16, ImageFormat::RGBA8);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool hole = std::hypot(float(x) - 7.5f, float(y) - 7.5f) < 4.8f;
      EXPECT_EQ(picture.set_pixel(x, y, Color(1, 1, 1, hole ? 0.0f : 1.0f)), Error::Ok);
    }
  std::shared_ptr<Texture> tex = Texture2D::from_image(picture);
  const Vec3 kRim(0.6f, 0.0f, 0.32f);
  struct Case {
    Transparency transparency;
    bool hole;
  };
  const Case cases[] = {
      {Transparency::Disabled, false},
      {Transparency::AlphaScissor, true},
      {Transparency::AlphaHash, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.transparency));
    ShadowScene t(Light::Kind::Directional);
    ASSERT_NE(t.s.gl, nullptr);
    t.box->set_visible(false);
    auto m = std::make_shared<StandardMaterial>();
    m->albedo_texture = tex;
    m->texture_filter = TextureFilter::Nearest;
    m->transparency = c.transparency;
    auto* plate = t.s.root()->make_child<MeshInstance>(primitives::plane({.size = Vec2(0.8f)}), "Plate");
    plate->set_position(Vec3(0, 0.6f, 0));
    plate->set_material_override(m);
    t.light->shadow_enabled = false;
    const Image without = t.s.render();
    t.light->shadow_enabled = true;
    const Image with = t.s.render();
    EXPECT_EQ(t.at(with, kInShadow) > t.at(without, kInShadow) * 0.5f, c.hole);
    EXPECT_LT(t.at(with, kRim), t.at(without, kRim) * 0.5f);
  }
}

TEST(GlShadows, AMapIsKeptWhileNothingItShowsChangesAndDrawnAgainWhenSomethingDoes) {
  // Each change is made after two drawings; the second drew no caster. The
  // drawing after the change draws the map again and its shadow shows
  // where the change put it (a kept map would leave it where it was).
  struct Case {
    const char* what;
    Light::Kind kind;
    void (*setup)(ShadowScene&);
    void (*change)(ShadowScene&);
    bool in_shadow_after;  // whether (0.6, 0, 0) is still dark
    int layers = 1;
  };
  const Case cases[] = {
      {"nothing changes", Light::Kind::Directional, [](ShadowScene&) {}, [](ShadowScene&) {}, true, 0},
      {"nothing changes under an omni light", Light::Kind::Omni, [](ShadowScene&) {}, [](ShadowScene&) {}, true, 0},
      {"the box moves aside", Light::Kind::Directional, [](ShadowScene&) {},
       [](ShadowScene& t) { t.box->set_position(Vec3(0, 0.6f, 1.5f)); }, false},
      {"the box moves aside under an omni light", Light::Kind::Omni, [](ShadowScene&) {},
       [](ShadowScene& t) { t.box->set_position(Vec3(0, 0.6f, 1.5f)); }, false, 6},
      {"the light comes from the other side", Light::Kind::Directional, [](ShadowScene&) {},
       [](ShadowScene& t) { t.light->look_at_from_position(Vec3(1, 1, 0), Vec3(0.0f)); }, false},
      {"the camera moves", Light::Kind::Directional, [](ShadowScene&) {},
       [](ShadowScene& t) { t.look_from(Vec3(0.1f, 2.4f, 0.1f), Vec3(0.0f)); }, true},
      {"an instance moves aside", Light::Kind::Directional, [](ShadowScene& t) { t.box_as_instances(); },
       [](ShadowScene& t) {
         auto* node = dynamic_cast<MultiMeshInstance*>(t.s.root()->child(t.s.root()->child_count() - 1));
         ASSERT_NE(node, nullptr);
         EXPECT_EQ(node->multimesh()->try_set_instance_transform(1, Transform3D::from_origin(Vec3(0, 0.6f, -1.5f))),
                   Error::Ok);
       },
       false},
      {"the box's mesh is edited in place", Light::Kind::Directional, [](ShadowScene&) {},
       [](ShadowScene& t) {
         // The same mesh object, now a box shifted 1.5 m along z.
         Mesh& mesh = *t.box->mesh();
         SurfaceArrays arrays = mesh.surface(0)->arrays;
         for (Vec3& v : arrays.positions) v.z += 1.5f;
         EXPECT_EQ(mesh.surface_set_arrays(0, std::move(arrays)), Error::Ok);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShadowScene t(c.kind);
    ASSERT_NE(t.s.gl, nullptr);
    c.setup(t);
    const bool box_shown = t.box->is_visible();
    t.box->set_visible(false);
    const float lit = t.at(t.s.render(), kInShadow);
    t.box->set_visible(box_shown);
    const Image first = t.s.render();
    const Image kept = t.s.render();
    EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_maps, 1);
    EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_layers_drawn, 0);
    EXPECT_EQ(first.data(), kept.data()) << "a kept map shows what the drawn one did";
    c.change(t);
    const Image after = t.s.render();
    EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_layers_drawn, c.layers);
    const float seen = t.at(after, kInShadow);
    if (c.in_shadow_after) EXPECT_LT(seen, lit * 0.5f) << "shadowed " << seen << " lit " << lit;
    else EXPECT_GT(seen, lit * 0.8f) << "lit " << seen << " against " << lit;
  }
}

TEST(GlShadows, AShaderMaterialsCasterIsDrawnEveryTime) {
  // Its code may move with the time or read another view, which the list
  // does not say: its map is never kept.
  ShadowScene t(Light::Kind::Directional);
  ASSERT_NE(t.s.gl, nullptr);
  auto shader = Shader::from_code("shader_type spatial;\nvoid vertex() { VERTEX.x += sin(TIME); }\n");
  ASSERT_TRUE(shader->ok());
  t.box->set_material_override(std::make_shared<ShaderMaterial>(shader));
  (void)t.s.render();
  (void)t.s.render();
  EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_layers_drawn, 1);
}

TEST(GlShadows, AShaderWhoseCodeLeavesItsShapeAloneCastsThePlainShadowAndKeepsItsMap) {
  struct Case {
    const char* what;
    const char* code;
    bool own_caster;    // its code shapes the shadow: drawn every time
    bool in_shadow;     // the floor below the box is dark
  };
  const Case cases[] = {
      {"colour only", "shader_type spatial;\nvoid fragment() { ALBEDO = vec3(0.2, 0.6, 1.0); }\n", false, true},
      {"vertex code that leaves the position",
       "shader_type spatial;\nvarying vec3 tint;\nvoid vertex() { tint = NORMAL; COLOR = vec4(UV, 0.0, 1.0); }\n"
       "void fragment() { ALBEDO = tint; }\n",
       false, true},
      {"transparent without cuts", "shader_type spatial;\nvoid fragment() { ALPHA = 0.5; }\n", false, true},
      {"world coordinates without vertex code", "shader_type spatial;\nrender_mode world_vertex_coords;\n", false,
       true},
      {"a vertex moved away", "shader_type spatial;\nvoid vertex() { VERTEX.z += 20.0; }\n", true, false},
      {"the position written", "shader_type spatial;\nvoid vertex() { POSITION = vec4(5.0, 5.0, 0.5, 1.0); }\n", true,
       false},
      {"every fragment discarded", "shader_type spatial;\nvoid fragment() { discard; }\n", true, false},
      {"cut out by the scissor",
       "shader_type spatial;\nvoid fragment() { ALPHA = 0.0; ALPHA_SCISSOR_THRESHOLD = 0.5; }\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShadowScene t(Light::Kind::Directional);
    ASSERT_NE(t.s.gl, nullptr);
    t.box->set_visible(false);
    const float lit = t.at(t.s.render(), kInShadow);
    t.box->set_visible(true);
    auto shader = Shader::from_code(c.code);
    ASSERT_TRUE(shader->ok());
    t.box->set_material_override(std::make_shared<ShaderMaterial>(shader));
    const float seen = t.at(t.s.render(), kInShadow);
    if (c.in_shadow) EXPECT_LT(seen, lit * 0.5f) << "shadowed " << seen << " lit " << lit;
    else EXPECT_GT(seen, lit * 0.8f) << "lit " << seen << " against " << lit;
    (void)t.s.render();
    EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_layers_drawn, c.own_caster ? 1 : 0);
  }
}

TEST(GlShadows, ACasterDrawsItsMapAtTheLevelOfDetailTheShadowThresholdAllows) {
  // The box becomes a ball of 20 cm radius, whose coarser levels carry an
  // error of a few pixels from 2.5 m: the map takes one of them at the
  // viewport's shadow threshold, the whole ball at none, and the floor
  // (a box, with no levels) whole either way. The shadow falls where it did.
  const std::shared_ptr<Mesh> ball = shape_meshes::sphere(0.2f);
  const Surface& surface = *ball->surface(0);
  ASSERT_GE(surface.lods.size(), 1u);
  const int floor_triangles = 12, full = int(surface.arrays.indices.size() / 3);
  struct Case {
    const char* what;
    float threshold;  // < 0: the viewport's own
  };
  for (const Case& c : {Case{"no error allowed", 0.0f}, Case{"the viewport's threshold", -1.0f}}) {
    SCOPED_TRACE(c.what);
    ShadowScene t(Light::Kind::Directional);
    ASSERT_NE(t.s.gl, nullptr);
    t.box->set_mesh(ball);
    if (c.threshold >= 0.0f) t.s.main()->shadow_mesh_lod_threshold = c.threshold;
    t.box->set_visible(false);
    const float lit = t.at(t.s.render(), kInShadow);
    t.box->set_visible(true);
    const Image drawn = t.s.render();
    const int triangles = t.s.gl->stats(t.s.main()->id()).shadow_triangles;
    if (c.threshold == 0.0f) {
      EXPECT_EQ(triangles, floor_triangles + full);
    } else {
      bool a_level = false;
      for (const SurfaceLod& lod : surface.lods) a_level |= triangles == floor_triangles + int(lod.indices.size() / 3);
      EXPECT_TRUE(a_level) << triangles << " triangles";
      EXPECT_LT(triangles, floor_triangles + full);
    }
    EXPECT_LT(t.at(drawn, kInShadow), lit * 0.5f) << "the ball's shadow";
    EXPECT_GT(t.at(drawn, kLitFloor), lit * 0.8f);
    // A kept map draws nothing, until the level it was drawn at changes.
    (void)t.s.render();
    EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_triangles, 0);
    t.s.main()->shadow_mesh_lod_threshold = c.threshold == 0.0f ? 4.0f : 0.0f;
    (void)t.s.render();
    EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_layers_drawn, 1);
    EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_triangles == floor_triangles + full, c.threshold != 0.0f);
  }
}

TEST(GlShadows, MapsMadeAheadForHiddenLightsAreTakenByTheDrawingThatFirstShowsThem) {
  // A room's lights behind a closed door: their maps are made ahead, on a
  // thread of the backend's own, and the frame that first lights the room
  // draws into them instead of making them, with the same picture.
  struct Case {
    const char* what;
    Light::Kind kind;
  };
  for (const Case& c : {Case{"a spot light", Light::Kind::Spot}, Case{"an omni light", Light::Kind::Omni}}) {
    SCOPED_TRACE(c.what);
    ShadowScene plain(c.kind);
    ASSERT_NE(plain.s.gl, nullptr);
    const Image expected = plain.s.render();
    EXPECT_EQ(plain.s.gl->shadow_textures_made_drawing(), 1);

    ShadowScene ahead(c.kind);
    ahead.light->set_visible(false);
    const Image dark = ahead.s.render();
    EXPECT_EQ(ahead.s.gl->stats(ahead.s.main()->id()).shadow_maps, 0);
    DrawPreparer::of(ahead.s.tree).reserve_shadows(ahead.s.root());
    ahead.light->set_visible(true);
    const Image lit = ahead.s.render();
    EXPECT_EQ(ahead.s.gl->stats(ahead.s.main()->id()).shadow_maps, 1);
    EXPECT_EQ(ahead.s.gl->shadow_textures_made_ahead(), 1);
    EXPECT_EQ(ahead.s.gl->shadow_textures_made_drawing(), 0) << "the drawing made the maps' texture itself";
    ASSERT_EQ(lit.width(), expected.width());
    EXPECT_LT(ahead.at(lit, kInShadow), ahead.at(lit, kLitFloor) * 0.5f) << "the box casts into the maps made ahead";
    EXPECT_EQ(lit.data(), expected.data()) << "the maps made ahead give the picture the drawing's own give";
    // Lights already drawn keep their layers beside those reserved.
    EXPECT_NE(dark.data(), lit.data());
  }
}

namespace {

// A field of small boxes far off to the side (out of the view, casting into
// every map), so that a layer's casters cost more than half of what a
// drawing spends on maps coming into view; and three spot lights over it,
// hidden, which come before the scene's omni light in the maps' order.
struct CrowdedShadows {
  ShadowScene t{Light::Kind::Omni};
  Node3D* field = nullptr;
  std::vector<Light*> spots;

  CrowdedShadows() {
    if (!t.s.gl) return;
    field = t.s.root()->make_child<Node3D>("Field");
    field->set_position(Vec3(20.0f, 0.0f, 20.0f));
    // Each its own mesh: alike ones would be drawn as one instanced caster.
    for (int i = 0; i < 150; ++i)
      field->make_child<MeshInstance>(primitives::box({.size = Vec3(0.05f)}, std::make_shared<StandardMaterial>()))
          ->set_position(Vec3(float(i % 15) * 0.1f, 0.3f, float(i / 15) * 0.1f));
    for (int i = 0; i < 3; ++i) {
      Light* spot = t.s.root()->make_child<Light>(Light::Kind::Spot, "Spot" + std::to_string(i));
      spot->look_at_from_position(Vec3(20.5f + float(i) * 0.2f, 2.0f, 20.5f), Vec3(20.5f + float(i) * 0.2f, 0, 20.5f));
      spot->range = 3.0f;
      spot->shadow_enabled = true;
      spot->set_visible(false);
      spots.push_back(spot);
    }
  }
  gl::DrawStats stats() { return t.s.gl->stats(t.s.main()->id()); }
  bool omni_shadow_shows(const Image& img, float lit) const { return t.at(img, kInShadow) < lit * 0.5f; }
};

}  // namespace

TEST(GlShadows, LightsComingIntoViewTogetherDrawTheirMapsOverTheDrawingsThatFollow) {
  // Each layer here costs 152 caster draws: one coming layer fits a
  // drawing, two do not. The spots' maps come first (one layer each), then
  // the omni light's six faces; each map lights with its shadow only once
  // whole, never half drawn.
  CrowdedShadows c;
  ASSERT_NE(c.t.s.gl, nullptr);
  c.t.light->set_visible(false);
  const float lit = [&] {
    c.t.light->shadow_enabled = false;
    c.t.light->set_visible(true);
    const float v = c.t.at(c.t.s.render(), kInShadow);
    c.t.light->set_visible(false);
    c.t.light->shadow_enabled = true;
    return v;
  }();
  ASSERT_GT(lit, 0.3f);
  (void)c.t.s.render();  // every light hidden: no map
  c.t.light->set_visible(true);
  for (Light* spot : c.spots) spot->set_visible(true);
  int drawings = 0;
  for (;;) {
    const Image img = c.t.s.render();
    ++drawings;
    const gl::DrawStats st = c.stats();
    SCOPED_TRACE("drawing " + std::to_string(drawings));
    EXPECT_EQ(st.shadow_layers_drawn, 1) << "one coming layer a drawing";
    EXPECT_EQ(st.shadow_maps + st.shadow_maps_coming, 4);
    EXPECT_EQ(st.shadow_maps, std::min(drawings, 3) + (drawings >= 9 ? 1 : 0));
    EXPECT_EQ(c.omni_shadow_shows(img, lit), st.shadow_maps_coming == 0) << "the omni map lights only once whole";
    if (st.shadow_maps_coming == 0 || drawings > 12) break;
  }
  EXPECT_EQ(drawings, 9) << "three spot layers and six faces, one a drawing";

  // Maps in use are not held back: the whole field moving draws all nine
  // layers in one drawing, and the shadow still shows.
  c.field->set_position(Vec3(20.0f, 0.0f, 20.2f));
  const Image moved = c.t.s.render();
  EXPECT_EQ(c.stats().shadow_layers_drawn, 9);
  EXPECT_EQ(c.stats().shadow_maps_coming, 0);
  EXPECT_TRUE(c.omni_shadow_shows(moved, lit));
}

TEST(GlShadows, AMapInUseKeepsItsShadowAndItsLayersWhileLightsBeforeItComeIntoView) {
  // Every light shown until all maps are whole; then the spots, which come
  // before the omni light in the list, leave, the field moves (what the
  // spots' layers held is stale now) and they come back: the omni map keeps
  // its layers, draws nothing again and lights with its shadow in every
  // drawing while theirs come in.
  CrowdedShadows c;
  ASSERT_NE(c.t.s.gl, nullptr);
  for (Light* spot : c.spots) spot->set_visible(true);
  for (int i = 0; i < 12 && (i == 0 || c.stats().shadow_maps_coming > 0); ++i) (void)c.t.s.render();
  ASSERT_EQ(c.stats().shadow_maps, 4);
  for (Light* spot : c.spots) spot->set_visible(false);
  c.field->set_position(Vec3(20.0f, 0.0f, 20.2f));
  const Image alone = c.t.s.render();
  EXPECT_EQ(c.stats().shadow_layers_drawn, 6) << "the omni map, in use, drew its faces again at once";
  EXPECT_EQ(c.stats().shadow_maps, 1);
  for (Light* spot : c.spots) spot->set_visible(true);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("drawing " + std::to_string(i));
    const Image img = c.t.s.render();
    EXPECT_EQ(c.stats().shadow_layers_drawn, 1) << "only a coming spot's layer: the omni map kept its own";
    EXPECT_EQ(c.stats().shadow_maps, 1 + i);
    EXPECT_NEAR(c.t.at(img, kInShadow), c.t.at(alone, kInShadow), 0.02f);
  }
  EXPECT_EQ(c.stats().shadow_maps_coming, 0);
}

TEST(GlShadows, AMapDrawnAgainAsksTheDriverNothing) {
  // A map drawn again every frame (its caster moves) is the frame's own
  // work: asking GL anything there (or calling what its thread waits on)
  // would carry out every queued draw on this thread.
  ShadowScene t(Light::Kind::Omni);
  ASSERT_NE(t.s.gl, nullptr);
  (void)t.s.render();
  t.box->set_position(Vec3(0, 0.6f, 0.05f));
  (void)t.s.render();
  t.box->set_position(Vec3(0, 0.6f, 0.1f));
  const orv::test::Redrawn again = orv::test::redrawn(t.s);
  EXPECT_EQ(t.s.gl->stats(t.s.main()->id()).shadow_layers_drawn, 6);
  EXPECT_EQ(again.asked, 0);
}
