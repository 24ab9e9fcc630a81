#pragma once

// A study asset library written by the tests: each model a tiny glTF in
// "models/<id>/<id>_1k.gltf" (its parts small boxes with the names the
// study looks for), with or without the "textures" folder that makes it
// count, and texture sets of small pictures in "textures/<set>/".
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "scripts/sample_assets/gltf_fixture.h"

namespace orv::test {

// A material's pictures, each 4 x 4 of one colour. The packed picture holds
// occlusion in red, roughness in green and metalness in blue, and is the
// material's metal-roughness picture; occlusion comes from the packed one,
// from a picture of its own, or from none.
struct StudyMaps {
  enum class Occlusion { Packed, OwnPicture, None };
  Color normal{0.5f, 0.7f, 0.9f};
  double normal_scale = 1.0;
  Color packed{0.8f, 0.55f, 0.1f};
  Occlusion occlusion = Occlusion::Packed;
  Color own_occlusion{0.3f, 0.3f, 0.3f};
};

class StudyLibrary {
 public:
  using Maps = StudyMaps;

  struct Part {
    std::string name;
    Vec3 lo{-0.05f, 0.0f, -0.05f}, hi{0.05f, 0.1f, 0.05f};
    // The part's material; none when null.
    Record material = Record{{"name", "plain"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.4, 0.3, 1.0}}}}};
    Vec3 translation{0.0f};
    // Child parts of this node (depth first in the file).
    std::vector<Part> children;
    // Pictures of the part's material, when given: written into the model's
    // "textures" folder and named by relative URIs, as the library's models
    // name theirs. The part's box then has normals and uvs on each face, so
    // a normal map has a frame to be read in.
    std::optional<Maps> maps;
  };

  explicit StudyLibrary(std::string root) : root_(std::move(root)) { (void)fs::make_dirs(root_); }
  const std::string& root() const { return root_; }

  // Writes the model; `textures` false leaves out the folder that makes it
  // present. Returns the glTF's path.
  std::string add_model(const std::string& id, const std::vector<Part>& parts, bool textures = true) {
    GltfFixture g;
    Pictures pictures;
    std::vector<int> roots;
    for (const Part& p : parts) roots.push_back(add_part(g, p, pictures));
    g.set_scene(roots);
    const std::string dir = fs::join(fs::join(root_, "models"), id);
    (void)fs::make_dirs(dir);
    if (textures) (void)fs::make_dirs(fs::join(dir, "textures"));
    if (!pictures.empty()) (void)fs::make_dirs(fs::join(dir, "textures"));
    for (const auto& [uri, colour] : pictures) (void)fs::write_file(fs::join(dir, uri), picture(colour));
    const std::string path = fs::join(dir, id + "_1k.gltf");
    (void)fs::write_file(path, g.gltf());
    return path;
  }

  // A texture set: each named file a small picture of that colour.
  void add_texture_set(const std::string& id, const std::vector<std::string>& files, const Color& colour) {
    const std::string dir = fs::join(fs::join(root_, "textures"), id);
    (void)fs::make_dirs(dir);
    Image img(4, 4, ImageFormat::RGB8);
    img.fill(colour);
    for (const std::string& f : files) (void)fs::write_file(fs::join(dir, f), img.encode_png());
  }

 private:
  // Pictures to write, by their URI inside the model's folder.
  using Pictures = std::vector<std::pair<std::string, Color>>;

  static std::string picture(const Color& colour) {
    Image img(4, 4, ImageFormat::RGB8);
    img.fill(colour);
    return img.encode_png();
  }

  // The texture index of a new picture file for the part.
  static int add_picture(GltfFixture& g, Pictures& pictures, const std::string& uri, const Color& colour) {
    if (!g.doc.contains("images")) g.doc["images"] = Record::array();
    if (!g.doc.contains("textures")) g.doc["textures"] = Record::array();
    g.doc["images"].push_back(Record{{"uri", uri}});
    g.doc["textures"].push_back(Record{{"source", g.doc["images"].size() - 1}});
    pictures.emplace_back(uri, colour);
    return static_cast<int>(g.doc["textures"].size()) - 1;
  }

  static Record mapped_material(GltfFixture& g, const Part& p, Pictures& pictures) {
    using Occlusion = Maps::Occlusion;
    const Maps& maps = *p.maps;
    Record m = p.material.is_null() ? Record{{"name", p.name}} : p.material;
    const std::string stem = "textures/" + p.name;
    m["normalTexture"] = Record{{"index", add_picture(g, pictures, stem + "_nor_gl.png", maps.normal)},
                                {"scale", maps.normal_scale}};
    const int packed = add_picture(g, pictures, stem + "_arm.png", maps.packed);
    m["pbrMetallicRoughness"]["metallicRoughnessTexture"] = Record{{"index", packed}};
    if (maps.occlusion == Occlusion::Packed) m["occlusionTexture"] = Record{{"index", packed}};
    if (maps.occlusion == Occlusion::OwnPicture)
      m["occlusionTexture"] = Record{{"index", add_picture(g, pictures, stem + "_ao.png", maps.own_occlusion)}};
    return m;
  }

  // The part's box as six faces of four corners, each with its normal and
  // the picture upright across it (v running down).
  static int add_faced_box(GltfFixture& g, const Part& p, int material) {
    std::vector<float> xyz, normals, uvs;
    std::vector<std::uint16_t> idx;
    const Vec3 centre = (p.lo + p.hi) * 0.5f, half = (p.hi - p.lo) * 0.5f;
    // Per face: its normal and the directions of growing u and of the picture's top.
    const Vec3 faces[6][3] = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
                              {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                              {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
    for (const auto& f : faces) {
      const auto base = static_cast<std::uint16_t>(xyz.size() / 3);
      for (const auto& c : {Vec2(-1, 1), Vec2(1, 1), Vec2(-1, -1), Vec2(1, -1)}) {
        const Vec3 at = centre + (f[0] + f[1] * c.x + f[2] * c.y) * half;
        xyz.insert(xyz.end(), {at.x, at.y, at.z});
        normals.insert(normals.end(), {f[0].x, f[0].y, f[0].z});
        uvs.insert(uvs.end(), {(c.x + 1) * 0.5f, (1 - c.y) * 0.5f});
      }
      // Counter-clockwise seen from outside, as glTF winds its fronts.
      for (int i : {0, 2, 1, 1, 2, 3}) idx.push_back(static_cast<std::uint16_t>(base + i));
    }
    const std::size_t n = xyz.size() / 3;
    const int mesh = g.add_mesh(g.add_positions(xyz), g.add_indices16(idx), material);
    Record& attributes = g.doc["meshes"][mesh]["primitives"][0]["attributes"];
    attributes["NORMAL"] = g.add_accessor(g.add_view(normals.data(), normals.size() * sizeof(float)), 5126, n, "VEC3");
    attributes["TEXCOORD_0"] = g.add_accessor(g.add_view(uvs.data(), uvs.size() * sizeof(float)), 5126, n, "VEC2");
    return mesh;
  }

  static int add_part(GltfFixture& g, const Part& p, Pictures& pictures) {
    if (p.maps) {
      const int mesh = add_faced_box(g, p, g.add_material(mapped_material(g, p, pictures)));
      return add_node(g, p, mesh, pictures);
    }
    std::vector<float> xyz;
    for (int i = 0; i < 8; ++i) {
      xyz.push_back((i & 1) ? p.hi.x : p.lo.x);
      xyz.push_back((i & 2) ? p.hi.y : p.lo.y);
      xyz.push_back((i & 4) ? p.hi.z : p.lo.z);
    }
    const std::vector<std::uint16_t> idx{0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                         2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    const int material = p.material.is_null() ? -1 : g.add_material(p.material);
    const int mesh = g.add_mesh(g.add_positions(xyz), g.add_indices16(idx), material);
    return add_node(g, p, mesh, pictures);
  }

  static int add_node(GltfFixture& g, const Part& p, int mesh, Pictures& pictures) {
    Record node{{"name", p.name}, {"mesh", mesh}, {"translation", {p.translation.x, p.translation.y, p.translation.z}}};
    std::vector<int> children;
    for (const Part& c : p.children) children.push_back(add_part(g, c, pictures));
    if (!children.empty()) node["children"] = children;
    return g.add_node(std::move(node));
  }

  std::string root_;
};

}  // namespace orv::test
