#pragma once

// Study prop models written by the tests: small GLBs whose parts are boxes
// named with the words the study rooms look for, each part with a material
// of its own name, nested as given.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/math/vector.h"
#include "engine/render/image.h"
#include "scripts/sample_assets/gltf_fixture.h"

namespace orv::test {

struct PropPart {
  std::string name;
  // The material's name; the part's own name when empty, none when "-".
  std::string material;
  // The material's base colour (linear, as glTF holds it).
  Color colour{0.6f, 0.5f, 0.4f};
  Vec3 lo{-0.02f, 0.0f, -0.02f}, hi{0.02f, 0.04f, 0.02f};
  Vec3 translation{0.0f};
  std::vector<PropPart> children;
  // Further surfaces of the part's mesh (the same box), by material name.
  std::vector<std::string> more_surfaces;
};

class PropModel {
 public:
  // A GLB whose scene holds one root node "<root>" over the parts; with an
  // empty root the parts are the scene's own nodes.
  static std::string glb(const std::vector<PropPart>& parts, const std::string& root = "Root") {
    GltfFixture g;
    std::vector<int> kids;
    for (const PropPart& p : parts) kids.push_back(add(g, p));
    if (root.empty()) {
      g.set_scene(kids);
      return g.glb();
    }
    Record node{{"name", root}};
    if (!kids.empty()) node["children"] = kids;
    g.set_scene({g.add_node(std::move(node))});
    return g.glb();
  }
  static std::string write(const std::string& dir, const std::string& file, const std::vector<PropPart>& parts,
                           const std::string& root = "Root") {
    (void)fs::make_dirs(dir);
    const std::string path = fs::join(dir, file);
    (void)fs::write_file(path, glb(parts, root));
    return path;
  }

 private:
  static int add(GltfFixture& g, const PropPart& p) {
    std::vector<float> xyz;
    for (int i = 0; i < 8; ++i) {
      xyz.push_back((i & 1) ? p.hi.x : p.lo.x);
      xyz.push_back((i & 2) ? p.hi.y : p.lo.y);
      xyz.push_back((i & 4) ? p.hi.z : p.lo.z);
    }
    const std::vector<std::uint16_t> idx{0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                         2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    int material = -1;
    if (p.material != "-") {
      material = g.add_material(
          Record{{"name", p.material.empty() ? p.name : p.material},
                 {"pbrMetallicRoughness", {{"baseColorFactor", {p.colour.r, p.colour.g, p.colour.b, 1.0}}}}});
    }
    const int positions = g.add_positions(xyz);
    const int indices = g.add_indices16(idx);
    const int mesh = g.add_mesh(positions, indices, material);
    for (const std::string& extra : p.more_surfaces) {
      const int m = g.add_material(Record{{"name", extra}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 1.0}}}}});
      g.doc["meshes"][mesh]["primitives"].push_back(
          Record{{"attributes", {{"POSITION", positions}}}, {"indices", indices}, {"material", m}, {"mode", 4}});
    }
    Record node{{"name", p.name}, {"mesh", mesh}, {"translation", {p.translation.x, p.translation.y, p.translation.z}}};
    std::vector<int> kids;
    for (const PropPart& c : p.children) kids.push_back(add(g, c));
    if (!kids.empty()) node["children"] = kids;
    return g.add_node(std::move(node));
  }
};

// The seven shared props with the part words their spawners read, in `dir`.
inline void write_shared_props(const std::string& dir) {
  PropModel::write(dir, "tessick_microscope.glb",
                   {{"BrassTube"}, {"BrassPost"}, {"FocusArm"}, {"Stage"}, {"MirrorClip"}, {"BaseFoot"}});
  PropModel::write(dir, "orlemund_paddle.glb", {{"OakHandle"}, {"LensPlate"}});
  PropModel::write(dir, "condenser_globe.glb", {{"GlobeSphere"}, {"StandFoot"}});
  PropModel::write(dir, "orvane_armillary.glb", {{"ZodiacBand"}, {"InnerRing"}, {"Meridian"}});
  PropModel::write(dir, "open_folio.glb", {{"Pages"}, {"Binding"}});
  PropModel::write(dir, "brass_candlestick_taper.glb", {{"Candlestick"}, {"Beeswax"}, {"Wick"}});
  PropModel::write(dir, "brass_oil_lamp.glb", {{"OilLampBody"}, {"Chimney"}});
}

// A small picture file of one colour (PNG bytes whatever the name says:
// the decoder reads what the file holds).
inline void write_picture(const std::string& path, const Color& colour = Color(0.5f, 0.4f, 0.3f)) {
  (void)fs::make_dirs(fs::parent_dir(path));
  Image img(1, 1, ImageFormat::RGB8);
  img.fill(colour);
  (void)fs::write_file(path, img.encode_png());
}

}  // namespace orv::test
