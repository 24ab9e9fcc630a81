// Scripted hands for scenes without hand tracking, sculpted from the
// model's own rest pose, and the head the fixture drives solve from.
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/reach/detail/matrix_hands_side.h"
#include "shell/showcase/reach/fixture_pose.h"
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"
#include "shell/showcase/reach/matrix_hands.h"

namespace orv::shell {

// Fixture mode is entered before the checks, so even a call with an invalid side switches it on.
// The fingers point from the wrist toward the grasp point.
void MatrixHands::set_fixture_pose(int side, const Vec3& wrist, const Vec3& grasp, const Vec3& palm_up, bool closed) {
  begin_fixture();
  if (!skeleton_ || !valid(side)) return;
  const Transform3D frame = fixture_wrist_frame(wrist, fixture_toward(wrist, grasp), palm_up);
  apply_fixture(side, sculpt_hand(side, frame, closed, rest_local(side)));
}

// Like set_fixture_pose, but the caller gives the finger direction itself and the hand is sculpted
// open.
void MatrixHands::set_open_palm_pose(int side, const Vec3& wrist, const Vec3& forward, const Vec3& palm_up) {
  begin_fixture();
  if (!skeleton_ || !valid(side)) return;
  apply_fixture(side, sculpt_hand(side, fixture_wrist_frame(wrist, forward, palm_up), false, rest_local(side)));
}

// A head that is not finite removes the override. Outside fixture mode the call only reserves the
// head, so that the next begin_fixture does not clear it; inside fixture mode the arms are solved
// again at once with a zero step.
void MatrixHands::set_head_pose(const Transform3D& head) {
  has_head_override_ = head.is_finite();
  head_override_ = has_head_override_ ? head : Transform3D();
  if (!fixture_enabled()) {
    head_reserved_ = true;
    return;
  }
  if (skeleton_) sample_openxr(nullptr, 0.0);
}

void MatrixHands::clear_head_pose() {
  has_head_override_ = false;
  head_reserved_ = false;
  head_override_ = Transform3D();
}

// The fixture test has to come before _enable_fixture, because it tells a first scripted pose,
// which drops an unreserved head, from a later one. The rig root goes to identity at scale 1, so
// scripted world coordinates are also rig coordinates.
void MatrixHands::begin_fixture() {
  if (!fixture_enabled() && !head_reserved_) clear_head_pose();
  _enable_fixture();
  head_reserved_ = false;
  world_scale_ = 1.0f;
  if (rig_root_) rig_root_->set_global_transform(Transform3D());
}

// Joints 0 and 1, and any joint whose bone is not found, stay at identity.
std::array<Transform3D, 26> MatrixHands::rest_local(int side) const {
  std::array<Transform3D, 26> rest;
  const std::string prefix = SIDE_NAMES[std::size_t(side)];
  for (int j = 2; j < 26; ++j) {
    const int bone = skeleton_->find_bone(prefix + HandPoseModifier3D::JOINT_NAMES[j]);
    if (bone >= 0) rest[std::size_t(j)] = skeleton_->bone_rest(bone);
  }
  return rest;
}

void MatrixHands::apply_fixture(int side, const std::array<Transform3D, 26>& poses) {
  Side& s = *sides_[std::size_t(side)];
  Hand& hand = hands()[std::size_t(side)];
  std::vector<Vec3> points;
  points.reserve(poses.size());
  for (const Transform3D& pose : poses) points.push_back(pose.origin);
  if (lesson_skin()) write_finger_links(side, poses);
  (void)Geometry::set_uniform(*hand.surface, "presence", presence());
  (void)Geometry::set_uniform(*hand.surface, "inflate_m", 0.0f);
  // Kept on the side so that update_fixture_rig can supply the same hand again on later frames.
  s.fixture_wrist = poses[WRIST];
  s.fixture_poses = poses;
  active_[std::size_t(side)] = true;
  hand.points = std::move(points);
  hand.rig->show();
  s.arm->set_visible(is_visible());
  hand_pose_->joint_poses[std::size_t(side)] = poses;
  // Reads the fingertips from hand.points, so the points must already be in place.
  apply_pinch(side, 1.0f);
  update_fixture_rig(0.0);
}

// A side with no scripted wrist, or one that is inactive, has its arm hidden and is passed to
// drive as untracked.
void MatrixHands::update_fixture_rig(double delta) {
  std::array<Transform3D, 2> wrists;
  std::array<bool, 2> shown{};
  for (int side = 0; side < 2; ++side) {
    Side& s = *sides_[std::size_t(side)];
    if (active_[std::size_t(side)] && s.fixture_wrist) {
      wrists[std::size_t(side)] = *s.fixture_wrist;
      shown[std::size_t(side)] = true;
      s.arm->set_visible(is_visible());
      hand_pose_->joint_poses[std::size_t(side)] = s.fixture_poses;
    } else {
      s.arm->set_visible(false);
    }
  }
  drive(wrists, shown, delta, true);
}

}  // namespace orv::shell
