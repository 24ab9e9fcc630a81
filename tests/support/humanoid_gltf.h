#pragma once

// Small humanoid glTF models written by the tests themselves: a skeleton
// from a table of named bones, one skinned mesh whose surfaces (one per
// named material) span given points, optional blend shapes and clips.
// Positions are metres; the figure faces +z with its left at +x.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/support/rigged_gltf.h"

namespace orv::test {

struct HumanoidBone {
  std::string name;
  int parent = -1;  // index in the table, -1 for a root
  std::array<float, 3> at{0, 0, 0};  // relative to the parent
};

// A rotation clip: one bone turning about +x from 0 to `angle` radians
// over `seconds` (keys at 0 and `seconds`).
struct HumanoidClip {
  std::string name;
  std::string bone;
  float seconds = 1.0f;
  float angle = 0.2f;
};

struct HumanoidBody {
  std::vector<HumanoidBone> bones;
  // The mesh's surfaces: each a flat triangle fan through these points (in
  // the model's frame), named by its material; all bound to the first bone.
  struct Surface {
    std::string material;
    std::vector<std::array<float, 3>> points;
    bool colours = false;
  };
  std::vector<Surface> surfaces;
  std::string mesh_node = "Body";
  std::vector<std::string> shapes;  // blend shape names of the mesh
  std::vector<HumanoidClip> clips;
  Record extras;  // the file's top-level extras, when an object
};

inline std::vector<std::array<float, 3>> global_positions(const std::vector<HumanoidBone>& bones) {
  std::vector<std::array<float, 3>> out;
  for (const HumanoidBone& b : bones) {
    std::array<float, 3> p = b.at;
    if (b.parent >= 0)
      for (int k = 0; k < 3; ++k) p[std::size_t(k)] += out[std::size_t(b.parent)][std::size_t(k)];
    out.push_back(p);
  }
  return out;
}

inline GltfFixture humanoid_gltf(const HumanoidBody& humanoid) {
  GltfFixture g;
  const auto globals = global_positions(humanoid.bones);
  // Nodes: 0 the root "Armature", then the bones, then the mesh.
  const int first_bone = 1;
  g.add_node(Record{{"name", "Armature"}});
  std::vector<int> roots;
  for (std::size_t i = 0; i < humanoid.bones.size(); ++i) {
    const HumanoidBone& b = humanoid.bones[i];
    g.add_node(Record{{"name", b.name}, {"translation", {b.at[0], b.at[1], b.at[2]}}});
    if (b.parent < 0) roots.push_back(first_bone + int(i));
  }
  for (std::size_t i = 0; i < humanoid.bones.size(); ++i) {
    const int parent = humanoid.bones[i].parent;
    if (parent >= 0) g.doc["nodes"][std::size_t(first_bone + parent)]["children"].push_back(first_bone + int(i));
  }
  Record prims = Record::array();
  for (const auto& s : humanoid.surfaces) {
    std::vector<float> xyz;
    for (const auto& p : s.points) xyz.insert(xyz.end(), p.begin(), p.end());
    const std::size_t n = s.points.size();
    std::vector<std::uint16_t> idx;
    for (std::uint16_t k = 1; k + 1 < n; ++k) idx.insert(idx.end(), {0, k, std::uint16_t(k + 1)});
    const int pos = g.add_positions(xyz);
    const int indices = g.add_indices16(idx);
    std::vector<std::uint8_t> joints(n * 4, 0);
    std::vector<float> weights;
    for (std::size_t k = 0; k < n; ++k) weights.insert(weights.end(), {1, 0, 0, 0});
    Record attrs{{"POSITION", pos},
                 {"JOINTS_0", add_ubytes(g, joints, "VEC4", 4)},
                 {"WEIGHTS_0", add_floats(g, weights, "VEC4", 4)}};
    if (s.colours) attrs["COLOR_0"] = add_floats(g, std::vector<float>(n * 4, 0.5f), "VEC4", 4);
    Record prim{{"attributes", attrs}, {"indices", indices}, {"material", g.add_material(Record{{"name", s.material}})}};
    if (!humanoid.shapes.empty()) {
      prim["targets"] = Record::array();
      for (std::size_t t = 0; t < humanoid.shapes.size(); ++t) {
        std::vector<float> offsets(n * 3, 0.0f);
        offsets[1] = 0.01f;
        prim["targets"].push_back(Record{{"POSITION", g.add_positions(offsets)}});
      }
    }
    prims.push_back(prim);
  }
  Record mesh{{"primitives", prims}};
  if (!humanoid.shapes.empty()) mesh["extras"] = Record{{"targetNames", humanoid.shapes}};
  g.doc["meshes"].push_back(mesh);
  const int mesh_node = g.add_node(Record{{"name", humanoid.mesh_node}, {"mesh", 0}, {"skin", 0}});
  g.doc["nodes"][0]["children"] = Record::array();
  for (int r : roots) g.doc["nodes"][0]["children"].push_back(r);
  g.doc["nodes"][0]["children"].push_back(mesh_node);
  std::vector<std::array<float, 3>> inverse;
  for (const auto& p : globals) inverse.push_back({-p[0], -p[1], -p[2]});
  Record joint_list = Record::array();
  for (std::size_t i = 0; i < humanoid.bones.size(); ++i) joint_list.push_back(first_bone + int(i));
  g.doc["skins"] = Record::array(
      {Record{{"joints", joint_list}, {"inverseBindMatrices", add_floats(g, translations(inverse), "MAT4", 16)}}});
  g.set_scene({0});

  Record animations = Record::array();
  for (const HumanoidClip& c : humanoid.clips) {
    int node = -1;
    for (std::size_t i = 0; i < humanoid.bones.size(); ++i)
      if (humanoid.bones[i].name == c.bone) node = first_bone + int(i);
    const int times = add_floats(g, {0.0f, c.seconds}, "SCALAR", 1);
    g.doc["accessors"][std::size_t(times)]["min"] = Record::array({0.0f});
    g.doc["accessors"][std::size_t(times)]["max"] = Record::array({c.seconds});
    const float h = c.angle * 0.5f;
    const int values = add_floats(g, {0, 0, 0, 1, std::sin(h), 0, 0, std::cos(h)}, "VEC4", 4);
    animations.push_back(Record{
        {"name", c.name},
        {"samplers", Record::array({Record{{"input", times}, {"output", values}, {"interpolation", "LINEAR"}}})},
        {"channels", Record::array({Record{{"sampler", 0}, {"target", {{"node", node}, {"path", "rotation"}}}}})}});
  }
  if (!animations.empty()) g.doc["animations"] = animations;
  if (humanoid.extras.is_object()) g.doc["extras"] = humanoid.extras;
  return g;
}

// A box-like body from (-0.2, 0, -0.1) to (0.2, height, 0.1): two surfaces
// that together span the whole height.
inline std::vector<HumanoidBody::Surface> body_surfaces(float height, const std::string& upper = "Body",
                                                        const std::string& lower = "Legs") {
  return {{upper, {{-0.2f, height * 0.5f, -0.1f}, {0.2f, height * 0.5f, 0.1f}, {0.0f, height, 0.0f}}, false},
          {lower, {{-0.2f, 0.0f, 0.1f}, {0.2f, 0.0f, -0.1f}, {0.0f, height * 0.5f, 0.0f}}, false}};
}

// A humanoid with the common rigging tool's bone names: hips 0.95 m up,
// crown `crown` m and toes 0.01 m above the model's origin, arms out along
// x, a right hand with index, middle, ring and little fingers.
inline std::vector<HumanoidBone> standard_bones(float crown = 1.71f) {
  std::vector<HumanoidBone> b = {
      {"Hips", -1, {0, 0.95f, 0}},         {"Spine", 0, {0, 0.1f, 0}},
      {"Spine1", 1, {0, 0.12f, 0}},        {"Spine2", 2, {0, 0.12f, 0}},
      {"Neck", 3, {0, 0.14f, 0}},          {"Head", 4, {0, 0.1f, 0}},
      {"HeadTop_End", 5, {0, crown - 1.53f, 0}},
  };
  auto add = [&b](const std::string& name, const std::string& parent, std::array<float, 3> at) {
    int p = -1;
    for (std::size_t i = 0; i < b.size(); ++i)
      if (b[i].name == parent) p = int(i);
    b.push_back({name, p, at});
  };
  for (const auto& [side, x] : {std::pair{std::string("Left"), 1.0f}, std::pair{std::string("Right"), -1.0f}}) {
    add(side + "Shoulder", "Spine2", {0.05f * x, 0.1f, 0});
    add(side + "Arm", side + "Shoulder", {0.12f * x, 0, 0});
    add(side + "ForeArm", side + "Arm", {0.26f * x, 0, 0});
    add(side + "Hand", side + "ForeArm", {0.25f * x, 0, 0});
    for (const auto& [finger, z] : {std::pair{"Index", 0.03f}, std::pair{"Middle", 0.01f}, std::pair{"Ring", -0.01f},
                                    std::pair{"Pinky", -0.03f}}) {
      add(side + "Hand" + finger + "1", side + "Hand", {0.09f * x, 0, z});
      add(side + "Hand" + finger + "2", side + "Hand" + finger + "1", {0.04f * x, 0, 0});
      add(side + "Hand" + finger + "3", side + "Hand" + finger + "2", {0.03f * x, 0, 0});
    }
    add(side + "HandIndex4", side + "HandIndex3", {0.02f * x, 0, 0});
    add(side + "UpLeg", "Hips", {0.09f * x, -0.05f, 0});
    add(side + "Leg", side + "UpLeg", {0, -0.42f, 0});
    add(side + "Foot", side + "Leg", {0, -0.42f, 0});
    add(side + "ToeBase", side + "Foot", {0, -0.05f, 0.12f});
  }
  return b;
}

// The table without the bones whose names start with `prefix` (and their
// descendants), parents renumbered.
inline std::vector<HumanoidBone> without_bones(const std::vector<HumanoidBone>& bones, const std::string& prefix) {
  std::vector<int> index(bones.size(), -1);
  std::vector<HumanoidBone> out;
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const HumanoidBone& b = bones[i];
    const bool dropped = b.name.rfind(prefix, 0) == 0 || (b.parent >= 0 && index[std::size_t(b.parent)] < 0);
    if (dropped) continue;
    index[i] = int(out.size());
    out.push_back(b);
    if (b.parent >= 0) out.back().parent = index[std::size_t(b.parent)];
  }
  return out;
}

inline std::string write_model(const std::string& dir, const std::string& name, const GltfFixture& g) {
  const std::string path = fs::join(dir, name);
  (void)fs::make_dirs(fs::parent_dir(path));
  (void)fs::write_file(path, g.glb());
  return path;
}

}  // namespace orv::test
