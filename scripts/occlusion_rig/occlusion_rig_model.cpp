/*
 * Builds the upper-body skeleton and its skinned meshes in code and serialises them as one glTF
 * text. A bone table of local rests is turned into global rests, and the tubes for arm, palm,
 * fingers and wrist cap are laid out around those global positions. Vertices refer to bones by
 * table index, and the same index is the skin's joint number, so the table's order ties skeleton,
 * weights and inverse binds together. Nodes, buffer views and accessors also refer to each other
 * by position, so the order in which things are appended matters.
 */
#include "scripts/occlusion_rig/occlusion_rig_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/core/base64.h"
#include "engine/core/record.h"
#include "scripts/gltf_writer/gltf_buffers.h"
#include "shell/xr/hand_pose_modifier3d.h"

namespace orv::rig {

namespace {

// The rig's names are those the hand pose modifier looks its bones up by.
using Names = shell::HandPoseModifier3D;
// The tables are pointed at, not copied, so a joint name changed in the modifier also changes the
// bone name written here.
const char* const* const kSides = Names::BONE_PREFIXES;
const char* const* const kJointSuffix = Names::JOINT_NAMES;
const int* const kJointParent = Names::JOINT_PARENTS;

// An open right hand in its wrist frame: fingers along -z, back of the hand
// +y, thumb toward -x. The left hand mirrors x.
constexpr float kRightHand[26][3] = {
    {0.000f, 0.000f, -0.045f},   {0.000f, 0.000f, 0.000f},    {-0.020f, -0.010f, -0.020f}, {-0.040f, -0.012f, -0.040f},
    {-0.055f, -0.012f, -0.070f}, {-0.062f, -0.012f, -0.095f}, {-0.022f, 0.0f, -0.010f},    {-0.022f, 0.0f, -0.085f},
    {-0.022f, 0.0f, -0.125f},    {-0.022f, 0.0f, -0.150f},    {-0.022f, 0.0f, -0.172f},    {-0.004f, 0.0f, -0.010f},
    {-0.004f, 0.0f, -0.088f},    {-0.004f, 0.0f, -0.132f},    {-0.004f, 0.0f, -0.160f},    {-0.004f, 0.0f, -0.184f},
    {0.014f, 0.0f, -0.010f},     {0.014f, 0.0f, -0.082f},     {0.014f, 0.0f, -0.122f},     {0.014f, 0.0f, -0.148f},
    {0.014f, 0.0f, -0.170f},     {0.030f, 0.0f, -0.012f},     {0.030f, 0.0f, -0.072f},     {0.030f, 0.0f, -0.104f},
    {0.030f, 0.0f, -0.124f},     {0.030f, 0.0f, -0.144f},
};

// With the upper chest at y = 1.36, this puts the left shoulder at (0.03, 1.45, 0).
constexpr float kShoulderOffset[3] = {0.03f, 0.09f, 0.0f};  // from the upper chest, x toward the side
constexpr float kShoulderLength = 0.15f;
constexpr int kForearmBones = 4;  // lower arm and three twist bones, evenly spaced

// Side 0 is the left, on +x. The same 0 and 1 index kSides, so the two must agree.
float side_sign(int side) { return side == 0 ? 1.0f : -1.0f; }

// Joint position in the wrist's frame. Joint 1, the wrist, is the origin, so differences between
// two joints are offsets in the hand's own axes.
Vec3 hand_joint(int side, int joint) {
  Vec3 p(kRightHand[joint][0], kRightHand[joint][1], kRightHand[joint][2]);
  if (side == 0) p.x = -p.x;
  return p;
}

// The arm bones turn +y out to the side.
Basis shoulder_basis(int side) { return Basis::from_axis_angle(Vec3(0, 0, 1), -side_sign(side) * kPiF / 2.0f); }

// The hand's frame with the arm held out to the side, palm down: fingers
// (its -z) pointing outward, its back (+y) up.
Basis hand_basis(int side) {
  // For the left side z = (-1, 0, 0), so x = y cross z = (0, 0, 1): the mirrored thumb, on +x,
  // points forward. On the right x is (0, 0, -1) and the thumb, on -x, points forward too.
  Vec3 z(-side_sign(side), 0, 0), y(0, 1, 0);
  return Basis(glm::cross(y, z), y, z);
}

// Returns the new bone's index for use as a later parent, which is how parents come to precede
// their children.
int add_bone(std::vector<RigBone>& bones, std::string name, int parent, const Transform3D& rest) {
  bones.push_back({std::move(name), parent, rest});
  return int(bones.size()) - 1;
}

// Chains each bone onto the previous one by its offset in the parent's axes. The spine has no
// rotation, so heights simply add up: Hips 1.00, Spine 1.10, Chest 1.22, UpperChest 1.36, Neck
// 1.48, Head 1.58.
std::vector<RigBone> build_bones() {
  std::vector<RigBone> b;
  int parent = add_bone(b, "Hips", -1, Transform3D::from_origin(Vec3(0, 1.0f, 0)));
  const std::pair<const char*, float> spine[] = {
      {"Spine", 0.10f}, {"Chest", 0.12f}, {"UpperChest", 0.14f}, {"Neck", 0.12f}, {"Head", 0.10f}};
  int upper_chest = -1;
  for (const auto& [name, length] : spine) {
    parent = add_bone(b, name, parent, Transform3D::from_origin(Vec3(0, length, 0)));
    if (std::string(name) == "UpperChest") upper_chest = parent;
  }
  // Both shoulders hang from UpperChest, not from Head, where the spine loop left `parent`. On the
  // left the arm then runs along x: shoulder 0.03, upper arm 0.18, lower arm 0.46, hand 0.71.
  for (int side = 0; side < 2; ++side) {
    const std::string s = kSides[side];
    const Vec3 at(side_sign(side) * kShoulderOffset[0], kShoulderOffset[1], kShoulderOffset[2]);
    int bone = add_bone(b, s + "Shoulder", upper_chest, Transform3D(shoulder_basis(side), at));
    bone = add_bone(b, s + "UpperArm", bone, Transform3D::from_origin(Vec3(0, kShoulderLength, 0)));
    bone = add_bone(b, s + "LowerArm", bone, Transform3D::from_origin(Vec3(0, UPPER_ARM_LENGTH, 0)));
    // 0.25 / 4 = 0.0625: three twist bones follow the lower arm at that spacing, and the hand is
    // one more step on, so the full forearm length is kept.
    const float step = FOREARM_LENGTH / float(kForearmBones);
    for (int k = 1; k < kForearmBones; ++k)
      bone = add_bone(b, s + "LowerArmTwist" + std::to_string(k), bone, Transform3D::from_origin(Vec3(0, step, 0)));
    // The twist bones keep the shoulder's axes.
    const Basis hand_local = shoulder_basis(side).transposed() * hand_basis(side);
    // Bone index by hand joint. Joint 1 is the Hand bone and joint 0 gets no bone, so from joint 2
    // up the parent table has to name a joint of at least 1 that comes earlier.
    int joint_bone[26];
    joint_bone[1] = add_bone(b, s + "Hand", bone, Transform3D(hand_local, Vec3(0, step, 0)));
    for (int j = 2; j < 26; ++j) {
      const int pj = kJointParent[j];
      // Finger bones have no rotation of their own, so the difference of two wrist-frame positions
      // is already the local offset.
      joint_bone[j] = add_bone(b, s + kJointSuffix[j], joint_bone[pj],
                               Transform3D::from_origin(hand_joint(side, j) - hand_joint(side, pj)));
    }
  }
  return b;
}

// One forward pass is enough only because a parent's global rest is finished before its children
// need it.
std::vector<Transform3D> global_rests(const std::vector<RigBone>& bones) {
  std::vector<Transform3D> g(bones.size());
  for (std::size_t i = 0; i < bones.size(); ++i)
    g[i] = bones[i].parent < 0 ? bones[i].rest : g[std::size_t(bones[i].parent)] * bones[i].rest;
  return g;
}

// Linear search for an exact name; -1 when no bone has it. The names asked for must be put
// together just as build_bones does.
int bone_index(const std::vector<RigBone>& bones, const std::string& name) {
  for (std::size_t i = 0; i < bones.size(); ++i)
    if (bones[i].name == name) return int(i);
  return -1;
}

// ---- Meshes ------------------------------------------------------------------

using Weights = std::vector<std::pair<int, float>>;

// Bone weights are (bone index, weight) pairs that add up to 1. write_mesh stores at most four of
// them.
struct Vertex {
  Vec3 position{0.0f};
  Vec3 normal{0.0f};
  Weights weights;
  float arm = 0.0f;    // 0 on the hand, 1 on the arm
  float wrist = 0.0f;  // share of the wrist-bend inflation
};

struct MeshData {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;

