#pragma once

// Small humanoid glTF models written by the tests themselves: a skeleton
// from a table of named bones, one skinned mesh whose surfaces (one per
// named material) span given points, optional blend shapes and clips.
// Positions are metres; the figure faces +z with its left at +x.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/render/image.h"
#include "scripts/sample_assets/rigged_gltf.h"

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
  // the model's frame), or the listed triangles, named by its material;
  // bound to the first bone unless `joints` says otherwise.
  struct Surface {
    std::string material;
    std::vector<std::array<float, 3>> points;
    bool colours = false;
    bool normals = false;  // every vertex's normal +z
    std::vector<std::array<std::uint16_t, 3>> triangles;  // empty: the fan
    std::vector<std::array<float, 2>> uvs;                // per point, or none
    // Every vertex hangs on joints[0] with `first_weight` and on joints[1]
    // with the rest; without `skinned` the surface has no joints or weights.
    std::array<int, 2> joints{0, 0};
    float first_weight = 1.0f;
    bool skinned = true;
    std::string albedo_png;  // PNG bytes of the base colour texture, or none
  };
  std::vector<Surface> surfaces;
  std::string mesh_node = "Body";
  std::vector<std::string> shapes;  // blend shape names of the mesh
  // Further skinned mesh nodes beside the first, each with its own mesh.
  struct Piece {
    std::string node;
    std::vector<Surface> surfaces;
    std::vector<std::string> shapes;
  };
  std::vector<Piece> pieces;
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

// One mesh of the given surfaces (and blend shapes) in `g`; its index.
inline int add_humanoid_mesh(GltfFixture& g, const std::vector<HumanoidBody::Surface>& surfaces,
                             const std::vector<std::string>& shapes, bool has_bones) {
  Record prims = Record::array();
  for (const auto& s : surfaces) {
    std::vector<float> xyz;
    for (const auto& p : s.points) xyz.insert(xyz.end(), p.begin(), p.end());
    const std::size_t n = s.points.size();
    std::vector<std::uint16_t> idx;
    if (s.triangles.empty())
      for (std::uint16_t k = 1; std::size_t(k) + 1 < n; ++k) idx.insert(idx.end(), {0, k, std::uint16_t(k + 1)});
    for (const auto& t : s.triangles) idx.insert(idx.end(), t.begin(), t.end());
    const int pos = g.add_positions(xyz);
    const int indices = g.add_indices16(idx);
    Record attrs{{"POSITION", pos}};
    if (has_bones && s.skinned) {
      std::vector<std::uint8_t> joints;
      std::vector<float> weights;
      for (std::size_t k = 0; k < n; ++k) {
        joints.insert(joints.end(), {std::uint8_t(s.joints[0]), std::uint8_t(s.joints[1]), 0, 0});
        weights.insert(weights.end(), {s.first_weight, 1.0f - s.first_weight, 0, 0});
      }
      attrs["JOINTS_0"] = add_ubytes(g, joints, "VEC4", 4);
      attrs["WEIGHTS_0"] = add_floats(g, weights, "VEC4", 4);
    }
    if (s.normals) {
      std::vector<float> nz;
      for (std::size_t k = 0; k < n; ++k) nz.insert(nz.end(), {0.0f, 0.0f, 1.0f});
      attrs["NORMAL"] = add_floats(g, nz, "VEC3", 3);
    }
    if (s.colours) attrs["COLOR_0"] = add_floats(g, std::vector<float>(n * 4, 0.5f), "VEC4", 4);
    if (!s.uvs.empty()) {
      std::vector<float> uv;
      for (const auto& u : s.uvs) uv.insert(uv.end(), u.begin(), u.end());
      attrs["TEXCOORD_0"] = add_floats(g, uv, "VEC2", 2);
    }
    Record material{{"name", s.material}};
    if (!s.albedo_png.empty()) {
      for (const char* key : {"images", "textures"})
        if (!g.doc.contains(key)) g.doc[key] = Record::array();
      g.doc["images"].push_back(
          Record{{"bufferView", g.add_view(s.albedo_png.data(), s.albedo_png.size())}, {"mimeType", "image/png"}});
      g.doc["textures"].push_back(Record{{"source", g.doc["images"].size() - 1}});
      material["pbrMetallicRoughness"] = Record{{"baseColorTexture", {{"index", g.doc["textures"].size() - 1}}}};
      material["alphaMode"] = "MASK";
    }
    Record prim{{"attributes", attrs}, {"indices", indices}, {"material", g.add_material(material)}};
    if (!shapes.empty()) {
      prim["targets"] = Record::array();
      for (std::size_t t = 0; t < shapes.size(); ++t) {
        std::vector<float> offsets(n * 3, 0.0f);
        offsets[1] = 0.01f;
        prim["targets"].push_back(Record{{"POSITION", g.add_positions(offsets)}});
      }
    }
    prims.push_back(prim);
  }
  Record mesh{{"primitives", prims}};
  if (!shapes.empty()) mesh["extras"] = Record{{"targetNames", shapes}};
  g.doc["meshes"].push_back(mesh);
  return int(g.doc["meshes"].size()) - 1;
}

