// The glass kit's materials: which shader a plate gets and the values it
// carries, halos sharing their quads, and the panel glass shader's interface.
#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/widgets/spatial.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::GlassLens;
using orv::shell::GlassPlate;
using orv::shell::Spatial;

namespace {

// Gives null both for a missing node and for a material of another kind, so callers can check one
// pointer before reading parameters.
std::shared_ptr<ShaderMaterial> material_of(const MeshInstance* node) {
  return node ? std::dynamic_pointer_cast<ShaderMaterial>(node->material_override()) : nullptr;
}

// The fallback of -999 lies outside the values tested here, so a missing or non-float parameter
// fails the comparison. A fallback of 0 would let a missing rim_strength pass where 0 is expected.
float float_param(const ShaderMaterial& m, std::string_view name) {
  return value_as_float(m.get_parameter(name)).value_or(-999.0f);
}

}  // namespace

TEST(SpatialGlass, RefractionAboveOneHundredthPicksTheRefractingShader) {
  test::TempTree t;
  SceneTree& tree = t.tree();
  Node* parent = tree.root()->make_child<Node3D>("Sheet");
  auto panel = Spatial::panel_glass_shader(tree);
  auto refracting = Spatial::refract_glass_shader(tree);
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(refracting, nullptr);
  struct Case {
    const char* what;
    MeshInstance* node;
    std::shared_ptr<Shader> shader;
  };
  // A lens refracts by default, so the strength has to be set to 0 to get the plain panel glass.
  GlassLens plain_lens;
  plain_lens.refract = 0.0f;
  // The first two cases sit on either side of the limit: exactly 0.01 still gets panel glass and
  // 0.011 gets the refracting shader, so the comparison is strict. A plate with no settings falls
  // on the panel side, a lens on the refracting side.
  const Case cases[] = {
      {"a plate at 0.01", Spatial::glass(parent, {.refract = 0.01f}), panel},
      {"a plate at 0.011", Spatial::glass(parent, {.refract = 0.011f}), refracting},
      {"a plate by default", Spatial::glass(parent, {}), panel},
      {"a lens by default", Spatial::lens(parent, {}), refracting},
      {"a lens told not to refract", Spatial::lens(parent, plain_lens), panel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.node, nullptr);
    auto m = material_of(c.node);
    ASSERT_NE(m, nullptr);
    // Compares pointers, not contents: plates use the tree's one shader object and do not compile
    // their own.
    EXPECT_EQ(m->shader(), c.shader);
    EXPECT_EQ(c.node->cast_shadow(), ShadowCasting::Off);
    EXPECT_EQ(c.node->parent(), parent);
  }
  // Both of these plates use panel glass, so the shader is the same object while the materials
  // differ. Changing a parameter on one plate must not change its neighbour.
  EXPECT_NE(material_of(cases[0].node), material_of(cases[2].node)) << "every plate has a material of its own";
}

