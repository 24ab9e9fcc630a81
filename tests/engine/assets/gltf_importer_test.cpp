// glTF import: models written by the test itself, in both containers, and
// the ways a file from the network can be broken.
#include "engine/assets/gltf_importer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/image.h"
#include "engine/scene/mesh_instance.h"
#include "scripts/sample_assets/gltf_fixture.h"

using namespace orv;
using orv::test::GltfFixture;

namespace {

// The box measures 0.2 by 0.3 by 0.4. With three different sides, swapped axes show up in the
// bounds.
const float kLo[3] = {-0.1f, 0.0f, -0.2f};
const float kHi[3] = {0.1f, 0.3f, 0.2f};

// Forwards to import_gltf with defaults for the reason and the options. Without options there is
// no load_uri callback, so a test that needs outside files has to pass its own.
Error import(const std::string& bytes, ModelAsset& out, std::string* why = nullptr,
             const GltfImportOptions& options = {}) {
  return import_gltf(bytes, out, why, options);
}

// The picture is plain red, so tests tell pictures apart by size alone. That is why the ones used
// together have different widths, such as 4, 2 and 8 in mapped_slab.
std::string png_bytes(int w, int h) {
  Image img(w, h, ImageFormat::RGBA8);
  img.fill(Color(1, 0, 0, 1));
  return img.encode_png();
}

}  // namespace

TEST(GltfImport, GlbAndEmbeddedGltfGiveTheSameBoxWithMaterialAndPlacedBounds) {
  // The values differ from glTF's defaults (opaque white, metallic 1, single-sided), so a field
  // that was not read shows up below. BLEND has to come out as Transparency::Alpha and doubleSided
  // as disabled culling.
  Record material{{"name", "paint"},
                  {"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 0.5}}, {"metallicFactor", 0.25}}},
                  {"alphaMode", "BLEND"},
                  {"doubleSided", true}};
  Record node{{"name", "Crate"}, {"translation", {1, 2, 3}}, {"scale", {2, 2, 2}}};
  GltfFixture g = GltfFixture::box(kLo, kHi, node, material);
  // The same document is written as a binary container and as JSON text, and both must give equal
  // results. The braced list keeps the two strings alive for the whole loop.
  for (const std::string& bytes : {g.glb(), g.gltf()}) {
    ModelAsset asset;
    std::string why;
    ASSERT_EQ(import(bytes, asset, &why), Error::Ok) << why;
    ASSERT_EQ(asset.meshes.size(), 1u);
    EXPECT_EQ(asset.meshes[0]->surface_count(), 1);
    // Six faces of two triangles.
    EXPECT_EQ(asset.triangle_count(), 12);
    ASSERT_EQ(asset.materials.size(), 1u);
    const StandardMaterial& m = *asset.materials[0];
    EXPECT_EQ(m.resource_name(), "paint");
    EXPECT_NEAR(m.albedo_color.r, 1.0f, 1e-5f);
    EXPECT_NEAR(m.albedo_color.g, 0.0f, 1e-5f);
    EXPECT_NEAR(m.albedo_color.a, 0.5f, 1e-5f);
    EXPECT_NEAR(m.metallic, 0.25f, 1e-5f);
    EXPECT_EQ(m.transparency, Transparency::Alpha);
    EXPECT_EQ(m.cull, CullMode::Disabled);
    // This compares pointers: the surface uses the very material object in the asset's list, so a
    // change to one is seen through the other.
    EXPECT_EQ(asset.meshes[0]->surface(0)->material, asset.materials[0]);
    // The box scaled by 2 about the node's origin, then moved by (1, 2, 3).
    ASSERT_TRUE(asset.has_geometry);
    // Aabb takes a corner and a size. The corner is 1 + 2 * -0.1 = 0.8, 2 + 2 * 0 = 2 and 3 + 2 *
    // -0.2 = 2.6. The sides 0.2, 0.3 and 0.4 double to 0.4, 0.6 and 0.8.
    EXPECT_TRUE(asset.bounds.is_equal_approx(Aabb(Vec3(0.8f, 2.0f, 2.6f), Vec3(0.4f, 0.6f, 0.8f)), 1e-5f))
        << asset.bounds.position.x << " " << asset.bounds.size.x;
  }
}

TEST(GltfImport, InstancesAreIndependentSubtreesSharingTheMeshes) {
  GltfFixture g;
  const int pos = g.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const int mesh = g.add_mesh(pos, -1);
  // Children are added before their parent, because the parent's record needs the index that
  // add_node returns.
  const int leaf = g.add_node(Record{{"name", "Leaf"}, {"mesh", mesh}, {"translation", {0, 0, -1}}});
  // glTF stores a quaternion as x, y, z, w, so this is a turn of 90 degrees about y: 0.7071068 is
  // both the sine and the cosine of 45 degrees.
  const int root = g.add_node(Record{{"name", "Root"}, {"children", {leaf}}, {"rotation", {0, 0.7071068, 0, 0.7071068}}});
  g.set_scene({root});
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import(g.glb(), asset, &why), Error::Ok) << why;
  // Two trees from one asset: the nodes must be separate objects, while the mesh pointer is
  // shared.
  auto a = asset.instance();
  auto b = asset.instance("Other");
  EXPECT_EQ(a->name(), "Model");
  EXPECT_EQ(b->name(), "Other");
  auto* ra = dynamic_cast<Node3D*>(a->find_child("Root"));
  ASSERT_TRUE(ra);
  auto* la = dynamic_cast<MeshInstance*>(ra->find_child("Leaf"));
  auto* lb = dynamic_cast<MeshInstance*>(b->find_child("Root")->find_child("Leaf"));
  ASSERT_TRUE(la && lb);
  EXPECT_NE(la, lb);
  EXPECT_EQ(la->mesh(), lb->mesh());
  // The node keeps the local position from the file. Only the product with the root's transform,
  // checked below, turns (0, 0, -1) into (-1, 0, 0).
  EXPECT_TRUE(is_equal_approx(la->position(), Vec3(0, 0, -1), 1e-5f));
  // The leaf under a quarter turn about y: its triangle lies along -x... in the root frame.
  EXPECT_TRUE(is_equal_approx((ra->transform() * la->transform()).origin, Vec3(-1, 0, 0), 1e-4f));
  // Primitives without a material get a shared default one that is not in the list.
  EXPECT_TRUE(asset.materials.empty());
  EXPECT_TRUE(asset.meshes[0]->surface(0)->material);
}

