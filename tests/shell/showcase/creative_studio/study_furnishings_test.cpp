// The candle-lit study behind the portal: its procedural shapes, its
// architecture from an empty library, and its props, candles, flicker, rug
// and dust from a library the tests write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>

#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/study_furnishings.h"
#include "shell/showcase/creative_studio/study_shapes.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/study_library.h"

namespace orv::shell {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

bool near2(const Vec2& a, const Vec2& b, float eps) { return std::abs(a.x - b.x) <= eps && std::abs(a.y - b.y) <= eps; }

struct Triangle {
  Vec3 a, b, c, normal;
};
std::vector<Triangle> triangles(const Mesh& mesh) {
  const SurfaceArrays& s = mesh.surface(0)->arrays;
  std::vector<Triangle> out;
  auto vertex = [&](std::size_t i) { return s.indices.empty() ? i : std::size_t(s.indices[i]); };
  const std::size_t n = s.indices.empty() ? s.positions.size() : s.indices.size();
  for (std::size_t i = 0; i + 2 < n; i += 3) {
    const std::size_t a = vertex(i), b = vertex(i + 1), c = vertex(i + 2);
    out.push_back({s.positions[a], s.positions[b], s.positions[c], s.normals[a]});
  }
  return out;
}

TEST(StudyShapes, AFlatOutlineIsOneFaceTowardPlusZ) {
  const std::vector<Vec2> outline{Vec2(0, 0), Vec2(1, 0), Vec2(1.2f, 0.8f), Vec2(0.4f, 1.1f), Vec2(-0.2f, 0.5f)};
  const auto mesh = study_shapes::prism(outline, 0.0f);
  ASSERT_NE(mesh, nullptr);
  const auto tris = triangles(*mesh);
  EXPECT_EQ(tris.size(), outline.size() - 2);
  for (const Triangle& t : tris) {
    EXPECT_TRUE(is_equal_approx(t.normal, Vec3(0, 0, 1), 1e-6f));
    EXPECT_EQ(t.a.z, 0.0f);
    // Front faces wind clockwise seen from their front.
    EXPECT_LT(dot(cross(t.b - t.a, t.c - t.a), t.normal), 0.0f);
  }
}

TEST(StudyShapes, EitherWindingGivesTheSameOutwardWalls) {
  const std::vector<Vec2> ccw{Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)};
  std::vector<Vec2> cw(ccw.rbegin(), ccw.rend());
  auto wall_normals = [](const std::vector<Vec2>& outline) {
    const auto mesh = study_shapes::prism(outline, 0.2f);
    std::set<std::tuple<int, int, int>> normals;
    int faces = 0;
    for (const Triangle& t : triangles(*mesh)) {
      EXPECT_LT(dot(cross(t.b - t.a, t.c - t.a), t.normal), 0.0f) << "every face is a front face from its normal's side";
      const Vec3 centre = (t.a + t.b + t.c) / 3.0f;
      if (std::abs(t.normal.z) > 0.5f) {
        EXPECT_NEAR(centre.z, t.normal.z * 0.1f, 1e-6f);
        ++faces;
        continue;
      }
      // A wall's normal points away from the outline's middle.
      EXPECT_GT(dot(Vec2(centre.x - 0.5f, centre.y - 0.5f), Vec2(t.normal.x, t.normal.y)), 0.0f);
      normals.insert({int(std::lround(t.normal.x)), int(std::lround(t.normal.y)), int(std::lround(t.normal.z))});
    }
    EXPECT_EQ(faces, 4);  // two triangles front, two back
    return normals;
  };
  const auto a = wall_normals(ccw), b = wall_normals(cw);
  EXPECT_EQ(a.size(), 4u);
  EXPECT_EQ(a, b);
}

TEST(StudyShapes, TimbersAndArchStonesHaveTheirFrames) {
  struct Case {
    const char* what;
    Vec3 a, b, width, height;
  };
  const Case cases[] = {
      {"a beam along x stands its height up", Vec3(-1, 2, 0), Vec3(1, 2, 0), Vec3(0, 0, -1), Vec3(0, 1, 0)},
      {"a post's width runs along x, its height along z", Vec3(0, 0, 1), Vec3(0, 2, 1), Vec3(1, 0, 0), Vec3(0, 0, -1)},
      {"a beam along z", Vec3(0, 2, 0), Vec3(0, 2, 3), Vec3(1, 0, 0), Vec3(0, 1, 0)},
  };
  for (const Case& c : cases) {
    const Transform3D f = study_shapes::timber_frame(c.a, c.b);
    EXPECT_TRUE(is_equal_approx(f.basis[0], c.width, 1e-5f)) << c.what;
    EXPECT_TRUE(is_equal_approx(f.basis[1], c.height, 1e-5f)) << c.what;
    EXPECT_TRUE(is_equal_approx(f.basis[2], normalized(c.b - c.a), 1e-5f)) << c.what;
    EXPECT_TRUE(is_equal_approx(f.origin, (c.a + c.b) * 0.5f, 1e-6f)) << c.what;
  }
  // The section's corners are cut by 0.02 m, or a third of a thin half size.
  const auto beam = study_shapes::timber_outline(Vec2(0.22f, 0.19f));
  ASSERT_EQ(beam.size(), 8u);
  EXPECT_TRUE(near2(beam[0], Vec2(-0.11f, -0.095f + 0.02f), 1e-6f));
  const auto thin = study_shapes::timber_outline(Vec2(0.0027f, 0.0022f));
  EXPECT_NEAR(thin[1].x - thin[0].x, 0.34f * 0.0011f, 1e-7f);
  // An arch stone's corners are each cut into two points 6.5 % toward their neighbours.
  const auto stone = study_shapes::arch_outline(0.0f, kPi / 2, 1.0f, Vec2(1, 1), Vec2(2, 2));
  ASSERT_EQ(stone.size(), 8u);
  EXPECT_TRUE(near2(stone[0], Vec2(1 + 0.065f * (0 - 1), 1 + 0.065f * 1), 1e-5f));
  EXPECT_TRUE(near2(stone[1], Vec2(1 + 0.065f * 1, 1.0f), 1e-5f));
}