  std::uint32_t add(Vertex v) {
    vertices.push_back(std::move(v));
    return std::uint32_t(vertices.size() - 1);
  }
  // Counter-clockwise seen from outside (glTF's front), judged by the
  // vertex normals.
  void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // Tests the face normal against the sum of the vertex normals and swaps two corners if they
    // disagree, so callers may pass corners in either order but must set the normals first.
    const Vertex &va = vertices[a], &vb = vertices[b], &vc = vertices[c];
    Vec3 face = glm::cross(vb.position - va.position, vc.position - va.position);
    if (glm::dot(face, va.normal + vb.normal + vc.normal) < 0.0f) std::swap(b, c);
    indices.insert(indices.end(), {a, b, c});
  }
};

// One cross-section of a tube: an ellipse with radius.x along the tube's
// `across` axis and radius.y across that.
struct Ring {
  Vec3 centre{0.0f};
  Vec2 radius{0.0f};
  Weights weights;
  float wrist = 0.0f;
};

// `across` fixes where a ring's wide axis points and must not be parallel to the tube, or nothing
// is left of it after the projection. `arm` is copied to every vertex.
struct TubeStyle {
  Vec3 across{1, 0, 0};
  float arm = 0.0f;
  int segments = 16;
};

// Direction from the previous ring to the next, one-sided at the ends. Needs at least two rings,
// with neighbours at different centres.
Vec3 ring_direction(const std::vector<Ring>& rings, std::size_t k) {
  const std::size_t a = k == 0 ? 0 : k - 1, b = std::min(k + 1, rings.size() - 1);
  return normalized(rings[b].centre - rings[a].centre);
}

// A closed tube through the rings, domed at both ends.
void tube(MeshData& m, const std::vector<Ring>& rings, const TubeStyle& style) {
  const int n = style.segments;
  std::vector<std::uint32_t> first(rings.size());
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const Ring& r = rings[k];
    const Vec3 t = ring_direction(rings, k);
    // Removing the part of `across` that lies along the tube keeps each ring square to its
    // direction, even where a finger bends.
    const Vec3 u = normalized(slide(style.across, t));
    const Vec3 v = glm::cross(t, u);
    first[k] = std::uint32_t(m.vertices.size());
    for (int i = 0; i < n; ++i) {
      const float a = 2.0f * kPiF * float(i) / float(n);
      // The normal divides by the radii where the position multiplies by them: that is the true
      // perpendicular of an ellipse, and it needs both radii above zero.
      const float c = std::cos(a), s = std::sin(a);
      m.add({r.centre + c * r.radius.x * u + s * r.radius.y * v, normalized(c / r.radius.x * u + s / r.radius.y * v),
             r.weights, style.arm, r.wrist});
    }
  }
  // Joins neighbouring rings with two triangles per segment; the modulo closes the loop from the
  // last vertex back to the first.
  for (std::size_t k = 0; k + 1 < rings.size(); ++k) {
    for (int i = 0; i < n; ++i) {
      const std::uint32_t a = first[k] + std::uint32_t(i), b = first[k] + std::uint32_t((i + 1) % n);
      const std::uint32_t c = first[k + 1] + std::uint32_t((i + 1) % n), d = first[k + 1] + std::uint32_t(i);
      m.triangle(a, b, c);
      m.triangle(a, c, d);
    }
  }
  // Each end is a fan to one tip vertex, pushed out by half the smaller radius. The direction is
  // reversed at the first ring so that both tips point away from the tube.
  for (bool start : {true, false}) {
    const std::size_t k = start ? 0 : rings.size() - 1;
    const Ring& r = rings[k];
    const Vec3 out = ring_direction(rings, k) * (start ? -1.0f : 1.0f);
    const std::uint32_t tip =
        m.add({r.centre + out * 0.5f * std::min(r.radius.x, r.radius.y), out, r.weights, style.arm, r.wrist});
    for (int i = 0; i < n; ++i) m.triangle(tip, first[k] + std::uint32_t(i), first[k] + std::uint32_t((i + 1) % n));
  }
}

