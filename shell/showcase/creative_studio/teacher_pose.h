#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/quat.h"
#include "engine/math/vector.h"

namespace orv {
class AnimationPlayer;
class Node3D;
class Skeleton3D;
}  // namespace orv

namespace orv::shell {

// How the teacher's rigged model moves: the right arm pointing at the
// lesson's subject (unless an idle clip poses it), the head turning toward
// the subject, and, while the teacher speaks, small motions of the head,
// forearm, wrist and fingers. Directions in the teacher frame (+x its
// left, +y up, +z its front).
class TeacherPose {
 public:
  // The joints whose base rotations the talking motion starts from.
  static const std::vector<std::string>& HAND_JOINTS();

  TeacherPose() = default;
  TeacherPose(Skeleton3D* rig, AnimationPlayer* idle) : rig_(rig), idle_(idle) {}

  Skeleton3D* rig() const { return rig_; }
  AnimationPlayer* idle() const { return idle_; }
  // The rig's bone for a joint name, through the joint's aliases; cached.
  int bone(const std::string& joint);
  // The aliases a joint name is matched by.
  static std::vector<std::string> aliases(const std::string& joint);

  // Points the right arm at `target` (world) and lets the left arm hang.
  void pose_arms(const Node3D& teacher, const Vec3& target);
  // Remembers the head's and the hand joints' local rotations.
  void record_bases();
  // One frame: `awake` is how awake the speaking animation is, `t` the clock.
  void update(const Node3D& teacher, double delta, const Vec3& target, double awake, double t);
  // The world point of the right index fingertip.
  Vec3 tip_world() const;

  const std::optional<Quat>& head_base() const { return head_base_; }
  const std::map<std::string, Quat, std::less<>>& hand_bases() const { return hand_bases_; }

 private:
  int bone_const(const std::string& joint) const;
  Vec3 world_of(int bone) const;
  void aim(int a, int b, const Vec3& world_direction);
  void tilt_head(const Node3D& teacher, const Vec3& target, double a, double t);
  void talk_arm(double a, double t);
  void turn_local(const std::string& joint, const Quat& r);

  Skeleton3D* rig_ = nullptr;
  AnimationPlayer* idle_ = nullptr;
  mutable std::map<std::string, int, std::less<>> bones_;
  std::optional<Quat> head_base_;
  std::map<std::string, Quat, std::less<>> hand_bases_;
};

}  // namespace orv::shell
