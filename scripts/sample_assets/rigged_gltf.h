#pragma once

// Small rigged glTF models written by the tests themselves: a two-bone arm
// with a skinned mesh, to which a test adds animations, morph targets or an
// avatar extension.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scripts/sample_assets/gltf_fixture.h"

namespace orv::test {

// A float accessor with its bounds: any of them may be a position, a morph
// target or an animation's key times, which must carry them.
inline int add_floats(GltfFixture& g, const std::vector<float>& v, const char* type, std::size_t per_element) {
  const int view = g.add_view(v.data(), v.size() * sizeof(float));
  const int accessor = g.add_accessor(view, 5126, v.size() / per_element, type);
  g.set_bounds(accessor, v, per_element);
  return accessor;
}

inline int add_ubytes(GltfFixture& g, const std::vector<std::uint8_t>& v, const char* type, std::size_t per_element) {
  const int view = g.add_view(v.data(), v.size());
  return g.add_accessor(view, 5121, v.size() / per_element, type);
}

// Column-major 4x4 matrices of pure translations.
inline std::vector<float> translations(const std::vector<std::array<float, 3>>& t) {
  std::vector<float> out;
  for (const auto& o : t) out.insert(out.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, o[0], o[1], o[2], 1});
  return out;
}

// Nodes: 0 "Armature" (children 1 and 3), 1 "Upper" at its origin (child 2),
// 2 "Lower" 1 m along +x, 3 "ArmMesh" with mesh 0 and skin 0. The mesh has
// three vertices: (2, 0, 0) on the lower bone, (1.5, 0, 0) half on each and
// (0.5, 0, 0) on the upper bone; the skin's joints are [Upper, Lower] with
// their inverse rest poses. Accessor `positions` is the mesh's POSITION.
struct RiggedArm {
  GltfFixture g;
  int positions = -1;

