#pragma once

// A study asset library written by the tests: each model a tiny glTF in
// "models/<id>/<id>_1k.gltf" (its parts small boxes with the names the
// study looks for), with or without the "textures" folder that makes it
// count, and texture sets of small pictures in "textures/<set>/".
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "tests/support/gltf_fixture.h"

namespace orv::test {

class StudyLibrary {
 public:
  struct Part {
    std::string name;
    Vec3 lo{-0.05f, 0.0f, -0.05f}, hi{0.05f, 0.1f, 0.05f};
    // The part's material; none when null.
    Record material = Record{{"name", "plain"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.4, 0.3, 1.0}}}}};
    Vec3 translation{0.0f};
    // Child parts of this node (depth first in the file).
    std::vector<Part> children;
  };

  explicit StudyLibrary(std::string root) : root_(std::move(root)) { (void)fs::make_dirs(root_); }
  const std::string& root() const { return root_; }

  // Writes the model; `textures` false leaves out the folder that makes it
  // present. Returns the glTF's path.
  std::string add_model(const std::string& id, const std::vector<Part>& parts, bool textures = true) {
    GltfFixture g;
    std::vector<int> roots;
    for (const Part& p : parts) roots.push_back(add_part(g, p));
    g.set_scene(roots);
    const std::string dir = fs::join(fs::join(root_, "models"), id);
    (void)fs::make_dirs(dir);
    if (textures) (void)fs::make_dirs(fs::join(dir, "textures"));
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
  static int add_part(GltfFixture& g, const Part& p) {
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
    Record node{{"name", p.name}, {"mesh", mesh}, {"translation", {p.translation.x, p.translation.y, p.translation.z}}};
    std::vector<int> children;
    for (const Part& c : p.children) children.push_back(add_part(g, c));
    if (!children.empty()) node["children"] = children;
    return g.add_node(std::move(node));
  }

  std::string root_;
};

}  // namespace orv::test
