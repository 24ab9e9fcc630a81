// Model things: installing an imported model, its bounds, scale and tint,
// and the hub addresses of assets.
#include <gtest/gtest.h>

#include "engine/assets/gltf_importer.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/mesh_instance.h"
#include "shell/world/model_cache.h"
#include "shell/world/node_handler.h"
#include "shell/world/world_thing.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/model_assets.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::GltfFixture;

namespace {

// The box is 2 x 1 x 0.5, with its base 1 m above its own origin and its centre at x 0.5.
// Normalising it therefore needs a shift as well as a scale, and a missing shift shows.
const float kLo[3] = {-0.5f, 1.0f, -0.25f};
const float kHi[3] = {1.5f, 2.0f, 0.25f};

Record red() { return Record{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}}}; }

std::shared_ptr<const Asset> load(const GltfFixture& g) { return orv::test::cooked_asset(g.glb()); }

// One box of material 0 and, with `second`, another box of a second material.
std::shared_ptr<const Asset> boxes(bool second) {
  // Material 0 is red, so a tint that multiplies can be told from one that replaces the colour.
  GltfFixture g = GltfFixture::box(kLo, kHi, Record::object(), red());
  if (second) {
    const int mat = g.add_material(Record{{"pbrMetallicRoughness", {{"baseColorFactor", {0, 0, 1, 1}}}}});
    const int mesh = g.add_mesh(0, 1, mat);
    // A glTF node belongs to the scene only when the scene lists it or one of its ancestors;
    // without this line the second box would not be part of the model.
    g.doc["scenes"][0]["nodes"].push_back(g.add_node(Record{{"mesh", mesh}, {"name", "Second"}}));
  }
  return load(g);
}

// The entries of shape_extra are written over the basic shape. A null material leaves the key out
// altogether, which is how a test gets a thing without a material record.
Record model_thing(Record shape_extra = Record::object(), Record material = Record()) {
  Record shape{{"type", "model"}, {"url", "/packs/m.glb"}};
  for (auto& [k, v] : shape_extra.items()) shape[k] = v;
  Record t{{"id", "m"}, {"kind", "node"}, {"shape", shape}};
  if (!material.is_null()) t["material"] = material;
  return t;
}

// The thing record read the way the scene reads a put.
HubThing typed(const Record& thing) {
  // A record that cannot be read fails the test but still yields an empty thing, so the caller can
  // go on without touching a missing value.
  HubRead<HubThing> read = HubThing::read(thing);
  EXPECT_TRUE(read) << read.error;
  return read.value.value_or(HubThing());
}

// Collects the mesh nodes below node in walking order. The pointers are borrowed and last only as
// long as the tree they came from.
std::vector<MeshInstance*> meshes(Node* node) {
  std::vector<MeshInstance*> out;
  node->walk_descendants([&](Node* n) {
    if (auto* m = dynamic_cast<MeshInstance*>(n)) out.push_back(m);
    return true;
  });
  return out;
}

}  // namespace

