/*
 * Poses a rigged skeleton by turning its bones in skeleton space. pose_arms aims the arm chains
 * once, record_bases stores the resulting local rotations, and update puts those back each frame
 * before layering the head turn and talking motion on top, so the offsets never add up from frame
 * to frame. Without an idle clip, record_bases therefore has to follow pose_arms and come before
 * the first update; with one, update records again after advancing the clip. Bone lookups share
 * one cache that is never cleared, so an object stays tied to one rig.
 */
#include "shell/showcase/creative_studio/teacher_pose.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/guide_models.h"

namespace orv::shell {
namespace {

// Replaces the first occurrence only and returns the string unchanged when there is none.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

const std::vector<std::string>& TeacherPose::HAND_JOINTS() {
  static const std::vector<std::string> joints = {
      "RightForeArm",     "RightHand",        "RightHandIndex1", "RightHandIndex2", "RightHandMiddle1",
      "RightHandMiddle2", "RightHandRing1",   "RightHandRing2",  "RightHandPinky1", "RightHandPinky2",
      "RightHandThumb1",  "RightHandThumb2"};
  return joints;
}

std::vector<std::string> TeacherPose::aliases(const std::string& joint) {
  if (joint == "RightArm" || joint == "LeftArm") return {joint, replaced(joint, "Arm", "UpperArm")};
  if (joint == "RightForeArm" || joint == "LeftForeArm") return {joint, replaced(joint, "ForeArm", "LowerArm")};
  // This list leaves out RightHandIndex3, so that tip_world can tell a real tip bone from the last
  // joint and estimate the tip itself. The RightHandIndex4 list below accepts it, because aiming
  // the hand needs only a direction.
  if (joint == "RightHandIndexEnd") return {"RightHandIndex4", "RightHandIndexEnd", "RightIndexTip"};
  if (joint == "RightHandIndex4") return {"RightHandIndex4", "RightHandIndexEnd", "RightIndexTip", "RightHandIndex3"};
  return {joint};
}

// A null rig gives -1 and caches nothing. Otherwise the lookup's result is stored whatever it is,
// so a missing joint is searched for once. The cache is mutable so that the const tip_world can
// fill it.
int TeacherPose::bone_const(const std::string& joint) const {
  if (!rig_) return -1;
  auto it = bones_.find(joint);
  if (it != bones_.end()) return it->second;
  const int b = GuideModels::rig_bone(*rig_, aliases(joint));
  bones_[joint] = b;
  return b;
}

int TeacherPose::bone(const std::string& joint) { return bone_const(joint); }

Vec3 TeacherPose::world_of(int b) const { return rig_->global_transform() * rig_->bone_global_pose(b).origin; }

// Swings bone a in skeleton space so that the line to bone b points along
// the world direction.
void TeacherPose::aim(int a, int b, const Vec3& world_direction) {
  if (a < 0 || b < 0) return;
  // Only the direction matters, so the basis is inverted and the rig's position is left out.
  const Vec3 d = rig_->global_basis().inverse() * world_direction;
  const Transform3D ga = rig_->bone_global_pose(a);
  const Vec3 span = rig_->bone_global_pose(b).origin - ga.origin;
  if (length(span) <= 0.0f || length(d) <= 0.0f) return;
  // The shortest arc adds no twist about the bone. Multiplying on the left turns the bone in
  // skeleton space, and keeping the origin leaves the joint in place.
  const Basis r = Basis::from_quat(Quat::shortest_arc(normalized(span), normalized(d)));
  rig_->set_bone_global_pose(a, Transform3D(r * ga.basis, ga.origin));
}

// Works from shoulder to wrist, because each aim reads where the joint lies after its parent has
// swung. A missing bone ends the right arm's chain there and keeps what was already posed.
void TeacherPose::pose_arms(const Node3D& teacher, const Vec3& target) {
  const int shoulder = bone("RightArm");
  if (shoulder < 0) return;
  const Basis basis = teacher.global_basis();
  const Vec3 d0 = normalized(target - world_of(shoulder));
  aim(bone("LeftArm"), bone("LeftForeArm"), basis * Vec3(0.16f, -1.0f, -0.03f));
  aim(bone("LeftForeArm"), bone("LeftHand"), basis * Vec3(-0.06f, -1.0f, 0.18f));
  aim(bone("LeftHand"), bone("LeftHandMiddle1"), basis * Vec3(-0.12f, -1.0f, 0.12f));
  const int elbow = bone("RightForeArm");
  // The offset pulls the upper arm down and to the teacher's right of the straight line, so the
  // elbow hangs bent; the forearm then makes up the difference.
  aim(shoulder, elbow, d0 + basis * Vec3(-0.29f, -0.62f, 0.13f));
  if (elbow < 0) return;
  const int wrist = bone("RightHand");
  aim(elbow, wrist, (target - world_of(elbow)) + Vec3(0.0f, 0.047f, 0.0f));
  if (wrist < 0) return;
  aim(wrist, bone("RightHandIndex4"), target - world_of(wrist));
  const int index = bone("RightHandIndex1"), pinky = bone("RightHandPinky1");
  if (index < 0 || pinky < 0) return;
  // The knuckle line from index to pinky is the hinge the other fingers curl about, taken after
  // the hand has been aimed.
  const Vec3 axis = normalized(rig_->bone_global_pose(pinky).origin - rig_->bone_global_pose(index).origin);
  const char* fingers[] = {"Middle", "Ring", "Pinky"};
  for (int i = 0; i < 3; ++i) {
    // Curls are 0.26, 0.38 and 0.50 radians for middle, ring and pinky, with 0.57 of that at the
    // third segment, about 0.15 for the middle finger. They turn the current pose, so a second
    // call would curl further.
    const float curl = 0.26f + 0.12f * float(i);
    for (int seg = 1; seg <= 3; ++seg) {
      const int b = bone("RightHand" + std::string(fingers[i]) + std::to_string(seg));
      if (b < 0) continue;
      const Transform3D g = rig_->bone_global_pose(b);
      const Basis r = Basis::from_axis_angle(axis, seg == 3 ? 0.57f * curl : curl);
      rig_->set_bone_global_pose(b, Transform3D(r * g.basis, g.origin));
    }
  }
}

void TeacherPose::record_bases() {
  if (const int head = bone("Head"); head >= 0) head_base_ = rig_->bone_pose_rotation(head);
  hand_bases_.clear();
  for (const std::string& joint : HAND_JOINTS())
    if (const int b = bone(joint); b >= 0) hand_bases_[joint] = rig_->bone_pose_rotation(b);
}

void TeacherPose::update(const Node3D& teacher, double delta, const Vec3& target, double awake, double t) {
  if (!rig_) return;
  const int head = bone("Head");
  if (head_base_ && head >= 0) rig_->set_bone_pose_rotation(head, *head_base_);
  // Restoring before the clip advances also resets bones the clip does not drive.
  for (const auto& [joint, base] : hand_bases_) rig_->set_bone_pose_rotation(bone(joint), base);
  if (idle_) {
    idle_->advance(delta);
    record_bases();
  }
  const double a = smoothstep(0.0, 1.0, awake);
  tilt_head(teacher, target, a, t);
  if (a > 0.001) talk_arm(a, t);
}

void TeacherPose::tilt_head(const Node3D& teacher, const Vec3& target, double a, double t) {
  const int head = bone("Head");
  if (head < 0) return;
  const Vec3 g = teacher.global_basis().inverse() * (target - world_of(head));
  const double yaw = std::clamp(std::atan2(double(g.x), double(g.z)), -0.49, 0.49);
  const double horizontal = std::sqrt(double(g.x) * g.x + double(g.z) * g.z);
  // Measured against the horizontal distance, so pitch does not depend on yaw.
  const double pitch = std::clamp(std::atan2(-double(g.y), horizontal), -0.22, 0.34);  // positive: face down
  const double talk_pitch = a * (-0.075 + 0.018 * std::sin(1.15 * t));
  const double talk_yaw = a * (0.042 * std::sin(0.72 * t) - 0.032);
  const double talk_roll = a * 0.022 * std::sin(0.58 * t + 0.6);
  // With an idle clip the head takes only 24 percent of the turn, at most about 0.12 radians of
  // yaw, leaving the rest to the clip.
  const double k = idle_ ? 0.24 : 1.0;
  const Basis tilt = Basis::from_euler(Vec3(float(k * pitch + talk_pitch), float(k * yaw + talk_yaw),
                                            float(-0.045 * k + talk_roll)));
  // The tilt is built in teacher axes. Conjugating it with this basis expresses it in skeleton
  // space, and orthonormalizing keeps any scale out of the rotation.
  const Basis to_teacher = (teacher.global_basis().inverse() * rig_->global_basis()).orthonormalized();
  const Transform3D pose = rig_->bone_global_pose(head);
  rig_->set_bone_global_pose(head, Transform3D(to_teacher.inverse() * tilt * to_teacher * pose.basis, pose.origin));
}

// Multiplying on the right turns the bone about its own axes.
void TeacherPose::turn_local(const std::string& joint, const Quat& r) {
  const int b = bone(joint);
  if (b >= 0) rig_->set_bone_pose_rotation(b, rig_->bone_pose_rotation(b) * r);
}

void TeacherPose::talk_arm(double a, double t) {
  turn_local("RightForeArm", Quat::from_euler(Vec3(float(a * (-0.028 + 0.018 * std::sin(1.05 * t))),
                                                  float(a * 0.02 * std::sin(0.78 * t)),
                                                  float(a * 0.012 * std::cos(0.92 * t)))));
  turn_local("RightHand", Quat::from_euler(Vec3(float(a * 0.055 * std::sin(1.35 * t + 0.4)),
                                               float(a * 0.032 * std::cos(0.95 * t)),
                                               float(a * 0.045 * std::sin(1.1 * t)))));
  const char* fingers[] = {"Index", "Middle", "Ring", "Pinky", "Thumb"};
  for (int i = 0; i < 5; ++i) {
    // At full strength the curl swings between -0.1 and 0.03 radians, and the 0.55 phase lag per
    // finger makes it ripple across the hand.
    const float curl = float(a * (0.065 * std::sin(1.65 * t - 0.55 * i) - 0.035));
    turn_local("RightHand" + std::string(fingers[i]) + "1", Quat::from_axis_angle(Vec3(1, 0, 0), curl));
    turn_local("RightHand" + std::string(fingers[i]) + "2", Quat::from_axis_angle(Vec3(1, 0, 0), 0.85f * curl));
  }
}

Vec3 TeacherPose::tip_world() const {
  if (const int end = bone_const("RightHandIndexEnd"); end >= 0) return world_of(end);
  const int distal = bone_const("RightHandIndex3");
  if (distal < 0) return rig_->global_position();
  const int middle = bone_const("RightHandIndex2");
  if (middle < 0) return world_of(distal);
  // 0.72 of the middle phalanx's rest length, carried along the distal
  // joint's current orientation.
  const Transform3D rest = rig_->bone_global_rest(distal);
  // The offset is stored in the distal joint's rest frame, so it follows the finger when it bends.
  // A 0.03 long middle segment puts the tip 0.0216 beyond the joint.
  const Vec3 offset = rest.basis.inverse() * (rest.origin - rig_->bone_global_rest(middle).origin) * 0.72f;
  return world_of(distal) + rig_->global_basis() * (rig_->bone_global_pose(distal).basis * offset);
}

}  // namespace orv::shell
