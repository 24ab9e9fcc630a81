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

}  // namespace orv::test