// A study room in a tree, moved and turned in the world so that room and
// world coordinates differ, with its gate.
class StudyRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    t.tree().os().set_env("ORVANE_STUDY_ASSETS", library.root());
    room = t.tree().root()->make_child<Node3D>("StudyInterior");
    room->set_position(Vec3(3.0f, 0.1f, -2.0f));
    room->set_rotation(Vec3(0.0f, 0.5f, 0.0f));
    gate = room->add_child(std::make_unique<PortalGate>());
    gate->show_frame = false;
  }
  void build(const Vec3& dims = Vec3(5.62f, 2.67f, 5.4f), const Vec3& table_at = Vec3(0.2f, 0.0f, 2.1f)) {
    study = std::make_unique<StudyFurnishings>(*room, gate, 1u << 17);
    // The build says nothing: every uniform the study writes by name is one
    // its shaders declare (a misnamed one would be refused with a warning
    // line), and a library that lacks a model or a picture is passed over
    // in silence.
    log::Capture lines(true);
    study->build(dims, table_at, Vec3(1.4f, 0.78f, 0.85f));
    study->tick(0.25);
    for (const std::string& line : lines.lines()) ADD_FAILURE() << "the study printed: " << line;
  }
  static void walk(Node* n, const std::function<void(Node*)>& fn) {
    fn(n);
    for (Node* c : n->children()) walk(c, fn);
  }
  std::vector<Node*> named(Node* under, std::string_view prefix) {
    std::vector<Node*> out;
    walk(under, [&](Node* n) {
      if (n->name().rfind(prefix, 0) == 0) out.push_back(n);
    });
    return out;
  }
  // Every shader material the study's nodes draw with.
  std::set<ShaderMaterial*> drawn_materials() {
    std::set<ShaderMaterial*> out;
    walk(room, [&](Node* n) {
      auto* g = dynamic_cast<GeometryInstance*>(n);
      if (!g) return;
      if (auto* m = dynamic_cast<ShaderMaterial*>(g->material_override().get())) out.insert(m);
      if (auto* mi = dynamic_cast<MeshInstance*>(n))
        for (int s = 0; s < mi->surface_count(); ++s)
          if (auto* m = dynamic_cast<ShaderMaterial*>(mi->surface_override_material(s).get())) out.insert(m);
    });
    return out;
  }
  void expect_every_material_registered() {
    std::set<ShaderMaterial*> registered;
    for (const auto& m : gate->materials()) registered.insert(m.get());
    const auto drawn = drawn_materials();
    EXPECT_GT(drawn.size(), 10u);
    for (ShaderMaterial* m : drawn) EXPECT_TRUE(registered.count(m)) << "a material the gate does not clip";
  }

  test::ShowcaseTree t;
  test::StudyLibrary library{fs::join(t.user_dir(), "library")};
  Node3D* room = nullptr;
  PortalGate* gate = nullptr;
  std::unique_ptr<StudyFurnishings> study;
};

TEST_F(StudyRoom, TheAssetLibraryComesFromTheVariableOrTheHomeFolder) {
  build();
  EXPECT_EQ(study->assets(), library.root());
  t.tree().os().set_env("ORVANE_STUDY_ASSETS", std::string(""));
  StudyFurnishings fallback(*room, gate, 1);
  EXPECT_EQ(fallback.assets(), t.home() + "/orvane-reality/.work/ad-assets/study");
}