// Follows one 2 x 1 x 0.5 asset through its own size, the grab scale, the unit size and a late
// installation. The bounds must come out right whichever way the model reached the thing.
TEST(ModelThing, BoundsFollowTheModelTheNormalisationAndTheGrabScale) {
  auto asset = boxes(false);
  auto body = WorldThing::make(typed(model_thing()), asset);
  ASSERT_TRUE(body);
  const Aabb own(Vec3(-0.5f, 1.0f, -0.25f), Vec3(2.0f, 1.0f, 0.5f));
  EXPECT_TRUE(WorldThing::bounds(body.get()).is_equal_approx(own, 1e-5f));
  // The width entry is for primitive shapes; a model goes without it.
  EXPECT_FALSE(body->has_meta("primitive_width"));
  EXPECT_EQ(WorldThing::model_asset(body.get()), asset);

  // The grab scale works about the thing's origin, so the position doubles along with the size:
  // the base goes from 1 m up to 2 m.
  WorldThing::set_grab_scale(body.get(), 2.0f);
  EXPECT_TRUE(WorldThing::bounds(body.get()).is_equal_approx(Aabb(own.position * 2.0f, own.size * 2.0f), 1e-5f));
  // The scale is set and not multiplied on: 2 followed by 1 gives the own size again.
  WorldThing::set_grab_scale(body.get(), 1.0f);
  EXPECT_TRUE(WorldThing::bounds(body.get()).is_equal_approx(own, 1e-5f));

  // Unit size: the longest side 1 m, standing on the centre of its base, times "scale".
  Record thing = model_thing(Record{{"normalize", true}});
  // Normalising turns 2 x 1 x 0.5 into 1 x 0.5 x 0.25, and this scale halves it once more to 0.5 x
  // 0.25 x 0.125.
  thing["scale"] = 0.5;
  auto unit = WorldThing::make(typed(thing), asset);
  ASSERT_TRUE(unit);
  EXPECT_TRUE(WorldThing::bounds(unit.get()).is_equal_approx(Aabb(Vec3(-0.25f, 0, -0.0625f), Vec3(0.5f, 0.25f, 0.125f)), 1e-5f));
  // The visual follows: the model's mesh box in the thing's frame.
  auto* model = dynamic_cast<Node3D*>(unit->find_child("Model"));
  ASSERT_NE(model, nullptr);
  // The mesh keeps the file's coordinates; the transform of the Model node carries both the
  // normalisation and the scale. Comparing the result with the bounds shows that the picture and
  // the collider agree.
  const Aabb shown = meshes(unit.get())[0]->mesh()->aabb().transformed(model->transform());
  EXPECT_TRUE(shown.is_equal_approx(WorldThing::bounds(unit.get()), 1e-5f));

  // No asset, or a pending one: refused, or built to receive it later.
  EXPECT_FALSE(WorldThing::make(typed(model_thing()), nullptr));
  // The third argument permits a body without its asset. It stays on no collision layer until
  // install_model fills it, and then has the same bounds as a body built with the asset at once.
  auto pending = WorldThing::make(typed(model_thing()), nullptr, true);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->collision_layer(), 0u);
  EXPECT_TRUE(WorldThing::install_model(pending.get(), asset));
  EXPECT_TRUE(WorldThing::bounds(pending.get()).is_equal_approx(own, 1e-5f));
}

// The tint needs one clear target: the only material, or the one named by tint_material. The meta
// tells whether a colour was applied, and the override count tells whether any surface had to
// change; the two can differ.
TEST(ModelThing, TintReachesTheOneMaterialOrTheNamedOne) {
  struct Case {
    const char* name;
    bool two_materials;
    Record shape_extra;
    Record material;
    Record tinted;      // model_tinted: true, false or null (not written)
    int overridden;     // surfaces with an override
  };
  // White is recorded as a tint but needs no override, since multiplying by it changes nothing.
  // Opacity alone is the reverse: no tint, yet one override. A missing target writes no meta at
  // all.
  const std::vector<Case> cases{
      {"one material", false, Record::object(), Record{{"color", "#00ff00"}}, true, 1},
      {"two materials, no index", true, Record::object(), Record{{"color", "#00ff00"}}, nullptr, 0},
      {"two materials, index 1", true, Record{{"tint_material", 1}}, Record{{"color", "#00ff00"}}, true, 1},
      {"index -1 switches tinting off", false, Record{{"tint_material", -1}}, Record{{"color", "#00ff00"}}, nullptr, 0},
      {"index outside the list", false, Record{{"tint_material", 4}}, Record{{"color", "#00ff00"}}, nullptr, 0},
      {"a fractional index is ignored", false, Record{{"tint_material", 1.5}}, Record{{"color", "#00ff00"}}, true, 1},
      {"white at full opacity keeps the own look", false, Record::object(), Record{{"color", "#ffffff"}}, true, 0},
      {"opacity alone", false, Record::object(), Record{{"opacity", 0.5}}, false, 1},
  };
  for (const Case& c : cases) {
    auto body = WorldThing::make(typed(model_thing(c.shape_extra, c.material)), boxes(c.two_materials));
    ASSERT_TRUE(body) << c.name;
    EXPECT_EQ(body->get_meta("model_tinted"), c.tinted) << c.name;
    // Counted over the surfaces of all meshes, so a tint that spilled onto the second box would
    // give 2 instead of 1.
    int overridden = 0;
    for (MeshInstance* m : meshes(body.get()))
      for (int i = 0; i < m->surface_count(); ++i) overridden += m->surface_override_material(i) ? 1 : 0;
    EXPECT_EQ(overridden, c.overridden) << c.name;
  }

  // The tint multiplies the model's own colour; the asset's material is untouched.
  auto asset = boxes(false);
  auto body =
      WorldThing::make(typed(model_thing(Record::object(), Record{{"color", "#808080"}, {"opacity", 0.5}})), asset);
  auto mat = std::dynamic_pointer_cast<StandardMaterial>(meshes(body.get())[0]->surface_override_material(0));
  ASSERT_TRUE(mat);
  // 0x80 is 128 of 255, about 0.5, multiplied by the model's red of 1. Green is multiplied by 0
  // and stays 0, where a replaced colour would show 0.5.
  EXPECT_GT(mat->albedo_color.r, 0.45f);
  EXPECT_LT(mat->albedo_color.r, 0.55f);
  EXPECT_NEAR(mat->albedo_color.g, 0.0f, 1e-5f);
  EXPECT_NEAR(mat->albedo_color.a, 0.5f, 1e-5f);
  EXPECT_EQ(mat->transparency, Transparency::Alpha);
  // The asset is shared by the things made from it, so the half opacity belongs on the override
  // and not here.
  EXPECT_NEAR(asset->materials[0]->albedo_color.a, 1.0f, 1e-5f);
  // A model without a material record keeps its own look.
  auto plain = WorldThing::make(typed(model_thing()), asset);
  EXPECT_FALSE(plain->has_meta("model_tinted"));
  EXPECT_FALSE(plain->has_meta("material_settings"));
}

