/*
 * Checks that duplicating a material carries over its settings and leaves the original
 * independent, while textures, shader and next pass stay shared. One helper builds a standard
 * material with its fields changed, which the first test duplicates, compares and then edits. The
 * shader material gets the same treatment for its parameters. A separate table pins down when a
 * standard material counts as transparent.
 */
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/render/material.h"

using namespace orv;

namespace {

// Each call makes a new texture object, so every texture slot of the material below can be told
// apart from the others.
std::shared_ptr<Texture> texture_of(float grey) {
  Image img(2, 2, ImageFormat::RGBA8);
  img.fill(Color(grey, grey, grey, 1));
  return Texture2D::from_image(std::move(img));
}

// A material with every field away from its default, as a showcase sets them.
std::shared_ptr<StandardMaterial> fully_set() {
  // A new field needs a line here with a value other than its default. Left at the default, it
  // would compare equal even if duplicate() forgot to copy it.
  auto m = std::make_shared<StandardMaterial>();
  m->set_resource_name("HoneyGlass");
  m->set_render_priority(-3);
  m->albedo_color = Color(0.5f, 0.6f, 0.7f, 0.8f);
  m->albedo_texture = texture_of(0.1f);
  m->shading = ShadingMode::Unshaded;
  m->transparency = Transparency::AlphaHash;
  m->alpha_scissor_threshold = 0.3f;
  m->alpha_hash_scale = 1.7f;
  m->blend = BlendMode::PremultipliedAlpha;
  m->cull = CullMode::Disabled;
  m->depth_draw = DepthDraw::Never;
  m->no_depth_test = true;
  m->disable_fog = true;
  m->disable_receive_shadows = true;
  m->vertex_color_use_as_albedo = true;
  m->vertex_color_is_srgb = true;
  m->billboard = BillboardMode::FixedY;
  m->billboard_keep_scale = true;
  m->texture_filter = TextureFilter::LinearMipmapAnisotropic;
  m->texture_repeat = false;
  m->uv1_scale = Vec3(2.7f);
  m->uv1_offset = Vec3(0.1f, 0.2f, 0.3f);
  m->uv1_triplanar = true;
  m->uv1_world_triplanar = true;
  m->uv1_triplanar_sharpness = 4.0f;
  m->metallic = 0.64f;
  m->specular = 0.22f;
  m->roughness = 0.29f;
  m->metallic_texture = texture_of(0.2f);
  // The three channel selectors get different values, so a mix-up between them shows in the
  // comparison.
  m->metallic_texture_channel = TextureChannel::Blue;
  m->roughness_texture = texture_of(0.3f);
  m->roughness_texture_channel = TextureChannel::Green;
  m->emission_enabled = true;
  m->emission = Color(0.85f, 0.49f, 0.14f, 1);
  m->emission_energy = 0.52f;
  m->emission_operator = EmissionOperator::Multiply;
  m->emission_texture = texture_of(0.4f);
  m->normal_enabled = true;
  m->normal_scale = 0.7f;
  m->normal_texture = texture_of(0.5f);
  m->ao_enabled = true;
  m->ao_strength = 0.46f;
  m->ao_texture = texture_of(0.6f);
  m->ao_texture_channel = TextureChannel::Alpha;
  m->rim_enabled = true;
  m->rim = 0.28f;
  m->rim_tint = 0.88f;
  m->clearcoat_enabled = true;
  m->clearcoat = 0.27f;
  m->clearcoat_roughness = 0.23f;
  m->backlight_enabled = true;
  m->backlight = Color(0.15f, 0.2f, 0.22f, 1);
  m->subsurface_scattering_enabled = true;
  m->subsurface_scattering_strength = 0.39f;
  return m;
}

}  // namespace

