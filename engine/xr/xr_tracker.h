#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/xr/xr_types.h"

namespace orv {

class XRServer;
class XRPositionalTracker;

// The space registered trackers' poses are adjusted into (the server's world
// scale and reference frame), as poses see it.
class XRTrackingSpace {
 public:
  // reference frame × (basis, origin × world scale).
  virtual Transform3D adjusted_transform(const Transform3D& raw) const = 0;

 protected:
  ~XRTrackingSpace() = default;
};

// One named pose of a tracker ("default", "aim", "pinch_pose" ...). The raw
// transform is in the runtime's tracking space, in unscaled metres; the
// adjusted transform has the server's world scale and reference frame
// applied, which places it in the space of the XR origin node.
class XRPose {
 public:
  const std::string& name() const { return name_; }
  bool has_tracking_data() const { return has_tracking_data_; }
  TrackingConfidence confidence() const { return confidence_; }
  const Transform3D& transform() const { return transform_; }
  const Vec3& linear_velocity() const { return linear_velocity_; }
  const Vec3& angular_velocity() const { return angular_velocity_; }
  // Identity reference frame and scale 1 while the tracker is not registered.
  Transform3D adjusted_transform() const;

 private:
  friend class XRPositionalTracker;
  std::string name_;
  const XRPositionalTracker* tracker_ = nullptr;
  bool has_tracking_data_ = false;
  TrackingConfidence confidence_ = TrackingConfidence::None;
  Transform3D transform_;
  Vec3 linear_velocity_{0.0f};
  Vec3 angular_velocity_{0.0f};
};

// Anything the runtime tracks, registered by name with the XR server. The
// name and type are fixed for the tracker's life; a runtime that changes
// either registers a new tracker under the name.
class XRTracker : public Object {
 public:
  XRTracker(std::string name, TrackerType type, std::string description = "");

  const std::string& name() const { return name_; }
  TrackerType type() const { return type_; }
  const std::string& description() const { return description_; }
  void set_description(std::string d) { description_ = std::move(d); }
  // The server this tracker is registered with, or null.
  XRServer* server() const { return server_; }

 private:
  friend class XRServer;
  friend class XRPose;
  std::string name_;
  TrackerType type_;
  std::string description_;
  XRServer* server_ = nullptr;
  const XRTrackingSpace* space_ = nullptr;  // the server's, while registered
};

// A value of a tracker's input ("trigger" is a float, buttons are bools,
// thumbsticks two floats).
using XRInputValue = std::variant<bool, float, Vec2>;

// A tracker with named poses and inputs: the head, the eye gaze, controllers.
class XRPositionalTracker : public XRTracker {
 public:
  XRPositionalTracker(std::string name, TrackerType type, std::string description = "");

  TrackerHand hand() const { return hand_; }
  void set_hand(TrackerHand h) { hand_ = h; }
  const std::string& profile() const { return profile_; }
  void set_profile(std::string p) { profile_ = std::move(p); }

  // The pose of that name, or null when the runtime never reported it.
  const XRPose* pose(std::string_view name) const;
  bool has_pose(std::string_view name) const { return pose(name) != nullptr; }
  std::vector<std::string> pose_names() const;

  // Stores the pose with tracking data and emits `pose_changed(name)`, also
  // when only its confidence changed: listeners decide what a change means.
  void set_pose(const std::string& name, const Transform3D& transform, const Vec3& linear_velocity = Vec3(0.0f),
                const Vec3& angular_velocity = Vec3(0.0f), TrackingConfidence confidence = TrackingConfidence::High);
  // The pose keeps its last transform but loses its tracking data; emits
  // `tracking_lost(name)` once, when it had data.
  void invalidate_pose(std::string_view name);

  // Emits `input_changed(name)` when the value differs from the stored one.
  void set_input(const std::string& name, XRInputValue value);
  std::optional<XRInputValue> input(std::string_view name) const;
  // The input when it is a float.
  std::optional<float> input_float(std::string_view name) const;
  std::vector<std::string> input_names() const;

