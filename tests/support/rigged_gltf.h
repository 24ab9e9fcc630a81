#pragma once

// Small rigged glTF models written by the tests themselves: a two-bone arm
// with a skinned mesh, to which a test adds animations, morph targets or an
// avatar extension.
#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/gltf_fixture.h"

namespace orv::test {

inline int add_floats(GltfFixture& g, const std::vector<float>& v, const char* type, std::size_t per_element) {
  const int view = g.add_view(v.data(), v.size() * sizeof(float));
  return g.add_accessor(view, 5126, v.size() / per_element, type);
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

}  // namespace orv::test