TEST(GltfImport, TheFilesOwnExtrasComeAlongAsARecord) {
  GltfFixture g = GltfFixture::box(kLo, kHi);
  ModelAsset plain;
  ASSERT_EQ(import(g.glb(), plain), Error::Ok);
  // A file without extras gives an empty object and not a null record, so the field has the same
  // type either way.
  EXPECT_EQ(plain.extras, Record::object());

  // A fraction, a string and a nested array all have to survive being written out and parsed
  // again, since the whole record is compared.
  g.doc["extras"] = Record{{"seat_contact_y", 0.41}, {"tool", "rigger"}, {"steps", {1, 2}}};
  for (const std::string& bytes : {g.glb(), g.gltf()}) {
    ModelAsset asset;
    ASSERT_EQ(import(bytes, asset), Error::Ok);
    EXPECT_EQ(asset.extras, g.doc["extras"]);
  }
  // Extras that are not an object say nothing.
  g.doc["extras"] = 3;
  ModelAsset odd;
  ASSERT_EQ(import(g.glb(), odd), Error::Ok);
  // Extras of the wrong type are not an error: the import succeeds and the result equals that of a
  // file with no extras.
  EXPECT_EQ(odd.extras, Record::object());
}

TEST(GltfImport, StripsAndFansBecomeTriangleListsAndLinesAreSkipped) {
  GltfFixture g;
  // Five vertices give 5 - 2 = 3 triangles in both forms. The strip uses 0-1-2, 1-2-3 and 2-3-4,
  // the fan 0-1-2, 0-2-3 and 0-3-4, apart from winding.
  const int pos = g.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0});
  // The last argument is the glTF primitive mode: 5 is a triangle strip, 6 a triangle fan and 1
  // separate lines.
  const int strip = g.add_mesh(pos, -1, -1, 5);
  const int fan = g.add_mesh(pos, -1, -1, 6);
  const int lines = g.add_mesh(pos, -1, -1, 1);
  g.set_scene({g.add_node(Record{{"mesh", strip}}), g.add_node(Record{{"mesh", fan}}), g.add_node(Record{{"mesh", lines}})});
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import(g.glb(), asset, &why), Error::Ok) << why;
  // The mesh made of lines keeps its place with no surfaces. Dropping it would shift the indices
  // by which nodes name their meshes.
  ASSERT_EQ(asset.meshes.size(), 3u);
  EXPECT_EQ(asset.meshes[0]->triangle_count(), 3);
  EXPECT_EQ(asset.meshes[1]->triangle_count(), 3);
  EXPECT_EQ(asset.meshes[2]->surface_count(), 0);
}

