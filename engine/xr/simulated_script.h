#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/math/transform.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_tracker.h"
#include "engine/xr/xr_types.h"

namespace orv {

// What the simulated runtime offers. Every field has a script key of the
// same meaning (see SimulatedXR).
struct SimulatedXRConfig {
  std::string runtime_name = "Orvane Simulated Runtime";
  std::string runtime_version = "1.0.0";
  std::string api_version = "1.0.0";
  std::vector<EnvironmentBlendMode> blend_modes = {EnvironmentBlendMode::Opaque, EnvironmentBlendMode::AlphaBlend};
  EnvironmentBlendMode blend_mode = EnvironmentBlendMode::Opaque;
  std::vector<PlayAreaMode> play_area_modes = {PlayAreaMode::Sitting, PlayAreaMode::RoomScale, PlayAreaMode::Stage};
  PlayAreaMode play_area = PlayAreaMode::RoomScale;
  // Requests for these modes are refused although the modes are listed.
  std::vector<PlayAreaMode> refused_play_areas;
  float refresh_rate = 90.0f;  // 0: not known yet
  std::vector<float> refresh_rates = {72.0f, 90.0f};
  Vec2i render_target_size{1832, 1920};
  float ipd = 0.064f;
  ViewFov fov;
  bool eyes = true;
  bool hands = true;
  bool controllers = true;
  bool body = true;
  bool face = true;
  // The runtime offers performance counters at all, and has them switched on.
  bool performance_offered = true;
  bool performance_enabled = true;
  std::vector<PerfCounter> counters;
};

inline constexpr std::int64_t kSimForever = std::numeric_limits<std::int64_t>::max();

// A half-open span of script time [from_us, to_us).
struct SimSpan {
  std::int64_t from_us = 0;
  std::int64_t to_us = kSimForever;
  bool contains(std::int64_t t) const { return t >= from_us && t < to_us; }
};

struct SimPoseKey {
  std::int64_t at_us = 0;
  Transform3D pose;
  // Keep this key's pose until the next key instead of moving toward it.
  bool hold = false;
};

// A pose over time: keys interpolated (position linearly, rotation by
// slerp), the first key before it and the last after it; no tracking data
// inside the lost spans.
struct SimPoseTrack {
  std::vector<SimPoseKey> keys;
  std::vector<SimSpan> lost;
  std::optional<Transform3D> at(std::int64_t t_us) const;
};

// Thumb-to-fingertip gap per finger (index, middle, ring, little), metres;
// NaN leaves the finger at its rest place.
using SimFingerGaps = std::array<float, 4>;
inline SimFingerGaps sim_rest_gaps() {
  float n = std::numeric_limits<float>::quiet_NaN();
  return {n, n, n, n};
}

struct SimJointOverride {
  std::optional<Vec3> position;  // wrist space
  std::optional<Quat> rotation;  // wrist space
  std::optional<float> radius;
  std::optional<std::uint32_t> flags;
};

struct SimHandKey {
  std::int64_t at_us = 0;
  Transform3D wrist;
  SimFingerGaps gaps = sim_rest_gaps();
  std::map<int, SimJointOverride> joints;
  bool hold = false;
};

// A hand sampled at `hz` from `span.from_us` on; samples that fall inside a
// gap (or outside the span) are not delivered, and while the clock is in a
// gap, or past a gap before the next sample, the hand has no tracking data.
struct SimHandStream {
  double hz = 90.0;
  SimSpan span;
  std::vector<SimSpan> gaps;
  std::vector<SimHandKey> keys;
};

struct SimControllerKey {
  std::int64_t at_us = 0;
  std::map<std::string, Transform3D> poses;
  std::optional<float> trigger;  // holds until a later key sets it
  bool hold = false;
};

struct SimControllerTrack {
  std::vector<SimControllerKey> keys;
  std::vector<SimSpan> lost;
};

struct SimBodyKey {
  std::int64_t at_us = 0;
  std::map<int, XRJoint> joints;  // tracking space; joints left out are invalid
};

struct SimBodyTrack {
  std::vector<SimBodyKey> keys;  // each holds until the next
  std::vector<SimSpan> lost;
};

struct SimFaceKey {
  std::int64_t at_us = 0;
  std::map<std::string, float> weights;  // each holds until the next
};

struct SimEvent {
  enum class Kind { Session, Recenter, PlayArea, RefreshRate };
  std::int64_t at_us = 0;
  Kind kind = Kind::Session;
  SessionState session = SessionState::Unknown;
  PlayAreaMode play_area = PlayAreaMode::Unknown;
  float refresh_rate = 0.0f;
};

struct SimScript {
  SimulatedXRConfig config;
  std::vector<SimEvent> events;  // in time order
  std::optional<SimPoseTrack> head;
  std::optional<SimPoseTrack> eyes;
  std::optional<SimControllerTrack> controllers[2];  // 0 left, 1 right
  std::optional<SimHandStream> hands[2];
  std::optional<SimBodyTrack> body;
  std::optional<std::vector<SimFaceKey>> face;
};

struct SimParseResult {
  Error error = Error::Ok;
  std::string message;  // where and why, when the script was refused
  SimScript script;
};

// Reads a script without throwing; a script with any bad field is refused
// as a whole, so a typo never runs half a scenario.
SimParseResult parse_sim_script(std::string_view json_text, const SimulatedXRConfig& base = SimulatedXRConfig());

}  // namespace orv
