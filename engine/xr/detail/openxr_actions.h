#pragma once

// The action map on an OpenXR session, for the OpenXR interface alone: the
// map's action sets and actions made on the instance, every profile's
// bindings suggested, the pose spaces, and each frame's action states
// written into the controller trackers by action name, as the simulated
// runtime writes them. The eye gaze rides in a set of its own.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/transform.h"
#include "engine/xr/openxr_gl_platform.h"
#include "engine/xr/xr_action_map.h"

namespace orv {

class XRPositionalTracker;

namespace openxr_detail {

template <class T>
T typed(XrStructureType type) {
  T t{};
  t.type = type;
  return t;
}

inline constexpr XrPosef kIdentity{{0, 0, 0, 1}, {0, 0, 0}};

Transform3D to_transform(const XrPosef& p);

// How a part of the interface calls the runtime: a failed call's result
// stays with the interface (its `last_result`).
class RuntimeCalls {
 public:
  // True when `r` succeeded; otherwise the result is kept and one warning
  // line names `what` and the result.
  virtual bool check(XrResult r, const char* what) = 0;
  // Keeps the result of a failure the caller reports in its own words.
  virtual void keep_failure(XrResult r) = 0;

 protected:
  ~RuntimeCalls() = default;
};

// Locates `space` in `base` at `t` into the tracker's pose `pose` (high
// confidence when both position and orientation are tracked); the pose
// loses its tracking data when the space cannot be located.
void locate_pose(RuntimeCalls& calls, XrSpace space, XrSpace base, XrTime t, XRPositionalTracker& tracker,
                 const std::string& pose);

// The tracker pose a pose action drives: "grip_pose" is the controller's
// "default" (the pose its node follows), "aim_pose" is "aim", any other
// pose action the pose of its own name.
std::string pose_name_of_action(std::string_view action);

class OpenXRActions {
 public:
  explicit OpenXRActions(RuntimeCalls& calls) : calls_(calls) {}
  ~OpenXRActions() { destroy(); }
  OpenXRActions(const OpenXRActions&) = delete;
  OpenXRActions& operator=(const OpenXRActions&) = delete;

  // Makes the map's action sets and actions (each action with the hands it
  // is bound on as subaction paths), suggests every profile's bindings,
  // makes the gaze action when `eye_gaze`, attaches all sets to the session
  // and makes one space per pose action and hand. A set, action, profile or
  // binding the runtime refuses is reported once, with its name or path,
  // and left out; the rest works. False only when the sets cannot be
  // attached.
  [[nodiscard]] bool create(XrInstance instance, XrSession session, const XRActionMap& map, bool eye_gaze);
  // Releases every handle made; safe to call twice.
  void destroy();

  // True once the gaze action is bound and has its space.
  bool eye_gaze() const { return gaze_space_ != XR_NULL_HANDLE; }
  bool attached() const { return attached_; }
  // "/user/hand/left" (0) and "/user/hand/right" (1).
  XrPath hand_path(int hand) const { return hand_paths_[std::size_t(hand)]; }

  // Syncs every set: true when the session has input this frame (it is
  // focused), false while it has none.
  bool sync();
  // One hand's controller at `t`, in `base`: without input, or when no
  // action of the hand is active, every pose loses its tracking data and the
  // inputs hold; otherwise each pose action locates its pose and every
  // other active action sets its input by action name.
  void update_controller(int hand, XRPositionalTracker& tracker, bool input, XrSpace base, XrTime t);
  // The eye gaze into the tracker's pose "default".
  void update_eyes(XRPositionalTracker& tracker, bool input, XrSpace base, XrTime t);

 private:
  struct Action {
    std::string name;
    XRActionType type = XRActionType::Bool;
    XrAction handle = XR_NULL_HANDLE;
    std::array<bool, 2> hands{false, false};  // made with that hand's subaction path
    std::string pose;                          // the tracker pose of a pose action
    std::array<XrSpace, 2> spaces{XR_NULL_HANDLE, XR_NULL_HANDLE};
  };

  void create_sets(const XRActionMap& map);
  void create_gaze();
  void suggest(const XRInteractionProfile& profile);
  bool suggest_gaze();
  bool attach();
  void create_spaces();
  void refuse(const char* what, const std::string& name, const std::string& why);
  const Action* find(std::string_view name) const;

  RuntimeCalls& calls_;
  XrInstance instance_ = XR_NULL_HANDLE;
  XrSession session_ = XR_NULL_HANDLE;
  std::array<XrPath, 2> hand_paths_{XR_NULL_PATH, XR_NULL_PATH};
  std::vector<XrActionSet> sets_;
  std::vector<Action> actions_;
  XrActionSet gaze_set_ = XR_NULL_HANDLE;
  XrAction gaze_action_ = XR_NULL_HANDLE;
  XrSpace gaze_space_ = XR_NULL_HANDLE;
  bool attached_ = false;
};

}  // namespace openxr_detail
}  // namespace orv
