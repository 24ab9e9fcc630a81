#pragma once

#include <array>
#include <optional>

#include "shell/showcase/reach/hand_continuity.h"
#include "shell/showcase/reach/visual_pose.h"
#include "shell/xr/hand_pose_modifier3d.h"

namespace orv::shell {

// The glyph arms' hand modifier "OpenXRHandPose": instead of reading the
// hand trackers it writes the joint poses its rig hands it (sampled and
// completed, held while a lost hand fades, or sculpted for a fixture). It
// runs after the limb solvers, re-aims the forearm at the wrist without
// the solver's twist, cuts the forearm into four equal segments and puts
// the hand bone exactly on the wrist. It also completes sampled hands:
// `resolve_fingers` for the reach arms, `fit_skin` for the anatomy hands.
class MatrixHandPoseModifier : public HandPoseModifier3D {
 public:
  explicit MatrixHandPoseModifier(std::string name = "OpenXRHandPose") : HandPoseModifier3D(std::move(name)) {}

  // Per side the 26 joints in skeleton space, or none: written by the rig,
  // read by every pass.
  std::array<std::optional<HandJointPoses>, 2> joint_poses;

  // Completes sampled poses in place for the reach arms: joints without a
  // position hang at rest under their parent, tracked but unoriented ones
  // point at their child, tips keep their rest turn. Oriented joints stay.
  void resolve_fingers(int side, HandJointPoses& poses, const std::array<bool, 26>& oriented) const;
  // Completes sampled poses for the anatomy hands through the side's
  // `VisualPose` (made on first use), gliding from the side's current
  // joint poses by `follow`. Nothing when the side's bones are missing.
  void fit_skin(int side, HandJointPoses& poses, const std::array<bool, 26>& oriented, double follow);

  // Points the lower arm at `wrist_point` straight from the upper arm (the
  // limb solver's twist dropped) and lays the three twist bones at a
  // quarter of the reach each; nothing within 2 cm of the lower arm.
  static void reach_forearm(Skeleton3D& skeleton, const std::array<int, 4>& forearm_bones, const Vec3& wrist_point);

 protected:
  void _process_modification(double delta) override;

 private:
  void place_wrist(Skeleton3D& skeleton, int side, const Transform3D& wrist);

  std::array<std::optional<VisualPose>, 2> fitters_;
};

}  // namespace orv::shell