TEST_F(StudyRoom, AnEmptyLibraryStillBuildsTheWholeArchitecture) {
  build();
  // Five cross rafters at 0.14 D, then every 0.18 D.
  const float zs[] = {0.756f, 1.728f, 2.7f, 3.672f, 4.644f};
  for (int i = 0; i < 5; ++i) {
    auto* rafter = dynamic_cast<Node3D*>(room->find_child("CrossRafter" + std::to_string(i + 1)));
    ASSERT_NE(rafter, nullptr) << i;
    EXPECT_NEAR(rafter->position().z, zs[i], 1e-4f);
    EXPECT_NEAR(rafter->position().y, 2.67f - 0.11f, 1e-5f);
  }
  // Nine posts: none at -x of the middle rafter, which stands before the window.
  const auto posts = named(room, "RafterPost");
  EXPECT_EQ(posts.size(), 9u);
  for (Node* p : posts) {
    const Vec3 at = static_cast<Node3D*>(p)->position();
    EXPECT_FALSE(at.x < 0.0f && std::abs(at.z - 2.7f) < 1e-3f);
  }
  EXPECT_EQ(named(room, "RafterBrace").size(), 9u);
  EXPECT_EQ(named(room, "IronStrap").size(), 9u);
  // Panelling: the two long walls and the back wall, then the entry runs.
  const auto runs = named(room, "RecessedWainscoting");
  ASSERT_EQ(runs.size(), 5u);
  const std::size_t stiles[] = {9, 9, 9, 4, 4};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::size_t count = 0;
    for (Node* c : runs[i]->children()) count += c->name().rfind("Stile", 0) == 0 && c->name().find("Bead") == std::string::npos;
    EXPECT_EQ(count, stiles[i]) << "run " << i;
    EXPECT_EQ(runs[i]->find_child("Backing") != nullptr, i < 3) << "run " << i;
  }
  for (const char* name : {"DutchLeadedWindow", "CarvedDoorway", "FloorSlab", "CeilingSlab", "BackWall", "SideWall"})
    EXPECT_NE(room->find_child(name), nullptr) << name;
  Node* doorway = room->find_child("CarvedDoorway");
  EXPECT_NE(doorway->find_child("Keystone"), nullptr);
  EXPECT_NE(doorway->find_child("Voussoir10"), nullptr);
  EXPECT_EQ(doorway->find_child("Voussoir05"), nullptr);
  // Without texture files the surfaces are tinted only; the plaster keeps
  // its fixed strengths.
  auto* floor = dynamic_cast<MeshInstance*>(room->find_child("FloorSlab"));
  auto floor_m = std::dynamic_pointer_cast<ShaderMaterial>(floor->material_override());
  ASSERT_NE(floor_m, nullptr);
  EXPECT_FALSE(floor_m->has_parameter_value("diffuse_map"));
  EXPECT_FLOAT_EQ(*value_as_float(floor_m->get_parameter("normal_strength")), 0.0f);
  auto* wall = dynamic_cast<MeshInstance*>(room->find_child("BackWall"));
  auto plaster = std::dynamic_pointer_cast<ShaderMaterial>(wall->material_override());
  EXPECT_FLOAT_EQ(*value_as_float(plaster->get_parameter("normal_strength")), 0.88f);
  EXPECT_FLOAT_EQ(*value_as_float(plaster->get_parameter("room_height")), 2.67f);
  // No model: the procedural table, no quill, no table books or plates, no candles.
  ASSERT_NE(study->table(), nullptr);
  EXPECT_NE(study->table()->find_child("TableTop"), nullptr);
  EXPECT_EQ(named(study->table(), "TableLeg").size(), 4u);
  EXPECT_EQ(study->table()->find_child("Quill"), nullptr);
  EXPECT_TRUE(named(study->table(), "OrlemundPlate").empty());
  EXPECT_TRUE(study->candle_lights().empty());
  expect_every_material_registered();
}

TEST_F(StudyRoom, TextureSetsDressTheRoomSurfacesEachFileReadOnce) {
  library.add_texture_set("old_wood_floor", {"diffuse.jpg", "nor_gl.jpg", "arm.jpg"}, Color(0.6f, 0.4f, 0.3f));
  library.add_texture_set("brown_planks_03", {"diffuse.jpg"}, Color(0.5f, 0.3f, 0.2f));
  build();
  auto material_of = [](Node* under, const char* name) {
    auto* n = dynamic_cast<MeshInstance*>(under->find_child(name));
    return n ? std::dynamic_pointer_cast<ShaderMaterial>(n->material_override()) : nullptr;
  };
  auto floor = material_of(room, "FloorSlab");
  ASSERT_NE(floor, nullptr);
  EXPECT_TRUE(value_as_texture(floor->get_parameter("diffuse_map")));
  EXPECT_TRUE(value_as_texture(floor->get_parameter("normal_map")));
  EXPECT_FALSE(floor->has_parameter_value("roughness_map"));
  EXPECT_FLOAT_EQ(*value_as_float(floor->get_parameter("normal_strength")), 0.72f);
  EXPECT_FLOAT_EQ(*value_as_float(floor->get_parameter("ao_strength")), 0.63f);
  // Without its own planks the ceiling shares the joists' picture.
  auto ceiling = material_of(room, "CeilingSlab");
  auto joists = material_of(room, "RidgeTimber");
  ASSERT_TRUE(ceiling && joists);
  const auto joist_planks = value_as_texture(joists->get_parameter("diffuse_map"));
  ASSERT_TRUE(joist_planks);
  EXPECT_EQ(value_as_texture(ceiling->get_parameter("diffuse_map")), joist_planks);
  EXPECT_FLOAT_EQ(*value_as_float(ceiling->get_parameter("normal_strength")), 0.0f);

  // With them it takes its own set.
  library.add_texture_set("brown_planks_09", {"diffuse.jpg"}, Color(0.4f, 0.3f, 0.2f));
  auto* other = t.tree().root()->make_child<Node3D>("OtherInterior");
  StudyFurnishings second(*other, gate, 1);
  second.build(Vec3(5.62f, 2.67f, 5.4f), Vec3(0.2f, 0.0f, 2.1f), Vec3(1.4f, 0.78f, 0.85f));
  const auto own = value_as_texture(material_of(other, "CeilingSlab")->get_parameter("diffuse_map"));
  ASSERT_TRUE(own);
  EXPECT_NE(own, value_as_texture(material_of(other, "RidgeTimber")->get_parameter("diffuse_map")));
}