Vec3 lerp(const Vec3& a, const Vec3& b, float t) { return a + (b - a) * t; }
Vec2 lerp(const Vec2& a, const Vec2& b, float t) { return a + (b - a) * t; }
float smooth(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Bone indices of one side, looked up once so the mesh builders can address bones by role.
struct SideBones {
  int upper, lower, hand;
  int forearm[kForearmBones + 1];  // lower arm, twists, hand
  int joint[26];
};

SideBones side_bones(const std::vector<RigBone>& bones, int side) {
  const std::string s = kSides[side];
  SideBones out{};
  out.upper = bone_index(bones, s + "UpperArm");
  out.lower = bone_index(bones, s + "LowerArm");
  out.hand = bone_index(bones, s + "Hand");
  out.forearm[0] = out.lower;
  for (int k = 1; k < kForearmBones; ++k) out.forearm[k] = bone_index(bones, s + "LowerArmTwist" + std::to_string(k));
  out.forearm[kForearmBones] = out.hand;
  // build_bones makes no bone for joint 0, and the finger meshes start at joint 2.
  out.joint[0] = -1;
  for (int j = 1; j < 26; ++j) out.joint[j] = bone_index(bones, s + kJointSuffix[j]);
  return out;
}

// Starts 2 cm before the upper arm bone and narrows from 0.052 to 0.044, the radius the forearm
// starts with. The last ring shares its weight between both bones so the elbow bends softly.
void upper_arm(MeshData& m, const SideBones& b, const std::vector<Transform3D>& g) {
  const Vec3 a = g[b.upper].origin, e = g[b.lower].origin, dir = normalized(e - a);
  std::vector<Ring> rings;
  for (int k = 0; k <= 4; ++k) {
    const float s = float(k) / 4.0f;
    Weights w = k < 4 ? Weights{{b.upper, 1.0f}} : Weights{{b.upper, 0.5f}, {b.lower, 0.5f}};
    rings.push_back({lerp(a - dir * 0.02f, e, s), Vec2(0.052f + (0.044f - 0.052f) * s), w, 0.0f});
  }
  tube(m, rings, {Vec3(0, 0, 1), 1.0f, 16});
}

// Nine rings blend along the chain of lower arm, twists and hand, so a wrist roll spreads over the
// forearm. The section flattens from round to 0.034 by 0.026, its wide axis along the hand's x.
void forearm(MeshData& m, const SideBones& b, const std::vector<Transform3D>& g, const Basis& hand) {
  const Vec3 e = g[b.lower].origin, w = g[b.hand].origin, dir = normalized(w - e);
  std::vector<Ring> rings;
  for (int k = 0; k <= 8; ++k) {
    const float s = float(k) / 8.0f;
    // For k = 3, s * 4 = 1.5, so twists 1 and 2 get half each. At k = 8 the limit gives i = 3 and
    // f = 1: the hand takes the full weight.
    const int i = std::min(int(s * kForearmBones), kForearmBones - 1);
    const float f = s * kForearmBones - float(i);
    Weights wt{{b.forearm[i], 1.0f - f}};
    if (f > 0.0f) wt.push_back({b.forearm[i + 1], f});
    rings.push_back(
        {lerp(e - dir * 0.01f, w, s), lerp(Vec2(0.044f), Vec2(0.034f, 0.026f), s), wt, smooth(0.8f, 1.0f, s)});
  }
  tube(m, rings, {hand[0], 1.0f, 16});
}

// Starts 5 mm behind the wrist, inside the forearm's end. The wrist share falls from 1 through
// about 0.49 to 0, meeting the forearm's, which rises to 1 at the same joint.
void palm(MeshData& m, const SideBones& b, const std::vector<Transform3D>& g) {
  const Transform3D& h = g[b.hand];
  const Vec3 start = h.xform(Vec3(0, 0, 0.005f)), knuckles = h.xform(Vec3(0, 0, -0.085f));
  std::vector<Ring> rings;
  for (int k = 0; k <= 3; ++k) {
    const float s = float(k) / 3.0f;
    rings.push_back(
        {lerp(start, knuckles, s), Vec2(0.036f + 0.006f * s, 0.016f), {{b.hand, 1.0f}}, 1.0f - smooth(0.0f, 0.66f, s)});
  }
  tube(m, rings, {h.basis[0], 0.0f, 16});
}

void fingers(MeshData& m, const SideBones& b, const std::vector<Transform3D>& g, int side) {
  struct Finger {
    int first, last;  // joints
    float radius;
  };
  // Joints 6, 11, 16 and 21 are left out, as those stretches lie within the palm.
  const Finger list[] = {{2, 5, 0.0115f}, {7, 10, 0.0093f}, {12, 15, 0.0093f}, {17, 20, 0.0093f}, {22, 25, 0.0082f}};
  const Vec3 across = g[b.hand].basis[0];
  for (const Finger& f : list) {
    std::vector<Ring> rings;
    const float span = float(f.last - f.first);
    for (int j = f.first; j <= f.last; ++j) {
      const Vec3 at = g[b.joint[j]].origin;
      const float taper = 1.0f - 0.25f * float(j - f.first) / span;
      // A ring on an inner joint is shared by the bones on both sides of it, while the ring
      // halfway to the next joint follows one bone. The tip ring follows the joint before it, so
      // the tip bone moves no vertices.
      Weights w = j == f.first  ? Weights{{b.joint[j], 1.0f}}
                  : j == f.last ? Weights{{b.joint[j - 1], 1.0f}}
                                : Weights{{b.joint[j - 1], 0.5f}, {b.joint[j], 0.5f}};
      rings.push_back({at, Vec2(f.radius * taper), w, 0.0f});
      if (j < f.last)
        rings.push_back({lerp(at, g[b.joint[j + 1]].origin, 0.5f), Vec2(f.radius * taper), {{b.joint[j], 1.0f}}, 0.0f});
    }
    tube(m, rings, {across, 0.0f, 8});
  }
  (void)side;
}

// Closes the hand at the wrist when the arm is not drawn.
void wrist_cap(MeshData& m, const SideBones& b, const std::vector<Transform3D>& g) {
  // Two rings 8 mm apart across the wrist, about as wide as the forearm's end, wholly on the hand
  // bone and with full wrist share.
  const Transform3D& h = g[b.hand];
  std::vector<Ring> rings = {
      {h.xform(Vec3(0, 0, -0.002f)), Vec2(0.034f, 0.026f), {{b.hand, 1.0f}}, 1.0f},
      {h.xform(Vec3(0, 0, 0.006f)), Vec2(0.033f, 0.025f), {{b.hand, 1.0f}}, 1.0f},
  };
  tube(m, rings, {h.basis[0], 0.0f, 16});
}

// ---- glTF --------------------------------------------------------------------

struct Writer : gltf::BufferWriter {
  Writer() { doc = Record{{"asset", {{"version", "2.0"}, {"generator", "make_occlusion_rig"}}}}; }
};

// Flattens the vertices into one array per attribute, appends them to the buffer and returns the
// mesh index. The bounds start inverted, so the mesh must have at least one vertex.
int write_mesh(Writer& w, const MeshData& m, const std::string& name) {
  std::vector<float> pos, nrm, wts, mask;
  std::vector<std::uint16_t> jts;
  Vec3 lo(1e9f), hi(-1e9f);
  for (const Vertex& v : m.vertices) {
    pos.insert(pos.end(), {v.position.x, v.position.y, v.position.z});
    nrm.insert(nrm.end(), {v.normal.x, v.normal.y, v.normal.z});
    lo = glm::min(lo, v.position);
    hi = glm::max(hi, v.position);
    // The file wants exactly four influences per vertex; unused slots get joint 0 with weight 0.
    for (std::size_t i = 0; i < 4; ++i) {
      const bool has = i < v.weights.size();
      jts.push_back(std::uint16_t(has ? v.weights[i].first : 0));
      wts.push_back(has ? v.weights[i].second : 0.0f);
    }
    mask.insert(mask.end(), {v.arm, v.wrist});
  }
  const int p = w.floats(pos, "VEC3", 3);
  // glTF requires these bounds on the position accessor.
  w.doc["accessors"][p]["min"] = {lo.x, lo.y, lo.z};
  w.doc["accessors"][p]["max"] = {hi.x, hi.y, hi.z};
  // The leading underscore marks _ARM_MASK as an application-specific attribute, as glTF demands.
  // It holds the arm flag and the wrist share.
  Record attributes{{"POSITION", p},
                    {"NORMAL", w.floats(nrm, "VEC3", 3)},
                    {"JOINTS_0", w.accessor(jts.data(), jts.size() * 2, 5123, jts.size() / 4, "VEC4", 34962)},
                    {"WEIGHTS_0", w.floats(wts, "VEC4", 4)},
                    {"_ARM_MASK", w.floats(mask, "VEC2", 2)}};
  const int idx = w.accessor(m.indices.data(), m.indices.size() * 4, 5125, m.indices.size(), "SCALAR", 34963);
  w.doc["meshes"].push_back(
      Record{{"name", name}, {"primitives", Record::array({Record{{"attributes", attributes}, {"indices", idx}}})}});
  return int(w.doc["meshes"].size()) - 1;
}

// Leaves out a zero translation and an identity rotation, which are glTF's defaults. Scale is not
// written, so a rest may hold only rotation and translation.
Record bone_node(const RigBone& bone) {
  Record n{{"name", bone.name}};
  const Vec3& o = bone.rest.origin;
  if (o != Vec3(0.0f)) n["translation"] = {o.x, o.y, o.z};
  const Quat q = bone.rest.basis.get_rotation_quat();
  if (!q.is_equal_approx(Quat(), 1e-7f)) n["rotation"] = {q.x, q.y, q.z, q.w};
  return n;
}

// Sixteen floats per bone, column by column, in table order to match the skin's joint list.
// Vertices are built in global space, so at rest each bone's global transform cancels its inverse
// and the mesh stays as modelled.
std::vector<float> inverse_binds(const std::vector<Transform3D>& g) {
  std::vector<float> out;
  for (const Transform3D& t : g) {
    const Transform3D inv = t.affine_inverse();
    for (int c = 0; c < 3; ++c) out.insert(out.end(), {inv.basis[c].x, inv.basis[c].y, inv.basis[c].z, 0.0f});
    out.insert(out.end(), {inv.origin.x, inv.origin.y, inv.origin.z, 1.0f});
  }
  return out;
}

}  // namespace

