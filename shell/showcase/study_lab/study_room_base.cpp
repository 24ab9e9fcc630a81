#include "shell/showcase/study_lab/study_room_base.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/core/node.h"
#include "engine/scene/light.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/visual_instance.h"

namespace orv::shell {

const CameraPresets& base_camera_presets() {
  static const CameraPresets table{
      {"cam_hero", {{0.45f, 1.54f, 2.35f}, {-0.22f, 1.24f, 0.35f}, 44.0f, 2.1f}},
      {"cam_wide", {{1.85f, 1.85f, 3.65f}, {-0.15f, 1.25f, 0.2f}, 56.0f, 3.5f}},
      {"cam_optics", {{0.32f, 1.18f, 1.28f}, {0.18f, 0.96f, 0.42f}, 36.0f, 0.92f}},
      {"cam_vr_eye", {{0.15f, 1.62f, 2.05f}, {-0.12f, 1.18f, 0.35f}, 68.0f, 0.0f}},
  };
  return table;
}

float smoothstep(float a, float b, float x) {
  if (x <= a) return 0.0f;
  if (x >= b) return 1.0f;
  const float w = (x - a) / (b - a);
  return w * w * (3.0f - 2.0f * w);
}

std::optional<CameraPreset> flythrough_pose(const CameraPresets& presets, float t) {
  const auto wide = presets.find("cam_wide");
  const auto hero = presets.find("cam_hero");
  const auto optics = presets.find("cam_optics");
  if (wide == presets.end() || hero == presets.end() || optics == presets.end()) return std::nullopt;
  constexpr float kHeroAt = 0.58f;
  const bool first = t < kHeroAt;
  const CameraPreset& from = first ? wide->second : hero->second;
  const CameraPreset& to = first ? hero->second : optics->second;
  const float u = first ? smoothstep(0.0f, kHeroAt, t) : smoothstep(kHeroAt, 1.0f, t);
  CameraPreset pose;
  pose.pos = from.pos + (to.pos - from.pos) * u;
  pose.target = from.target + (to.target - from.target) * u;
  pose.fov = from.fov + (to.fov - from.fov) * u;
  pose.dof_dist = length(pose.target - pose.pos);
  return pose;
}

float candle_flicker(float tau, float phase) {
  return 0.93f + 0.065f * std::sin(11.4f * tau + phase) + 0.035f * std::sin(21.7f * tau + 1.7f * phase);
}

void put_on_studio_layer(Node& root) {
  std::vector<Node*> open{&root};
  while (!open.empty()) {
    Node* node = open.back();
    open.pop_back();
    if (auto* visual = dynamic_cast<VisualInstance*>(node)) visual->set_layers(kStudioLayer);
    if (auto* light = dynamic_cast<Light*>(node)) light->set_cull_mask(kStudioLayer);
    if (auto* probe = dynamic_cast<ReflectionProbe*>(node)) probe->set_cull_mask(kStudioLayer);
    for (Node* child : node->children()) open.push_back(child);
  }
}

namespace {

std::string pick_folder(const EnvLookup& env, const char* variable, const std::string& project_dir,
                        const char* below_parent) {
  if (const auto set = env(variable); set && !set->empty()) return *set;
  namespace fs = std::filesystem;
  if (!project_dir.empty()) {
    std::error_code ec;
    const fs::path beside = fs::absolute(fs::path(project_dir), ec).parent_path() / below_parent;
    if (!ec && fs::is_directory(beside, ec)) return beside.lexically_normal().string();
  }
  const std::string home = env("HOME").value_or("");
  return (fs::path(home) / "orvane-reality" / below_parent).string();
}

}  // namespace

StudyFolders resolve_study_folders(const EnvLookup& env, const std::string& project_dir) {
  return {pick_folder(env, "ORVANE_STUDY_SHARED_ASSETS", project_dir, ".work/ad-assets/study_lab/shared"),
          pick_folder(env, "ORVANE_STUDY_LIBRARY_ASSETS", project_dir, ".work/ad-assets/study")};
}

const StudyFolders& study_folders() {
  static const StudyFolders folders = resolve_study_folders(
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      std::filesystem::current_path().string());
  return folders;
}

}  // namespace orv::shell