TEST_F(StudyRoom, LibraryPropsBringTheirNormalPackedAndOcclusionPictures) {
  using Part = test::StudyLibrary::Part;
  using Maps = test::StudyLibrary::Maps;
  enum class Ao { Packed, Own, None };
  struct Case {
    const char* id;
    Maps maps;
    Ao ao;
  };
  Maps packed;
  packed.normal_scale = 0.8;
  Maps own;
  own.occlusion = Maps::Occlusion::OwnPicture;
  own.normal = Color(0.45f, 0.6f, 1.0f);
  own.packed = Color(0.9f, 0.3f, 0.6f);
  Maps none;
  none.occlusion = Maps::Occlusion::None;
  const Case cases[] = {{"seadogs_compass", packed, Ao::Packed},
                        {"vintage_microscope", own, Ao::Own},
                        {"binder_notebook", none, Ao::None}};
  for (const Case& c : cases) {
    Part part{c.id};
    part.material = Record{{"name", std::string(c.id) + "_finish"}};
    part.maps = c.maps;
    library.add_model(c.id, {part});
  }
  build();
  auto pixel = [](const std::shared_ptr<Texture>& t) {
    auto picture = std::dynamic_pointer_cast<Texture2D>(t);
    return picture ? picture->image().get_pixel(1, 1) : Color(-1, -1, -1, -1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    MeshInstance* node = nullptr;
    for (Node* n : named(room, c.id))
      if (!node) node = dynamic_cast<MeshInstance*>(n);
    ASSERT_NE(node, nullptr);
    auto m = std::dynamic_pointer_cast<ShaderMaterial>(node->surface_override_material(0));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shader(), study->opaque());
    EXPECT_TRUE(pixel(value_as_texture(m->get_parameter("normal_map"))).is_equal_approx(c.maps.normal, 0.005f));
    EXPECT_FLOAT_EQ(*value_as_float(m->get_parameter("normal_strength")), float(c.maps.normal_scale));
    const auto arm = value_as_texture(m->get_parameter("arm_map"));
    EXPECT_TRUE(pixel(arm).is_equal_approx(c.maps.packed, 0.005f));
    EXPECT_EQ(*value_as_vec4(m->get_parameter("roughness_channel")), Vec4(0, 1, 0, 0));
    EXPECT_EQ(*value_as_vec4(m->get_parameter("metallic_channel")), Vec4(0, 0, 1, 0));
    EXPECT_EQ(*value_as_vec4(m->get_parameter("ao_channel")), Vec4(1, 0, 0, 0));
    switch (c.ao) {
      case Ao::Packed:
        EXPECT_EQ(value_as_texture(m->get_parameter("ao_map")), arm);
        EXPECT_FLOAT_EQ(*value_as_float(m->get_parameter("ao_strength")), 1.0f);
        break;
      case Ao::Own:
        EXPECT_TRUE(pixel(value_as_texture(m->get_parameter("ao_map"))).is_equal_approx(c.maps.own_occlusion, 0.005f));
        EXPECT_FLOAT_EQ(*value_as_float(m->get_parameter("ao_strength")), 1.0f);
        break;
      case Ao::None:
        EXPECT_FALSE(m->has_parameter_value("ao_map"));
        EXPECT_FLOAT_EQ(*value_as_float(m->get_parameter("ao_strength")), 0.0f);
        break;
    }
    // The box came without tangents; its normal map has a frame all the same.
    const SurfaceArrays& a = node->mesh()->surface(0)->arrays;
    EXPECT_EQ(a.tangents.size(), a.positions.size());
  }
  expect_every_material_registered();
}