// Built on the first call and kept, so references to the table stay valid between calls.
const std::vector<RigBone>& rig_bones() {
  static const std::vector<RigBone> bones = build_bones();
  return bones;
}

std::string occlusion_rig_gltf() {
  const std::vector<RigBone>& bones = rig_bones();
  const std::vector<Transform3D> g = global_rests(bones);
  Writer w;
  for (const char* key : {"buffers", "bufferViews", "accessors", "meshes", "nodes", "skins"})
    w.doc[key] = Record::array();
  // Node 0 holds the skeleton's root bone and the meshes; bone i is node i + 1.
  w.doc["nodes"].push_back(Record{{"name", "Armature"}, {"children", {1}}});
  // Bones must be appended straight after Armature and before the mesh nodes, or the i + 1
  // numbering of children and joints would no longer hold.
  for (const RigBone& bone : bones) w.doc["nodes"].push_back(bone_node(bone));
  for (std::size_t i = 0; i < bones.size(); ++i)
    if (bones[i].parent >= 0) w.doc["nodes"][std::size_t(bones[i].parent) + 1]["children"].push_back(i + 1);
  // Lists every bone in table order, which lets vertex weights use bone indices directly as joint
  // numbers.
  Record joints = Record::array();
  for (std::size_t i = 0; i < bones.size(); ++i) joints.push_back(i + 1);
  w.doc["skins"].push_back(
      Record{{"joints", joints}, {"skeleton", 1}, {"inverseBindMatrices", w.floats(inverse_binds(g), "MAT4", 16, 0)}});
  // Each side gives two separate meshes, the whole arm with its hand and the wrist cap, both on
  // the one skin.
  for (int side = 0; side < 2; ++side) {
    const SideBones b = side_bones(bones, side);
    MeshData arm, cap;
    upper_arm(arm, b, g);
    forearm(arm, b, g, g[b.hand].basis);
    palm(arm, b, g);
    fingers(arm, b, g, side);
    wrist_cap(cap, b, g);
    for (auto& [mesh, suffix] : {std::pair{&arm, "ArmHandMesh"}, std::pair{&cap, "WristCapMesh"}}) {
      const std::string name = std::string(kSides[side]) + suffix;
      const int index = write_mesh(w, *mesh, name);
      w.doc["nodes"].push_back(Record{{"name", name}, {"mesh", index}, {"skin", 0}});
      w.doc["nodes"][0]["children"].push_back(w.doc["nodes"].size() - 1);
    }
  }
  // Comes last because the length and the base64 text must cover all data the skin and meshes have
  // appended.
  w.doc["buffers"].push_back(
      Record{{"byteLength", w.bin.size()}, {"uri", "data:application/octet-stream;base64," + base64::encode(w.bin)}});
  w.doc["scenes"] = Record::array({Record{{"nodes", {0}}}});
  w.doc["scene"] = 0;
  return w.doc.dump(1) + "\n";
}

}  // namespace orv::rig
