#include "engine/assets/detail/humanoid_avatar.h"

#include <algorithm>
#include <array>
#include <cmath>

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
  for (const auto& [older, newer] : kPresets)
    if (preset == older) return newer;
  return name;
}

int integer(const Record& r, const char* key, const std::string& where) {
  if (!r.is_object() || !r.contains(key) || !r[key].is_number_integer()) refuse(where + " has no " + key);
  const auto v = r[key].get<std::int64_t>();
  if (v < 0 || v > 0x7fffffff) refuse(where + ": " + key + " out of range");
  return int(v);
}

float weight(const Record& r, double scale) {
  if (!r.is_object() || !r.contains("weight") || !r["weight"].is_number()) return 1.0f;
  const double w = r["weight"].get<double>() / scale;
  return std::isfinite(w) ? float(std::clamp(w, 0.0, 1.0)) : 0.0f;
}

void add_bone(AvatarSpec& spec, const GltfDocument& doc, const std::string& file_name, int node) {
  const std::string name = humanoid_name(file_name);
  if (name.empty()) return;  // a bone of a later version, or not one at all
  if (std::size_t(node) >= doc.nodes.size()) refuse("humanoid bone " + file_name + " names no node");
  for (const AvatarSpec::Bone& b : spec.bones)
    if (b.humanoid == name || b.node == node) refuse("humanoid bone " + file_name + " is named twice");
  spec.bones.push_back({node, name});
}

void check_bind(const GltfDocument& doc, const AvatarSpec::Bind& b, const std::string& where) {
  int mesh = b.mesh;
  if (b.node >= 0) {
    if (std::size_t(b.node) >= doc.nodes.size()) refuse(where + " names no node");
    mesh = doc.nodes[std::size_t(b.node)].mesh;
  }
  if (mesh < 0 || std::size_t(mesh) >= doc.meshes.size()) refuse(where + " names no mesh");
  if (b.shape >= doc.meshes[std::size_t(mesh)]->blend_shape_count()) refuse(where + " names no blend shape");
}

AvatarSpec read_older(const GltfDocument& doc, const Record& ext) {
  AvatarSpec spec;
  spec.version = 0;
  const Record& bones = ext.is_object() && ext.contains("humanoid") && ext["humanoid"].is_object() &&
                                ext["humanoid"].contains("humanBones")
                            ? ext["humanoid"]["humanBones"]
                            : Record();
  if (bones.is_array())
    for (const Record& b : bones)
      if (b.is_object() && b.contains("bone") && b["bone"].is_string())
        add_bone(spec, doc, newer_bone_name(b["bone"].get<std::string>()), integer(b, "node", "a humanoid bone"));
  const Record& groups = ext.is_object() && ext.contains("blendShapeMaster") && ext["blendShapeMaster"].is_object() &&
                                 ext["blendShapeMaster"].contains("blendShapeGroups")
                             ? ext["blendShapeMaster"]["blendShapeGroups"]
                             : Record();
  if (!groups.is_array()) return spec;
  for (const Record& g : groups) {
    if (!g.is_object()) continue;
    const std::string preset = g.contains("presetName") && g["presetName"].is_string() ? g["presetName"].get<std::string>() : "";
    const std::string name = g.contains("name") && g["name"].is_string() ? g["name"].get<std::string>() : "";
    AvatarSpec::Expression e{newer_expression_name(preset, name), {}};
    if (e.name.empty()) continue;
    if (g.contains("binds") && g["binds"].is_array())
      for (const Record& b : g["binds"]) {
        AvatarSpec::Bind bind{-1, integer(b, "mesh", "an expression bind"), integer(b, "index", "an expression bind"),
                              weight(b, 100.0)};
        check_bind(doc, bind, "expression " + e.name);
        e.binds.push_back(bind);
      }
    spec.expressions.push_back(std::move(e));
  }
  return spec;
}

void read_newer_expressions(const GltfDocument& doc, const Record& group, AvatarSpec& spec) {
  if (!group.is_object()) return;
  for (const auto& [name, e] : group.items()) {
    AvatarSpec::Expression expr{name, {}};
    if (e.is_object() && e.contains("morphTargetBinds") && e["morphTargetBinds"].is_array())
      for (const Record& b : e["morphTargetBinds"]) {
        AvatarSpec::Bind bind{integer(b, "node", "an expression bind"), -1, integer(b, "index", "an expression bind"),
                              weight(b, 1.0)};
        check_bind(doc, bind, "expression " + name);
        expr.binds.push_back(bind);
      }
    spec.expressions.push_back(std::move(expr));
  }
}

AvatarSpec read_newer(const GltfDocument& doc, const Record& ext) {
  AvatarSpec spec;
  spec.version = 1;
  const Record& bones = ext.is_object() && ext.contains("humanoid") && ext["humanoid"].is_object() &&
                                ext["humanoid"].contains("humanBones")
                            ? ext["humanoid"]["humanBones"]
                            : Record();
  if (bones.is_object())
    for (const auto& [name, b] : bones.items()) add_bone(spec, doc, name, integer(b, "node", "humanoid bone " + name));
  if (ext.is_object() && ext.contains("expressions") && ext["expressions"].is_object()) {
    const Record& exprs = ext["expressions"];
    if (exprs.contains("preset")) read_newer_expressions(doc, exprs["preset"], spec);
    if (exprs.contains("custom")) read_newer_expressions(doc, exprs["custom"], spec);
  }
  return spec;
}

// Half a turn about +y: (x, y, z) -> (-x, y, -z).
Vec3 turned(const Vec3& v) { return Vec3(-v.x, v.y, -v.z); }

Transform3D turned(const Transform3D& t) {
  // R t R with R = diag(-1, 1, -1): each column turned, x and z columns negated.
  Basis b(-turned(t.basis[0]), turned(t.basis[1]), -turned(t.basis[2]));
  return Transform3D(b, turned(t.origin));
}

void turn_mesh(Mesh& mesh) {
  for (int s = 0; s < mesh.surface_count(); ++s) {
    SurfaceArrays a = mesh.surface(s)->arrays;
    for (Vec3& p : a.positions) p = turned(p);
    for (Vec3& n : a.normals) n = turned(n);
    for (BlendShapeArrays& shape : a.blend_shapes) {
      for (Vec3& p : shape.positions) p = turned(p);
      for (Vec3& n : shape.normals) n = turned(n);
    }
    (void)mesh.surface_set_arrays(s, std::move(a));
  }
}

}  // namespace

std::optional<AvatarSpec> read_avatar(const GltfDocument& doc) {
  if (!doc.extensions.is_object()) return std::nullopt;
  if (doc.extensions.contains("VRMC_vrm")) return read_newer(doc, doc.extensions["VRMC_vrm"]);
  if (doc.extensions.contains("VRM")) return read_older(doc, doc.extensions["VRM"]);
  return std::nullopt;
}

void turn_half_about_y(GltfDocument& doc) {
  for (GltfNode& n : doc.nodes) n.transform = turned(n.transform);
  for (const auto& mesh : doc.meshes) turn_mesh(*mesh);
  for (GltfSkin& s : doc.skins)
    for (Transform3D& t : s.inverse_binds) t = turned(t);
  for (GltfAnimation& a : doc.animations)
    for (GltfChannel& c : a.channels) {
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
