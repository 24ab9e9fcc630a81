#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orv {

// Lifecycle of an XR session, in the order a runtime walks it. Running
// (poses located, frames submitted) means synchronized, visible or focused;
// only a focused session gets input.
enum class SessionState {
  Unknown,
  Idle,
  Ready,
  Synchronized,
  Visible,
  Focused,
  Stopping,
  LossPending,
  Exiting,
};

// How rendered frames mix with the real world. The numbers are the ones the
// shell prints in its start-up line.
enum class EnvironmentBlendMode {
  Opaque = 0,
  Additive = 1,
  AlphaBlend = 2,
};

// What the tracking space's origin is tied to.
enum class PlayAreaMode {
  Unknown = 0,
  ThreeDof = 1,   // head rotation only ("VIEW")
  Sitting = 2,    // origin at the head's start position ("LOCAL")
  RoomScale = 3,  // origin on the floor below the start position ("LOCAL_FLOOR")
  Stage = 4,      // origin on the floor at the play area's centre ("STAGE")
};

enum class TrackingConfidence {
  None = 0,
  Low = 1,
  High = 2,
};

// Kinds of tracker, as bits so that a registry query can ask for several.
// Anchors and markers are registered by spatial-entity providers.
enum class TrackerType : std::uint32_t {
  Head = 1u << 0,
  Eyes = 1u << 1,
  Controller = 1u << 2,
  Hand = 1u << 3,
  Body = 1u << 4,
  Face = 1u << 5,
  Anchor = 1u << 6,
  Marker = 1u << 7,
};
inline constexpr std::uint32_t kAllTrackerTypes = 0xFFFFFFFFu;
inline constexpr std::uint32_t tracker_bit(TrackerType t) { return static_cast<std::uint32_t>(t); }

enum class TrackerHand {
  Unknown,
  Left,
  Right,
};

// Where a hand tracker's joints come from: hands the runtime sees (tracked
// optically, nothing in them), or a controller the hand holds, from which
// the runtime infers a hand.
enum class HandTrackingSource {
  Unknown,
  Unobstructed,
  Controller,
};

// Per-joint validity, as the runtime reports it for hand and body joints.
// "Valid" means the value may be used; "tracked" that it was measured this
// time rather than inferred.
enum JointFlags : std::uint32_t {
  kJointOrientationValid = 1u << 0,
  kJointPositionValid = 1u << 1,
  kJointOrientationTracked = 1u << 2,
  kJointPositionTracked = 1u << 3,
};
inline constexpr std::uint32_t kJointAllFlags =
    kJointOrientationValid | kJointPositionValid | kJointOrientationTracked | kJointPositionTracked;

// The 26 hand joints in the runtime's order.
enum class HandJoint : int {
  Palm = 0,
  Wrist,
  ThumbMetacarpal,
  ThumbProximal,
  ThumbDistal,
  ThumbTip,
  IndexMetacarpal,
  IndexProximal,
  IndexIntermediate,
  IndexDistal,
  IndexTip,
  MiddleMetacarpal,
  MiddleProximal,
  MiddleIntermediate,
  MiddleDistal,
  MiddleTip,
  RingMetacarpal,
  RingProximal,
  RingIntermediate,
  RingDistal,
  RingTip,
  LittleMetacarpal,
  LittleProximal,
  LittleIntermediate,
  LittleDistal,
  LittleTip,
};
inline constexpr int kHandJointCount = 26;

// How far a runtime has come with a hand's mesh.
enum class XRHandMeshStatus {
  NotOffered,   // the runtime has no hand meshes at all
  Pending,      // asked for, not delivered yet
  Ready,        // delivered
  Unavailable,  // the runtime cannot make it
};

// The upper-body joints a body tracker reports.
enum class BodyJoint : int {
  Root = 0,
  Hips,
  Spine,
  Chest,
  Neck,
  Head,
  LeftShoulder,
  LeftUpperArm,
  LeftLowerArm,
  LeftHand,
  RightShoulder,
  RightUpperArm,
  RightLowerArm,
  RightHand,
};
inline constexpr int kBodyJointCount = 14;

// Lower-case names: "focused", "loss_pending" ...
const char* session_state_name(SessionState s);
std::optional<SessionState> session_state_from_name(std::string_view name);
bool is_session_running(SessionState s);

const char* blend_mode_name(EnvironmentBlendMode m);  // "opaque", "additive", "alpha_blend"
std::optional<EnvironmentBlendMode> blend_mode_from_number(long long n);

// The reference space of a play-area mode: "VIEW", "LOCAL", "LOCAL_FLOOR",
// "STAGE", and "UNKNOWN" for anything else.
const char* play_area_mode_name(PlayAreaMode m);
std::optional<PlayAreaMode> play_area_mode_from_name(std::string_view name);
// Room scale and stage: the origin lies on the floor.
bool is_floor_relative(PlayAreaMode m);

// Snake-case joint names ("thumb_tip", "left_lower_arm"), as scripts name them.
const char* hand_joint_name(HandJoint j);
std::optional<HandJoint> hand_joint_from_name(std::string_view name);
const char* body_joint_name(BodyJoint j);
std::optional<BodyJoint> body_joint_from_name(std::string_view name);

const char* tracker_type_name(TrackerType t);

// "unknown", "unobstructed", "controller".
const char* hand_tracking_source_name(HandTrackingSource s);
std::optional<HandTrackingSource> hand_tracking_source_from_name(std::string_view name);

}  // namespace orv

namespace orv::xr_names {
// The tracker names a runtime registers; the shell reads them by these names.
inline constexpr const char* kHead = "head";
inline constexpr const char* kEyes = "/user/eyes_ext";
inline constexpr const char* kLeftHand = "/user/hand_tracker/left";
inline constexpr const char* kRightHand = "/user/hand_tracker/right";
inline constexpr const char* kLeftController = "left_hand";
inline constexpr const char* kRightController = "right_hand";
inline constexpr const char* kBody = "/user/body_tracker";
inline constexpr const char* kFace = "/user/face_tracker";
}  // namespace orv::xr_names