// A path under /packs/ is joined to the hub's host and port, with ws turned into http and wss into
// https, and the hub's own path dropped. Full addresses and other paths pass through unchanged.
TEST(ModelThing, HubPathsBecomeAddressesOnTheHubsHttpSide) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"/packs/a/b.glb", "wss://hub.example:8443/zmp", "https://hub.example:8443/packs/a/b.glb"},
      {"/packs/a/b.glb", "ws://127.0.0.1:8770/zmp", "http://127.0.0.1:8770/packs/a/b.glb"},
      {"/packs/x.png", "ws://host", "http://host/packs/x.png"},
      {"/packs/x.png", "", "http:///packs/x.png"},
      {"https://cdn.example/m.glb", "ws://h/zmp", "https://cdn.example/m.glb"},
      {"/other/m.glb", "ws://h/zmp", "/other/m.glb"},
  };
  for (const auto& [url, hub, want] : cases) EXPECT_EQ(NodeHandler::asset_url(url, hub), want) << url << " " << hub;
}

// With no load running there is nothing to wait for, so the request reaches the tree at once and
// the cache counts as closing from then on.
TEST(ModelCacheQuit, QuitsAtOnceWithoutAJobAndOnlyOnce) {
  orv::test::TempTree t;
  auto* cache = t.tree().root()->make_child<ModelCache>();
  EXPECT_EQ(cache->name(), "model_cache");
  cache->request_quit();
  EXPECT_TRUE(t.tree().quit_requested());
  EXPECT_TRUE(cache->closing());
  cache->request_quit();  // ignored
  // Once closing, every load stops with the cancellation text.
  ModelCache::Result result;
  // The task writes to result and done by reference, so both must outlive it.
  bool done = false;
  t.tree().spawn(nullptr, task_from([&]() -> Task<> {
    result = co_await cache->get_model("http://127.0.0.1:1/m.glb", t.tree().now_ms() + 1000, [] { return true; });
    done = true;
  }));
  // A step of no time is enough: the load ends on the closing cache without waiting for its
  // deadline.
  t.tree().step(0);
  ASSERT_TRUE(done);
  EXPECT_EQ(result.error, ModelCache::CANCELLED);
  EXPECT_FALSE(result.asset);
}
