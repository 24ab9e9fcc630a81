// A draw finds its built-in program by the material's variant key without
// building the program's text: two materials with one key must have one
// text, or one of them would draw with the other's program.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/gl/detail/builtin_shaders.h"
#include "engine/math/rng.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"

using namespace orv;

namespace {

// Draws random materials and checks that the variant key used to look up a built-in program is
// never shared by two different program texts. pick() casts a number from 0 to count - 1 to an
// enum, so count must equal the number of consecutive enumerators; one added beyond it would go
// untested. random_material() fills the fields, and the tests keep the first text met for each key
// to compare later ones with. Text labels' keys are checked the same way, and against the
// materials' keys.
template <class E>
E pick(Rng& rng, int count) {
  return E(int(rng.randi_range(0, count - 1)));
}

// Every field, drawn at random, those the text reads and those it does not.
StandardMaterialFields random_material(Rng& rng, const std::shared_ptr<Texture>& tex) {
  StandardMaterialFields m;
  auto coin = [&rng] { return rng.randf() < 0.5; };
  // One texture serves all the slots, so a slot varies just in being filled or empty.
  auto maybe = [&] { return coin() ? tex : nullptr; };
  m.shading = pick<ShadingMode>(rng, 3);
  m.transparency = pick<Transparency>(rng, 5);
  m.billboard = pick<BillboardMode>(rng, 3);
  m.texture_filter = pick<TextureFilter>(rng, 5);
  m.texture_repeat = coin();
  m.disable_receive_shadows = coin();
  m.vertex_color_use_as_albedo = coin();
  m.vertex_color_is_srgb = coin();
  m.albedo_texture = maybe();
  m.metallic_texture = maybe();
  m.roughness_texture = maybe();
  m.emission_enabled = coin();
  m.emission_texture = maybe();
  m.normal_enabled = coin();
  m.normal_texture = maybe();
  m.ao_enabled = coin();
  m.ao_texture = maybe();
  m.ao_texture_channel = pick<TextureChannel>(rng, 5);
  m.ao_strength = float(rng.randf());
  m.rim_enabled = coin();
  m.clearcoat_enabled = coin();
  m.backlight_enabled = coin();
  // Numbers vary as well as switches: if the text came to depend on one that the key leaves out,
  // materials with equal keys would give different texts and the test would fail.
  m.albedo_color = Color(float(rng.randf()), 0.5f, 0.25f, 1.0f);
  m.metallic = float(rng.randf());
  m.roughness = float(rng.randf());
  m.alpha_scissor_threshold = float(rng.randf());
  m.cull = pick<CullMode>(rng, 3);
  m.disable_fog = coin();
  m.emission_operator = pick<EmissionOperator>(rng, 2);
  m.billboard_keep_scale = coin();
  m.uv1_triplanar = coin();
  m.uv1_world_triplanar = coin();
  m.subsurface_scattering_enabled = coin();
  m.subsurface_scattering_strength = float(rng.randf());
  return m;
}

}  // namespace

TEST(BuiltinVariants, MaterialsWithOneVariantKeyHaveOneProgramText) {
  Rng rng(31);
  std::shared_ptr<Texture> tex = Texture2D::from_image(Image(2, 2, ImageFormat::RGBA8));
  std::map<std::uint64_t, std::string> text_of;
  std::map<std::string, int> texts;
  for (int i = 0; i < 4000; ++i) {
    const StandardMaterialFields m = random_material(rng, tex);
    const std::string code = gl::standard_material_code(m);
    // emplace() leaves an existing entry alone, so `it` points to the first text stored under this
    // key, whether or not this material added it.
    auto [it, fresh] = text_of.emplace(gl::standard_material_variant(m), code);
    ASSERT_EQ(it->second, code) << "material " << i << " shares a key with a different text";
    ++texts[code];
  }
  // Enough different texts met that the check above meant something.
  EXPECT_GT(texts.size(), 500u);
}

TEST(BuiltinVariants, TextVariantsStandApartFromMaterialsAndEachOther) {
  std::map<std::uint64_t, std::string> text_of;
  // Covers all 3 * 2 * 5 = 30 combinations. Two of them may share a key as long as their texts are
  // equal.
  for (int b = 0; b < 3; ++b)
    for (int shaded = 0; shaded < 2; ++shaded)
      for (int f = 0; f < 5; ++f) {
        const auto mode = BillboardMode(b);
        const auto filter = TextureFilter(f);
        const std::string code = gl::text_code(mode, shaded, filter);
        auto [it, fresh] = text_of.emplace(gl::text_variant(mode, shaded, filter), code);
        EXPECT_EQ(it->second, code);
      }
  Rng rng(5);
  std::shared_ptr<Texture> tex = Texture2D::from_image(Image(2, 2, ImageFormat::RGBA8));
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(text_of.count(gl::standard_material_variant(random_material(rng, tex))), 0u);
}