TEST(GltfImport, ExternalFilesAreReadOnlyThroughTheCallersLoader) {
  GltfFixture g = GltfFixture::box(kLo, kHi);
  // Passing a name makes the JSON refer to its buffer by that URI instead of carrying the bytes
  // itself.
  const std::string text = g.gltf("box.bin");
  ModelAsset asset;
  std::string why;
  // No loader is given, so the outside buffer cannot be had, and the import fails instead of
  // returning a model without geometry.
  EXPECT_EQ(import(text, asset, &why), Error::ParseError);
  EXPECT_FALSE(why.empty());

  std::vector<std::string> asked;
  GltfImportOptions options;
  // The loader sees the URI as the file wrote it and answers with the bytes, or with nullopt to
  // refuse. It holds asked and g by reference, so both must outlive the imports that use these
  // options.
  options.load_uri = [&](const std::string& uri) -> std::optional<std::string> {
    asked.push_back(uri);
    if (uri == "box.bin") return g.bin;
    return std::nullopt;
  };
  ASSERT_EQ(import(text, asset, &why, options), Error::Ok) << why;
  // The one buffer is asked for exactly once.
  EXPECT_EQ(asked, std::vector<std::string>{"box.bin"});
  EXPECT_EQ(asset.triangle_count(), 12);

  // A path that tries to leave the model's folder reaches only the loader,
  // which refuses it; nothing on this machine is opened.
  asked.clear();
  EXPECT_EQ(import(g.gltf("../../../etc/passwd"), asset, &why, options), Error::ParseError);
  // The list was cleared before, so the single entry shows that the refusal came from the loader's
  // nullopt.
  EXPECT_EQ(asked.size(), 1u);
  // The same sort of path without a loader fails as well, here with an absolute one.
  EXPECT_EQ(import(g.gltf("/etc/passwd"), asset, &why), Error::ParseError);
}

TEST(GltfImport, EmbeddedPictureBecomesTheBaseColourTexture) {
  GltfFixture g = GltfFixture::box(kLo, kHi);
  const std::string png = png_bytes(4, 2);
  // The picture's bytes go into the binary buffer. The material then reaches them through a chain
  // of indices: texture 0, image 0, then this view.
  const int view = g.add_view(png.data(), png.size());
  g.doc["images"] = Record::array({Record{{"bufferView", view}, {"mimeType", "image/png"}}});
  g.doc["textures"] = Record::array({Record{{"source", 0}}});
  g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = Record{{"index", 0}};
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import(g.glb(), asset, &why), Error::Ok) << why;
  ASSERT_TRUE(asset.materials[0]->albedo_texture);
  // Width and height differ, so a swap of the two would be noticed.
  EXPECT_EQ(asset.materials[0]->albedo_texture->width(), 4);
  EXPECT_EQ(asset.materials[0]->albedo_texture->height(), 2);

  // A picture above the side limit is left out, the model still loads.
  GltfImportOptions small;
  // The limit of 3 lies between the height 2 and the width 4, so one side over the limit is enough
  // to drop the picture.
  small.max_image_side = 3;
  // The same asset is filled a second time, so the texture from the first import must be gone and
  // not merely left unset.
  ASSERT_EQ(import(g.glb(), asset, &why, small), Error::Ok) << why;
  EXPECT_FALSE(asset.materials[0]->albedo_texture);
}

