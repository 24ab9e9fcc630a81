/*
 * Places a held window afresh on each step: the pose, size and grab point frozen at the drag's
 * start or restart, plus a smoothed offset, so position errors and clamps do not pile up from
 * frame to frame. A pair of hands goes through step_pair; a single hand goes through follow, which
 * asks follow_offset for the travel and hands the filtered result to place_move or place_resize.
 * The grab hand has to be set before begin, because the restart reads that hand's pinch point to
 * choose between hand travel and the ray. Finishing clears the drag state first, then reverts the
 * window or keeps, snaps and reports it.
 */
#include "shell/panels/window_drag.h"

#include <cmath>

#include "engine/core/scene_tree.h"
#include "shell/core/pointer_view.h"
#include "shell/core/scene_view.h"
#include "shell/core/zmp.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/window_pointing.h"

namespace orv::shell {

namespace {

// Poses the drag compares are its own writes read back.
constexpr float kSamePose = 1e-5f;

// An exact test, used to keep a zero vector out of normalized, which would divide by zero, and to
// tell an untouched drag from a moving one.
bool zero(const Vec3& v) { return length_squared(v) == 0.0f; }

// The rotation without roll whose front normal points from `centre` to `head`.
Basis facing_head(const Vec3& centre, const Vec3& head) {
  // Has no defined heading when the head is straight above or below the centre, so place_move
  // checks for that before calling.
  return Basis::looking_at(head - centre, Vec3(0.0f, 1.0f, 0.0f), true);
}

}  // namespace

const char* drag_kind_name(DragKind kind) {
  switch (kind) {
    case DragKind::Move: return "move";
    case DragKind::Resize: return "resize";
    case DragKind::Close: return "close";
    case DragKind::None: break;
  }
  return "";
}

// ---- The pose space --------------------------------------------------------------------------

PointerView* WindowDrag::pointer() const { return PointerView::of(window_.tree()); }

Transform3D WindowDrag::space_global() const {
  const Node3D* space = window_.space();
  // Without a space node the identity makes pose space the same as world space.
  return space ? space->global_transform() : Transform3D();
}

Transform3D WindowDrag::pose() const { return space_global().affine_inverse() * window_.global_transform(); }

void WindowDrag::set_pose(const Transform3D& pose) { window_.set_global_transform(space_global() * pose); }

Vec3 WindowDrag::head() const {
  const PointerView* p = pointer();
  return space_global().affine_inverse() * (p ? p->head_position() : Vec3(0.0f));
}

std::optional<Vec3> WindowDrag::pinch(std::optional<Hand> hand) const {
  const PointerView* p = pointer();
  if (!p || !hand) return std::nullopt;
  const std::optional<Vec3> at = p->pinch_position(*hand);
  if (!at) return std::nullopt;
  return space_global().affine_inverse() * *at;
}

// ---- Start and restart -----------------------------------------------------------------------

void WindowDrag::begin(DragKind kind, const Vec3& local, const Vec3& ray_origin, Vec2i zone) {
  // Only begin records these two, not a restart, so cancelling after a hand-over or a two-hand
  // stretch still returns to where the first press found the window.
  initial_transform_ = window_.transform();
  initial_size_ = window_.size_m();
  compound_ = false;
  grab_light_ = Vec2(local.x, local.y);
  const SceneView* scene = SceneView::of(window_.tree());
  if (scene) {
    // Both callbacks keep the raw scene pointer, so the rules may be queried only while that
    // SceneView lives.
    walls_ = WallRules(
        window_.surfaces(),
        [scene](const SurfaceFace& f, const Vec3& p, Vec2 s) { return scene->surface_transform(f, p, s); },
        [scene](const SurfaceFace& f, const Vec3& p) { return scene->on_face(f, p); });
  } else {
    walls_ = WallRules();
  }
  rebase(kind, local, ray_origin, zone);
}

void WindowDrag::rebase(DragKind kind, const Vec3& local, const Vec3& ray_origin, Vec2i zone) {
  kind_ = kind;
  zone_ = zone;
  // Starting both filters at zero makes the first offset grow from nothing, so the window does not
  // jump when it is grabbed or changes hands.
  filter_input_ = filter_output_ = Vec3(0.0f);
  drag_delta_ = START_DELTA;
  drag_pose_ = pose();
  drag_size_ = window_.size_m();
  grab_ = local;
  window_.refresh_frame();
  window_.refresh_tick();
  grab_distance_ = length(window_.global_transform() * local - ray_origin);
  PointerView* p = pointer();
  // Stored in world space. Whether this has a value decides the whole drag's mode: with it the
  // hand's travel drives the window, without it the ray does.
  hand_start_ = (kind == DragKind::Close || !p || !grab_hand_) ? std::nullopt : p->pinch_position(*grab_hand_);
  grab_head_ = head();
  const Vec3 to_window = drag_pose_.origin - grab_head_;
  // With the head exactly at the window's centre there is no direction to normalize, so the
  // reverse of the window's front normal stands in.
  depth_axis_ = zero(to_window) ? -normalized(drag_pose_.basis[2]) : normalized(to_window);
  if (hand_start_) hand_gain_ = float(p->hand_gain(window_.global_transform() * local, *hand_start_));
  wall_ = walls_.mounted(drag_pose_);
}

// Freezes the current pose and size as the new start, so the pair's ratio counts from the moment
// of joining: 1.5 on a window 1.0 by 0.6 gives 1.5 by 0.9. The earlier one-hand start is given up.
void WindowDrag::join(Hand hand) {
  second_hand_ = hand;
  compound_ = true;
  drag_size_ = window_.size_m();
  drag_pose_ = pose();
  const Vec3 to_window = drag_pose_.origin - head();
  if (!zero(to_window)) depth_axis_ = normalized(to_window);
  pair_.emplace();
  const std::optional<Vec3> a = pinch(grab_hand_), b = pinch(hand);
  pair_->begin(drag_pose_, a.value_or(drag_pose_.origin), b.value_or(drag_pose_.origin), true);
}

bool WindowDrag::hand_over(Hand released) {
  // Picks the hand that stays: if the grab hand is Left and the second is Right, releasing Left
  // leaves Right, and releasing Right leaves Left.
  const Hand other = (grab_hand_ && *grab_hand_ == released) ? second_hand_.value_or(released) : grab_hand_.value_or(released);
  const PointerView* p = pointer();
  if (!p || !p->pinch_position(other)) {
    window_.cancel_grab();
    return false;
  }
  pair_.reset();
  second_hand_.reset();
  // Has to come before rebase, which reads the remaining hand's pinch point. The restart is a
  // centre move even if the drag began as a corner resize.
  grab_hand_ = other;
  rebase(DragKind::Move, Vec3(0.0f), p->head_position(), Vec2i(0, 0));
  return true;
}

// ---- Every frame -------------------------------------------------------------------------------

void WindowDrag::step(double delta) {
  if (!active()) return;
  drag_delta_ = delta;
  if (second_hand_) {
    step_pair(delta);
    return;
  }
  const PointerView* p = pointer();
  follow(p && grab_hand_ ? p->ray(*grab_hand_) : AimRay(), delta, false);
}

void WindowDrag::step_pair(double delta) {
  const std::optional<Vec3> a = pinch(grab_hand_), b = pinch(second_hand_);
  // Losing either pinch point leaves the window as it is for this frame; the pair carries on once
  // both are back.
  if (!a || !b || !pair_) return;
  const window_limits::ScaleLimits limits = window_limits::pair_scale_limits(drag_size_);
  const float alpha = float(PointerView::drag_alpha(delta));
  Transform3D candidate = pair_->sample(*a, *b, alpha, limits.low, limits.high, true);
  const Vec2 size = drag_size_ * float(pair_->ratio);
  const Vec2 before = window_.size_m();
  window_.size_m_ = size;
  // Limits apply only once the hands have changed something, so a window that was already outside
  // them does not jump when the second hand joins.
  if (!candidate.is_equal_approx(drag_pose_, kSamePose) || size != before) {
    using namespace window_limits;
    const Vec3 h = head();
    const float pair_min = ARPanel::PAIR_MIN_DEPTH;
    Vec3 origin = depth_bound(candidate.origin, h, depth_axis_, pair_min);
    origin = hold_clear(origin, candidate.basis, size, h, pair_min);
    const Vec3 from_head = origin - h;
    if (length(from_head) > MAX_DEPTH) origin = h + normalized(from_head) * MAX_DEPTH;
    // Walls come last and can pull the origin back towards the eye, undoing the earlier bounds, so
    // the result is tested again below.
    origin = walls_.stop(drag_pose_.origin, origin, candidate.basis, size, true, wall_);
    candidate.origin = origin;
    // A frame that still breaks a limit is dropped whole, size included. The bound of 36.0001 is 6
    // squared with a little slack for rounding.
    if (length_squared(origin - h) > PAIR_MAX_DEPTH_SQUARED ||
        length(eye_offset(candidate, size, h)) < pair_min) {
      window_.size_m_ = before;
      return;
    }
  }
  set_pose(candidate);
  if (size != before) {
    // Keeps the light on the same relative spot: a point at x 0.2 on a window that grows from 1.0
    // to 1.5 wide goes to 0.3.
    grab_light_ *= size / before;
    resized(before);
  }
}

void WindowDrag::follow(const AimRay& ray, double delta, bool releasing) {
  if (kind_ == DragKind::Close || !active()) return;
  const float alpha = float(PointerView::drag_alpha(delta));
  const std::optional<Vec3> offset = follow_offset(ray, alpha);
  if (!offset) return;
  // Covers a share of the remaining gap per step: with alpha 0.25 and a target of 0.4 the output
  // goes 0, 0.1, 0.175. A release takes the rest at once.
  filter_output_ += (*offset - filter_output_) * (releasing ? 1.0f : alpha);
  if (kind_ == DragKind::Resize) place_resize();
  else place_move(!hand_start_, alpha);
}

std::optional<Vec3> WindowDrag::follow_offset(const AimRay& ray, float /*alpha*/) {
  if (hand_start_) {
    const PointerView* p = pointer();
    const std::optional<Vec3> now = p && grab_hand_ ? p->pinch_position(*grab_hand_) : std::nullopt;
    if (!now) return std::nullopt;
    // Only the basis is applied, because this is a difference between two points and the space's
    // own position must not enter it.
    Vec3 raw = space_global().basis.inverse() * (*now - *hand_start_);
    const Vec3 n = normalized(drag_pose_.basis[2]);
    if (kind_ == DragKind::Resize) raw -= n * glm::dot(raw, n);
    // A dead band around the last accepted travel: smaller jitter changes nothing, while slow
    // drift is taken over in full once it exceeds the threshold.
    if (length(raw - filter_input_) > ARPanel::HAND_NOISE) filter_input_ = raw;
    if (kind_ == DragKind::Resize) return filter_input_ * hand_gain_;
    Vec3 offset = PointerView::gained_offset(filter_input_, depth_axis_, hand_gain_);
    if (!zero(offset))
      offset = window_limits::depth_bound(drag_pose_.origin + offset, head(), depth_axis_) - drag_pose_.origin;
    return offset;
  }
  if (!ray) return std::nullopt;
  const Transform3D to_space = space_global().affine_inverse();
  const Vec3 o = to_space * ray.origin;
  const Vec3 d = normalized(to_space.basis * ray.direction);
  Vec3 aimed;
  // A free move keeps the grabbed point at its starting distance along the ray. A resize or a
  // wall-mounted window instead follows where the ray meets the window's starting plane.
  if (kind_ == DragKind::Move && !wall_) {
    aimed = o + d * grab_distance_;
  } else {
    const Vec3 n = drag_pose_.basis[2];
    const float denom = glm::dot(d, n);
    // A ray almost parallel to the plane would put the hit point arbitrarily far away; this and a
    // hit behind the ray's origin hold the window still.
    if (std::abs(denom) < 1e-6f) return std::nullopt;
    const float t = glm::dot(drag_pose_.origin - o, n) / denom;
    if (t < 0.0f) return std::nullopt;
    aimed = o + d * t;
  }
  return aimed - drag_pose_ * grab_;
}

void WindowDrag::place_move(bool ray_driven, float alpha) {
  const Vec3 h = head();
  Vec3 centre = drag_pose_.origin + filter_output_;
  Basis rotation = drag_pose_.basis;
  // Head movement counts as well, since the depth and eye limits are measured from the head. With
  // neither, the window keeps its start pose exactly.
  const bool moving = !zero(filter_output_) || h != grab_head_;
  const Vec2 size = window_.size_m();
  if (ray_driven && wall_) {
    const Transform3D on_wall = walls_.place(walls_.walls()[*wall_], centre, size);
    centre = on_wall.origin;
    rotation = on_wall.basis;
  } else if (moving) {
    // The ray path arrives here without a depth bound, and the head may have moved, so the
    // smoothed centre is bounded here for both paths.
    centre = window_limits::depth_bound(centre, h, depth_axis_);
    centre = walls_.stop(drag_pose_.origin, centre, drag_pose_.basis, size, false, wall_);
    const Vec3 to_centre = centre - h;
    // The cross product with up measures horizontal distance from the head; the limit is about 3
    // mm, below which facing it has no stable heading. Once two hands have held the window, the
    // tilt they gave it is kept.
    if (!compound_ && length_squared(glm::cross(to_centre, Vec3(0.0f, 1.0f, 0.0f))) > 0.00001f)
      rotation = pose().basis.orthonormalized().slerp(facing_head(centre, h), alpha);
    rotation = walls_.wall_safe(centre, rotation, size);
  }
  if (moving) {
    const Vec3 clear = window_limits::hold_clear(centre, rotation, size, h);
    if (clear != centre) {
      // Pushing the window clear of the eye can drive it into a wall, so the walls get a second
      // say, and the rotation is refitted if they stopped it.
      const Vec3 stopped = walls_.stop(drag_pose_.origin, clear, rotation, size, false, wall_);
      if (stopped != clear) rotation = walls_.wall_safe(stopped, rotation, size);
      centre = stopped;
    }
  }
  set_pose(Transform3D(rotation, centre));
}

void WindowDrag::place_resize() {
  const Vec3 local = drag_pose_.basis.xform_inv(filter_output_);
  const Vec2 signs(zone_);
  const Vec2 before = window_.size_m();
  window_.size_m_ = window_limits::resized(drag_size_, Vec2(local.x, local.y), zone_);
  // Moving the centre by half the growth pins the opposite corner: dragging corner (1, 1) from 1.0
  // to 1.2 wide shifts the centre by 0.1.
  const Vec2 change = (window_.size_m_ - drag_size_) * signs * 0.5f;
  Vec3 centre = drag_pose_ * Vec3(change.x, change.y, 0.0f);
  if (change != Vec2(0.0f) || head() != grab_head_)
    centre = window_limits::hold_clear(centre, drag_pose_.basis, window_.size_m_, head());
  set_pose(Transform3D(drag_pose_.basis, centre));
  if (window_.size_m_ != before) {
    grab_light_ += (window_.size_m_ - before) * signs * 0.5f;
    resized(before);
  }
}

void WindowDrag::resized(Vec2 /*before*/) {
  window_.lay_out(false);
  window_.refresh_frame();
}

// ---- The end ------------------------------------------------------------------------------------

void WindowDrag::finish(bool cancel) {
  window_.pointing().close_grab_lines(cancel ? "cancel" : "up");
  // Both are read before the state below is cleared, because the revert and snap decisions depend
  // on them.
  const DragKind was = kind_;
  const bool by_hand = hand_start_.has_value();
  pair_.reset();
  second_hand_.reset();
  kind_ = DragKind::None;
  hand_start_.reset();
  // With no drag under way, the hand recorded as owning the press stays.
  if (was != DragKind::None) grab_hand_.reset();
  window_.refresh_frame();
  window_.refresh_tick();
  if (was != DragKind::Move && was != DragKind::Resize) return;
  if (cancel) {
    window_.set_transform(initial_transform_);
    window_.size_m_ = initial_size_;
    window_.lay_out(true);
    return;
  }
  Transform3D now = pose();
  // Only a one-hand move driven by hand travel that really changed the pose may settle on a wall;
  // ray moves and drags that were ever two-handed stay where they were let go.
  if (was == DragKind::Move && by_hand && !compound_ && !now.is_equal_approx(drag_pose_, kSamePose) &&
      snap_to_wall(now))
    set_pose(now);
  if (window_.size_m() != initial_size_) window_.lay_out(true);
  report();
}

bool WindowDrag::snap_to_wall(Transform3D& pose) const {
  const std::optional<std::size_t> face = walls_.snap_face(pose.origin);
  if (!face) return false;
  const Vec2 size = window_.size_m();
  const Transform3D snapped = walls_.place(walls_.walls()[*face], pose.origin, size);
  const Vec3 h = head();
  float limit = SNAP_EYE_LIMIT;
  // A window that began on this same wall nearer than 0.501 may settle back at its starting eye
  // distance: a start at 0.4 lowers the limit to 0.4.
  if (wall_ && *wall_ == *face) limit = std::min(limit, length(window_limits::eye_offset(drag_pose_, size, h)));
  if (length(window_limits::eye_offset(snapped, size, h)) < limit - 1e-6f) return false;
  pose = snapped;
  return true;
}

void WindowDrag::report() {
  const bool moved = !window_.transform().is_equal_approx(initial_transform_, kSamePose);
  const bool sized = window_.size_m() != initial_size_;
  if (!moved && !sized) return;
  const Vec2 size = window_.size_m();
  SceneTree* t = window_.tree();
  SceneView* scene = SceneView::of(t);
  if (!window_.session_local() && scene)
    scene->remember_manipulation(&window_, initial_transform_, {initial_size_.x, initial_size_.y}, &window_);
  // Session-local windows are left out of the undo record, and only those showing video still
  // announce the move.
  if (!window_.session_local() || window_.video_window())
    window_.moved.emit(ZMP::pose(window_.transform()), Record::array({double(size.x), double(size.y)}));
}

}  // namespace orv::shell