TEST_F(StudyRoom, AShortPanellingRunHasOneStileAtItsMiddle) {
  // A room 3.04 m wide leaves 0.7 m of entry wall each side of the door.
  build(Vec3(3.04f, 2.5f, 4.0f));
  const auto runs = named(room, "RecessedWainscoting");
  ASSERT_EQ(runs.size(), 5u);
  for (std::size_t i : {3u, 4u}) {
    std::vector<Node3D*> stiles;
    for (Node* c : runs[i]->children())
      if (c->name().rfind("Stile", 0) == 0 && c->name().find("Bead") == std::string::npos) stiles.push_back(static_cast<Node3D*>(c));
    ASSERT_EQ(stiles.size(), 1u);
    EXPECT_NEAR(stiles[0]->position().x, 0.0f, 1e-6f);
  }
}

TEST_F(StudyRoom, TheCandlesLightInTheirOrderAndFlickerAroundTheirBase) {
  using Part = test::StudyLibrary::Part;
  const Record flame{{"name", "lamp_flame"}, {"emissiveFactor", {1.0, 0.6, 0.2}}};
  library.add_model("brass_candleholders", {Part{"brass_candleholder_01"}, Part{"brass_candleholder_02"}, Part{"brass_candleholder_03"}});
  library.add_model("vintage_oil_lamp", {Part{"vintage_oil_lamp_body"},
                                         Part{"vintage_oil_lamp_flame", Vec3(-0.01f, 0.2f, -0.01f), Vec3(0.01f, 0.24f, 0.01f), flame}});
  library.add_model("Lantern_01", {Part{"Lantern_01"}});
  library.add_model("wooden_candlestick", {Part{"wooden_candlestick"}});
  library.add_model("chemistry_set", {Part{"chemistry_set_flask"}, Part{"chemistry_set_bunsen_burner"},
                                      Part{"chemistry_set_clamp_stand"}, Part{"chemistry_set_bottle_dark_e"}});
  // A model without its textures folder counts as absent.
  library.add_model("ArmChair_01", {Part{"ArmChair_01"}}, false);
  build();

  struct Want {
    float energy;
    bool shadow;
    float range;
  };
  const Want want[] = {{0.88f, true, 2.1f},  {0.52f, true, 2.1f},   {0.52f, true, 2.1f},   {0.52f, true, 2.1f},
                       {0.52f, true, 2.1f},  {0.52f, true, 2.1f},   {0.52f, true, 2.1f},   {0.52f, false, 1.45f},
                       {0.52f, false, 1.45f}, {0.88f, false, 1.45f}};
  const auto& lights = study->candle_lights();
  ASSERT_EQ(lights.size(), std::size(want));
  for (std::size_t i = 0; i < lights.size(); ++i) {
    EXPECT_FLOAT_EQ(lights[i].base_energy, want[i].energy) << i;
    EXPECT_EQ(lights[i].light->shadow_enabled, want[i].shadow) << i;
    EXPECT_FLOAT_EQ(lights[i].light->range, want[i].range) << i;
    EXPECT_FLOAT_EQ(lights[i].light->attenuation, 2.0f) << i;
    EXPECT_EQ(lights[i].light->parent(), room);
    EXPECT_EQ(lights[i].light->get_meta("base_energy").get<double>(), double(want[i].energy)) << i;
  }
  // The desk's one-wick holder: its wick through the part, the prop and the
  // table into room coordinates, 19 mm up.
  const Vec3 holder = Vec3(0.2f, 0.78f, 2.1f) + Vec3(0.36f, 0.0f, -0.35f);
  EXPECT_TRUE(is_equal_approx(lights[0].light->position(), holder + Vec3(0, 0.351f * 0.91f + 0.019f, 0), 1e-4f));
  // The lantern's glow: 0.107 m above the lantern, 19 mm up again.
  const Vec3 lantern = Vec3(-5.62f / 2 + 0.53f, 0, 2.8f) + Vec3(0.07f, 0.873f, -0.31f);
  EXPECT_TRUE(is_equal_approx(lights[8].light->position(), lantern + Vec3(0, 0.107f + 0.019f, 0), 1e-4f));

  study->tick(0.0);
  EXPECT_NEAR(lights[0].light->energy, 0.94f * 0.88f, 1e-5f);
  float low = 10.0f, high = 0.0f;
  for (int step = 0; step < 20000; ++step) {
    const double time = step * 0.0031;
    study->tick(time);
    for (std::size_t i = 0; i < lights.size(); ++i) {
      const float ratio = lights[i].light->energy / lights[i].base_energy;
      low = std::min(low, ratio);
      high = std::max(high, ratio);
    }
  }
  EXPECT_GE(low, 0.748f - 1e-4f);
  EXPECT_LE(high, 1.132f + 1e-4f);
  EXPECT_LT(low, 0.8f);
  EXPECT_GT(high, 1.08f);
  // Neighbouring lights run 1.763 s apart.
  study->tick(1.763);
  const float first_later = lights[0].light->energy / lights[0].base_energy;
  study->tick(0.0);
  EXPECT_NEAR(lights[1].light->energy / lights[1].base_energy, first_later, 1e-5f);

  // Bunsen burners and clamps are never placed; other parts are.
  EXPECT_FALSE(named(room, "chemistry_set_flask").empty());
  for (const char* part : {"chemistry_set_bunsen_burner", "chemistry_set_clamp_stand"}) EXPECT_TRUE(named(room, part).empty());
  EXPECT_TRUE(named(room, "ArmChair_01").empty());
  // The oil lamp's flame became a flame material on the glass shader, and casts no shadow.
  auto* lamp_flame = dynamic_cast<MeshInstance*>(named(room, "vintage_oil_lamp_flame").at(0));
  auto flame_m = std::dynamic_pointer_cast<ShaderMaterial>(lamp_flame->surface_override_material(0));
  ASSERT_NE(flame_m, nullptr);
  EXPECT_EQ(flame_m->shader(), study->glass());
  EXPECT_EQ(value_as_bool(flame_m->get_parameter("flame")), true);
  EXPECT_EQ(lamp_flame->cast_shadow(), ShadowCasting::Off);
  study->tick(2.5);
  EXPECT_FLOAT_EQ(*value_as_float(flame_m->get_parameter("phase_time")), 2.5f);
  // Still no table model: no quill, no plates on the table.
  EXPECT_NE(study->table()->find_child("TableTop"), nullptr);
  EXPECT_EQ(study->table()->find_child("Quill"), nullptr);
  EXPECT_TRUE(named(study->table(), "OrlemundPlate").empty());
  expect_every_material_registered();
}