TEST(SpatialGlass, APlateCarriesItsSizeColoursAndRimAndARefractingOneItsBend) {
  test::TempTree t;
  SceneTree& tree = t.tree();
  Node* parent = tree.root()->make_child<Node3D>("Card");
  // The radius of 0.5 is far above half the short side, 0.04 / 2 = 0.02, which makes the clamping
  // matter. The refract value of 0.5 is above 0.01, so this plate gets the shader that takes the
  // bend values checked below.
  const GlassPlate plate{.size = Vec2(0.2f, 0.04f),
                         .radius = 0.5f,  // kept as passed, though the mesh clamps it
                         .depth = 0.006f,
                         .bevel = 0.0015f,
                         .base = Color(0.1f, 0.2f, 0.3f, 0.4f),
                         .accent = Color(0.9f, 0.8f, 0.7f, 1.0f),
                         .priority = Spatial::TRACK_PRIORITY,
                         .segments = 5,
                         .rim = 0.0f,
                         .refract = 0.5f,
                         .frost_lod = 2.5f,
                         .ior_bend = 0.03f};
  MeshInstance* node = Spatial::glass(parent, plate);
  auto m = material_of(node);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->render_priority(), Spatial::TRACK_PRIORITY);
  EXPECT_EQ(value_as_color(m->get_parameter("base_color")), plate.base);
  EXPECT_EQ(value_as_color(m->get_parameter("accent_color")), plate.accent);
  EXPECT_EQ(value_as_vec2(m->get_parameter("panel_size")), plate.size);
  EXPECT_FLOAT_EQ(float_param(*m, "corner_radius"), 0.5f);
  EXPECT_FLOAT_EQ(float_param(*m, "rim_strength"), 0.0f);
  EXPECT_FLOAT_EQ(float_param(*m, "refract_strength"), 0.5f);
  EXPECT_FLOAT_EQ(float_param(*m, "frost_lod"), 2.5f);
  EXPECT_FLOAT_EQ(float_param(*m, "ior_bend"), 0.03f);
  // Equal pointers mean that the same dimensions give back the same mesh. The call has to repeat
  // the plate's values exactly, including the unclamped radius and the segment count of 5.
  EXPECT_EQ(node->mesh(), Spatial::beveled_rect(tree, 0.2f, 0.04f, 0.5f, 0.006f, 0.0015f, 5));

  // Only the shape and the ink pillow are set. The refraction strength, frost and bend read below
  // are thus the lens's defaults, as are the 14 and 7 passed last to the mesh call.
  GlassLens l;
  l.size = Vec2(0.118f, 0.044f);
  l.radius = 0.022f;
  l.depth = 0.0102f;
  l.dome = 0.0066f;
  l.ink_pillow = 0.18f;
  MeshInstance* tile = Spatial::lens(parent, l);
  auto lm = material_of(tile);
  EXPECT_FLOAT_EQ(float_param(*lm, "ink_pillow"), 0.18f);
  EXPECT_FLOAT_EQ(float_param(*lm, "refract_strength"), 1.0f);
  EXPECT_FLOAT_EQ(float_param(*lm, "frost_lod"), 1.35f);
  EXPECT_FLOAT_EQ(float_param(*lm, "ior_bend"), 0.046f);
  EXPECT_EQ(tile->mesh(), Spatial::convex_lens(tree, 0.118f, 0.044f, 0.022f, 0.0102f, 0.0066f, 14, 7));

  // Panel glass has no refraction values to take.
  auto pm = material_of(Spatial::glass(parent, {.refract = 0.0f}));
  EXPECT_FALSE(pm->has_parameter_value("refract_strength"));
  EXPECT_FALSE(pm->has_parameter_value("ink_pillow"));
  // Without a parent there is nothing to attach to, so the result is null and callers must be
  // ready for it.
  EXPECT_EQ(Spatial::glass(nullptr, {}), nullptr);
}

TEST(SpatialGlass, HalosOfOneSizeAndSpreadShareOneQuad) {
  test::TempTree t;
  SceneTree& tree = t.tree();
  Node* parent = tree.root()->make_child<Node3D>("Launcher");
  MeshInstance* a = Spatial::aurora_halo(parent, Vec2(0.118f, 0.044f), 0.022f, 0.022f);
  // Differs from the first halo in radius, colour and intensity but not in size or spread, so it
  // must reuse the quad. The next one changes only the spread and must get another quad.
  MeshInstance* b = Spatial::aurora_halo(parent, Vec2(0.118f, 0.044f), 0.01f, 0.022f, Color(1, 0, 0, 1), 0.5f);
  MeshInstance* wider = Spatial::aurora_halo(parent, Vec2(0.118f, 0.044f), 0.022f, 0.03f);
  MeshInstance* close = Spatial::aurora_halo(parent, Vec2(0.038f, 0.038f), 0.019f, 0.016f, Spatial::ORVANE_COBALT, 0.24f);
  EXPECT_EQ(a->mesh(), b->mesh()) << "radius and colour do not matter";
  EXPECT_NE(a->mesh(), wider->mesh());
  EXPECT_NE(a->mesh(), close->mesh());
  const Aabb quad = a->mesh()->aabb();
  // The spread is added on both sides of the panel. With 0.022 that is 0.044 in each direction, so
  // a panel of 0.118 by 0.044 gets a quad of 0.162 by 0.088.
  EXPECT_NEAR(quad.size.x, 0.118f + 0.044f, 1e-6f);
  EXPECT_NEAR(quad.size.y, 0.044f + 0.044f, 1e-6f);
  // Sharing stops at the mesh. Radius, colour and intensity live in the material, so each halo
  // needs its own or the last one made would recolour the others.
  EXPECT_NE(material_of(a), material_of(b));
  auto m = material_of(b);
  EXPECT_EQ(m->shader(), Spatial::halo_shader(tree));
  EXPECT_EQ(m->render_priority(), Spatial::HALO_PRIORITY);
  EXPECT_EQ(value_as_vec2(m->get_parameter("panel_size")), Vec2(0.118f, 0.044f));
  // The shader is given the panel's size as well as the larger quad's, in the same units as the
  // mesh.
  EXPECT_EQ(value_as_vec2(m->get_parameter("quad_size")), Vec2(0.118f + 0.044f, 0.044f + 0.044f));
  EXPECT_FLOAT_EQ(float_param(*m, "corner_radius"), 0.01f);
  EXPECT_FLOAT_EQ(float_param(*m, "spread"), 0.022f);
  EXPECT_EQ(value_as_color(m->get_parameter("active_color")), Color(1, 0, 0, 1));
  EXPECT_FLOAT_EQ(float_param(*m, "base_intensity"), 0.5f);
  // The first halo was made without a colour or an intensity, so these two checks pin the defaults
  // of the call.
  EXPECT_EQ(value_as_color(material_of(a)->get_parameter("active_color")), Spatial::ORVANE_COBALT);
  EXPECT_FLOAT_EQ(float_param(*material_of(a), "base_intensity"), 0.25f);
}