TEST(StandardMaterial, EveryFieldIsReadBackAndDuplicated) {
  auto original = fully_set();
  auto next = std::make_shared<StandardMaterial>();
  ASSERT_EQ(original->set_next_pass(next), Error::Ok);

  // duplicate() hands back a more general type; the cast gives null if the copy is not a
  // StandardMaterial, and the next check stops the test before it is used.
  auto copy = std::dynamic_pointer_cast<StandardMaterial>(original->duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, original);
  // The cast picks the comparison of the plain fields. Name, priority and next pass are reached
  // through methods and are compared one by one below.
  EXPECT_TRUE(static_cast<const StandardMaterialFields&>(*copy) == *original);
  EXPECT_EQ(copy->resource_name(), "HoneyGlass");
  EXPECT_EQ(copy->render_priority(), -3);
  // The next pass is the same object, not a copy of it, so editing that pass affects both
  // materials.
  EXPECT_EQ(copy->next_pass(), next);
  EXPECT_EQ(copy->albedo_texture, original->albedo_texture);  // textures are shared

  // The copy is its own: editing it leaves the original as it was.
  copy->roughness = 1.0f;
  // A field, a flag, the priority and the name are all changed, so that sharing any of these with
  // the original would show in the checks below.
  copy->disable_receive_shadows = false;
  copy->set_render_priority(5);
  copy->set_resource_name("Tallow");
  EXPECT_FLOAT_EQ(original->roughness, 0.29f);
  EXPECT_TRUE(original->disable_receive_shadows);
  EXPECT_EQ(original->render_priority(), -3);
  EXPECT_EQ(original->resource_name(), "HoneyGlass");
}

// Either setting is enough: a transparency mode other than Disabled, or, with the mode Disabled, a
// blend of Add instead of Mix. AlphaScissor and AlphaHash count as transparent too.
TEST(StandardMaterial, TransparencyFollowsTheModeAndTheBlend) {
  struct Case {
    Transparency transparency;
    BlendMode blend;
    bool transparent;
  };
  const Case cases[] = {
      {Transparency::Disabled, BlendMode::Mix, false},       {Transparency::Alpha, BlendMode::Mix, true},
      {Transparency::AlphaScissor, BlendMode::Mix, true},    {Transparency::AlphaHash, BlendMode::Mix, true},
      {Transparency::AlphaDepthPrePass, BlendMode::Mix, true}, {Transparency::Disabled, BlendMode::Add, true},
  };
  for (const Case& c : cases) {
    StandardMaterial m;
    m.transparency = c.transparency;
    m.blend = c.blend;
    // The two numbers in the message identify the case, as the loop has no trace of its own.
    EXPECT_EQ(m.is_transparent(), c.transparent) << int(c.transparency) << " " << int(c.blend);
  }
}

TEST(ShaderMaterial, DuplicateKeepsTheShaderAndCopiesTheParameters) {
  // Two uniforms are declared and only opacity is set later. Its default is 1.0, so reading 0.76
  // from the copy proves that the set value was carried over and not the default.
  auto shader = Shader::from_code("shader_type spatial;\nuniform float opacity = 1.0;\nuniform vec3 tint;\n");
  ASSERT_TRUE(shader->ok());
  ShaderMaterial m(shader);
  m.set_resource_name("laminate");
  m.set_render_priority(-2);
  ASSERT_EQ(m.try_set_parameter("opacity", 0.76f), Error::Ok);

  auto copy = std::dynamic_pointer_cast<ShaderMaterial>(m.duplicate());
  ASSERT_NE(copy, nullptr);
  // Both materials point to one shader object; only the parameter values are separate.
  EXPECT_EQ(copy->shader(), shader);
  EXPECT_EQ(copy->resource_name(), "laminate");
  EXPECT_EQ(copy->render_priority(), -2);
  EXPECT_EQ(value_as_float(copy->get_parameter("opacity")), 0.76f);
  // Writing to the copy and then reading the original shows that the parameters are not shared
  // storage: the original still has 0.76.
  ASSERT_EQ(copy->try_set_parameter("opacity", 0.5f), Error::Ok);
  EXPECT_EQ(value_as_float(m.get_parameter("opacity")), 0.76f);
}