// The pictures inside a model go through the same decoders as any picture
// from outside, whether in a buffer view or a data URI: JPEGs made to corrupt
// a Huffman decoder are left out with a warning, and the model still loads.
namespace {

// The textured slab of the fixture with a normal picture (2 x 2) and one
// picture (8 x 1) holding occlusion, roughness and metalness, as exported
// models pack them.
GltfFixture mapped_slab(double normal_scale, double occlusion_strength) {
  GltfFixture g = GltfFixture::textured_quad(png_bytes(4, 2), 0.5f);
  // The fixture already holds picture 0 with a width of 4. The two added here become images 1 and
  // 2, with textures 1 and 2 to match, and widths 2 and 8 identify them later.
  const std::string normal = png_bytes(2, 2), packed = png_bytes(8, 1);
  g.doc["images"].push_back(Record{{"bufferView", g.add_view(normal.data(), normal.size())}, {"mimeType", "image/png"}});
  g.doc["images"].push_back(Record{{"bufferView", g.add_view(packed.data(), packed.size())}, {"mimeType", "image/png"}});
  g.doc["textures"].push_back(Record{{"sampler", 0}, {"source", 1}});
  g.doc["textures"].push_back(Record{{"sampler", 0}, {"source", 2}});
  Record& m = g.doc["materials"][0];
  m["normalTexture"] = Record{{"index", 1}, {"scale", normal_scale}};
  m["pbrMetallicRoughness"]["metallicRoughnessTexture"] = Record{{"index", 2}};
  // Points at the same texture 2 as the metallic-roughness entry, so one picture feeds three maps.
  m["occlusionTexture"] = Record{{"index", 2}, {"strength", occlusion_strength}};
  return g;
}

}  // namespace

TEST(GltfImport, NormalPackedAndOcclusionPicturesBecomeTheMaterialsMaps) {
  ModelAsset asset;
  std::string why;
  // Both numbers differ from glTF's default of 1, so they can only reach the material by being
  // read from the file.
  ASSERT_EQ(import(mapped_slab(0.6, 0.35).glb(), asset, &why), Error::Ok) << why;
  const StandardMaterial& m = *asset.materials[0];
  EXPECT_TRUE(m.normal_enabled);
  ASSERT_TRUE(m.normal_texture);
  EXPECT_EQ(m.normal_texture->width(), 2);
  EXPECT_FLOAT_EQ(m.normal_scale, 0.6f);
  // One packed picture: roughness in green, metalness in blue, occlusion in red.
  ASSERT_TRUE(m.roughness_texture);
  EXPECT_EQ(m.roughness_texture->width(), 8);
  EXPECT_EQ(m.roughness_texture_channel, TextureChannel::Green);
  // The packed picture is held once and shared by pointer. The channel fields alone tell
  // roughness, metalness and occlusion apart.
  EXPECT_EQ(m.metallic_texture, m.roughness_texture);
  EXPECT_EQ(m.metallic_texture_channel, TextureChannel::Blue);
  EXPECT_TRUE(m.ao_enabled);
  EXPECT_EQ(m.ao_texture, m.roughness_texture);
  EXPECT_EQ(m.ao_texture_channel, TextureChannel::Red);
  EXPECT_FLOAT_EQ(m.ao_strength, 0.35f);
  EXPECT_EQ(m.albedo_texture->width(), 4) << "the base colour stays its own picture";

  // Without maps (the plain slab) nothing of this is set.
  ASSERT_EQ(import(GltfFixture::textured_quad(png_bytes(4, 2), 0.5f).glb(), asset, &why), Error::Ok) << why;
  // Read from the asset afresh, because the import above filled its material list anew. The
  // reference m belongs to the earlier import.
  const StandardMaterial& plain = *asset.materials[0];
  EXPECT_FALSE(plain.normal_enabled);
  EXPECT_FALSE(plain.normal_texture);
  EXPECT_FALSE(plain.roughness_texture);
  EXPECT_FALSE(plain.metallic_texture);
  EXPECT_FALSE(plain.ao_enabled);
  EXPECT_FALSE(plain.ao_texture);
}