TEST(SpatialGlass, ThePanelGlassShaderDeclaresItsUniformsAndRenderState) {
  test::TempTree t;
  auto shader = Spatial::panel_glass_shader(t.tree());
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(Spatial::panel_glass_shader(t.tree()), shader) << "shared";
  struct Uniform {
    const char* name;
    ShaderValue value;
  };
  // Both the value and its type have to match: colours are declared as Vec4 and sizes as Vec2.
  // Changing a default in the shader means changing this table too.
  const Uniform table[] = {
      {"base_color", Vec4(0.112f, 0.118f, 0.136f, 0.92f)},
      {"accent_color", Vec4(0.051f, 0.325f, 1.0f, 1.0f)},
      {"panel_size", Vec2(0.372f, 0.354f)},
      {"corner_radius", 0.028f},
      {"rim_strength", 1.0f},
      {"hover", 0.0f},
      {"active", 0.0f},
      {"danger", 0.0f},
      {"fade", 1.0f},
      {"soft_control", 0.0f},
  };
  for (const Uniform& u : table) {
    SCOPED_TRACE(u.name);
    const ShaderUniform* got = shader->find_uniform(u.name);
    ASSERT_NE(got, nullptr);
    // Material scope is what lets each plate hold its own value while the shader object is shared.
    EXPECT_EQ(got->scope, UniformScope::Material);
    EXPECT_EQ(got->default_value, u.value);
  }
  const RenderModes& modes = shader->render_settings();
  EXPECT_TRUE(modes.unshaded);
  // The plate blends with what is behind it and still has depth drawing set to always, so both
  // settings have to be kept together.
  EXPECT_EQ(modes.blend, BlendMode::Mix);
  EXPECT_EQ(modes.depth_draw, DepthDraw::Always);
  EXPECT_EQ(modes.cull, CullMode::Back);
  EXPECT_FALSE(modes.shadows);
  EXPECT_FALSE(modes.fog);
}

TEST(SpatialGlass, TheRefractingAndHaloShadersTakeWhatTheirCallersDrive) {
  test::TempTree t;
  auto glass = Spatial::refract_glass_shader(t.tree());
  auto halo = Spatial::halo_shader(t.tree());
  ASSERT_NE(glass, nullptr);
  ASSERT_NE(halo, nullptr);
  // Only the names are checked here, not types or defaults. Renaming a uniform in the shader fails
  // this list, and a missing name does not stop the others from being checked.
  for (const char* name : {"base_color", "accent_color", "panel_size", "corner_radius", "rim_strength",
                           "refract_strength", "frost_lod", "ior_bend", "ink_pillow", "hover", "active", "fade",
                           "hover_pos_local", "ripple_phase", "shimmer_phase", "unlock_wave", "unlock_presence",
                           "creative_fill", "creative_surge"})
    EXPECT_NE(glass->find_uniform(name), nullptr) << name;
  EXPECT_TRUE(glass->find_uniform("behind")->is_screen_texture()) << "it bends what lies behind it";
  // Several names, such as hover, active, fade and corner_radius, are in both lists, so a rename
  // in one shader has to be made in the other as well.
  for (const char* name : {"panel_size", "quad_size", "corner_radius", "spread", "active_color", "base_intensity",
                           "fade", "hover", "active", "phase", "glow_color"})
    EXPECT_NE(halo->find_uniform(name), nullptr) << name;
}
