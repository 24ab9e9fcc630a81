#pragma once

// Every kind of glTF file the tests write, each written as its suites write
// it, and the seeds of the model fuzz targets, made by the same writers.
#include <functional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/render/image.h"
#include "scripts/companion_avatar/companion_avatar_model.h"
#include "scripts/occlusion_rig/occlusion_rig_model.h"
#include "tests/shell/showcase/guide_fixture.h"
#include "scripts/sample_assets/humanoid_gltf.h"
#include "scripts/sample_assets/living_kit_fixture.h"
#include "scripts/sample_assets/rigged_gltf.h"
#include "scripts/sample_assets/study_library.h"
#include "scripts/sample_assets/study_props.h"

namespace orv::test {

struct FixtureFile {
  std::string path;  // relative to the folder written into
  // Writes the file at that full path (and whatever it names beside it).
  std::function<void(const std::string& path)> write;
  // For a file broken on purpose, the error it must be refused with:
  // "<pointer>: <validator's code>".
  std::string broken = {};
};

inline std::function<void(const std::string&)> bytes_of(std::function<std::string()> make) {
  return [make](const std::string& path) {
    (void)fs::make_dirs(fs::parent_dir(path));
    (void)fs::write_file(path, make());
  };
}

inline std::string png_of(const Color& colour) {
  Image img(4, 4, ImageFormat::RGBA8);
  img.fill(colour);
  return img.encode_png();
}

inline std::string test_data(const std::string& name) {
  std::string bytes;
  (void)fs::read_file(fs::join(ORVANE_TEST_DATA_DIR, name), bytes);
  return bytes;
}

// The importer's picture seed: a quad whose base colour is a good JPEG and
// whose emission and normal pictures are the two that broke a decoder (a
// DHT segment of 4080 codes; a scan naming a table no DHT defined), one in
// the buffer and one in a data URI.
inline GltfFixture quad_with_broken_jpegs() {
  GltfFixture g = GltfFixture::textured_quad(test_data("jpeg_8x8_grey.jpg"), 0.5f, "image/jpeg");
  const std::string counts = test_data("jpeg_dht_counts_4080.jpg");
  g.doc["images"].push_back(Record{{"bufferView", g.add_view(counts.data(), counts.size())}, {"mimeType", "image/jpeg"}});
  g.doc["images"].push_back(
      Record{{"uri", "data:image/jpeg;base64," + base64::encode(test_data("jpeg_scan_undefined_huffman_table.jpg"))}});
  g.doc["textures"].push_back(Record{{"sampler", 0}, {"source", 1}});
  g.doc["textures"].push_back(Record{{"sampler", 0}, {"source", 2}});
  g.doc["materials"][0]["emissiveTexture"] = Record{{"index", 1}};
  g.doc["materials"][0]["emissiveFactor"] = {1, 1, 1};
  g.doc["materials"][0]["normalTexture"] = Record{{"index", 2}};
  return g;
}

// A red box with a leaf node sharing its mesh at twice the size.
inline GltfFixture box_with_leaf() {
  const float lo[3] = {-0.1f, 0.0f, -0.2f}, hi[3] = {0.1f, 0.3f, 0.2f};
  GltfFixture g = GltfFixture::box(lo, hi, Record{{"name", "Box"}, {"translation", {0, 1, 0}}, {"children", {1}}},
                                   Record{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}},
                                          {"alphaMode", "MASK"},
                                          {"doubleSided", true}});
  g.add_node(Record{{"name", "Leaf"}, {"mesh", 0}, {"scale", {2, 2, 2}}});
  return g;
}

// The seeds of the model fuzz targets, by their path under tests/fuzz/corpus.
inline std::vector<FixtureFile> fuzz_model_seeds() {
  return {
      {"models/box.glb", bytes_of([] { return box_with_leaf().glb(); })},
      {"models/box.gltf", bytes_of([] { return box_with_leaf().gltf(); })},
      {"models/quad_with_broken_jpegs.glb", bytes_of([] { return quad_with_broken_jpegs().glb(); })},
      {"rigged_models/animated_arm.glb", bytes_of([] { return animated_arm().g.glb(); })},
      {"rigged_models/animated_arm.gltf", bytes_of([] { return animated_arm().g.gltf(); })},
      {"rigged_models/avatar_newer.glb", bytes_of([] { return avatar_model(1).glb(); })},
      {"rigged_models/avatar_older.glb", bytes_of([] { return avatar_model(0).glb(); })},
  };
}

// A study model with a plain part and a part whose pictures lie beside it.
inline void write_study_model(const std::string& path) {
  StudyLibrary library(fs::parent_dir(fs::parent_dir(fs::parent_dir(path))));
  StudyLibrary::Part desk{"Desk"};
  StudyLibrary::Part lamp{"Lamp"};
  lamp.maps = StudyMaps{};
  lamp.translation = Vec3(0.0f, 0.1f, 0.0f);
  StudyLibrary::Part shade{"Shade"};
  shade.material = nullptr;
  shade.maps = StudyMaps{};
  shade.maps->occlusion = StudyMaps::Occlusion::OwnPicture;
  lamp.children = {shade};
  (void)library.add_model("desk", {desk, lamp});
}