TEST(GltfImport, ANormalMappedMeshWithoutTangentsGetsThemUpThePicture) {
  // The slab's six faces as the fixture lays them: the normal, then the
  // directions in which u grows and v falls (v runs down the picture).
  struct Face {
    Vec3 normal, u, up;
  };
  // In these rows the cross product of normal and u equals up. For the first face, z cross x gives
  // y. The w that the binormal check below calls for is therefore +1 on all six faces.
  const Face faces[6] = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
                         {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                         {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import(mapped_slab(1.0, 1.0).glb(), asset, &why), Error::Ok) << why;
  const SurfaceArrays& a = asset.meshes[0]->surface(0)->arrays;
  // Six faces with four vertices each, none shared between faces. This must hold before the loop,
  // which indexes faces by v / 4: vertex 9 belongs to face 2, the one looking along +x.
  ASSERT_EQ(a.tangents.size(), 24u);
  for (std::size_t v = 0; v < a.tangents.size(); ++v) {
    const Face& f = faces[v / 4];
    SCOPED_TRACE("vertex " + std::to_string(v));
    // Drops w, which holds only the sign of the binormal and is checked separately.
    const Vec3 t(a.tangents[v]);
    // The length of the difference tests direction and unit length at once.
    EXPECT_LT(glm::length(t - f.u), 1e-5f);
    EXPECT_EQ(std::abs(a.tangents[v].w), 1.0f);
    // The binormal points up the picture, where a normal map's green leans.
    EXPECT_LT(glm::length(glm::cross(a.normals[v], t) * a.tangents[v].w - f.up), 1e-5f);
  }

  // Without normals or uvs there is no frame to make: the box keeps none,
  // and a model without a normal map needs none.
  GltfFixture box = GltfFixture::box(kLo, kHi);
  const std::string png = png_bytes(2, 2);
  box.doc["images"] = Record::array({Record{{"bufferView", box.add_view(png.data(), png.size())}, {"mimeType", "image/png"}}});
  box.doc["textures"] = Record::array({Record{{"source", 0}}});
  box.doc["materials"][0]["normalTexture"] = Record{{"index", 0}};
  ASSERT_EQ(import(box.glb(), asset, &why), Error::Ok) << why;
  // The material keeps its normal map even though no tangents could be made, and the import still
  // succeeds.
  EXPECT_TRUE(asset.materials[0]->normal_texture);
  EXPECT_TRUE(asset.meshes[0]->surface(0)->arrays.tangents.empty());
  ASSERT_EQ(import(GltfFixture::textured_quad(png_bytes(4, 2), 0.5f).glb(), asset, &why), Error::Ok) << why;
  EXPECT_TRUE(asset.meshes[0]->surface(0)->arrays.tangents.empty());
}

TEST(GltfImport, TangentsTheFileCarriesAreKeptAsWritten) {
  GltfFixture g = mapped_slab(1.0, 1.0);
  // Every vertex the same made-up frame, which no generator would give.
  std::vector<float> tangents;
  // The vector has unit length, as 0.36 + 0.64 = 1, so it is a valid tangent. Its w of -1 is the
  // opposite of what the slab's own layout gives.
  for (int v = 0; v < 24; ++v) tangents.insert(tangents.end(), {0.0f, 0.6f, 0.8f, -1.0f});
  const int view = g.add_view(tangents.data(), tangents.size() * sizeof(float));
  // 5126 is glTF's code for 32-bit floats. The 24 entries of four floats fill the view's 384 bytes
  // exactly.
  g.doc["meshes"][0]["primitives"][0]["attributes"]["TANGENT"] = g.add_accessor(view, 5126, 24, "VEC4");
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import(g.glb(), asset, &why), Error::Ok) << why;
  const SurfaceArrays& a = asset.meshes[0]->surface(0)->arrays;
  ASSERT_EQ(a.tangents.size(), 24u);
  // The comparison is exact, so the file's tangents may be neither rebuilt nor normalised again.
  for (const Vec4& t : a.tangents) EXPECT_EQ(t, Vec4(0.0f, 0.6f, 0.8f, -1.0f));

  // One tangent short of the vertices is a broken file.
  g.doc["meshes"][0]["primitives"][0]["attributes"]["TANGENT"] = g.add_accessor(view, 5126, 23, "VEC4");
  EXPECT_EQ(import(g.glb(), asset, &why), Error::ParseError);
  EXPECT_EQ(why, "tangent count differs from the vertex count");
}

