#include "shell/showcase/guide_models.h"

#include <cctype>
#include <initializer_list>
#include <map>

#include "engine/assets/gltf_importer.h"
#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/scene/node3d.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/sample_home.h"

namespace orv::shell {
namespace {

// The skeleton naming of the MakeHuman character tool.
const std::map<std::string, std::string, std::less<>> MAKEHUMAN_JOINTS = {
    {"hips", "root"},     {"spine", "spine04"}, {"spine1", "spine03"},
    {"spine2", "spine01"}, {"neck", "neck02"},  {"headtopend", "special06l"},
};
// The side letter is appended.
const std::map<std::string, std::string, std::less<>> MAKEHUMAN_LIMBS = {
    {"shoulder", "clavicle"}, {"arm", "upperarm01"}, {"forearm", "lowerarm01"}, {"hand", "wrist"},
    {"upleg", "upperleg01"},  {"leg", "lowerleg01"}, {"foot", "foot"},          {"toebase", "toe11"},
};
// Finger numbers 1 to 5 in this order.
const char* const FINGERS[] = {"thumb", "index", "middle", "ring", "pinky"};

std::string drop_prefix(std::string s, std::string_view prefix) {
  return text::starts_with(s, prefix) ? s.substr(prefix.size()) : s;
}

// The whole number written by the digits of `s`, other characters ignored.
int digits_of(std::string_view s) {
  long value = 0;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c))) value = std::min(value * 10 + (c - '0'), 1000000L);
  return int(value);
}

std::string finger_name(std::string_view rest, char letter) {
  for (int f = 0; f < 5; ++f) {
    if (!text::starts_with(rest, FINGERS[f])) continue;
    const int segment = digits_of(rest.substr(std::string_view(FINGERS[f]).size()));
    if (segment < 1 || segment > 3) return "";
    return "finger" + std::to_string(f + 1) + std::to_string(segment) + letter;
  }
  return "";
}

std::string joined(const std::string& dir, std::string_view name) { return dir.empty() ? "" : fs::join(dir, name); }

std::string user_copy(const SceneTree& tree) { return tree.paths().user(GuideModels::USER_MODEL); }

}  // namespace

std::string GuideModels::root(const SceneTree& tree) {
  const std::string home = tree.os().env_or("HOME", "");
  return home.empty() ? "" : fs::join(home, ASSET_DIR);
}

std::string GuideModels::matrix(const SceneTree& tree) { return joined(root(tree), "matrix"); }

std::string GuideModels::lab(const SceneTree& tree) {
  const std::string home = tree.os().env_or("HOME", "");
  return home.empty() ? "" : fs::join(home, LAB_DIR);
}

// The variable's model, the folder's files in this order, the user copy.
static std::vector<std::string> candidates(const SceneTree& tree, std::initializer_list<const char*> folder_files) {
  const std::string r = GuideModels::root(tree);
  std::vector<std::string> out{std::string(text::trim(tree.os().env_or("ORVANE_VERITH_MODEL", "")))};
  for (const char* name : folder_files) out.push_back(joined(r, name));
  out.push_back(user_copy(tree));
  return out;
}

std::vector<std::string> GuideModels::model_paths(const SceneTree& tree) {
  return candidates(tree, {MODEL, SEATED_MODEL, MIXAMO_FALLBACK, FALLBACK_MODEL});
}

std::vector<std::string> GuideModels::seated_model_paths(const SceneTree& tree) {
  return candidates(tree, {SEATED_MODEL, MIXAMO_FALLBACK, FALLBACK_MODEL, MODEL});
}

std::unique_ptr<Node3D> GuideModels::import_model(const std::string& path, bool keep_images) {
  if (path.empty()) return nullptr;
  std::optional<std::string> bytes = fs::read_file(path);
  if (!bytes) return nullptr;
  GltfImportOptions options;
  options.drop_images = !keep_images;
  options.bake_fps = BAKE_FPS;
  options.remove_constant_tracks = true;
  // Buffers of the JSON form are read from the model's own folder only.
  const std::string dir = fs::parent_dir(path);
  options.load_uri = [dir](const std::string& uri) -> std::optional<std::string> {
    if (uri.empty() || uri.front() == '/' || uri.find("..") != std::string::npos || uri.find(':') != std::string::npos)
      return std::nullopt;
    return fs::read_file(fs::join(dir, uri));
  };
  ModelAsset asset;
  if (import_gltf(*bytes, asset, nullptr, options) != Error::Ok) return nullptr;
  return asset.instance(fs::file_name(path));
}

std::string GuideModels::normalise_bone(std::string_view name) {
  std::string s = drop_prefix(drop_prefix(text::lower_ascii(name), "j_bip_"), "c_");
  std::string out;
  for (char c : s)
    if (c != ':' && c != '_' && c != '.' && c != '-' && c != ' ') out.push_back(c);
  return drop_prefix(std::move(out), "mixamorig");
}