  RiggedArm() {
    positions = add_floats(g, {2, 0, 0, 1.5f, 0, 0, 0.5f, 0, 0}, "VEC3", 3);
    const int joints = add_ubytes(g, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "VEC4", 4);
    const int weights = add_floats(g, {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
    const int ibm = add_floats(g, translations({{0, 0, 0}, {-1, 0, 0}}), "MAT4", 16);
    Record prim{{"attributes", {{"POSITION", positions}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}}};
    g.doc["meshes"].push_back(Record{{"name", "arm"}, {"primitives", Record::array({prim})}});
    g.add_node(Record{{"name", "Armature"}, {"children", {1, 3}}});
    g.add_node(Record{{"name", "Upper"}, {"children", {2}}});
    g.add_node(Record{{"name", "Lower"}, {"translation", {1, 0, 0}}});
    g.add_node(Record{{"name", "ArmMesh"}, {"mesh", 0}, {"skin", 0}});
    g.doc["skins"] = Record::array({Record{{"joints", {1, 2}}, {"inverseBindMatrices", ibm}}});
    g.set_scene({0});
  }

  Record& primitive() { return g.doc["meshes"][0]["primitives"][0]; }
};

// The arm with a morph target "lift" (every vertex 1 m up) and one clip,
// "reach", that drives every kind of channel: the elbow turns 0, 90 and 180
// degrees about z over a second, the armature steps up 1 m a key, the lift
// goes 0, 1 and 0.5, and the upper bone's scale follows a cubic spline.
inline RiggedArm animated_arm() {
  RiggedArm arm;
  GltfFixture& g = arm.g;
  const float s = std::sqrt(0.5f);
  arm.primitive()["targets"] = Record::array({Record{{"POSITION", add_floats(g, {0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3", 3)}}});
  g.doc["meshes"][0]["extras"] = Record{{"targetNames", {"lift"}}};
  const int times = add_floats(g, {0, 0.5f, 1}, "SCALAR", 1);
  const int turns = add_floats(g, {0, 0, 0, 1, 0, 0, s, s, 0, 0, 1, 0}, "VEC4", 4);
  const int steps = add_floats(g, {0, 0, 0, 0, 1, 0, 0, 2, 0}, "VEC3", 3);
  const int lifts = add_floats(g, {0, 1, 0.5f}, "SCALAR", 1);
  // (in-tangent, value, out-tangent) per key.
  const int cubic_times = add_floats(g, {0, 1}, "SCALAR", 1);
  const int cubic = add_floats(g, {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0}, "VEC3", 3);
  g.doc["animations"] = Record::array({Record{
      {"name", "reach"},
      {"samplers",
       {{{"input", times}, {"output", turns}},
        {{"input", times}, {"output", steps}, {"interpolation", "STEP"}},
        {{"input", times}, {"output", lifts}},
        {{"input", cubic_times}, {"output", cubic}, {"interpolation", "CUBICSPLINE"}}}},
      {"channels",
       {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}},
        {{"sampler", 1}, {"target", {{"node", 0}, {"path", "translation"}}}},
        {{"sampler", 2}, {"target", {{"node", 3}, {"path", "weights"}}}},
        {{"sampler", 3}, {"target", {{"node", 1}, {"path", "scale"}}}}}}}});
  return arm;
}

// A small humanoid as the avatar tools write it. The older version's models
// face -z (their left is -x), the newer ones +z. Nodes: 0 root, 1 hips,
// 2 spine, 3 chest, 4 head, 5 eye (not a joint), 6 left upper arm, 7 a hair
// bone named "Head", 8 the face mesh (skinned to the head, with the shapes
// "A" and "Joy").
inline GltfFixture avatar_model(int version) {
  GltfFixture g;
  const float front = version == 0 ? -1.0f : 1.0f;
  const int pos = add_floats(g, {0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0}, "VEC3", 3);
  const int joints = add_ubytes(g, {3, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0}, "VEC4", 4);
  const int weights = add_floats(g, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
  const int open = add_floats(g, {0, -0.01f, 0, 0, -0.01f, 0, 0, 0, 0}, "VEC3", 3);
  const int smile = add_floats(g, {0.01f, 0, 0, 0, 0, 0, 0, 0, 0}, "VEC3", 3);
  Record prim{{"attributes", {{"POSITION", pos}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}},
              {"targets", Record::array({Record{{"POSITION", open}}, Record{{"POSITION", smile}}})}};
  g.doc["meshes"].push_back(Record{{"primitives", Record::array({prim})}, {"extras", {{"targetNames", {"A", "Joy"}}}}});
  g.add_node(Record{{"name", "Root"}, {"children", {1, 8}}});
  g.add_node(Record{{"name", "J_Bip_C_Hips"}, {"translation", {0, 1, 0}}, {"children", {2}}});
  g.add_node(Record{{"name", "J_Bip_C_Spine"}, {"translation", {0, 0.1, 0}}, {"children", {3}}});
  g.add_node(Record{{"name", "J_Bip_C_Chest"}, {"translation", {0, 0.1, 0}}, {"children", {4, 6}}});
  g.add_node(Record{{"name", "J_Bip_C_Head"}, {"translation", {0, 0.3, 0}}, {"children", {5, 7}}});
  g.add_node(Record{{"name", "J_Adj_L_FaceEye"}, {"translation", {-0.03f * front, 0.05, 0.08f * front}}});
  g.add_node(Record{{"name", "J_Bip_L_UpperArm"}, {"translation", {0.2f * front, 0.2, 0}}});
  g.add_node(Record{{"name", "Head"}, {"translation", {0, 0.1, -0.05f * front}}});
  g.add_node(Record{{"name", "Face"}, {"mesh", 0}, {"skin", 0}});
  g.doc["skins"] = Record::array({Record{{"joints", {1, 2, 3, 4, 6, 7}}}});
  g.set_scene({0});
  if (version == 0) {
    Record bones = Record::array();
    const std::pair<const char*, int> map[] = {{"hips", 1}, {"spine", 2}, {"chest", 3}, {"head", 4}, {"leftEye", 5},
                                               {"leftUpperArm", 6}};
    for (const auto& [bone, node] : map) bones.push_back(Record{{"bone", bone}, {"node", node}});
    Record groups = Record::array(
        {Record{{"name", "A"}, {"presetName", "a"}, {"binds", {{{"mesh", 0}, {"index", 0}, {"weight", 100}}}}},
         Record{{"name", "Joy"}, {"presetName", "joy"}, {"binds", {{{"mesh", 0}, {"index", 1}, {"weight", 50}}}}},
         Record{{"name", "Wink"}, {"presetName", "unknown"}, {"binds", Record::array()}}});
    g.doc["extensions"] = Record{{"VRM", {{"humanoid", {{"humanBones", bones}}},
                                          {"blendShapeMaster", {{"blendShapeGroups", groups}}}}}};
  } else {
    Record bones = Record::object();
    const std::pair<const char*, int> map[] = {{"hips", 1}, {"spine", 2}, {"chest", 3}, {"head", 4}, {"leftEye", 5},
                                               {"leftUpperArm", 6}};
    for (const auto& [bone, node] : map) bones[bone] = Record{{"node", node}};
    Record preset{{"aa", {{"morphTargetBinds", {{{"node", 8}, {"index", 0}, {"weight", 1.0}}}}}},
                  {"happy", {{"morphTargetBinds", {{{"node", 8}, {"index", 1}, {"weight", 0.5}}}}}}};
    g.doc["extensions"] = Record{{"VRMC_vrm", {{"specVersion", "1.0"},
                                               {"humanoid", {{"humanBones", bones}}},
                                               {"expressions", {{"preset", preset}, {"custom", {{"Wink", {{"isBinary", true}}}}}}}}}};
  }
  g.doc["extensionsUsed"] = Record::array({version == 0 ? "VRM" : "VRMC_vrm"});
  return g;
}

// A skinned box from x = 0 to 2 (y and z within 0.1 m) on a two-bone arm:
// the corners at x = 0 follow "Upper" (at the origin), those at x = 2
// follow "Lower" (1 m along x). Two animations, in this file order: "wave"
// turns "Lower" a quarter turn about z over one second, "still" holds it;
// the box also has one morph target, "Swell", that moves its top up.
// Nodes: 0 "Armature" (children 1 and 3), 1 "Upper" (child 2), 2 "Lower",
// 3 "BoxMesh" with mesh 0 and skin 0.
inline GltfFixture rigged_box() {
  GltfFixture g;
  std::vector<float> xyz;
  std::vector<std::uint8_t> joints;
  std::vector<float> weights;
  std::vector<float> swell;
  for (int i = 0; i < 8; ++i) {
    const bool far = i & 1;
    xyz.insert(xyz.end(), {far ? 2.0f : 0.0f, (i & 2) ? 0.1f : -0.1f, (i & 4) ? 0.1f : -0.1f});
    joints.insert(joints.end(), {std::uint8_t(far ? 1 : 0), 0, 0, 0});
    weights.insert(weights.end(), {1, 0, 0, 0});
    swell.insert(swell.end(), {0.0f, (i & 2) ? 0.2f : 0.0f, 0.0f});
  }
  const int positions = g.add_positions(xyz);
  const int joint_acc = add_ubytes(g, joints, "VEC4", 4);
  const int weight_acc = add_floats(g, weights, "VEC4", 4);
  const int swell_acc = add_floats(g, swell, "VEC3", 3);
  const int indices = g.add_indices16({0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                       2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3});
  const int ibm = add_floats(g, translations({{0, 0, 0}, {-1, 0, 0}}), "MAT4", 16);
  Record prim{{"attributes", {{"POSITION", positions}, {"JOINTS_0", joint_acc}, {"WEIGHTS_0", weight_acc}}},
              {"indices", indices},
              {"targets", Record::array({Record{{"POSITION", swell_acc}}})}};
  g.doc["meshes"].push_back(
      Record{{"name", "box"}, {"primitives", Record::array({prim})}, {"extras", {{"targetNames", {"Swell"}}}}});
  g.add_node(Record{{"name", "Armature"}, {"children", {1, 3}}});
  g.add_node(Record{{"name", "Upper"}, {"children", {2}}});
  g.add_node(Record{{"name", "Lower"}, {"translation", {1, 0, 0}}});
  g.add_node(Record{{"name", "BoxMesh"}, {"mesh", 0}, {"skin", 0}});
  g.doc["skins"] = Record::array({Record{{"joints", {1, 2}}, {"inverseBindMatrices", ibm}}});
  const int times = add_floats(g, {0.0f, 1.0f}, "SCALAR", 1);
  const int turn = add_floats(g, {0, 0, 0, 1, 0, 0, 0.70710678f, 0.70710678f}, "VEC4", 4);
  const int hold = add_floats(g, {0, 0, 0, 1, 0, 0, 0, 1}, "VEC4", 4);
  auto clip = [](const char* name, int input, int output) {
    return Record{{"name", name},
                  {"samplers", {{{"input", input}, {"output", output}}}},
                  {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}}}}};
  };
  g.doc["animations"] = Record::array({clip("wave", times, turn), clip("still", times, hold)});
  g.set_scene({0});
  return g;
}

}  // namespace orv::test