TEST_F(StudyRoom, WithTheTableAndTheBooksTheDeskAndShelvesAreDressed) {
  using Part = test::StudyLibrary::Part;
  library.add_model("wooden_table_02", {Part{"wooden_table_02", Vec3(-0.7f, 0.1f, -0.4f), Vec3(0.7f, 0.85f, 0.4f),
                                             Record{{"name", "wooden_table_02"}}}});
  std::vector<Part> books;
  for (int i = 1; i <= 14; ++i) {
    char name[48];
    std::snprintf(name, sizeof(name), "book_encyclopedia_set_01_book%02d", i);
    books.push_back(Part{name, Vec3(-0.02f, 0, -0.1f), Vec3(0.02f, 0.25f, 0.1f), Record{{"name", "book_encyclopedia_set_01_cover"}}});
  }
  books.push_back(Part{"book_encyclopedia_set_01_stand"});
  library.add_model(StudyFurnishings::BOOKS, books);
  build();
  Node3D* table = study->table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->find_child("TableTop"), nullptr);
  EXPECT_NE(table->find_child("Quill"), nullptr);
  // The model is scaled to the table's size and stands on its floor point.
  auto* desk_node = dynamic_cast<MeshInstance*>(named(table, "wooden_table_02").at(1));
  ASSERT_NE(desk_node, nullptr);
  const Transform3D in_table = table->global_transform().affine_inverse() * desk_node->global_transform();
  const Aabb desk_box = desk_node->mesh()->aabb().transformed(in_table);
  EXPECT_TRUE(is_equal_approx(desk_box.size, Vec3(1.4f, 0.78f, 0.85f), 1e-4f));
  EXPECT_TRUE(is_equal_approx(desk_box.position, Vec3(-0.7f, 0.0f, -0.425f), 1e-4f));
  auto desk_m = std::dynamic_pointer_cast<ShaderMaterial>(desk_node->surface_override_material(0));
  ASSERT_NE(desk_m, nullptr);
  EXPECT_EQ(value_as_bool(desk_m->get_parameter("desk_patina")), true);
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(desk_m->get_parameter("desk_center")), Vec3(0.2f, 0.78f, 2.1f), 1e-5f));
  // Plates 1 and 2 lie on the desk and hang on the wall, one paper per index.
  for (int index : {1, 2}) {
    auto* on_desk = dynamic_cast<MeshInstance*>(table->find_child("OrlemundPlate" + std::to_string(index)));
    auto* on_wall = dynamic_cast<MeshInstance*>(room->find_child("OrlemundPlate" + std::to_string(index)));
    ASSERT_NE(on_desk, nullptr) << index;
    ASSERT_NE(on_wall, nullptr) << index;
    EXPECT_EQ(on_desk->material_override(), on_wall->material_override());
    auto paper = std::dynamic_pointer_cast<ShaderMaterial>(on_desk->material_override());
    EXPECT_EQ(value_as_texture(paper->get_parameter("diffuse_map")), StudyPatina::plate(index));
  }
  // Five books on the desk (a stack of three and two leaning); book 12 in leather 3.
  const ModelParts& set = study->model(StudyFurnishings::BOOKS);
  std::vector<const ModelPart*> list;
  for (const ModelPart& p : set.parts)
    if (p.name.rfind("book_encyclopedia_set_01_book", 0) == 0) list.push_back(&p);
  ASSERT_EQ(list.size(), 14u);
  int desk_books = 0;
  for (Node* c : table->children()) {
    auto* mi = dynamic_cast<MeshInstance*>(c);
    if (!mi || mi->name().rfind("book_", 0) != 0) continue;
    ++desk_books;
    if (mi->mesh() == list[12]->mesh) {
      auto cover = std::dynamic_pointer_cast<ShaderMaterial>(mi->surface_override_material(0));
      EXPECT_TRUE(value_as_color(cover->get_parameter("surface_color"))->is_equal_approx(StudyFurnishings::LEATHER()[3]));
    }
  }
  EXPECT_EQ(desk_books, 5);
  // Four dressed shelves (dressed even without the shelf model), five to
  // twelve books a level, six levels.
  const auto shelves = named(room, "ShelfContents");
  ASSERT_EQ(shelves.size(), 4u);
  for (Node* shelf : shelves) {
    int standing = 0;
    for (Node* c : shelf->children()) standing += c->name().rfind("book_", 0) == 0;
    EXPECT_GE(standing, 30);
    EXPECT_LE(standing, 6 * 12 + 6 * 3);
  }
  EXPECT_TRUE(named(room, "book_encyclopedia_set_01_stand").empty());
  expect_every_material_registered();
}

