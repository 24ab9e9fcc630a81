/*
 * Stores what the runtime reports for each tracker and tells listeners about it. Poses and inputs
 * live in maps keyed by name; setters write the new state first and emit their signal last, so a
 * handler reads finished data. Raw transforms are stored, and the tracking space is applied only
 * when an adjusted one is asked for.
 */
#include "engine/xr/xr_tracker.h"

namespace orv {

// Computed on each call, so a new world scale shows without a new `set_pose`: at scale 2 with an
// identity frame, a raw origin of (1, 0, 0) reads (2, 0, 0). A copied pose still points at its
// tracker and must not outlive it.
Transform3D XRPose::adjusted_transform() const {
  const XRTrackingSpace* space = tracker_ ? tracker_->space_ : nullptr;
  return space ? space->adjusted_transform(transform_) : transform_;
}

XRTracker::XRTracker(std::string name, TrackerType type, std::string description)
    : name_(std::move(name)), type_(type), description_(std::move(description)) {}

XRPositionalTracker::XRPositionalTracker(std::string name, TrackerType type, std::string description)
    : XRTracker(std::move(name), type, std::move(description)) {}

const XRPose* XRPositionalTracker::pose(std::string_view name) const {
  auto it = poses_.find(name);
  // Map nodes don't move, so the pointer stays good while other poses are added.
  return it == poses_.end() ? nullptr : &it->second;
}

std::vector<std::string> XRPositionalTracker::pose_names() const {
  std::vector<std::string> out;
  for (const auto& [name, pose] : poses_) out.push_back(name);
  return out;
}

void XRPositionalTracker::set_pose(const std::string& name, const Transform3D& transform, const Vec3& linear_velocity,
                                   const Vec3& angular_velocity, TrackingConfidence confidence) {
  // Creates the entry on the first report; later reports overwrite it in place.
  XRPose& p = poses_[name];
  p.name_ = name;
  p.tracker_ = this;
  p.has_tracking_data_ = true;
  p.confidence_ = confidence;
  p.transform_ = transform;
  p.linear_velocity_ = linear_velocity;
  p.angular_velocity_ = angular_velocity;
  pose_changed.emit(name);
}

void XRPositionalTracker::invalidate_pose(std::string_view name) {
  auto it = poses_.find(name);
  if (it == poses_.end() || !it->second.has_tracking_data_) return;
  it->second.has_tracking_data_ = false;
  it->second.confidence_ = TrackingConfidence::None;
  // Zeroed so that nobody extrapolates a lost pose with its old motion.
  it->second.linear_velocity_ = Vec3(0.0f);
  it->second.angular_velocity_ = Vec3(0.0f);
  // Copy: a handler may invalidate or replace poses of this tracker.
  std::string key = it->first;
  tracking_lost.emit(key);
}

void XRPositionalTracker::set_input(const std::string& name, XRInputValue value) {
  auto it = inputs_.find(name);
  // Variants of different types are unequal, so going from true to 1.0f emits. A first value emits
  // even when it is false or 0, and a NaN emits every time.
  if (it != inputs_.end() && it->second == value) return;
  inputs_[name] = value;
  input_changed.emit(name);
}

std::optional<XRInputValue> XRPositionalTracker::input(std::string_view name) const {
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return std::nullopt;
  return it->second;
}

std::optional<float> XRPositionalTracker::input_float(std::string_view name) const {
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return std::nullopt;
  // A bool input gives nullopt here and isn't converted to 0 or 1.
  if (const float* f = std::get_if<float>(&it->second)) return *f;
  return std::nullopt;
}

std::vector<std::string> XRPositionalTracker::input_names() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : inputs_) out.push_back(name);
  return out;
}

XRHandTracker::XRHandTracker(std::string name, TrackerHand hand)
    : XRPositionalTracker(std::move(name), TrackerType::Hand, "hand tracker") {
  set_hand(hand);
}

void XRHandTracker::set_has_tracking_data(bool on) {
  has_tracking_data_ = on;
  if (!on) {
    // Transforms and radii stay behind. Turning tracking on again restores no flags; `set_joint`
    // has to write them.
    for (auto& j : joints_) j.flags = 0;
  }
}

XRBodyTracker::XRBodyTracker(std::string name) : XRPositionalTracker(std::move(name), TrackerType::Body, "body tracker") {}

// Touches the joints only: the named poses keep their own tracking state until `invalidate_pose`.
void XRBodyTracker::set_has_tracking_data(bool on) {
  has_tracking_data_ = on;
  if (!on) {
    for (auto& j : joints_) j.flags = 0;
  }
}

XRFaceTracker::XRFaceTracker(std::string name) : XRTracker(std::move(name), TrackerType::Face, "face tracker") {}

float XRFaceTracker::blend_shape(std::string_view name) const {
  auto it = weights_.find(name);
  // 0 can also be a reported weight; `blend_shapes` shows whether the name is present.
  return it == weights_.end() ? 0.0f : it->second;
}

}  // namespace orv
