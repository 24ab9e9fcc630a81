// The showcase builders a study is made of: boxes, spheres by detail, asset
// paths from the environment, and glTF models split into posed mesh parts.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/gltf_fixture.h"

namespace orv::shell {
namespace {

TEST(StudioGeometry, ABoxStandsAtItsCentreWithItsFullSize) {
  Node3D parent;
  auto m = std::make_shared<StandardMaterial>();
  MeshInstance* b = Geometry::box(parent, Vec3(0.4f, 1.2f, 0.05f), Vec3(1, 0.6f, -2), m);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->parent(), &parent);
  EXPECT_TRUE(is_equal_approx(b->position(), Vec3(1, 0.6f, -2), 1e-6f));
  EXPECT_TRUE(b->mesh()->aabb().is_equal_approx(Aabb(Vec3(-0.2f, -0.6f, -0.025f), Vec3(0.4f, 1.2f, 0.05f)), 1e-6f));
  EXPECT_EQ(b->material_override(), m);
  // Without a surface material the mesh's own stays in effect.
  MeshInstance* plain = Geometry::mesh(parent, Geometry::sphere(8), nullptr);
  EXPECT_EQ(plain->material_override(), nullptr);
  EXPECT_EQ(plain->active_material(0), plain->mesh()->surface_material(0));
}

TEST(StudioGeometry, ASphereHasHalfItsDetailInRings) {
  struct Case {
    int detail, rings;
  };
  for (const Case& c : {Case{16, 8}, Case{21, 10}, Case{8, 4}}) {
    const auto s = Geometry::sphere(c.detail);
    // A sphere of r rings and n segments has r + 2 rows (the poles' among
    // them) of n + 1 vertices.
    EXPECT_EQ(s->surface(0)->arrays.vertex_count(), (c.rings + 2) * (c.detail + 1)) << c.detail;
  }
}

TEST(StudioGeometry, AnAssetPathComesFromTheOverrideOrTheHomeFolder) {
  test::ShowcaseTree t;
  Os& os = t.tree().os();
  const std::string home_study = t.home() + "/orvane-reality/.work/ad-assets/study";
  struct Case {
    const char* what;
    const char* override_name;
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {"a set variable wins, unchanged", "ORVANE_STUDY_ASSETS", std::string("/opt/lib/study/"), "/opt/lib/study/"},
      {"an empty variable counts as unset", "ORVANE_STUDY_ASSETS", std::string(""), home_study},
      {"an unset variable", "ORVANE_STUDY_ASSETS", std::nullopt, home_study},
      {"no override name ignores the environment", "", std::string("/opt/lib/study"), home_study},
  };
  for (const Case& c : cases) {
    os.set_env("ORVANE_STUDY_ASSETS", c.value);
    EXPECT_EQ(Geometry::asset_path(os, c.override_name, "study"), c.expected) << c.what;
  }
}

// A model folder written by the test.
class ModelFolder : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string p = fs::join(dir, name);
    (void)fs::make_dirs(fs::parent_dir(p));
    EXPECT_EQ(fs::write_file(p, bytes), Error::Ok);
    return p;
  }
  test::ShowcaseTree t;
  std::string dir = fs::join(t.user_dir(), "models/prop");
};

TEST_F(ModelFolder, OneMeshNodeGivesOnePartPosedByTheRoot) {
  const float lo[3] = {-0.1f, 0.0f, -0.2f}, hi[3] = {0.1f, 0.5f, 0.2f};
  const auto g = test::GltfFixture::box(lo, hi, Record{{"name", "Lamp"}, {"translation", {1.0, 2.0, 3.0}}});
  const ModelParts parts = Geometry::load_model(write("lamp.glb", g.glb()));
  ASSERT_EQ(parts.parts.size(), 1u);
  const ModelPart& p = parts.parts[0];
  EXPECT_EQ(p.name, "Lamp");
  ASSERT_TRUE(p.mesh);
  EXPECT_TRUE(is_equal_approx(p.pose.origin, Vec3(1, 2, 3), 1e-6f));
  ASSERT_EQ(p.materials.size(), 1u);
  EXPECT_NE(p.materials[0], nullptr);
  EXPECT_TRUE(parts.bounds.is_equal_approx(Aabb(Vec3(0.9f, 2.0f, 2.8f), Vec3(0.2f, 0.5f, 0.4f)), 1e-5f));
  EXPECT_EQ(parts.find("Lamp"), &p);
  EXPECT_EQ(parts.find("Shade"), nullptr);
}