TEST(GltfImport, PicturesInsideAModelAreReadByTheSafeDecoders) {
  // A file that cannot be read comes back as an empty string, which the assertion below reports
  // before the empty bytes could pass for a broken picture.
  auto fixture = [](const char* name) { return fs::read_file(fs::join(ORVANE_TEST_DATA_DIR, name)).value_or(""); };
  const std::string good = fixture("jpeg_8x8_grey.jpg"), counts = fixture("jpeg_dht_counts_4080.jpg"),
                    undefined = fixture("jpeg_scan_undefined_huffman_table.jpg");
  ASSERT_FALSE(good.empty() || counts.empty() || undefined.empty());
  GltfFixture g = GltfFixture::box(kLo, kHi);
  g.doc["images"] =
      Record::array({Record{{"bufferView", g.add_view(good.data(), good.size())}, {"mimeType", "image/jpeg"}},
                     Record{{"bufferView", g.add_view(counts.data(), counts.size())}, {"mimeType", "image/jpeg"}},
                     Record{{"uri", "data:image/jpeg;base64," + base64::encode(undefined)}}});
  g.doc["textures"] = Record::array({Record{{"source", 0}}, Record{{"source", 1}}, Record{{"source", 2}}});
  // Each of the three pictures feeds a different map, so the map left empty shows which picture
  // was dropped: 0 is the sound one, 1 sits in a buffer view and 2 in a data URI.
  g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = Record{{"index", 0}};
  g.doc["materials"][0]["emissiveTexture"] = Record{{"index", 1}};
  g.doc["materials"][0]["normalTexture"] = Record{{"index", 2}};
  // Must exist before the import, or the warnings checked at the end would not be captured.
  log::Capture lines(true);
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import(g.glb(), asset, &why), Error::Ok) << why;
  EXPECT_EQ(asset.triangle_count(), 12);
  ASSERT_TRUE(asset.materials[0]->albedo_texture);
  EXPECT_EQ(asset.materials[0]->albedo_texture->width(), 8);
  EXPECT_FALSE(asset.materials[0]->emission_texture);
  EXPECT_FALSE(asset.materials[0]->normal_texture);
  // The number in the warning is the picture's index in the document, so the two broken pictures
  // can be told apart.
  EXPECT_TRUE(lines.contains("image 1 could not be decoded"));
  EXPECT_TRUE(lines.contains("image 2 could not be decoded"));
}

