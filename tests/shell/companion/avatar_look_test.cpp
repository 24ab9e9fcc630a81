// The companion avatar's materials after set-up: every surface draws with
// one of the package's avatar shaders, which take the fade, converted from
// the imported material; the imported asset itself stays as it was.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/assets/gltf_importer.h"
#include "engine/render/shader_library.h"
#include "shell/companion/companion_actor.h"
#include "tests/shell/companion/actor_rig.h"
#include "scripts/sample_assets/gltf_fixture.h"

using namespace orv;
using orv::shell::AvatarRig;
using orv::shell::CompanionActor;
using orv::test::ActorRig;

namespace {

// Whether the material draws with a shader that takes the fade per mesh.
::testing::AssertionResult takes_the_fade(const std::shared_ptr<Material>& m) {
  // A null pointer passes through dynamic_cast as null, so a surface with no material fails here
  // with a message instead of crashing.
  const auto* shader_material = dynamic_cast<const ShaderMaterial*>(m.get());
  if (!shader_material || !shader_material->shader()) return ::testing::AssertionFailure() << "no shader material";
  const ShaderUniform* fade = shader_material->shader()->find_uniform(AvatarRig::FADE_PARAMETER);
  if (!fade) return ::testing::AssertionFailure() << "its shader declares no " << AvatarRig::FADE_PARAMETER;
  // Instance scope is what lets one material be shared by several meshes while each mesh instance
  // holds its own fade. In any other scope the value would belong to the material, and a type
  // other than float would not take the number that the rig writes.
  if (fade->scope != UniformScope::Instance || fade->type != ShaderType::Float)
    return ::testing::AssertionFailure() << AvatarRig::FADE_PARAMETER << " is not a float instance uniform";
  return ::testing::AssertionSuccess();
}

// The key of one drawn surface. Meshes are ordered by address, which has no meaning beyond the
// run, so the map serves for lookup and its order must not be relied on.
struct SurfaceOf {
  MeshInstance* mesh;
  int surface;
  bool operator<(const SurfaceOf& o) const { return mesh != o.mesh ? mesh < o.mesh : surface < o.surface; }
};

TEST(AvatarLook, EverySurfaceOfThePackageFigureTakesTheFadeOneMaterialPerImportedOne) {
  for (bool hovering : {false, true}) {
    SCOPED_TRACE(hovering ? "hovering" : "standing");
    // The last argument leaves the rig unstarted, so the model still hangs on `pending` with its
    // imported materials in place. They have to be recorded before start(), because afterwards
    // active_material() gives the converted ones.
    ActorRig r(hovering, {}, false);
    std::map<SurfaceOf, std::shared_ptr<Material>> imported;
    r.pending->model()->walk_descendants([&](Node* n) {
      if (auto* mesh = dynamic_cast<MeshInstance*>(n))
        for (int s = 0; s < mesh->surface_count(); ++s) imported[{mesh, s}] = mesh->active_material(s);
      return true;
    });
    r.start();
    ASSERT_FALSE(r.actor->rig().meshes().empty());
    // Guards the checks below: if the figure had a single material, one shader material for
    // everything would pass them.
    std::set<const Material*> distinct;
    for (const auto& [surface, m] : imported) distinct.insert(m.get());
    ASSERT_GE(distinct.size(), 2u) << "the figure is made of several materials";
    // The two containers together prove a one-to-one mapping. `drawn_for` keeps the first material
    // seen for each imported one, and later surfaces must match it. `drawn` refuses a second
    // insert, which shows two imported materials that were merged into one.
    std::map<const Material*, const Material*> drawn_for;  // imported -> drawn
    std::set<const Material*> drawn;
    for (MeshInstance* mesh : r.actor->rig().meshes())
      for (int s = 0; s < mesh->surface_count(); ++s) {
        SCOPED_TRACE(mesh->name() + " surface " + std::to_string(s));
        const std::shared_ptr<Material> m = mesh->active_material(s);
        EXPECT_TRUE(takes_the_fade(m));
        // at() throws for a surface that was not recorded before the start, so this also requires
        // set-up to keep the same mesh nodes and surface indices.
        const Material* from = imported.at({mesh, s}).get();
        auto [it, first] = drawn_for.try_emplace(from, m.get());
        EXPECT_EQ(it->second, m.get()) << "surfaces of one imported material share one";
        if (first) {
          EXPECT_TRUE(drawn.insert(m.get()).second) << "each imported material has its own";
        }
      }
    // These are the asset's own meshes, not the instanced nodes, so a conversion that wrote
    // through to the shared data shows up here.
    for (const auto& mesh : r.asset.meshes)
      for (int s = 0; s < mesh->surface_count(); ++s)
        EXPECT_NE(dynamic_cast<StandardMaterial*>(mesh->surface_material(s).get()), nullptr)
            << "the shared asset keeps its imported materials";
  }
}

TEST(AvatarLook, TheImportedMaterialCarriesOverToTheShaderOfItsAlphaModeAndSides) {
  struct Case {
    const char* what;
    Record material;  // merged over the fixture's textured material
    const char* shader;
    float cutoff;  // -1: the shader has none
    Color emission;
  };
  // The opaque case expects a cutoff of 0 and not -1, because its shader is the one for cut-out
  // surfaces too and still declares the uniform. The emissive factor in a glTF file is linear
  // while the expected colour is sRGB, so the glowing case's 0.5 green is compared as about 0.735.
  const Case cases[] = {
      {"opaque", Record{{"pbrMetallicRoughness", {{"baseColorFactor", {0.2, 0.4, 0.6, 1.0}}}}}, AvatarRig::TOON_SHADER,
       0.0f, Color(0, 0, 0)},
      {"cut out, both sides", Record{{"alphaMode", "MASK"}, {"alphaCutoff", 0.3}, {"doubleSided", true}},
       AvatarRig::TOON_TWO_SIDED_SHADER, 0.3f, Color(0, 0, 0)},
      {"blended, glowing", Record{{"alphaMode", "BLEND"}, {"emissiveFactor", {1.0, 0.5, 0.0}}},
       AvatarRig::TOON_BLEND_SHADER, -1.0f, Color(1.0f, 0.5f, 0.0f).linear_to_srgb()},
      {"blended, both sides", Record{{"alphaMode", "BLEND"}, {"doubleSided", true}},
       AvatarRig::TOON_BLEND_TWO_SIDED_SHADER, -1.0f, Color(0, 0, 0)},
  };
  Image texel(2, 2, ImageFormat::RGBA8);
  for (int i = 0; i < 4; ++i) (void)texel.set_pixel(i % 2, i / 2, Color(0.9f, 0.5f, 0.1f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::GltfFixture g = test::GltfFixture::textured_quad(texel.encode_png(), 0.5f);
    // The true flag merges nested objects instead of replacing them. The opaque case gives only a
    // baseColorFactor, and a plain update would drop the texture that sits beside it in
    // pbrMetallicRoughness.
    g.doc["materials"][0].update(c.material, true);
    ModelAsset asset;
    std::string why;
    ASSERT_EQ(import_gltf(g.glb(), asset, &why), Error::Ok) << why;
    const std::shared_ptr<StandardMaterial> from = asset.materials.at(0);
    // Set on the imported material before the model is instanced. The glTF file says nothing of a
    // priority, so a 5 on the drawn material can only have been copied from here.
    from->set_render_priority(5);
    SceneTree tree(std::make_unique<ManualClock>());
    auto a = std::make_unique<CompanionActor>();
    Node3D* model = a->add_child(asset.instance("Tavelle"));
    a->set_model(model);
    tree.root()->add_child(std::move(a));

    auto* quad = dynamic_cast<MeshInstance*>(model->find_descendant("Quad"));
    ASSERT_NE(quad, nullptr);
    const auto m = std::dynamic_pointer_cast<ShaderMaterial>(quad->active_material(0));
    ASSERT_TRUE(takes_the_fade(m));
    EXPECT_EQ(m->shader(), ShaderLibrary::of(tree).load(c.shader));
    EXPECT_EQ(value_as_color(m->get_parameter("base_color")), from->albedo_color);
    ASSERT_NE(from->albedo_texture, nullptr);
    // get_if returns a pointer into the variant it is given, so the value is kept in a named local
    // for as long as `given` is used.
    const ShaderValue texture = m->get_parameter("base_texture");
    const auto* given = std::get_if<std::shared_ptr<Texture>>(&texture);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(*given, from->albedo_texture);
    if (c.cutoff < 0.0f) {
      EXPECT_EQ(m->shader()->find_uniform("alpha_cutoff"), nullptr);
    } else {
      // A missing parameter becomes -1, which no expected cutoff in this branch comes near, so it
      // fails the comparison. The emission below uses -1 in each channel the same way.
      EXPECT_NEAR(value_as_float(m->get_parameter("alpha_cutoff")).value_or(-1.0f), c.cutoff, 1e-6f);
    }
    const Color emission = value_as_color(m->get_parameter("emission_color")).value_or(Color(-1, -1, -1));
    EXPECT_NEAR(emission.r, c.emission.r, 1e-5f);
    EXPECT_NEAR(emission.g, c.emission.g, 1e-5f);
    EXPECT_NEAR(emission.b, c.emission.b, 1e-5f);
    EXPECT_EQ(m->render_priority(), 5);
    // With no override on the node, the converted material must sit on the mesh itself. That is
    // only possible without touching the asset if the avatar has its own copy of the mesh, which
    // the next two checks establish.
    EXPECT_EQ(quad->surface_override_material(0), nullptr) << "the avatar's own mesh carries its look";
    EXPECT_NE(quad->mesh(), asset.meshes.at(0)) << "the asset's mesh is shared and stays as it was";
    EXPECT_EQ(asset.meshes.at(0)->surface_material(0), from);
  }
}

}  // namespace