inline GltfFixture humanoid_gltf(const HumanoidBody& humanoid) {
  GltfFixture g;
  const auto globals = global_positions(humanoid.bones);
  const bool has_bones = !humanoid.bones.empty();
  // Nodes: 0 the root "Armature", then the bones, then the meshes.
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
  g.doc["nodes"][0]["children"] = Record::array();
  for (int r : roots) g.doc["nodes"][0]["children"].push_back(r);
  auto add_piece = [&](const std::string& name, const std::vector<HumanoidBody::Surface>& surfaces,
                       const std::vector<std::string>& shapes) {
    Record node{{"name", name}, {"mesh", add_humanoid_mesh(g, surfaces, shapes, has_bones)}};
    // A skin on a mesh without joints is no file an exporter writes.
    const bool weighted = std::any_of(surfaces.begin(), surfaces.end(), [](const auto& s) { return s.skinned; });
    if (has_bones && weighted) node["skin"] = 0;
    g.doc["nodes"][0]["children"].push_back(g.add_node(node));
  };
  add_piece(humanoid.mesh_node, humanoid.surfaces, humanoid.shapes);
  for (const auto& piece : humanoid.pieces) add_piece(piece.node, piece.surfaces, piece.shapes);
  std::vector<std::array<float, 3>> inverse;
  for (const auto& p : globals) inverse.push_back({-p[0], -p[1], -p[2]});
  Record joint_list = Record::array();
  for (std::size_t i = 0; i < humanoid.bones.size(); ++i) joint_list.push_back(first_bone + int(i));
  if (has_bones)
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

// The code-rain figure's complete avatar: the standard bones with eyes,
// the three body clips, and every mesh piece the figure and its glyph loom
// know by name, each skinned to two bones. The face carries ARKit shapes and
// two small triangles across the brow and mouth bands (which the loom keeps
// clear) in front of a larger back plate; the body is sampled only at the
// hands (far from the centre line); the hair's albedo is transparent on the
// half where u < 0.5, which is the half at x < 0.
inline HumanoidBody code_rain_avatar() {
  HumanoidBody h;
  h.bones = standard_bones();
  const int head = 5;
  h.bones.push_back({"LeftEye", head, {0.032f, 0.07f, 0.09f}});
  h.bones.push_back({"RightEye", head, {-0.032f, 0.07f, 0.09f}});
  auto bone = [&h](const std::string& name) {
    for (std::size_t i = 0; i < h.bones.size(); ++i)
      if (h.bones[i].name == name) return int(i);
    return 0;
  };
  using Surface = HumanoidBody::Surface;
  auto plate = [](float x0, float x1, float y0, float y1, float z) {
    return std::vector<std::array<float, 3>>{{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
  };
  auto skinned = [&bone](Surface s, const std::string& a, const std::string& b, float first) {
    s.joints = {bone(a), bone(b)};
    s.first_weight = first;
    return s;
  };
  Surface face{"Face", plate(-0.08f, 0.08f, 1.55f, 1.78f, -0.08f)};
  for (const auto& p : std::vector<std::array<float, 3>>{{-0.05f, 1.73f, 0.09f}, {0.05f, 1.73f, 0.09f}, {0.0f, 1.75f, 0.09f},
                                                       {-0.025f, 1.636f, 0.09f}, {0.025f, 1.636f, 0.09f}, {0.0f, 1.652f, 0.09f}})
    face.points.push_back(p);
  face.triangles = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  h.mesh_node = "Head_Mesh";
  h.surfaces = {skinned(face, "Head", "Neck", 0.8f)};
  h.shapes = {"jawOpen",         "mouthClose",       "mouthSmileLeft",   "mouthSmileRight", "eyeBlinkLeft",
              "eyeBlinkRight",   "eyeLookInLeft",    "eyeLookInRight",   "eyeLookOutLeft",  "eyeLookOutRight",
              "eyeLookUpLeft",   "eyeLookUpRight",   "eyeLookDownLeft",  "eyeLookDownRight", "browInnerUp"};

  Surface body{"Skin",
               {{0.70f, 1.40f, 0.0f}, {0.80f, 1.40f, 0.0f}, {0.75f, 1.45f, 0.0f}, {-0.70f, 1.40f, 0.0f},
                {-0.80f, 1.40f, 0.0f}, {-0.75f, 1.45f, 0.0f}, {-0.1f, 1.2f, 0.1f}, {0.1f, 1.2f, 0.1f}, {0.0f, 1.3f, 0.1f}}};
  body.triangles = {{0, 1, 2}, {3, 5, 4}, {6, 7, 8}};
  Surface outfit{"Cloth", {{0.0f, 0.8f, 0.12f}, {-0.2f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.1f}, {0.22f, 1.4f, 0.1f}, {-0.22f, 1.4f, 0.1f}, {-0.2f, 0.1f, 0.1f}}};
  Image mask(4, 4, ImageFormat::RGBA8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) (void)mask.set_pixel(x, y, Color(0.2f, 0.9f, 0.3f, x < 2 ? 0.0f : 1.0f));
  auto hair = [&](float z) {
    Surface s{"Hair", plate(-0.1f, 0.1f, 1.6f, 1.8f, z)};
    s.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    s.albedo_png = mask.encode_png();
    return skinned(s, "Head", "Neck", 0.9f);
  };
  Surface shoes{"Shoe", plate(-0.15f, 0.15f, 0.0f, 0.08f, 0.12f)};
  auto small = [&](const std::string& material, float y) { return Surface{material, plate(-0.03f, 0.03f, y, y + 0.01f, 0.1f)}; };
  h.pieces = {{"avaturn_look_0", {skinned(outfit, "Spine", "Hips", 0.6f)}, {}},
              {"Body_Mesh", {skinned(body, "Spine2", "Hips", 0.7f)}, {}},
              {"avaturn_hair_0", {hair(-0.1f)}, {}},
              {"avaturn_hair_1", {hair(-0.12f)}, {}},
              {"avaturn_shoes_0", {skinned(shoes, "LeftFoot", "RightFoot", 0.5f)}, {}},
              {"Eye_Mesh", {skinned(small("Eye", 1.6f), "Head", "Head", 1.0f)}, {}},
              {"Eyelash_Mesh", {skinned(small("Lash", 1.61f), "Head", "Head", 1.0f)}, {}},
              {"Teeth_Mesh", {skinned(small("Teeth", 1.64f), "Head", "Head", 1.0f)}, {}},
              {"Tongue_Mesh", {skinned(small("Tongue", 1.64f), "Head", "Head", 1.0f)}, {}},
              {"EyeAO_Mesh", {skinned(small("Shadow", 1.6f), "Head", "Head", 1.0f)}, {}},
              {"MatrixShades_Lens", {skinned(small("Lens", 1.6f), "Head", "Head", 1.0f)}, {}},
              {"MatrixShades_Frame", {skinned(small("Frame", 1.6f), "Head", "Head", 1.0f)}, {}},
              {"Watch_Mesh", {skinned(small("Watch", 1.0f), "LeftHand", "LeftHand", 1.0f)}, {}}};
  h.clips = {{"standing_idle", "Spine", 2.0f, 0.05f}, {"talking_01", "Spine", 2.0f, 0.1f},
             {"talking_04", "Spine", 2.0f, 0.15f}};
  return h;
}

// The code-rain avatar without the piece of that mesh node.
inline HumanoidBody without_piece(HumanoidBody h, const std::string& node) {
  std::erase_if(h.pieces, [&node](const HumanoidBody::Piece& p) { return p.node == node; });
  return h;
}

// Its seated motion: an idle leg pose and a talking clip that turns the
// left arm (a gesture bone); "seat_contact_y" in the extras when `contact`
// is not negative.
inline HumanoidBody code_rain_seated_library(double contact) {
  HumanoidBody s = code_rain_avatar();
  s.pieces.clear();
  s.clips = {{"seated_idle", "LeftUpLeg", 2.0f, -1.5f}, {"seated_talk", "LeftArm", 4.0f, 0.6f}};
  if (contact >= 0.0) s.extras = Record{{"seat_contact_y", contact}};
  return s;
}

// The glyph arms' rig: hips, spine and head, and per side a shoulder, an
// upper arm, a lower arm cut in four by three twist bones, a hand and the
// 24 finger bones in hand-joint names, arms out along x (left at +x). Two
// mesh nodes per side, "<Side>ArmHandMesh" (upper and lower arm, vertex
// colours, normals and UVs) and "<Side>WristCapMesh"; every bind is named
// by its bone. `missing` leaves out the bone or mesh node of that name.
inline HumanoidBody glyph_arm_rig(const std::string& missing = "") {
  HumanoidBody h;
  std::vector<HumanoidBone>& b = h.bones;
  auto add = [&b](const std::string& name, const std::string& parent, std::array<float, 3> at) {
    int p = -1;
    for (std::size_t i = 0; i < b.size(); ++i)
      if (b[i].name == parent) p = int(i);
    b.push_back({name, p, at});
    return int(b.size()) - 1;
  };
  add("Hips", "", {0, 0.95f, 0});
  add("Spine", "Hips", {0, 0.2f, 0});
  add("Chest", "Spine", {0, 0.2f, 0});
  add("Neck", "Chest", {0, 0.17f, 0});
  add("Head", "Neck", {0, 0.1f, 0});
  const char* fingers[] = {"Index", "Middle", "Ring", "Little"};
  const float spread[] = {0.03f, 0.01f, -0.01f, -0.03f};
  std::array<std::array<int, 2>, 2> arm_bones{};
  for (int side = 0; side < 2; ++side) {
    const std::string s = side == 0 ? "Left" : "Right";
    const float x = side == 0 ? 1.0f : -1.0f;
    add(s + "Shoulder", "Chest", {0.04f * x, 0.16f, 0});
    arm_bones[std::size_t(side)][0] = add(s + "UpperArm", s + "Shoulder", {0.14f * x, 0, 0});
    arm_bones[std::size_t(side)][1] = add(s + "LowerArm", s + "UpperArm", {0.29f * x, 0, 0});
    add(s + "LowerArmTwist1", s + "LowerArm", {0.0675f * x, 0, 0});
    add(s + "LowerArmTwist2", s + "LowerArmTwist1", {0.0675f * x, 0, 0});
    add(s + "LowerArmTwist3", s + "LowerArmTwist2", {0.0675f * x, 0, 0});
    add(s + "Hand", s + "LowerArmTwist3", {0.0675f * x, 0, 0});
    add(s + "ThumbMetacarpal", s + "Hand", {0.02f * x, 0, 0.03f});
    add(s + "ThumbProximal", s + "ThumbMetacarpal", {0.03f * x, 0, 0.01f});
    add(s + "ThumbDistal", s + "ThumbProximal", {0.03f * x, 0, 0.005f});
    add(s + "ThumbTip", s + "ThumbDistal", {0.025f * x, 0, 0});
    for (int f = 0; f < 4; ++f) {
      const std::string n = s + fingers[f];
      add(n + "Metacarpal", s + "Hand", {0.01f * x, 0, spread[f] * 0.5f});
      add(n + "Proximal", n + "Metacarpal", {0.08f * x, 0, spread[f] * 0.5f});
      add(n + "Intermediate", n + "Proximal", {0.04f * x, 0, 0});
      add(n + "Distal", n + "Intermediate", {0.025f * x, 0, 0});
      add(n + "Tip", n + "Distal", {0.02f * x, 0, 0});
    }
  }
  // The bones are listed parent first, so `missing` drops a whole branch.
  if (!missing.empty()) b = without_bones(b, missing);
  h.surfaces = {{"Body", {{-0.1f, 1.0f, 0}, {0.1f, 1.0f, 0}, {0, 1.5f, 0}}, false}};
  for (int side = 0; side < 2; ++side) {
    const std::string s = side == 0 ? "Left" : "Right";
    const float x = side == 0 ? 1.0f : -1.0f;
    HumanoidBody::Surface arm;
    arm.material = s + "Arm";
    arm.points = {{0.18f * x, 1.46f, 0.04f}, {0.18f * x, 1.46f, -0.04f}, {0.74f * x, 1.48f, -0.03f},
                  {0.74f * x, 1.48f, 0.03f}};
    arm.uvs = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // Mirrored across the mid-plane, the right arm's fan would face away:
    // both arms face up.
    if (side == 1) arm.triangles = {{0, 2, 1}, {0, 3, 2}};
    arm.colours = true;
    arm.normals = true;
    arm.joints = arm_bones[std::size_t(side)];
    arm.first_weight = 0.5f;
    HumanoidBody::Surface cap = arm;
    cap.material = s + "Cap";
    for (const char* node : {"ArmHandMesh", "WristCapMesh"})
      if (s + node != missing) h.pieces.push_back({s + node, {std::string(node) == "WristCapMesh" ? cap : arm}, {}});
  }
  h.mesh_node = "Torso";
  return h;
}

inline std::string write_model(const std::string& dir, const std::string& name, const GltfFixture& g) {
  const std::string path = fs::join(dir, name);
  (void)fs::make_dirs(fs::parent_dir(path));
  (void)fs::write_file(path, g.glb());
  return path;
}

}  // namespace orv::test