TEST(GltfImport, DroppedPicturesLeaveTheModelWithoutTextures) {
  GltfFixture g = GltfFixture::box(kLo, kHi);
  const std::string png = png_bytes(4, 2);
  // The same picture is stored twice, in a buffer view and as base64 text, so that dropping
  // pictures is tested for both kinds of storage.
  g.doc["images"] = Record::array({Record{{"bufferView", g.add_view(png.data(), png.size())}, {"mimeType", "image/png"}},
                                   Record{{"uri", "data:image/png;base64," + base64::encode(png)}}});
  g.doc["textures"] = Record::array({Record{{"source", 0}}, Record{{"source", 1}}});
  g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = Record{{"index", 0}};
  g.doc["materials"][0]["emissiveTexture"] = Record{{"index", 1}};
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import(g.glb(), asset, &why), Error::Ok) << why;
  EXPECT_TRUE(asset.materials[0]->albedo_texture);
  EXPECT_TRUE(asset.materials[0]->emission_texture) << "a picture in a data URI";
  EXPECT_EQ(asset.materials[0]->emission_operator, EmissionOperator::Multiply) << "the factor scales the texture";
  GltfImportOptions options;
  // The materials still name their textures, and these references must not turn into errors when
  // the pictures are dropped. The geometry is untouched.
  options.drop_images = true;
  ASSERT_EQ(import(g.glb(), asset, &why, options), Error::Ok) << why;
  EXPECT_FALSE(asset.materials[0]->albedo_texture);
  EXPECT_FALSE(asset.materials[0]->emission_texture);
  EXPECT_EQ(asset.triangle_count(), 12);
}

TEST(GltfImport, APictureWhoseBufferViewRunsPastItsBufferIsRefusedBeforeAnyRead) {
  struct Case {
    const char* name;
    // Both are added to the values of a valid view. In the first case the offset stays and the
    // length grows by 65536; in the second the length stays and the start moves 65536 bytes on.
    std::size_t offset_past, length_past;
  };
  // The view starts inside the buffer but runs on past it, or starts past it.
  const Case cases[] = {{"runs past", 0, 65536}, {"starts past", 65536, 0}};
  for (const Case& c : cases) {
    GltfFixture g = GltfFixture::box(kLo, kHi);
    const std::string png = png_bytes(4, 2);
    const int view = g.add_view(png.data(), png.size());
    g.doc["bufferViews"][view]["byteOffset"] = g.doc["bufferViews"][view]["byteOffset"].get<std::size_t>() + c.offset_past;
    g.doc["bufferViews"][view]["byteLength"] = png.size() + c.length_past;
    g.doc["images"] = Record::array({Record{{"bufferView", view}, {"mimeType", "image/png"}}});
    g.doc["textures"] = Record::array({Record{{"source", 0}}});
    g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = Record{{"index", 0}};
    // Dropping pictures must not skip the range check: the file is refused with the same message
    // whether or not the picture would be decoded.
    for (bool drop : {false, true}) {
      GltfImportOptions options;
      options.drop_images = drop;
      ModelAsset asset;
      std::string why;
      EXPECT_EQ(import(g.glb(), asset, &why, options), Error::ParseError) << c.name;
      // The exact text shows that the view's range was the cause, not a failure to decode the
      // picture.
      EXPECT_EQ(why, "buffer view " + std::to_string(view) + " runs past its buffer") << c.name;
    }
  }
}

TEST(GltfImport, EveryPrefixOfAValidFileIsRefusedWithoutACrash) {
  const std::string glb = GltfFixture::box(kLo, kHi).glb();
  ModelAsset asset;
  // n stops one short of the full size, so the complete file is not among the prefixes. The first
  // one, n = 0, is the empty string.
  for (std::size_t n = 0; n < glb.size(); ++n) {
    std::string why;
    EXPECT_EQ(import(glb.substr(0, n), asset, &why), Error::ParseError) << "prefix " << n;
    EXPECT_FALSE(why.empty()) << "prefix " << n;
    // One asset serves the whole loop, so this also shows that no failed attempt leaves meshes
    // behind for the next.
    EXPECT_TRUE(asset.meshes.empty());
  }
}