TEST_F(StudyRoom, TwoBuildsLayTheSameStudy) {
  using Part = test::StudyLibrary::Part;
  std::vector<Part> books;
  for (int i = 1; i <= 9; ++i)
    books.push_back(Part{"book_encyclopedia_set_01_book0" + std::to_string(i), Vec3(-0.015f * i / 3, 0, -0.1f),
                         Vec3(0.015f * i / 3, 0.2f + 0.01f * i, 0.1f)});
  library.add_model(StudyFurnishings::BOOKS, books);
  library.add_model("seadogs_compass", {Part{"seadogs_compass"}});
  library.add_model("chemistry_set", {Part{"chemistry_set_bottle_dark_e"}, Part{"chemistry_set_bottle_dark_e_dropper"}});
  build();
  auto layout = [this](Node3D* under) {
    std::vector<float> out;
    for (const char* name : {"CandleDust", "RugFringe"}) {
      const auto& b = dynamic_cast<MultiMeshInstance*>(under->find_child(name))->multimesh()->buffer();
      out.insert(out.end(), b.begin(), b.end());
    }
    walk(under, [&](Node* n) {
      auto* m = dynamic_cast<MeshInstance*>(n);
      if (!m || !m->parent() || m->parent()->name().rfind("ShelfContents", 0) != 0) return;
      const Transform3D& x = m->transform();
      for (const Vec3& v : {x.basis[0], x.basis[1], x.basis[2], x.origin}) out.insert(out.end(), {v.x, v.y, v.z});
    });
    return out;
  };
  const std::vector<float> first = layout(room);
  auto* twin = t.tree().root()->make_child<Node3D>("TwinInterior");
  auto* twin_gate = twin->add_child(std::make_unique<PortalGate>());
  StudyFurnishings again(*twin, twin_gate, 1u << 17);
  again.build(Vec3(5.62f, 2.67f, 5.4f), Vec3(0.2f, 0.0f, 2.1f), Vec3(1.4f, 0.78f, 0.85f));
  EXPECT_GT(first.size(), std::size_t(160 + 184) * 12);
  EXPECT_EQ(layout(twin), first);
}

TEST_F(StudyRoom, TheRugsFringeKeepsClearOfTheEntryWall) {
  // The table so near the entry wall that the near row must be held back.
  const Vec3 table_at(0.0f, 0.0f, 0.5f);
  build(Vec3(5.62f, 2.67f, 5.4f), table_at);
  auto* fringe = dynamic_cast<MultiMeshInstance*>(room->find_child("RugFringe"));
  ASSERT_NE(fringe, nullptr);
  const MultiMesh& yarns = *fringe->multimesh();
  ASSERT_EQ(yarns.instance_count(), 184);
  float nearest = 10.0f;
  int held = 0;
  for (int i = 0; i < 184; ++i) {
    const float z = table_at.z + yarns.instance_transform(i).origin.z;
    nearest = std::min(nearest, z);
    held += std::abs(z - 0.043f) < 1e-5f;
    // Each edge's yarns run from x = -1.217 to 1.217.
    EXPECT_NEAR(yarns.instance_transform(i).origin.x, -1.217f + 2.434f * float(i % 92) / 91.0f, 1e-5f);
  }
  EXPECT_NEAR(nearest, 0.043f, 1e-5f);
  EXPECT_EQ(held, 92);
  auto* rug = dynamic_cast<MeshInstance*>(room->find_child("PersianRug"));
  ASSERT_NE(rug, nullptr);
  auto wool = std::dynamic_pointer_cast<ShaderMaterial>(rug->material_override());
  EXPECT_EQ(value_as_texture(wool->get_parameter("diffuse_map")), StudyPatina::rug());
  // The dust: 160 motes, clear of the reading place unless six tries failed.
  auto* dust = dynamic_cast<MultiMeshInstance*>(room->find_child("CandleDust"));
  ASSERT_NE(dust, nullptr);
  ASSERT_EQ(dust->multimesh()->instance_count(), 160);
  const Vec3 clear = table_at + Vec3(0, 0.78f, 0) + Vec3(-0.62f, 0.7f, 0.17f);
  int near_clear = 0;
  for (int i = 0; i < 160; ++i) near_clear += distance(dust->multimesh()->instance_transform(i).origin, clear) <= 0.85f;
  EXPECT_LT(near_clear, 8);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

using StudyPart = test::StudyLibrary::Part;

// Fourteen books 3.4 cm thick: ten on a level leave under 0.26 free beside
// them, and eleven often still more than the 8.5 cm the smallest filler needs.
std::vector<StudyPart> thick_books() {
  std::vector<StudyPart> books;
  for (int i = 1; i <= 14; ++i) {
    char name[48];
    std::snprintf(name, sizeof(name), "book_encyclopedia_set_01_book%02d", i);
    books.push_back(StudyPart{name, Vec3(-0.017f, 0, -0.1f), Vec3(0.017f, 0.25f, 0.1f),
                              Record{{"name", "book_encyclopedia_set_01_cover"}}});
  }
  return books;
}

}  // namespace

