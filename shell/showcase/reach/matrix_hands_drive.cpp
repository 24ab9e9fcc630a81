// The glyph arms' skeleton targets: head and hips from the viewer's head
// and a lagging torso yaw, hands on the wrists, and, once the spine pass
// has placed the shoulders, an elbow pole per arm.
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/twist_dispersal_modifier3d.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/reach/detail/matrix_hands_side.h"
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/xr/hand_occlusion.h"
#include "shell/xr/ik/limb_ik_modifier3d.h"
#include "shell/xr/ik/spine_ik_modifier3d.h"

namespace orv::shell {

namespace {

constexpr const char* kBodyTracker = "/user/body_tracker";

// Absent when the pose check rejects it. Otherwise the axes are squared up and brought to unit
// length, which removes the inverse world scale that a trip through the rig root's inverse leaves
// in the basis; the origin stays in rig units.
std::optional<Transform3D> usable(const Transform3D& t) {
  if (!HandOcclusion::pose_is_usable(t)) return std::nullopt;
  return t.orthonormalized();
}

}  // namespace

// Takes wrists in rig space from both the live and the scripted path. It only sets targets and
// switches modifiers; the elbow poles need solved shoulders, so the time step and the fixture flag
// are parked here for update_poles to pick up. An untracked side has its solver switched off and
// its hand target left where it was.
void MatrixHands::drive(const std::array<Transform3D, 2>& wrists, const std::array<bool, 2>& tracked, double delta,
                        bool fixture) {
  const bool any = tracked[0] || tracked[1];
  torso_->set_active(any);
  twist_->set_active(any);
  hand_pose_->arms_active = any;
  for (int side = 0; side < 2; ++side) {
    sides_[std::size_t(side)]->solver->set_active(tracked[std::size_t(side)]);
    hand_pose_->hand_tracked[side] = tracked[std::size_t(side)];
    hand_pose_->wrist_tracked[side] = tracked[std::size_t(side)];
  }
  if (!any) {
    // With neither hand tracked the torso yaw stops counting as current, and the head, hip and
    // hand targets keep their last transforms while the solvers are off.
    torso_yaw_.initialised = false;
    return;
  }
  // The midpoint needs two real wrists. A hidden hand comes in as an identity transform, so
  // averaging it in would pull the centre toward the rig origin: a lone wrist at x 0.4 would read
  // as 0.2.
  const Vec3 centre = tracked[0] && tracked[1] ? (wrists[0].origin + wrists[1].origin) * 0.5f
                                               : wrists[tracked[0] ? 0 : 1].origin;
  const Transform3D camera = head_pose(centre, fixture);
  // A half turn about Y makes this basis's +Z the camera's -Z, so the yaw filter gets a head that
  // faces along +Z.
  const Basis raw_head = camera.basis * Basis::from_axis_angle(Vec3(0, 1, 0), kPiF);
  torso_yaw_.update(raw_head, {wrists[0].origin, wrists[1].origin}, tracked, delta);
  const BodyTargets body = body_targets(camera, torso_yaw_.yaw);
  head_target_->set_transform(body.head);
  hip_target_->set_transform(body.hip);
  // The step doubles as a flag: zero or more means a drive is waiting for its poles, negative
  // means none is. A zero step, as update_from_tracker passes, therefore still counts.
  pending_delta_ = delta;
  pending_fixture_ = fixture;
  for (int side = 0; side < 2; ++side) {
    Side& s = *sides_[std::size_t(side)];
    // Infinity stands for no measurement. It is written before the tracked test so that a side
    // that drops out cannot keep an old elbow.
    s.measured_elbow = Vec3(INFINITY);
    if (!tracked[std::size_t(side)]) continue;
    s.hand_target->set_transform(wrists[std::size_t(side)]);
    if (!fixture) s.measured_elbow = measured_elbow(side);
  }
}

// Gathers up to three candidates in rig space and lets choose_head decide, with the wrist centre
// passed along as well. The override and the camera are world transforms and go through the rig's
// inverse; the tracker's pose is used as it comes. The override counts only for fixture drives.
Transform3D MatrixHands::head_pose(const Vec3& wrist_centre, bool fixture) const {
  const Transform3D to_rig = rig_root_->global_transform().affine_inverse();
  std::optional<Transform3D> override_head;
  if (fixture && has_head_override_) override_head = usable(to_rig * head_override_);
  std::optional<Transform3D> camera;
  if (is_inside_tree()) {
    if (Viewport* vp = Viewport::of(this)) {
      if (Camera* c = vp->camera(); c && c->is_inside_tree()) camera = usable(to_rig * c->global_transform());
    }
  }
  std::optional<Transform3D> tracked;
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  auto* head = server ? server->tracker_as<XRPositionalTracker>("head") : nullptr;
  if (const XRPose* pose = head ? head->pose("default") : nullptr; pose && pose->has_tracking_data())
    tracked = usable(pose->transform());
  return choose_head(override_head, camera, tracked, wrist_centre);
}

Vec3 MatrixHands::measured_elbow(int side) const {
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  auto* body = server ? server->tracker_as<XRBodyTracker>(kBodyTracker) : nullptr;
  if (!body || !body->has_tracking_data()) return Vec3(INFINITY);
  const XRJoint& joint = body->joint(HandOcclusion::ELBOW_JOINTS[side]);
  // All the bits of the mask must be set; a joint with only some of them is treated as unmeasured.
  if ((joint.flags & HandOcclusion::ELBOW_TRACKED) != HandOcclusion::ELBOW_TRACKED) return Vec3(INFINITY);
  return joint.transform.origin;
}

// Runs after the spine pass, once per drive: it takes the parked step and marks it spent, so a
// second call before the next drive returns at once and step_pole does not advance twice for the
// same time.
void MatrixHands::update_poles() {
  if (pending_delta_ < 0.0) return;
  const double delta = pending_delta_;
  pending_delta_ = -1.0;
  const Basis hip = hip_target_->transform().basis;
  // Bone poses are in skeleton space; the targets live in rig space.
  const Transform3D skeleton_in_rig = rig_root_->global_transform().affine_inverse() * skeleton_->global_transform();
  for (int side = 0; side < 2; ++side) {
    Side& s = *sides_[std::size_t(side)];
    // A side without an active solver keeps its pole state and its marker untouched.
    if (!s.solver->is_active()) continue;
    PoleInput in;
    in.side = side;
    in.shoulder = skeleton_in_rig * skeleton_->bone_global_pose(s.upper).origin;
    in.wrist = s.hand_target->transform().origin;
    in.hip = hip;
    in.delta = delta;
    in.fixture = pending_fixture_;
    in.wrist_orientation_tracked = s.wrist_orientation_tracked;
    in.measured_elbow = s.measured_elbow;
    // The pole state belongs to the side and lasts between drives; the presence sent to the skin
    // below is read from it after this step, so the order matters.
    const PoleResult pole = step_pole(s.pole, in);
    s.elbow_pole->set_transform(pole_marker(in.wrist, pole.pole, float(s.solver->mirror_factor()),
                                            float(s.solver->settings().lower_twist_offset)));
    s.elbow_pole->show();
    (void)Geometry::set_uniform(*hands()[std::size_t(side)].surface, "upper_arm_presence", s.pole.arm_presence);
  }
}

// Publishes the finished pose. The shader parameters stay in skeleton space, while the stored
// elbows and shoulders are taken to world space. Inactive sides are skipped and keep their last
// stored points.
void MatrixHands::after_update() {
  const Transform3D sk_world = skeleton_->global_transform();
  for (int side = 0; side < 2; ++side) {
    if (!active_[std::size_t(side)] || !hand_pose_->joint_poses[std::size_t(side)]) continue;
    Side& s = *sides_[std::size_t(side)];
    const Transform3D& wrist = (*hand_pose_->joint_poses[std::size_t(side)])[WRIST];
    const Vec3 lower = skeleton_->final_bone_global_pose(s.lower).origin;
    const Vec3 along = wrist.origin - lower;
    s.arm->set_instance_shader_parameter("wrist_center", wrist.origin);
    s.arm->set_instance_shader_parameter("hand_axis", normalized(wrist.basis[1]));
    // With wrist and elbow closer than about 1e-6 there is no direction to normalise, so the
    // shader keeps its previous forearm axis.
    if (length_squared(along) > 1e-12f) s.arm->set_instance_shader_parameter("forearm_axis", normalized(along));
    // The skin material holds the inflation value and the depth material copies it, so both draw
    // the same outline. Nothing is copied unless the parameter holds a float.
    const ShaderValue inflate = hands()[std::size_t(side)].surface->get_parameter("inflate_m");
    if (const float* m = std::get_if<float>(&inflate)) (void)Geometry::set_uniform(*s.depth, "inflate_m", *m);
    elbows_[std::size_t(side)] = sk_world * lower;
    shoulders_[std::size_t(side)] = sk_world * skeleton_->final_bone_global_pose(s.upper).origin;
  }
}

}  // namespace orv::shell
