// The glyph arms' hand sampling: both trackers through the rig root, the
// lesson hands' fit and fade, pinch and the skin's per-hand inputs.
#include <algorithm>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/reach/detail/matrix_hands_side.h"
#include "shell/showcase/reach/hand_sample.h"
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/xr/hand_occlusion.h"

namespace orv::shell {

namespace {

// The scale sits on the right, so it stretches local coordinates and leaves the frame's origin
// alone. With an unrotated frame at x 1 and scale 2, a local x of 0.5 lands at 2.
Transform3D scaled(const Transform3D& frame, float scale) {
  return frame * Transform3D(Basis().scaled(Vec3(scale)), Vec3(0.0f));
}

}  // namespace

void MatrixHands::sample_openxr(Node3D* origin, double delta) {
  if (!skeleton_ || !tree()) return;
  if (fixture_enabled()) {
    rig_root_->set_global_transform(Transform3D());
    world_scale_ = 1.0f;
    update_fixture_rig(delta);
    return;
  }
  // On live frames a head override lasts only while it is reserved by set_head_pose.
  if (!head_reserved_) {
    has_head_override_ = false;
    head_override_ = Transform3D();
  }
  XRServer* server = XRServer::of(*tree());
  // The floor keeps the rig root invertible; at scale 0 the inverse that head_pose takes would not
  // exist.
  world_scale_ = std::max(server ? server->world_scale() : 1.0f, 0.001f);
  const Transform3D frame = (origin ? origin->global_transform() : Transform3D()) *
                            (server ? server->reference_frame() : Transform3D());
  // Must be set before the hands are read, since hand_sample passes this transform to sample_hand
  // and head_pose inverts it.
  rig_root_->set_global_transform(scaled(frame, world_scale_));
  std::array<Transform3D, 2> wrists;
  for (int side = 0; side < 2; ++side) {
    // Without an origin or a server there is no tracker, and both sides take the missed path.
    const XRHandTracker* tracker =
        origin && server ? server->tracker_as<XRHandTracker>(TRACKERS[std::size_t(side)]) : nullptr;
    std::optional<Transform3D> wrist = hand_sample(side, tracker, delta);
    wrists[std::size_t(side)] = wrist ? *wrist : missed_sample(side, delta);
  }
  drive(wrists, active_, delta, false);
}

// Feeds one hand by itself. The other wrist is read back from its target so that drive still gets
// both, and the zero step means a missed hand is hidden at once instead of fading.
void MatrixHands::update_from_tracker(int side, const XRHandTracker* tracker, const Transform3D& frame,
                                      float world_scale) {
  if (!skeleton_ || !valid(side)) return;
  world_scale_ = std::max(world_scale, 0.001f);
  rig_root_->set_global_transform(scaled(frame, world_scale_));
  std::array<Transform3D, 2> wrists = {sides_[0]->hand_target->transform(), sides_[1]->hand_target->transform()};
  std::optional<Transform3D> wrist = hand_sample(side, tracker, 0.0);
  wrists[std::size_t(side)] = wrist ? *wrist : missed_sample(side, 0.0);
  drive(wrists, active_, 0.0, false);
}

// Returns empty before changing any side state, so missed_sample can still hold the last good
// pose.
std::optional<Transform3D> MatrixHands::hand_sample(int side, const XRHandTracker* tracker, double delta) {
  if (!tracker || !tracker->has_tracking_data()) return std::nullopt;
  std::array<JointReading, 26> joints;
  for (int j = 0; j < 26; ++j) {
    const XRJoint& joint = tracker->joint(static_cast<HandJoint>(j));
    joints[std::size_t(j)] = {joint.flags, joint.transform};
  }
  std::optional<HandReading> reading = sample_hand(joints, rig_root_->global_transform(), rest_in_wrist_[side]);
  if (!reading) return std::nullopt;
  Side& s = *sides_[std::size_t(side)];
  s.wrist_orientation_tracked = reading->wrist_orientation_tracked;
  // Has to run before the new poses are stored below, because the continuity step follows from the
  // previous ones.
  complete_hand(side, reading->poses, reading->oriented, delta);
  hand_pose_->joint_poses[std::size_t(side)] = reading->poses;
  active_[std::size_t(side)] = true;
  Hand& hand = hands()[std::size_t(side)];
  hand.points.assign(reading->points.begin(), reading->points.end());
  hand.rig->show();
  s.arm->set_visible(is_visible());
  apply_pinch(side, world_scale_);
  if (variant_ == Variant::Reach) HandOcclusion::calibrate_radius(tracker, *hand.surface, delta);
  return reading->poses[WRIST];
}

void MatrixHands::complete_hand(int side, std::array<Transform3D, 26>& poses, const std::array<bool, 26>& oriented,
                                double delta) {
  if (!lesson_skin()) {
    hand_pose_->resolve_fingers(side, poses, oriented);
    return;
  }
  Side& s = *sides_[std::size_t(side)];
  double weight = 1.0;
  if (s.continuity) {
    // The regained line is logged only if the loss itself was reported, so brief dropouts stay
    // quiet.
    if (s.continuity->was_reported_lost())
      log::print("%s", wrist_line(false, side, static_cast<long long>(tree()->now_ms())).c_str());
    const std::optional<HandJointPoses>& previous = hand_pose_->joint_poses[std::size_t(side)];
    // The weight says how far the fit moves from the previous pose to the new one; it stays 1 when
    // the side has no continuity state.
    weight = s.continuity->follow(previous ? &*previous : nullptr, poses[WRIST], delta);
    apply_opacity(side);
  }
  hand_pose_->fit_skin(side, poses, oriented, weight);
  write_finger_links(side, poses);
}

// Decides between fading and hiding. A fade needs continuity state, an active and visible hand, a
// positive step and a pose to hold; otherwise the side is hidden and an identity wrist is
// returned.
Transform3D MatrixHands::missed_sample(int side, double delta) {
  Side& s = *sides_[std::size_t(side)];
  const std::optional<HandJointPoses>& held = hand_pose_->joint_poses[std::size_t(side)];
  if (s.continuity && active_[std::size_t(side)] && is_visible() && delta > 0.0 && held) {
    // The time missing before this step is kept so that the lost line is logged on the frame that
    // passes the mark.
    const double before = s.continuity->missing;
    s.continuity->lose(delta);
    if (s.continuity->reached_lost_mark(before))
      log::print("%s", wrist_line(true, side, static_cast<long long>(tree()->now_ms())).c_str());
    if (s.continuity->opacity > 0.0) {
      // Held where it was while it fades: the arm stays, the contact goes.
      clear_contact(side);
      apply_opacity(side);
      // The side is still active here, so drive goes on solving the arm toward the held wrist.
      return (*held)[WRIST];
    }
  }
  hide_side(side);
  return Transform3D();
}

void MatrixHands::write_finger_links(int side, const std::array<Transform3D, 26>& poses) {
  std::vector<Vec3> links;
  links.reserve(FINGER_LINK_JOINTS.size());
  for (int joint : FINGER_LINK_JOINTS) links.push_back(poses[std::size_t(joint)].origin);
  (void)Geometry::set_uniform(*hands()[std::size_t(side)].surface, "finger_links", std::move(links));
}

void MatrixHands::apply_pinch(int side, float scale) {
  Hand& hand = hands()[std::size_t(side)];
  // Whether the hand was already pinching is passed in along with the scale, so the new state can
  // depend on the old one. Both tips must exist in hand.points.
  const PinchState state = pinch_of(hand.points[THUMB_TIP], hand.points[INDEX_TIP], scale, hand.pinch.has_value());
  hand.pinch = state.pinch;
  (void)Geometry::set_uniform(*hand.surface, "pinch_glow", state.glow);
  (void)Geometry::set_uniform(*hand.surface, "thumb_tip", tip_uniform(hand.points[THUMB_TIP]));
  (void)Geometry::set_uniform(*hand.surface, "index_tip", tip_uniform(hand.points[INDEX_TIP]));
}

}  // namespace orv::shell