  Signal<std::string> pose_changed;
  Signal<std::string> tracking_lost;
  Signal<std::string> input_changed;

 private:
  TrackerHand hand_ = TrackerHand::Unknown;
  std::string profile_;
  std::map<std::string, XRPose, std::less<>> poses_;
  std::map<std::string, XRInputValue, std::less<>> inputs_;
};

// One tracked joint of a hand or body, in the tracker's (tracking) space.
struct XRJoint {
  Transform3D transform;
  float radius = 0.0f;
  std::uint32_t flags = 0;  // JointFlags
  Vec3 linear_velocity{0.0f};
  Vec3 angular_velocity{0.0f};

  bool has(std::uint32_t wanted) const { return (flags & wanted) == wanted; }
};

// A tracked hand: the 26 joints in the runtime's order. Its pose "default"
// (the palm) changes exactly when the runtime delivers new joint data, so
// listeners of `pose_changed("default")` see each hand sample once.
class XRHandTracker : public XRPositionalTracker {
 public:
  XRHandTracker(std::string name, TrackerHand hand);

  bool has_tracking_data() const { return has_tracking_data_; }
  // Losing tracking clears every joint's flags, so a stale joint can never
  // read as valid.
  void set_has_tracking_data(bool on);
  // Where the joints come from: a hand seen by the runtime or one inferred
  // from a controller it holds (a pinch measured on a controller-derived
  // hand means nothing). Unknown until the runtime says.
  HandTrackingSource source() const { return source_; }
  void set_source(HandTrackingSource source) { source_ = source; }

  const XRJoint& joint(HandJoint j) const { return joints_[static_cast<std::size_t>(j)]; }
  void set_joint(HandJoint j, const XRJoint& data) { joints_[static_cast<std::size_t>(j)] = data; }
  const std::array<XRJoint, kHandJointCount>& joints() const { return joints_; }
  const Transform3D& joint_transform(HandJoint j) const { return joint(j).transform; }
  float joint_radius(HandJoint j) const { return joint(j).radius; }
  std::uint32_t joint_flags(HandJoint j) const { return joint(j).flags; }

 private:
  bool has_tracking_data_ = false;
  HandTrackingSource source_ = HandTrackingSource::Unknown;
  std::array<XRJoint, kHandJointCount> joints_{};
};

// Upper-body joints (the shell reads the lower arms as elbows).
class XRBodyTracker : public XRPositionalTracker {
 public:
  explicit XRBodyTracker(std::string name);

  bool has_tracking_data() const { return has_tracking_data_; }
  void set_has_tracking_data(bool on);
  const XRJoint& joint(BodyJoint j) const { return joints_[static_cast<std::size_t>(j)]; }
  void set_joint(BodyJoint j, const XRJoint& data) { joints_[static_cast<std::size_t>(j)] = data; }
  std::uint32_t joint_flags(BodyJoint j) const { return joint(j).flags; }

 private:
  bool has_tracking_data_ = false;
  std::array<XRJoint, kBodyJointCount> joints_{};
};

// Face blend-shape weights by blend-shape name ("jawOpen", "eyeBlinkLeft" ...).
class XRFaceTracker : public XRTracker {
 public:
  explicit XRFaceTracker(std::string name);

  bool has_tracking_data() const { return has_tracking_data_; }
  void set_has_tracking_data(bool on) { has_tracking_data_ = on; }
  // 0 for a shape the runtime never reported.
  float blend_shape(std::string_view name) const;
  void set_blend_shape(const std::string& name, float weight) { weights_[name] = weight; }
  void clear_blend_shapes() { weights_.clear(); }
  const std::map<std::string, float, std::less<>>& blend_shapes() const { return weights_; }
  // Emitted by the runtime after it wrote a new set of weights.
  Signal<> blend_shapes_updated;

 private:
  bool has_tracking_data_ = false;
  std::map<std::string, float, std::less<>> weights_;
};

}  // namespace orv