TEST_F(ModelFolder, PartsComeDepthFirstWithPosesFromTheRootAndMergedBounds) {
  // Root "Base" (moved and turned) holds "Arm" (moved), which holds "Tip";
  // an empty node "Hook" between them holds "Ring"; a second root "Foot".
  test::GltfFixture g;
  const std::vector<float> xyz{0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int pos = g.add_positions(xyz);
  const int idx = g.add_indices16({0, 1, 2});
  const int mesh = g.add_mesh(pos, idx);
  const int tip = g.add_node(Record{{"name", "Tip"}, {"mesh", mesh}, {"translation", {0.0, 1.0, 0.0}}});
  const int ring = g.add_node(Record{{"name", "Ring"}, {"mesh", mesh}});
  const int hook = g.add_node(Record{{"name", "Hook"}, {"children", {ring}}, {"translation", {0.0, 0.0, 2.0}}});
  const int arm = g.add_node(Record{{"name", "Arm"}, {"mesh", mesh}, {"children", {tip}}, {"translation", {1.0, 0.0, 0.0}}});
  // A half turn about y: x goes to -x.
  const int base = g.add_node(Record{{"name", "Base"}, {"mesh", mesh}, {"children", {arm, hook}},
                                     {"translation", {0.0, 0.5, 0.0}}, {"rotation", {0.0, 1.0, 0.0, 0.0}}});
  const int foot = g.add_node(Record{{"name", "Foot"}, {"mesh", mesh}, {"translation", {5.0, 0.0, 0.0}}});
  g.set_scene({base, foot});
  const ModelParts parts = Geometry::load_model(write("arm.gltf", g.gltf()));
  struct Want {
    const char* name;
    Vec3 origin;
  };
  const Want want[] = {{"Base", Vec3(0, 0.5f, 0)}, {"Arm", Vec3(-1, 0.5f, 0)}, {"Tip", Vec3(-1, 1.5f, 0)},
                       {"Ring", Vec3(0, 0.5f, -2)}, {"Foot", Vec3(5, 0, 0)}};
  ASSERT_EQ(parts.parts.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(parts.parts[i].name, want[i].name) << i;
    EXPECT_TRUE(is_equal_approx(parts.parts[i].pose.origin, want[i].origin, 1e-5f)) << want[i].name;
  }
  // The turned triangle of "Arm" reaches x = -2; "Foot" reaches 6; "Tip" y 2.5; "Ring" z -2.
  EXPECT_TRUE(parts.bounds.is_equal_approx(Aabb(Vec3(-2, 0, -2), Vec3(8, 2.5f, 2)), 1e-5f));
  // The imported tree is gone; the mesh lives on through the parts alone.
  EXPECT_EQ(parts.parts[0].mesh.use_count(), long(parts.parts.size()));
}

TEST_F(ModelFolder, NoModelGivesTheEmptyParts) {
  test::GltfFixture empty;
  empty.add_node(Record{{"name", "Empty"}});
  empty.add_node(Record{{"name", "AlsoEmpty"}, {"translation", {1.0, 0.0, 0.0}}});
  empty.set_scene({0, 1});
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a missing file", fs::join(dir, "absent.gltf")},
      {"empty nodes only", write("empty.gltf", empty.gltf())},
      {"not glTF", write("junk.gltf", "{\"asset\": 3")},
  };
  for (const Case& c : cases) {
    const ModelParts parts = Geometry::load_model(c.path);
    EXPECT_TRUE(parts.empty()) << c.what;
  }
}

TEST_F(ModelFolder, OnlyURIsInsideTheModelsFolderOrDataAreRead) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  const auto g = test::GltfFixture::box(lo, hi);
  // The same buffer lies inside the folder, beside it and far from it.
  write("bin/box.bin", g.bin);
  const std::string outside = fs::join(t.user_dir(), "models/box.bin");
  write("../box.bin", g.bin);
  ASSERT_TRUE(fs::exists(outside));
  struct Case {
    const char* what;
    std::string uri;  // "" embeds the buffer as data
    bool loads;
  };
  const Case cases[] = {
      {"a data URI", "", true},
      {"a relative file inside the folder", "bin/box.bin", true},
      {"a climbing segment, even one that comes back", "bin/../bin/box.bin", false},
      {"a path that climbs out", "../box.bin", false},
      {"an absolute path", outside, false},
      {"a file URL", "file://" + outside, false},
  };
  for (const Case& c : cases) {
    const ModelParts parts = Geometry::load_model(write("box.gltf", g.gltf(c.uri)));
    EXPECT_EQ(!parts.empty(), c.loads) << c.what;
  }
  // A picture named by a URI obeys the same rule: one outside refuses the model.
  Image img(2, 2, ImageFormat::RGB8);
  img.fill(Color(1, 0, 0));
  write("pics/red.png", img.encode_png());
  write("../red.png", img.encode_png());
  for (const Case& c : {Case{"a picture inside the folder", "pics/red.png", true}, Case{"a picture beside it", "../red.png", false}}) {
    test::GltfFixture textured = g;
    textured.doc["images"] = Record::array({Record{{"uri", c.uri}}});
    textured.doc["textures"] = Record::array({Record{{"source", 0}}});
    textured.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = Record{{"index", 0}};
    const ModelParts parts = Geometry::load_model(write("pictured.gltf", textured.gltf()));
    EXPECT_EQ(!parts.empty(), c.loads) << c.what;
  }
}

}  // namespace
}  // namespace orv::shell