std::string GuideModels::makehuman_name(std::string_view alias) {
  const std::string key = text::lower_ascii(alias);
  std::string name;
  if (auto it = MAKEHUMAN_JOINTS.find(key); it != MAKEHUMAN_JOINTS.end()) name = it->second;
  for (const auto& [word, letter] : {std::pair{"left", 'l'}, std::pair{"right", 'r'}}) {
    if (!text::starts_with(key, word)) continue;
    const std::string limb = key.substr(std::string_view(word).size());
    if (auto it = MAKEHUMAN_LIMBS.find(limb); it != MAKEHUMAN_LIMBS.end())
      name = it->second + letter;
    else if (text::starts_with(limb, "hand"))
      name = finger_name(std::string_view(limb).substr(4), letter);
    break;
  }
  return name;
}

int GuideModels::rig_bone(const Skeleton3D& rig, const std::vector<std::string>& aliases) {
  std::vector<std::string> names;
  names.reserve(std::size_t(rig.bone_count()));
  for (int b = 0; b < rig.bone_count(); ++b) names.push_back(normalise_bone(rig.bone_name(b)));
  for (const std::string& alias : aliases) {
    const std::string key = text::lower_ascii(alias);
    const std::string human = makehuman_name(alias);
    for (int b = 0; b < int(names.size()); ++b)
      if (names[std::size_t(b)] == key || (!human.empty() && names[std::size_t(b)] == human)) return b;
  }
  return -1;
}

std::string GuideModels::waterfall_asset(const SceneTree& tree, std::string_view env, const std::string& production,
                                         const std::string& fallback) {
  const std::string value = tree.os().env_or(env, "");
  if (!value.empty()) return value;
  if (!production.empty() && fs::exists(production)) return production;
  return fallback;
}

GuideModels::WaterfallAssets GuideModels::waterfall_assets(const SceneTree& tree) {
  const std::string m = matrix(tree), l = lab(tree);
  const auto unset = [&tree](std::string_view env) { return tree.os().env_or(env, "").empty(); };
  const auto copy = [&tree](std::string_view name) {
    const std::string path = tree.paths().user(name);
    return fs::exists(path) ? path : "";
  };
  WaterfallAssets a;
  a.avatar = waterfall_asset(tree, "ORVANE_MATRIX_AVATAR", joined(m, "avaturn_mocap_matrix.glb"),
                             joined(l, "assets/avaturn_mocap_matrix.glb"));
  a.face_track = waterfall_asset(tree, "ORVANE_CONTENDER_ARKIT", joined(m, "showcase_voice_arkit.json"),
                                 joined(l, "arkit/showcase_voice_arkit.json"));
  if (const std::string c = copy("avaturn_mocap_matrix.glb"); unset("ORVANE_MATRIX_AVATAR") && !c.empty()) {
    a.avatar = c;
    a.avatar_copy = true;
  }
  if (const std::string c = copy("showcase_voice_arkit.json"); a.avatar_copy && unset("ORVANE_CONTENDER_ARKIT") && !c.empty())
    a.face_track = c;
  a.seated_library = waterfall_asset(tree, "ORVANE_MATRIX_SEATED_MOTION", joined(m, SEATED_LIBRARY),
                                     joined(l, std::string("assets/") + SEATED_LIBRARY));
  if (const std::string c = copy(SEATED_LIBRARY); unset("ORVANE_MATRIX_SEATED_MOTION") && !c.empty())
    a.seated_library = c;
  a.showcase_voice = waterfall_asset(tree, "ORVANE_CONTENDER_VOICE", joined(m, "showcase_voice.ogg"),
                                     joined(l, "audio/showcase_voice.ogg"));
  if (const std::string c = copy("showcase_voice.ogg"); unset("ORVANE_CONTENDER_VOICE") && !c.empty())
    a.showcase_voice = c;
  // Last, the built package's samples fill what no variable, folder or
  // copy supplied.
  const std::string samples = sample_home(tree.paths());
  const std::string matrix_samples = std::string(ASSET_DIR) + "/matrix/";
  const auto last = [&](std::string& chosen, std::string_view env, const std::string& file) {
    if (unset(env)) chosen = or_sample(chosen, samples, matrix_samples + file);
  };
  last(a.avatar, "ORVANE_MATRIX_AVATAR", "avaturn_mocap_matrix.glb");
  last(a.face_track, "ORVANE_CONTENDER_ARKIT", "showcase_voice_arkit.json");
  last(a.seated_library, "ORVANE_MATRIX_SEATED_MOTION", SEATED_LIBRARY);
  last(a.showcase_voice, "ORVANE_CONTENDER_VOICE", "showcase_voice.ogg");
  return a;
}

}  // namespace orv::shell
