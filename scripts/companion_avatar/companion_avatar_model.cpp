/*
 * Builds a blocky humanoid avatar and returns it as the bytes of a binary glTF file with a VRM
 * extension. The figure is described by constant tables of bones, boxes and expressions, facing +z
 * and at scale 1; size and the half turn are applied as the data is written. companion_avatar_vrm
 * passes one Writer through every step, and each step appends to its JSON document and binary
 * buffer. References between parts are plain array positions, so the skeleton must come first,
 * then the body, then the face, and glb() last. The order of the tables is therefore part of the
 * output.
 */
#include "scripts/companion_avatar/companion_avatar_model.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/core/record.h"
#include "scripts/gltf_writer/gltf_buffers.h"

namespace orv::avatar {

namespace {

// Each value is an index into kBones and also the joint number stored in vertices, so enum and
// table must stay in step. The parts of a limb are consecutive because body_boxes reaches them as
// arm + 1 and leg + 2.
enum Bone {
  kHips, kSpine, kChest, kNeck, kHead, kLeftEye, kRightEye,
  kLeftUpperArm, kLeftLowerArm, kLeftHand, kRightUpperArm, kRightLowerArm, kRightHand,
  kLeftUpperLeg, kLeftLowerLeg, kLeftFoot, kRightUpperLeg, kRightLowerLeg, kRightFoot,
};

// Positions are absolute, not relative to the parent. A parent must stand before its children,
// because write_skeleton adds a child to a parent node that already exists.
const std::vector<FigureBone> kBones = {
    {"hips", "Hips", -1, Vec3(0, 0.95f, 0)},
    {"spine", "Spine", kHips, Vec3(0, 1.02f, 0)},
    {"chest", "Chest", kSpine, Vec3(0, 1.18f, 0)},
    {"neck", "Neck", kChest, Vec3(0, 1.40f, 0)},
    {"head", "Head", kNeck, Vec3(0, 1.47f, 0)},
    {"leftEye", "EyeL", kHead, Vec3(0.045f, 1.60f, 0.11f)},
    {"rightEye", "EyeR", kHead, Vec3(-0.045f, 1.60f, 0.11f)},
    {"leftUpperArm", "UpperArmL", kChest, Vec3(0.19f, 1.37f, 0)},
    {"leftLowerArm", "LowerArmL", kLeftUpperArm, Vec3(0.45f, 1.37f, 0)},
    {"leftHand", "HandL", kLeftLowerArm, Vec3(0.69f, 1.37f, 0)},
    {"rightUpperArm", "UpperArmR", kChest, Vec3(-0.19f, 1.37f, 0)},
    {"rightLowerArm", "LowerArmR", kRightUpperArm, Vec3(-0.45f, 1.37f, 0)},
    {"rightHand", "HandR", kRightLowerArm, Vec3(-0.69f, 1.37f, 0)},
    {"leftUpperLeg", "UpperLegL", kHips, Vec3(0.09f, 0.89f, 0)},
    {"leftLowerLeg", "LowerLegL", kLeftUpperLeg, Vec3(0.09f, 0.49f, 0)},
    {"leftFoot", "FootL", kLeftLowerLeg, Vec3(0.09f, 0.08f, 0)},
    {"rightUpperLeg", "UpperLegR", kHips, Vec3(-0.09f, 0.89f, 0)},
    {"rightLowerLeg", "LowerLegR", kRightUpperLeg, Vec3(-0.09f, 0.49f, 0)},
    {"rightFoot", "FootR", kRightLowerLeg, Vec3(-0.09f, 0.08f, 0)},
};

// Indexes both the body's vertex sets and the materials array in companion_avatar_vrm, so the
// order must match there.
enum Material { kSkin, kCloth, kDark };

// A box of the figure: centre and size (facing +z), the bone it follows.
struct Box {
  Vec3 center;
  Vec3 size;
  int bone;
  Material material;
};

std::vector<Box> body_boxes(float hat) {
  std::vector<Box> boxes = {
      {Vec3(0, 0.93f, 0), Vec3(0.30f, 0.16f, 0.18f), kHips, kCloth},
      {Vec3(0, 1.10f, 0), Vec3(0.28f, 0.18f, 0.16f), kSpine, kCloth},
      {Vec3(0, 1.29f, 0), Vec3(0.34f, 0.22f, 0.19f), kChest, kCloth},
      {Vec3(0, 1.43f, 0), Vec3(0.08f, 0.08f, 0.08f), kNeck, kSkin},
      {Vec3(0, 1.58f, 0.01f), Vec3(0.20f, 0.24f, 0.22f), kHead, kSkin},
  };
  // Side 0 is the left, at +x. The arm boxes run from joint to joint: the upper arm is centred at
  // 0.32 and 0.26 long, so it spans 0.19 to 0.45, the x of the shoulder and elbow bones.
  for (int side = 0; side < 2; ++side) {
    const float s = side == 0 ? 1.0f : -1.0f;
    const int arm = side == 0 ? kLeftUpperArm : kRightUpperArm;
    const int leg = side == 0 ? kLeftUpperLeg : kRightUpperLeg;
    boxes.push_back({Vec3(s * 0.32f, 1.37f, 0), Vec3(0.26f, 0.08f, 0.08f), arm, kCloth});
    boxes.push_back({Vec3(s * 0.57f, 1.37f, 0), Vec3(0.24f, 0.07f, 0.07f), arm + 1, kCloth});
    boxes.push_back({Vec3(s * 0.74f, 1.37f, 0), Vec3(0.10f, 0.05f, 0.08f), arm + 2, kSkin});
    boxes.push_back({Vec3(s * 0.09f, 0.69f, 0), Vec3(0.12f, 0.40f, 0.13f), leg, kCloth});
    boxes.push_back({Vec3(s * 0.09f, 0.29f, 0), Vec3(0.10f, 0.40f, 0.11f), leg + 1, kCloth});
    boxes.push_back({Vec3(s * 0.09f, 0.035f, 0.04f), Vec3(0.10f, 0.07f, 0.22f), leg + 2, kDark});
  }
  // The hat stands on the head box, whose top is 1.58 + 0.12 = 1.70. A hat of 0.2 is centred at
  // 1.80 and reaches 1.90; zero or less adds no box.
  if (hat > 0.0f) boxes.push_back({Vec3(0, 1.70f + hat * 0.5f, 0), Vec3(0.16f, hat, 0.16f), kHead, kCloth});
  return boxes;
}

// The face's three boxes, in this order: left eye, right eye, mouth.
const std::array<Box, 3> kFace = {{
    {Vec3(0.045f, 1.60f, 0.12f), Vec3(0.03f, 0.035f, 0.01f), kLeftEye, kDark},
    {Vec3(-0.045f, 1.60f, 0.12f), Vec3(0.03f, 0.035f, 0.01f), kRightEye, kDark},
    {Vec3(0, 1.51f, 0.12f), Vec3(0.06f, 0.012f, 0.01f), kHead, kDark},
}};

// The expressions, each as the moves of the face's corners: per box (eyes,
// mouth) a move of its top, its bottom and its sides (outward).
struct Shape {
  const char* name;
  const char* older_preset;
  float eye_top, eye_bottom, mouth_top, mouth_bottom, mouth_side;
};
// An entry's position is its morph target index, used by both the face mesh and the avatar
// extension. Moves are for scale 1: blink lowers the top of the 0.035 high eye by 0.033, leaving a
// slit of 0.002, and "aa" drops the mouth's bottom by 0.030, opening it from 0.012 to 0.042.
constexpr Shape kShapes[] = {
    {"aa", "a", 0, 0, 0, -0.030f, 0},
    {"ih", "i", 0, 0, 0, -0.006f, 0.015f},
    {"ou", "u", 0, 0, 0, -0.015f, -0.020f},
    {"ee", "e", 0, 0, 0, -0.004f, 0.020f},
    {"oh", "o", 0, 0, 0, -0.025f, -0.010f},
    {"blink", "blink", -0.033f, 0, 0, 0, 0},
    {"happy", "joy", -0.012f, 0.004f, 0.006f, 0, 0.012f},
};

// The file's bytes: a JSON document and one binary buffer.
struct Writer : gltf::BufferWriter {
  // Returns the accessor's index. With bounds it also records the smallest and largest corner,
  // which glTF demands for vertex positions.
  int vec3s(const std::vector<Vec3>& v, bool bounds) {
    std::vector<float> flat;
    // Starts inside out so that the first point sets both corners. An empty list would leave these
    // values in the file.
    Vec3 lo(1e30f), hi(-1e30f);
    for (const Vec3& p : v) {
      flat.insert(flat.end(), {p.x, p.y, p.z});
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
    const int a = floats(flat, "VEC3", 3);
    if (bounds) {
      doc["accessors"][std::size_t(a)]["min"] = {lo.x, lo.y, lo.z};
      doc["accessors"][std::size_t(a)]["max"] = {hi.x, hi.y, hi.z};
    }
    return a;
  }

  // Call it once, after everything else has been written: it fixes the buffer's length, then pads
  // the binary data in place.
  std::string glb() {
    // Records the length before padding; glTF allows the binary chunk to be up to three bytes
    // longer than the buffer it holds.
    doc["buffers"] = Record::array({Record{{"byteLength", bin.size()}}});
    std::string json = doc.dump();
    while (json.size() % 4) json.push_back(' ');
    while (bin.size() % 4) bin.push_back('\0');
    std::string out;
    const auto u32 = [&out](std::uint32_t v) {
      char b[4];
      std::memcpy(b, &v, 4);
      out.append(b, 4);
    };
    out.append("glTF");
    u32(2);
    // The total covers the 12-byte header and an 8-byte header for each chunk. JSON of 1001 bytes
    // is padded to 1004, so with 40 binary bytes the total is 12 + 8 + 1004 + 8 + 40 = 1072.
    u32(std::uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    u32(std::uint32_t(json.size()));
    out.append("JSON");
    out.append(json);
    u32(std::uint32_t(bin.size()));
    // The explicit length keeps the zero byte that ends the chunk's four-byte type.
    out.append(std::string("BIN\0", 4));
    out.append(bin);
    return out;
  }
};

// The older avatar-file version faces -z: the whole figure is turned half
// about +y as it is written.
Vec3 turned(const Vec3& v) { return Vec3(-v.x, v.y, -v.z); }

// One primitive's vertices: 24 per box (4 per face, flat normals).
struct Vertices {
  std::vector<Vec3> positions, normals;
  std::vector<std::uint8_t> joints;
  std::vector<float> weights;
  std::vector<std::uint16_t> indices;

  // Appends six faces with corners of their own, since a shared corner could not carry three flat
  // normals. Each corner follows one bone at full weight, so boxes move rigidly. Both centre and
  // extent are scaled, which keeps the figure's proportions.
  void add_box(const Box& b, float size) {
    const Vec3 half = b.size * (0.5f * size);
    const Vec3 c = b.center * size;
    for (int axis = 0; axis < 3; ++axis) {
      for (int sign : {1, -1}) {
        Vec3 n(0.0f);
        n[axis] = float(sign);
        // u must not be parallel to the normal or the cross product would be zero, so the top and
        // bottom faces use x instead of y.
        const Vec3 u = axis == 1 ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
        const Vec3 v = glm::cross(n, u);
        // Indices are 16 bits wide, which limits one set to 65536 vertices, or 2730 boxes. The
        // largest set here, cloth with a hat, has 12 boxes and 288 vertices.
        const auto base = std::uint16_t(positions.size());
        // Since u cross v equals the normal, this corner order runs counter-clockwise from
        // outside. The half turn is a rotation, not a mirroring, so it keeps that winding.
        for (const auto& [a, bb] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
          positions.push_back(turned(c + (n + u * float(a) + v * float(bb)) * half));
          normals.push_back(turned(n));
          joints.insert(joints.end(), {std::uint8_t(b.bone), 0, 0, 0});
          weights.insert(weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
        }
        // Counter-clockwise seen from outside, as glTF has it.
        indices.insert(indices.end(), {base, std::uint16_t(base + 1), std::uint16_t(base + 2), base,
                                       std::uint16_t(base + 2), std::uint16_t(base + 3)});
      }
    }
  }
};

Record primitive(Writer& w, const Vertices& v, int material) {
  std::vector<float> normals;
  for (const Vec3& n : v.normals) normals.insert(normals.end(), {n.x, n.y, n.z});
  Record attributes{{"POSITION", w.vec3s(v.positions, true)},
                    {"NORMAL", w.floats(normals, "VEC3", 3)},
                    {"JOINTS_0", w.accessor(v.joints.data(), v.joints.size(), 5121, v.joints.size() / 4, "VEC4", 34962)},
                    {"WEIGHTS_0", w.floats(v.weights, "VEC4", 4)}};
  const int idx = w.accessor(v.indices.data(), v.indices.size() * 2, 5123, v.indices.size(), "SCALAR", 34963);
  return Record{{"attributes", attributes}, {"indices", idx}, {"material", material}};
}

// The face's shape deltas: a corner moves by its box's top, bottom and side
// moves (facing +z before the turn).
std::vector<Vec3> shape_deltas(const Vertices& face, const Shape& s, float size) {
  std::vector<Vec3> out;
  for (std::size_t i = 0; i < face.positions.size(); ++i) {
    // Relies on add_box writing 24 vertices per box in kFace order: vertex 50 falls in box 2, the
    // mouth.
    const Box& box = kFace[i / 24];
    // A half turn undoes itself, so turning again gives the position facing +z, where it can be
    // compared with the box table.
    const Vec3 p = turned(face.positions[i]);
    const bool mouth = i / 24 == 2;
    const bool top = p.y > box.center.y * size;
    Vec3 d(0.0f);
    d.y = mouth ? (top ? s.mouth_top : s.mouth_bottom) : (top ? s.eye_top : s.eye_bottom);
    // The mouth is centred on x = 0, so the sign of x tells the side and a positive move widens
    // it. For "ou" both sides move in by 0.020, shrinking the width from 0.06 to 0.02.
    if (mouth) d.x = (p.x > 0.0f ? 1.0f : -1.0f) * s.mouth_side;
    out.push_back(turned(d * size));
  }
  return out;
}

Record material(const char* name, float r, float g, float b) {
  return Record{{"name", name},
                {"pbrMetallicRoughness", {{"baseColorFactor", {r, g, b, 1.0}}, {"metallicFactor", 0.0},
                                          {"roughnessFactor", 0.8}}}};
}

// Needs an empty node list, as the numbering below counts from it. The 19 bones take nodes 1 to
// 19.
void write_skeleton(Writer& w, float size) {
  // Node 0 is the root; bone i is node i + 1; the meshes follow the bones.
  w.doc["nodes"].push_back(Record{{"name", "Companion"}, {"children", {1}}});
  Record joints = Record::array();
  std::vector<float> inverse_binds;
  for (std::size_t i = 0; i < kBones.size(); ++i) {
    const FigureBone& b = kBones[i];
    const Vec3 parent = b.parent < 0 ? Vec3(0.0f) : kBones[std::size_t(b.parent)].at;
    // Nodes store offsets from their parent: the left lower arm at x 0.45 under the upper arm at
    // 0.19 gives 0.26, written as -0.26 after the turn.
    const Vec3 t = turned((b.at - parent) * size);
    w.doc["nodes"].push_back(Record{{"name", b.name}, {"translation", {t.x, t.y, t.z}}});
    if (b.parent >= 0) w.doc["nodes"][std::size_t(b.parent) + 1]["children"].push_back(i + 1);
    joints.push_back(i + 1);
    const Vec3 g = turned(b.at * size);
    // Bones have no rotation or scale at rest, so the inverse is just a move by the negated
    // position. glTF matrices are column by column, which puts the move in the last four numbers.
    inverse_binds.insert(inverse_binds.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -g.x, -g.y, -g.z, 1});
  }
  w.doc["skins"].push_back(
      Record{{"joints", joints}, {"skeleton", 1}, {"inverseBindMatrices", w.floats(inverse_binds, "MAT4", 16, 0)}});
}

// Adds the mesh, plus a node that ties it to skin 0 and hangs under the root. Returns the mesh's
// index, not the node's: the body is mesh 0 on node 20, the face mesh 1 on node 21.
int write_mesh(Writer& w, const char* name, Record primitives, Record extras = Record()) {
  Record mesh{{"name", name}, {"primitives", std::move(primitives)}};
  if (!extras.is_null()) mesh["extras"] = std::move(extras);
  w.doc["meshes"].push_back(std::move(mesh));
  w.doc["nodes"].push_back(Record{{"name", name}, {"mesh", w.doc["meshes"].size() - 1}, {"skin", 0}});
  w.doc["nodes"][0]["children"].push_back(w.doc["nodes"].size() - 1);
  return int(w.doc["meshes"].size()) - 1;
}

// Takes the mesh index from write_mesh. Bones are listed as node i + 1 and expressions as target
// i, so both rest on the numbering used when the skeleton and face were written.
Record avatar_extension(int face_mesh) {
  Record bones = Record::array();
  for (std::size_t i = 0; i < kBones.size(); ++i) bones.push_back(Record{{"bone", kBones[i].humanoid}, {"node", i + 1}});
  Record groups = Record::array();
  for (std::size_t i = 0; i < std::size(kShapes); ++i)
    groups.push_back(Record{{"name", kShapes[i].name},
                            {"presetName", kShapes[i].older_preset},
                            {"binds", {{{"mesh", face_mesh}, {"index", i}, {"weight", 100}}}}});
  return Record{{"specVersion", "0.0"},
                {"meta", {{"title", "Orvane companion"}, {"author", "Orvane Reality"}, {"version", "1"}}},
                {"humanoid", {{"humanBones", bones}}},
                {"blendShapeMaster", {{"blendShapeGroups", groups}}}};
}

}  // namespace

const std::vector<FigureBone>& figure_bones() { return kBones; }

std::string companion_avatar_vrm(const FigureScale& scale) {
  Writer w;
  // Created empty up front so that later steps can append and derive indices from the sizes.
  for (const char* key : {"bufferViews", "accessors", "meshes", "nodes", "skins", "materials"})
    w.doc[key] = Record::array();
  w.doc["asset"] = Record{{"version", "2.0"}, {"generator", "make_companion_avatar"}};
  w.doc["materials"] = Record::array(
      {material("Skin", 0.96f, 0.80f, 0.69f), material("Cloth", 0.27f, 0.42f, 0.70f), material("Dark", 0.10f, 0.10f, 0.12f)});
  write_skeleton(w, scale.size);

  // One primitive per material, in the material order.
  Vertices body[3];
  for (const Box& b : body_boxes(scale.hat)) body[b.material].add_box(b, scale.size);
  Record primitives = Record::array();
  for (int m : {kSkin, kCloth, kDark}) primitives.push_back(primitive(w, body[m], m));
  write_mesh(w, "Body", std::move(primitives));

  // The face is a mesh of its own, so only its 72 vertices carry morph targets and not the whole
  // body.
  Vertices face;
  for (const Box& b : kFace) face.add_box(b, scale.size);
  Record face_primitive = primitive(w, face, kDark);
  Record targets = Record::array();
  Record names = Record::array();
  // Targets and names grow in the same pass, so entry i of each belongs to kShapes[i], as
  // avatar_extension assumes.
  for (const Shape& s : kShapes) {
    targets.push_back(Record{{"POSITION", w.vec3s(shape_deltas(face, s, scale.size), true)}});
    names.push_back(s.name);
  }
  face_primitive["targets"] = targets;
  const int face_mesh = write_mesh(w, "Face", Record::array({face_primitive}), Record{{"targetNames", names}});

  w.doc["scenes"] = Record::array({Record{{"nodes", {0}}}});
  w.doc["scene"] = 0;
  w.doc["extensionsUsed"] = Record::array({"VRM"});
  w.doc["extensions"] = Record{{"VRM", avatar_extension(face_mesh)}};
  return w.glb();
}

}  // namespace orv::avatar