// A level crowded with more than ten books takes no filler in a gap it
// could hold; one of ten, with the same room left, does. The compass and
// the bottle are in the library, so every filler drawn leaves a node.
TEST_F(StudyRoom, ALevelOfMoreThanTenBooksTakesNoFillerInItsGap) {
  library.add_model(StudyFurnishings::BOOKS, thick_books());
  library.add_model("seadogs_compass", {StudyPart{"seadogs_compass"}});
  library.add_model("chemistry_set", {StudyPart{"chemistry_set_bottle_dark_e"}});
  build();
  const float levels[] = {0.379f, 0.661f, 0.942f, 1.224f, 1.505f, 1.787f};
  struct Level {
    int standing = 0;
    int fillers = 0;
    float lo = 9.0f, hi = -9.0f;  // the standing books' extent along the shelf
    float lo_width = 0.0f, hi_width = 0.0f;  // the widths of the books at either end
  };
  int crowded = 0, ten = 0;
  for (Node* shelf : named(room, "ShelfContents")) {
    Level at[6];
    for (Node* c : shelf->children()) {
      auto* n = dynamic_cast<Node3D*>(c);
      ASSERT_NE(n, nullptr);
      int level = 0;
      while (level < 5 && n->position().y > levels[level + 1] - 0.05f) ++level;
      auto* mi = dynamic_cast<MeshInstance*>(n);
      const bool book = mi && mi->name().rfind("book_", 0) == 0;
      // A book lying in a stack has its spine's up axis on its side.
      if (book && std::abs(normalized(n->transform().basis[1]).y) > 0.9f) {
        ++at[level].standing;
        const Aabb box = mi->mesh()->aabb().transformed(n->transform());
        if (box.position.x < at[level].lo) at[level].lo = box.position.x, at[level].lo_width = box.size.x;
        if (box.position.x + box.size.x > at[level].hi)
          at[level].hi = box.position.x + box.size.x, at[level].hi_width = box.size.x;
      } else {
        ++at[level].fillers;
      }
    }
    for (int i = 0; i < 6; ++i) {
      const Level& l = at[i];
      // The room left beside the row, to the shelf's end at 0.37 either way:
      // the row's next place lies half its last book and 9 mm beyond it.
      const bool free_low = 0.37f - l.hi < l.lo + 0.37f;
      const float last = std::max(0.035f, free_low ? l.lo_width : l.hi_width);
      const float gap = (free_low ? l.lo + 0.37f : 0.37f - l.hi) - last / 2 - 0.009f;
      SCOPED_TRACE(testing::Message() << "a level of " << l.standing << " books, " << gap << " free");
      if (gap < 0.09f || gap > 0.25f) continue;  // too small for any filler, or roomy
      if (l.standing == 11) {
        ++crowded;
        EXPECT_EQ(l.fillers, 0);
      } else if (l.standing == 10) {
        ++ten;
        EXPECT_EQ(l.fillers, 1);
      }
    }
  }
  // The seeded build lays levels of both counts.
  EXPECT_GT(crowded, 0);
  EXPECT_GT(ten, 0);
}

// Without the desk model the workbench is the plain stand-in: the books
// stay on their shelves, and no quill or plates lie on it.
TEST_F(StudyRoom, BooksWithoutTheDeskModelLeaveTheStandInTableBare) {
  library.add_model(StudyFurnishings::BOOKS, thick_books());
  build();
  Node3D* table = study->table();
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table->find_child("TableTop"), nullptr);
  EXPECT_EQ(table->find_child("Quill"), nullptr);
  int on_table = 0;
  for (Node* c : table->children())
    on_table += c->name().rfind("book_", 0) == 0 || c->name().rfind("OrlemundPlate", 0) == 0;
  EXPECT_EQ(on_table, 0);
  // The books are in the library all the same: the shelves carry them, and
  // the wall keeps its plates.
  EXPECT_FALSE(named(room, "ShelfContents").empty());
  EXPECT_FALSE(named(room, "book_encyclopedia_set_01_book").empty());
  EXPECT_NE(room->find_child("OrlemundPlate1"), nullptr);
}

}  // namespace orv::shell