TEST(GltfImport, BrokenDocumentsAreRefusedWithAReason) {
  struct Case {
    const char* name;
    // Gets the whole fixture and not just its document, since some cases also add indices or
    // nodes.
    std::function<void(GltfFixture&)> breaks;
  };
  // Most cases change one value of a valid box. The huge count, 4000000000, fits an unsigned
  // 32-bit integer but not a signed one. The last case uses 1e39, which is finite as a double but
  // beyond the float maximum of about 3.4e38, so it turns infinite once narrowed.
  const std::vector<Case> cases{
      {"accessor count past its view", [](GltfFixture& g) { g.doc["accessors"][0]["count"] = 9; }},
      {"huge accessor count", [](GltfFixture& g) { g.doc["accessors"][1]["count"] = 4000000000u; }},
      {"accessor offset past its view", [](GltfFixture& g) { g.doc["accessors"][0]["byteOffset"] = 4096; }},
      {"view past the buffer", [](GltfFixture& g) { g.doc["bufferViews"][1]["byteLength"] = 100000; }},
      {"view names no buffer", [](GltfFixture& g) { g.doc["bufferViews"][0]["buffer"] = 3; }},
      {"accessor names no view", [](GltfFixture& g) { g.doc["accessors"][0]["bufferView"] = 17; }},
      {"mesh names no accessor", [](GltfFixture& g) { g.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 42; }},
      {"index past the vertices",
       [](GltfFixture& g) {
         // Vertices count from 0, so index 8 asks for a ninth one.
         const std::vector<std::uint16_t> idx{0, 1, 8};
         g.doc["meshes"][0]["primitives"][0]["indices"] = g.add_indices16(idx);
       }},
      {"positions of the wrong type", [](GltfFixture& g) { g.doc["accessors"][0]["type"] = "VEC2"; }},
      {"float indices", [](GltfFixture& g) { g.doc["accessors"][1]["componentType"] = 5126; }},
      {"node names no mesh", [](GltfFixture& g) { g.doc["nodes"][0]["mesh"] = 5; }},
      {"node is its own child", [](GltfFixture& g) { g.doc["nodes"][0]["children"] = Record::array({0}); }},
      {"cycle of two",
       [](GltfFixture& g) {
         // The box's own node is 0 and this one becomes 1. It names 0 as its child, and the next
         // line closes the loop by making 1 a child of 0.
         g.add_node(Record{{"children", {0}}});
         g.doc["nodes"][0]["children"] = Record::array({1});
       }},
      {"node with two parents",
       [](GltfFixture& g) {
         // The leaf ends up listed under both the node added next and node 0. That is not a cycle,
         // but it is no tree either, because a node may have one parent at most.
         const int leaf = g.add_node(Record::object());
         g.add_node(Record{{"children", {leaf}}});
         g.doc["nodes"][0]["children"] = Record::array({leaf});
       }},
      {"scene names no node", [](GltfFixture& g) { g.doc["scenes"][0]["nodes"] = Record::array({9}); }},
      {"non-finite translation", [](GltfFixture& g) { g.doc["nodes"][0]["translation"] = {1e39, 0, 0}; }},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case, so that the faults do not add up.
    GltfFixture g = GltfFixture::box(kLo, kHi);
    c.breaks(g);
    for (const std::string& bytes : {g.glb(), g.gltf()}) {
      ModelAsset asset;
      std::string why;
      EXPECT_EQ(import(bytes, asset, &why), Error::ParseError) << c.name;
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
  ModelAsset asset;
  std::string why;
  // These inputs fail at different stages: nothing at all, text that is not JSON, valid JSON whose
  // top level is not an object, and a bare binary header. The last needs its explicit length of
  // 12, because a plain C string would end at the first zero byte.
  for (const std::string& junk : {std::string(), std::string("not a model"), std::string("[1, 2]"),
                                  std::string("glTF\x02\0\0\0\xff\xff\xff\x7f", 12)}) {
    EXPECT_EQ(import(junk, asset, &why), Error::ParseError) << junk;
  }
}