inline std::vector<FixtureFile> fixture_files() {
  const float lo[3] = {-0.5f, 0.0f, -0.25f}, hi[3] = {0.5f, 1.0f, 0.25f};
  std::vector<FixtureFile> files = {
      {"box.glb", bytes_of([lo, hi] { return GltfFixture::box(lo, hi).glb(); })},
      {"box.gltf", bytes_of([lo, hi] { return GltfFixture::box(lo, hi).gltf(); })},
      {"outside_buffer/box.gltf",
       [lo, hi](const std::string& path) {
         const GltfFixture g = GltfFixture::box(lo, hi);
         bytes_of([g] { return g.gltf("box.bin"); })(path);
         (void)fs::write_file(fs::join(fs::parent_dir(path), "box.bin"), g.bin);
       }},
      {"cubes.glb", bytes_of([] { return GltfFixture::cubes(4, 0.1f, 0.5f).glb(); })},
      {"textured_quad.glb",
       bytes_of([] { return GltfFixture::textured_quad(png_of(Color(0.2f, 0.6f, 0.9f, 1.0f)), 0.25f).glb(); })},
      {"rigged_arm.glb", bytes_of([] { return RiggedArm().g.glb(); })},
      {"rigged_arm.gltf", bytes_of([] { return RiggedArm().g.gltf(); })},
      {"animated_arm.glb", bytes_of([] { return animated_arm().g.glb(); })},
      {"rigged_box.glb", bytes_of([] { return rigged_box().glb(); })},
      {"avatar_older.vrm", bytes_of([] { return avatar_model(0).glb(); })},
      {"avatar_newer.vrm", bytes_of([] { return avatar_model(1).glb(); })},
      {"humanoid/standard.glb",
       bytes_of([] {
         HumanoidBody h;
         h.bones = standard_bones();
         h.surfaces = body_surfaces(1.7f);
         h.shapes = {"jawOpen"};
         h.clips = {{"wave", "RightArm", 1.0f, 0.4f}};
         return humanoid_gltf(h).glb();
       })},
      {"humanoid/unrigged.glb",
       bytes_of([] {
         HumanoidBody h;
         h.surfaces = body_surfaces(1.2f);
         return humanoid_gltf(h).glb();
       })},
      {"humanoid/code_rain_avatar.glb", bytes_of([] { return humanoid_gltf(code_rain_avatar()).glb(); })},
      {"humanoid/code_rain_seated.glb", bytes_of([] { return humanoid_gltf(code_rain_seated_library(0.5)).glb(); })},
      {"humanoid/glyph_arm_rig.glb", bytes_of([] { return humanoid_gltf(glyph_arm_rig()).glb(); })},
      {"guide/figure.glb", bytes_of([] { return humanoid_gltf(figure_avatar()).glb(); })},
      {"guide/seated.glb", bytes_of([] { return humanoid_gltf(seated_library(0.5)).glb(); })},
      {"study/models/desk/desk_1k.gltf", write_study_model},
      {"living/protein.glb", bytes_of([] { return living_protein_glb(Vec3(10, 16, 8), false); })},
      {"living/railed_sample.glb", bytes_of([] { return living_protein_glb(Vec3(11, 6, 11), true, kLivingSampleShape); })},
      {"shared_props/tessick_microscope.glb",
       [](const std::string& path) { write_shared_props(fs::parent_dir(path)); }},
      {"companion/figure.vrm", bytes_of([] { return avatar::companion_avatar_vrm(); })},
      {"companion/figure_tall_with_hat.vrm",
       bytes_of([] { return avatar::companion_avatar_vrm(avatar::FigureScale{1.2f, 0.1f}); })},
      {"occlusion_rig.gltf", bytes_of([] { return rig::occlusion_rig_gltf(); })},
      // Broken on purpose: proves an error fails the check with its code.
      {"broken/positions_without_bounds.glb",
       bytes_of([] {
         RiggedArm arm;
         arm.g.doc["accessors"][std::size_t(arm.positions)].erase("min");
         arm.g.doc["accessors"][std::size_t(arm.positions)].erase("max");
         return arm.g.glb();
       }),
       "/meshes/0/primitives/0/attributes/POSITION: MESH_PRIMITIVE_POSITION_ACCESSOR_WITHOUT_BOUNDS"},
  };
  for (FixtureFile& seed : fuzz_model_seeds()) {
    seed.path = "fuzz_seeds/" + seed.path;
    files.push_back(seed);
  }
  return files;
}

}  // namespace orv::test
