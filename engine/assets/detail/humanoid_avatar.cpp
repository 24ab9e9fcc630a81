/*
 * Reads an avatar extension out of the document's records and can turn the document's geometry
 * half round. read_avatar picks a version and hands its record to read_older or read_newer. Both
 * look values up through member, which answers a missing key with a null record, and pass bones
 * through add_bone and binds through check_bind, so what comes out indexes nodes, meshes and
 * shapes that exist. Absent parts are skipped, while a bad index ends the read with ImportFailure.
 * turn_half_about_y changes the document in place, and a second call would undo the first.
 */
#include "engine/assets/detail/humanoid_avatar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace orv::detail {

namespace {

[[noreturn]] void refuse(std::string why) { throw ImportFailure{"avatar: " + std::move(why)}; }

// The humanoid bones of the newer version, as the file spells them.
constexpr std::array<const char*, 55> kHumanBones = {
    "hips", "spine", "chest", "upperChest", "neck", "head", "leftEye", "rightEye", "jaw",
    "leftUpperLeg", "leftLowerLeg", "leftFoot", "leftToes", "rightUpperLeg", "rightLowerLeg", "rightFoot",
    "rightToes", "leftShoulder", "leftUpperArm", "leftLowerArm", "leftHand", "rightShoulder", "rightUpperArm",
    "rightLowerArm", "rightHand", "leftThumbMetacarpal", "leftThumbProximal", "leftThumbDistal",
    "leftIndexProximal", "leftIndexIntermediate", "leftIndexDistal", "leftMiddleProximal",
    "leftMiddleIntermediate", "leftMiddleDistal", "leftRingProximal", "leftRingIntermediate", "leftRingDistal",
    "leftLittleProximal", "leftLittleIntermediate", "leftLittleDistal", "rightThumbMetacarpal",
    "rightThumbProximal", "rightThumbDistal", "rightIndexProximal", "rightIndexIntermediate",
    "rightIndexDistal", "rightMiddleProximal", "rightMiddleIntermediate", "rightMiddleDistal",
    "rightRingProximal", "rightRingIntermediate", "rightRingDistal", "rightLittleProximal",
    "rightLittleIntermediate", "rightLittleDistal"};

// The older version names the thumb's joints one step further out.
std::string newer_bone_name(const std::string& older) {
  // Each test returns at once, so a name moves by one joint: leftThumbIntermediate becomes
  // leftThumbProximal and is not carried on to leftThumbMetacarpal. leftThumbDistal and bones
  // outside the thumb pass unchanged.
  for (const char* side : {"left", "right"}) {
    const std::string s(side);
    if (older == s + "ThumbProximal") return s + "ThumbMetacarpal";
    if (older == s + "ThumbIntermediate") return s + "ThumbProximal";
  }
  return older;
}

// "leftUpperArm" -> "LeftUpperArm"; "" for a name that is not a humanoid bone.
std::string humanoid_name(const std::string& file_name) {
  if (std::find_if(kHumanBones.begin(), kHumanBones.end(), [&](const char* b) { return file_name == b; }) ==
      kHumanBones.end())
    return "";
  std::string out = file_name;
  out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// The older version's expression presets in the newer version's names.
std::string newer_expression_name(const std::string& preset, const std::string& name) {
  static const std::pair<const char*, const char*> kPresets[] = {
      {"a", "aa"},           {"i", "ih"},          {"u", "ou"},            {"e", "ee"},
      {"o", "oh"},           {"blink", "blink"},   {"joy", "happy"},       {"angry", "angry"},
      {"sorrow", "sad"},     {"fun", "relaxed"},   {"lookup", "lookUp"},   {"lookdown", "lookDown"},
      {"lookleft", "lookLeft"}, {"lookright", "lookRight"}, {"blink_l", "blinkLeft"}, {"blink_r", "blinkRight"},
      {"neutral", "neutral"}};
  // A preset outside the table, or an empty one, falls back to the group's own name: preset joy
  // gives happy whatever the name, while preset unknown with the name Grin gives Grin.
  for (const auto& [older, newer] : kPresets)
    if (preset == older) return newer;
  return name;
}

// The member at the end of a chain of object keys; null when any is missing.
const Record& member(const Record& r, std::initializer_list<const char*> keys) {
  // One shared null record stands for a missing member, so callers handle absence with the same
  // type test that catches a value of the wrong kind. Any other result points into r and lives no
  // longer than r.
  static const Record none;
  const Record* at = &r;
  for (const char* key : keys) {
    if (!at->is_object() || !at->contains(key)) return none;
    at = &(*at)[key];
  }
  return *at;
}

std::string text(const Record& r, const char* key) {
  const Record& v = member(r, {key});
  return v.is_string() ? v.get<std::string>() : "";
}

int integer(const Record& r, const char* key, const std::string& where) {
  const Record& value = member(r, {key});
  if (!value.is_number_integer()) refuse(where + " has no " + key);
  // Read at 64 bits so that 2147483648 is seen as too large and refused, not narrowed to a
  // negative int. Refusing negatives keeps -1 free to mean none in Bone and Bind.
  const auto v = value.get<std::int64_t>();
  if (v < 0 || v > 0x7fffffff) refuse(where + ": " + key + " out of range");
  return int(v);
}

// `scale` is the value that counts as full weight: 50 at scale 100 gives 0.5, and 150 is clamped
// to 1. A missing weight means full effect, and one that is not finite becomes 0.
float weight(const Record& r, double scale) {
  const Record& v = member(r, {"weight"});
  if (!v.is_number()) return 1.0f;
  const double w = v.get<double>() / scale;
  return std::isfinite(w) ? float(std::clamp(w, 0.0, 1.0)) : 0.0f;
}

void add_bone(AvatarExtension& avatar, const GltfDocument& doc, const std::string& file_name, int node) {
  const std::string name = humanoid_name(file_name);
  if (name.empty()) return;  // a bone of a later version, or not one at all
  if (std::size_t(node) >= doc.nodes.size()) refuse("humanoid bone " + file_name + " names no node");
  // The node has to be new as well as the name, because the assembly keeps one humanoid name per
  // node and a second would replace the first.
  for (const AvatarExtension::Bone& b : avatar.bones)
    if (b.humanoid == name || b.node == node) refuse("humanoid bone " + file_name + " is named twice");
  avatar.bones.push_back({node, name});
}

// A bind with a node takes its mesh from that node, otherwise its own mesh number counts. A node
// without a mesh yields -1 and is refused, so later code can look up a bind's mesh and shape
// without testing again.
void check_bind(const GltfDocument& doc, const AvatarExtension::Bind& b, const std::string& where) {
  int mesh = b.mesh;
  if (b.node >= 0) {
    if (std::size_t(b.node) >= doc.nodes.size()) refuse(where + " names no node");
    mesh = doc.nodes[std::size_t(b.node)].mesh;
  }
  if (mesh < 0 || std::size_t(mesh) >= doc.meshes.size()) refuse(where + " names no mesh");
  if (b.shape >= doc.meshes[std::size_t(mesh)]->blend_shape_count()) refuse(where + " names no blend shape");
}

AvatarExtension read_older(const GltfDocument& doc, const Record& ext) {
  AvatarExtension avatar;
  avatar.version = 0;
  const Record& bones = member(ext, {"humanoid", "humanBones"});
  // The node number is read before add_bone looks at the name, so an entry with an unknown bone
  // name is still refused when its node is missing or negative.
  if (bones.is_array())
    for (const Record& b : bones)
      if (const std::string bone = text(b, "bone"); !bone.empty())
        add_bone(avatar, doc, newer_bone_name(bone), integer(b, "node", "a humanoid bone"));
  const Record& groups = member(ext, {"blendShapeMaster", "blendShapeGroups"});
  if (!groups.is_array()) return avatar;
  for (const Record& g : groups) {
    AvatarExtension::Expression e{newer_expression_name(text(g, "presetName"), text(g, "name")), {}};
    // A group with neither a known preset nor a name is dropped before its binds are looked at, so
    // bad indices in it refuse nothing.
    if (e.name.empty()) continue;
    if (const Record& binds = member(g, {"binds"}); binds.is_array())
      for (const Record& b : binds) {
        // Node stays -1 here, which later spreads the bind over the nodes that show the mesh.
        // Weights of this version run to 100.
        AvatarExtension::Bind bind{-1, integer(b, "mesh", "an expression bind"), integer(b, "index", "an expression bind"),
                              weight(b, 100.0)};
        check_bind(doc, bind, "expression " + e.name);
        e.binds.push_back(bind);
      }
    avatar.expressions.push_back(std::move(e));
  }
  return avatar;
}

void read_newer_expressions(const GltfDocument& doc, const Record& group, AvatarExtension& avatar) {
  if (!group.is_object()) return;
  for (const auto& [name, e] : group.items()) {
    AvatarExtension::Expression expr{name, {}};
    if (const Record& binds = member(e, {"morphTargetBinds"}); binds.is_array())
      for (const Record& b : binds) {
        AvatarExtension::Bind bind{integer(b, "node", "an expression bind"), -1, integer(b, "index", "an expression bind"),
                              weight(b, 1.0)};
        check_bind(doc, bind, "expression " + name);
        expr.binds.push_back(bind);
      }
    avatar.expressions.push_back(std::move(expr));
  }
}

AvatarExtension read_newer(const GltfDocument& doc, const Record& ext) {
  AvatarExtension avatar;
  avatar.version = 1;
  const Record& bones = member(ext, {"humanoid", "humanBones"});
  if (bones.is_object())
    for (const auto& [name, b] : bones.items()) add_bone(avatar, doc, name, integer(b, "node", "humanoid bone " + name));
  // Presets go in before custom expressions. The order matters when both hold one name, since
  // build_avatar gives the clip to the first.
  read_newer_expressions(doc, member(ext, {"expressions", "preset"}), avatar);
  read_newer_expressions(doc, member(ext, {"expressions", "custom"}), avatar);
  return avatar;
}

// Half a turn about +y: (x, y, z) -> (-x, y, -z).
Vec3 turned(const Vec3& v) { return Vec3(-v.x, v.y, -v.z); }

// R is its own inverse, so turned parent and child transforms still multiply to the turned
// product: (R A R)(R B R) = R A B R. An identity basis stays identity, and an origin of (1, 2, 3)
// becomes (-1, 2, -3).
Transform3D turned(const Transform3D& t) {
  // R t R with R = diag(-1, 1, -1): each column turned, x and z columns negated.
  Basis b(-turned(t.basis[0]), turned(t.basis[1]), -turned(t.basis[2]));
  return Transform3D(b, turned(t.origin));
}

// The turn is a rotation and not a mirroring, so triangle winding holds and the indices stay as
// they are. It is also linear, so it suits blend shape data whether that holds offsets or full
// positions.
void turn_mesh(Mesh& mesh) {
  for (int s = 0; s < mesh.surface_count(); ++s) {
    SurfaceArrays a = mesh.surface(s)->arrays;
    for (Vec3& p : a.positions) p = turned(p);
    for (Vec3& n : a.normals) n = turned(n);
    for (BlendShapeArrays& shape : a.blend_shapes) {
      for (Vec3& p : shape.positions) p = turned(p);
      for (Vec3& n : shape.normals) n = turned(n);
    }
    (void)mesh.surface_set_arrays(s, std::move(a));  // the same arrays turned: they still fit
  }
}

}  // namespace

std::optional<AvatarExtension> read_avatar(const GltfDocument& doc) {
  if (!doc.extensions.is_object()) return std::nullopt;
  // The newer version wins when a file carries both.
  if (doc.extensions.contains("VRMC_vrm")) return read_newer(doc, doc.extensions["VRMC_vrm"]);
  if (doc.extensions.contains("VRM")) return read_older(doc, doc.extensions["VRM"]);
  return std::nullopt;
}

void turn_half_about_y(GltfDocument& doc) {
  for (GltfNode& n : doc.nodes) n.transform = turned(n.transform);
  for (const auto& mesh : doc.meshes) turn_mesh(*mesh);
  // With the vertices, the joints and the inverse binds all turned, the inner half turns cancel in
  // joint * inverse bind * vertex, and a skinned vertex lands at its old place turned.
  for (GltfSkin& s : doc.skins)
    for (Transform3D& t : s.inverse_binds) t = turned(t);
  for (GltfAnimation& a : doc.animations)
    for (GltfChannel& c : a.channels) {
      // Scale keys keep their values because R S R = S for a scale along the axes, and weights
      // have no direction.
      if (c.path != ChannelPath::Translation && c.path != ChannelPath::Rotation) continue;
      const std::size_t width = c.path == ChannelPath::Translation ? 3 : 4;
      // x and z of a translation turn over; so do those of a rotation's axis.
      for (std::size_t k = 0; k + width <= c.values.size(); k += width) {
        c.values[k] = -c.values[k];
        c.values[k + 2] = -c.values[k + 2];
      }
    }
}

}  // namespace orv::detail
