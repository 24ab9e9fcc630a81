/*
 * Converts the XR enums to fixed strings and back, and answers two yes-or-no questions about them.
 * Session states and joints use tables indexed by the enum's value, the other enums use switches.
 * A reverse lookup walks the same table or calls the same switch, so both directions share one
 * spelling. Matching is exact and case-sensitive. A value outside its enum gets a fallback string,
 * while an unmatched name or number gives an empty optional. Returned pointers refer to string
 * literals, so callers never free them.
 */
#include "engine/xr/xr_types.h"

#include <array>

namespace orv {

namespace {

// Indexed by the value of SessionState, so the order must follow the enum: Focused is 5, and entry
// 5 is "focused".
constexpr std::array<const char*, 9> kSessionNames = {"unknown", "idle",     "ready",        "synchronized", "visible",
                                                      "focused", "stopping", "loss_pending", "exiting"};

// Indexed by HandJoint. If kHandJointCount grows without a new string here, the array still
// compiles but ends in a null pointer, which the comparison in hand_joint_from_name cannot take.
constexpr std::array<const char*, kHandJointCount> kHandJointNames = {
    "palm",
    "wrist",
    "thumb_metacarpal",
    "thumb_proximal",
    "thumb_distal",
    "thumb_tip",
    "index_metacarpal",
    "index_proximal",
    "index_intermediate",
    "index_distal",
    "index_tip",
    "middle_metacarpal",
    "middle_proximal",
    "middle_intermediate",
    "middle_distal",
    "middle_tip",
    "ring_metacarpal",
    "ring_proximal",
    "ring_intermediate",
    "ring_distal",
    "ring_tip",
    "little_metacarpal",
    "little_proximal",
    "little_intermediate",
    "little_distal",
    "little_tip",
};

// The hand table's rules hold here too: LeftLowerArm is 8, and entry 8 is "left_lower_arm".
constexpr std::array<const char*, kBodyJointCount> kBodyJointNames = {
    "root",          "hips",           "spine",          "chest",     "neck",           "head",
    "left_shoulder", "left_upper_arm", "left_lower_arm", "left_hand", "right_shoulder", "right_upper_arm",
    "right_lower_arm", "right_hand",
};

}  // namespace

const char* session_state_name(SessionState s) {
  // The unsigned cast turns a negative value into a huge one, so the single upper bound below
  // rejects both ends.
  auto i = static_cast<std::size_t>(s);
  return i < kSessionNames.size() ? kSessionNames[i] : "unknown";
}

// "unknown" is a table entry and yields SessionState::Unknown; only a string missing from the
// table yields nullopt.
std::optional<SessionState> session_state_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kSessionNames.size(); ++i) {
    if (name == kSessionNames[i]) return static_cast<SessionState>(i);
  }
  return std::nullopt;
}

bool is_session_running(SessionState s) {
  return s == SessionState::Synchronized || s == SessionState::Visible || s == SessionState::Focused;
}

const char* blend_mode_name(EnvironmentBlendMode m) {
  switch (m) {
    case EnvironmentBlendMode::Opaque: return "opaque";
    case EnvironmentBlendMode::Additive: return "additive";
    case EnvironmentBlendMode::AlphaBlend: return "alpha_blend";
  }
  // Reached only by a number that has no enumerator, since every enumerator returns above.
  return "opaque";
}

std::optional<EnvironmentBlendMode> blend_mode_from_number(long long n) {
  // Tested at full width before the cast: narrowed to 32 bits first, 4294967296 would become 0 and
  // pass as Opaque.
  if (n < 0 || n > 2) return std::nullopt;
  return static_cast<EnvironmentBlendMode>(n);
}

const char* play_area_mode_name(PlayAreaMode m) {
  switch (m) {
    case PlayAreaMode::ThreeDof: return "VIEW";
    case PlayAreaMode::Sitting: return "LOCAL";
    case PlayAreaMode::RoomScale: return "LOCAL_FLOOR";
    case PlayAreaMode::Stage: return "STAGE";
    case PlayAreaMode::Unknown: break;
  }
  return "UNKNOWN";
}

// Compares against play_area_mode_name, so the strings are not repeated. A new mode has to join
// this list as well as that switch, or its name will not be found.
std::optional<PlayAreaMode> play_area_mode_from_name(std::string_view name) {
  for (PlayAreaMode m : {PlayAreaMode::Unknown, PlayAreaMode::ThreeDof, PlayAreaMode::Sitting, PlayAreaMode::RoomScale,
                         PlayAreaMode::Stage}) {
    if (name == play_area_mode_name(m)) return m;
  }
  return std::nullopt;
}

bool is_floor_relative(PlayAreaMode m) { return m == PlayAreaMode::RoomScale || m == PlayAreaMode::Stage; }

const char* hand_joint_name(HandJoint j) {
  auto i = static_cast<std::size_t>(j);
  // The empty fallback matches no joint, so passing it back to hand_joint_from_name gives nullopt.
  return i < kHandJointNames.size() ? kHandJointNames[i] : "";
}

std::optional<HandJoint> hand_joint_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kHandJointNames.size(); ++i) {
    if (name == kHandJointNames[i]) return static_cast<HandJoint>(i);
  }
  return std::nullopt;
}

const char* body_joint_name(BodyJoint j) {
  auto i = static_cast<std::size_t>(j);
  return i < kBodyJointNames.size() ? kBodyJointNames[i] : "";
}

std::optional<BodyJoint> body_joint_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kBodyJointNames.size(); ++i) {
    if (name == kBodyJointNames[i]) return static_cast<BodyJoint>(i);
  }
  return std::nullopt;
}

// Takes exactly one bit. A mask of several, such as Head and Eyes together (3), matches no case
// and comes out as "unknown".
const char* tracker_type_name(TrackerType t) {
  switch (t) {
    case TrackerType::Head: return "head";
    case TrackerType::Eyes: return "eyes";
    case TrackerType::Controller: return "controller";
    case TrackerType::Hand: return "hand";
    case TrackerType::Body: return "body";
    case TrackerType::Face: return "face";
    case TrackerType::Anchor: return "anchor";
    case TrackerType::Marker: return "marker";
  }
  return "unknown";
}

const char* hand_tracking_source_name(HandTrackingSource s) {
  switch (s) {
    case HandTrackingSource::Unknown: return "unknown";
    case HandTrackingSource::Unobstructed: return "unobstructed";
    case HandTrackingSource::Controller: return "controller";
  }
  return "unknown";
}

std::optional<HandTrackingSource> hand_tracking_source_from_name(std::string_view name) {
  for (HandTrackingSource s : {HandTrackingSource::Unknown, HandTrackingSource::Unobstructed, HandTrackingSource::Controller})
    if (name == hand_tracking_source_name(s)) return s;
  return std::nullopt;
}

}  // namespace orv
