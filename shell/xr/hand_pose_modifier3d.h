#pragma once

#include <array>
#include <string>

#include "engine/math/transform.h"
#include "engine/scene/skeleton_modifier3d.h"

namespace orv {
class Skeleton3D;
class XRHandTracker;
}  // namespace orv

namespace orv::shell {

// Copies the wearer's tracked hands (the 26 joints of each hand tracker)
// onto a rigged upper body whose skeleton space is the trackers' space, so
// that the rig's mesh lies where the real hands are. In arm mode it also
// fits the forearm to the tracked wrist, lays the forearm bones evenly from
// the elbow to the wrist and measures how far each wrist is bent.
//
// Hand joints follow the runtime's frames: fingers along -z and the back of
// the hand +y, so the wrist's +z runs back along the forearm and its -z is
// the hand's long axis.
class HandPoseModifier3D : public SkeletonModifier3D {
 public:
  static constexpr const char* TRACKERS[2] = {"/user/hand_tracker/left", "/user/hand_tracker/right"};
  static constexpr const char* BONE_PREFIXES[2] = {"Left", "Right"};
  static constexpr int WRIST = 1;
  // Bone suffixes in hand-joint order; the palm has no bone.
  static constexpr const char* JOINT_NAMES[26] = {"",
                                                  "Hand",
                                                  "ThumbMetacarpal",
                                                  "ThumbProximal",
                                                  "ThumbDistal",
                                                  "ThumbTip",
                                                  "IndexMetacarpal",
                                                  "IndexProximal",
                                                  "IndexIntermediate",
                                                  "IndexDistal",
                                                  "IndexTip",
                                                  "MiddleMetacarpal",
                                                  "MiddleProximal",
                                                  "MiddleIntermediate",
                                                  "MiddleDistal",
                                                  "MiddleTip",
                                                  "RingMetacarpal",
                                                  "RingProximal",
                                                  "RingIntermediate",
                                                  "RingDistal",
                                                  "RingTip",
                                                  "LittleMetacarpal",
                                                  "LittleProximal",
                                                  "LittleIntermediate",
                                                  "LittleDistal",
                                                  "LittleTip"};
  static constexpr int JOINT_PARENTS[26] = {-1, -1, 1,  2, 3,  4,  1,  6,  7, 8,  9,  1,  11,
                                            12, 13, 14, 1, 16, 17, 18, 19, 1, 21, 22, 23, 24};
  static constexpr double MAX_FOREARM_TURN = 52.0 * 3.14159265358979323846 / 180.0;  // per update

  explicit HandPoseModifier3D(std::string name = "HandPoseModifier3D") : SkeletonModifier3D(std::move(name)) {}

  // ---- Inputs, set by the owner before the skeleton updates ----------------------
  std::array<bool, 2> hand_tracked{};        // write the side's finger joints
  std::array<bool, 2> wrist_tracked{};       // write the side at all
  std::array<bool, 2> body_elbow_tracked{};  // the body tracker has this elbow: no forearm realignment
  bool arms_active = false;                  // arm mode for both sides
  Basis torso_basis;                         // the torso in skeleton space: +x its left, +y up, +z forward

  // ---- Output --------------------------------------------------------------------
  // Per side the angle between the forearm and the hand's long axis; 0
  // outside arm mode. A side that is skipped keeps its last value.
  std::array<float, 2> wrist_bend_rad{};

  // Turns the upper arm so that the elbow lies where the wrist's orientation
  // says the forearm runs, as far as that is plausible for a human arm.
  static void align_forearm_to_wrist(Skeleton3D& skeleton, int side, int upper_bone, int lower_bone,
                                     const Transform3D& wrist, const Basis& hip_basis);
  // Points the lower arm at the wrist and lays the twist bones evenly.
  static void reach_wrist(Skeleton3D& skeleton, const std::array<int, 4>& forearm_bones, const Vec3& wrist_point);
  // Position, rotation without scale, scale 1.
  static void set_local_pose(Skeleton3D& skeleton, int bone, const Transform3D& transform);

  // Whether the side's bones were all found.
  bool side_ready(int side) const { return side_ready_[side]; }

 protected:
  void _enter_tree() override;
  void _process_modification(double delta) override;

  // Looks the bones up by name; a side missing one of its arm or hand bones
  // is left alone (with one warning), a missing finger bone skips that joint.
  void find_bones();
  const XRHandTracker* hand_tracker(int side) const;
  void pose_side(Skeleton3D& skeleton, int side, const XRHandTracker& hand);

  std::array<std::array<int, 26>, 2> _joint_bones{};
  std::array<int, 2> _upper_bones{-1, -1};
  std::array<std::array<int, 4>, 2> _forearm_bones{};  // lower arm, twist 1, 2, 3
  std::array<bool, 2> side_ready_{};
};

}  // namespace orv::shell
