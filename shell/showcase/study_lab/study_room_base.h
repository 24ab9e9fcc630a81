#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/math/vector.h"

namespace orv {
class Node;
}  // namespace orv

namespace orv::shell {

// What every study room shares before its own content: the studio layer its
// visuals live on, the camera presets and the scripted path over them, the
// candle flicker, the choice of gate and the asset folders of the run.

// Render layer 18 (bit 17): a room's visuals, lights and probes sit on it
// alone, so an owner shows a room by adding this bit to its camera.
inline constexpr std::uint32_t kStudioLayer = 1u << 17;

// Where a camera stands and looks, in room coordinates (metres, degrees).
struct CameraPreset {
  Vec3 pos{0.0f};
  Vec3 target{0.0f};
  float fov = 0.0f;
  float dof_dist = 0.0f;  // focus distance; 0 for the headset preset
};

using CameraPresets = std::map<std::string, CameraPreset, std::less<>>;

// The base's own table: "cam_hero", "cam_wide", "cam_optics", "cam_vr_eye".
[[nodiscard]] const CameraPresets& base_camera_presets();

// 0 at or below a, 1 at or above b, 3w^2 - 2w^3 between.
[[nodiscard]] float smoothstep(float a, float b, float x);

// The scripted flight over a table's "cam_wide", "cam_hero" and
// "cam_optics": wide to hero until t = 0.58, hero to optics after, each
// eased; dof_dist is the distance from position to target. None when the
// table lacks one of the three.
[[nodiscard]] std::optional<CameraPreset> flythrough_pose(const CameraPresets& presets, float t);

// The factor a candle's base energy is multiplied by at room time tau for a
// light of phase phi; it stays within 0.83 .. 1.03.
[[nodiscard]] float candle_flicker(float tau, float phase);

// Whether the room builds its own gate: always when asked to, and when no
// gate was handed in.
[[nodiscard]] constexpr bool builds_own_gate(bool build_internal_gate, bool has_gate) {
  return build_internal_gate || !has_gate;
}

// Puts every visual under `root` (itself included) on exactly the studio
// layer, and makes every light and reflection probe see only that layer.
void put_on_studio_layer(Node& root);

// The two asset folders of the study rooms: the shared props and the
// texture library.
struct StudyFolders {
  std::string shared_assets;
  std::string study_library;
};

// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// A variable that is set and not empty wins verbatim; otherwise the folder
// under the project's parent when it exists; otherwise the same folder under
// the home folder's "orvane-reality".
[[nodiscard]] StudyFolders resolve_study_folders(const EnvLookup& env, const std::string& project_dir);

// The folders of this run, resolved from the process environment on the
// first call; later changes of the environment are not seen.
[[nodiscard]] const StudyFolders& study_folders();

}  // namespace orv::shell
