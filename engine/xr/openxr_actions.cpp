/*
 * Builds OpenXR actions from an action map and copies their states into trackers each frame.
 * `create` makes sets and actions, suggests bindings, attaches everything and then makes the pose
 * spaces; suggestions must come before the attach, since the runtime refuses them afterwards. Each
 * frame `sync` comes first, and its answer is meant for the `input` argument of the two update
 * methods. What the runtime refuses while the map is being built is logged and left out, so later
 * steps work on the handles in `actions_` and `sets_` that were really made.
 */
#include "engine/xr/detail/openxr_actions.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "engine/core/log.h"
#include "engine/xr/openxr_interface.h"
#include "engine/xr/xr_tracker.h"

namespace orv::openxr_detail {

namespace {

// The index is the hand number used throughout: it also selects the entry in `hand_paths_`,
// `Action::hands` and `Action::spaces`.
constexpr const char* kHandPaths[2] = {"/user/hand/left", "/user/hand/right"};
constexpr const char* kEyeGazeProfile = "/interaction_profiles/ext/eye_gaze_interaction";
constexpr const char* kGazeBinding = "/user/eyes_ext/input/gaze_ext/pose";
// The eye gaze is ours, not the map's: its set stands apart so a map may
// use any names it likes.
constexpr const char* kGazeSet = "orvane_eye_gaze";

// The switch has no default, so a compiler can warn when a new type is not handled; the last
// return only serves a value outside the enumerators.
XrActionType to_xr(XRActionType type) {
  switch (type) {
    case XRActionType::Bool: return XR_ACTION_TYPE_BOOLEAN_INPUT;
    case XRActionType::Float: return XR_ACTION_TYPE_FLOAT_INPUT;
    case XRActionType::Vector2: return XR_ACTION_TYPE_VECTOR2F_INPUT;
    case XRActionType::Pose: return XR_ACTION_TYPE_POSE_INPUT;
  }
  return XR_ACTION_TYPE_BOOLEAN_INPUT;
}

std::string result_text(XrResult r) { return OpenXRInterface::result_name(r); }

// Set and action names travel in fixed-size fields; a longer one would be
// cut to a different name.
bool fits(const std::string& name, std::size_t field) { return !name.empty() && name.size() < field; }

}  // namespace

// The quaternion is normalized because the runtime's floats may be slightly off unit length, which
// would put scale into the rotation.
Transform3D to_transform(const XrPosef& p) {
  Quat q(p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w);
  return Transform3D(q.normalized(), Vec3(p.position.x, p.position.y, p.position.z));
}

void locate_pose(RuntimeCalls& calls, XrSpace space, XrSpace base, XrTime t, XRPositionalTracker& tracker,
                 const std::string& pose) {
  constexpr XrSpaceLocationFlags valid = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
  constexpr XrSpaceLocationFlags tracked =
      XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
  auto loc = typed<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
  // A null space, which `create_spaces` leaves after a failure, skips the runtime call and ends in
  // the invalidating branch. Both valid bits are needed: a location with an orientation but no
  // position is dropped. If both are valid but only the orientation is tracked, the pose is set
  // with low confidence.
  if (space && calls.check(xrLocateSpace(space, base, t, &loc), "xrLocateSpace") &&
      (loc.locationFlags & valid) == valid) {
    const TrackingConfidence confidence =
        (loc.locationFlags & tracked) == tracked ? TrackingConfidence::High : TrackingConfidence::Low;
    tracker.set_pose(pose, to_transform(loc.pose), Vec3(0.0f), Vec3(0.0f), confidence);
  } else {
    tracker.invalidate_pose(pose);
  }
}

std::string pose_name_of_action(std::string_view action) {
  if (action == "grip_pose") return "default";
  if (action == "aim_pose") return "aim";
  return std::string(action);
}

// ---- Making --------------------------------------------------------------------------------

bool OpenXRActions::create(XrInstance instance, XrSession session, const XRActionMap& map, bool eye_gaze) {
  // Releases what an earlier `create` made, so calling it again leaks no handles.
  destroy();
  instance_ = instance;
  session_ = session;
  for (int h = 0; h < 2; ++h)
    if (!calls_.check(xrStringToPath(instance_, kHandPaths[h], &hand_paths_[std::size_t(h)]), "xrStringToPath"))
      return false;
  create_sets(map);
  if (eye_gaze) create_gaze();
  for (const XRInteractionProfile& profile : map.profiles()) suggest(profile);
  // Without its binding the eyes are simply not tracked.
  if (gaze_action_ && !suggest_gaze()) {
    xrDestroyAction(gaze_action_);
    xrDestroyActionSet(gaze_set_);
    gaze_action_ = XR_NULL_HANDLE;
    gaze_set_ = XR_NULL_HANDLE;
  }
  // With no sets at all this still succeeds while `attached_` stays false, so `create` returns
  // true and `sync` then reports no input.
  if (!attach()) return false;
  create_spaces();
  return true;
}

void OpenXRActions::refuse(const char* what, const std::string& name, const std::string& why) {
  log::warn("OpenXR refused the %s %s (%s)", what, log::escape(name).c_str(), why.c_str());
}

// A refused set takes its actions with it, while a refused action costs only itself. Bindings that
// name a missing action are later skipped by `suggest`, which finds no entry for them.
void OpenXRActions::create_sets(const XRActionMap& map) {
  // The runtime's priorities are unsigned: a map's negative ones move up
  // together, keeping their order.
  int lowest = 0;
  // `lowest` starts at 0, so priorities move only when one is negative: -2, 0 and 5 become 0, 2
  // and 7, while 3 and 5 stay as they are.
  for (const XRActionSet& s : map.action_sets()) lowest = std::min(lowest, s.priority);
  for (const XRActionSet& s : map.action_sets()) {
    // The name also serves as the localized name, so it must fit both fields.
    if (!fits(s.name, XR_MAX_ACTION_SET_NAME_SIZE) || s.name.size() >= XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE) {
      refuse("action set", s.name, "name too long");
      continue;
    }
    auto info = typed<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::snprintf(info.actionSetName, sizeof info.actionSetName, "%s", s.name.c_str());
    std::snprintf(info.localizedActionSetName, sizeof info.localizedActionSetName, "%s", s.name.c_str());
    info.priority = std::uint32_t(s.priority - lowest);
    XrActionSet set = XR_NULL_HANDLE;
    if (const XrResult r = xrCreateActionSet(instance_, &info, &set); XR_FAILED(r)) {
      calls_.keep_failure(r);
      refuse("action set", s.name, result_text(r));
      continue;
    }
    // Stored before its actions are made, so `destroy` releases the set even if every action in it
    // is refused.
    sets_.push_back(set);
    for (const XRAction& a : s.actions) {
      Action made;
      made.name = a.name;
      made.type = a.type;
      if (a.type == XRActionType::Pose) made.pose = pose_name_of_action(a.name);
      // The hands come from the bindings of all profiles together, since an action is created once
      // and its subaction paths are fixed then. An action bound on the left in one profile and on
      // the right in another gets both hands. One bound on neither is still created, but without
      // subaction paths, and `create_spaces` and `update_controller` pass over it.
      for (const XRInteractionProfile& p : map.profiles())
        for (const XRBinding& b : p.bindings)
          if (b.action == a.name)
            for (int h = 0; h < 2; ++h) made.hands[std::size_t(h)] |= binding_user_path(b.path) == kHandPaths[h];
      if (!fits(a.name, XR_MAX_ACTION_NAME_SIZE) || a.name.size() >= XR_MAX_LOCALIZED_ACTION_NAME_SIZE) {
        refuse("action", a.name, "name too long");
        continue;
      }
      auto action_info = typed<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
      std::snprintf(action_info.actionName, sizeof action_info.actionName, "%s", a.name.c_str());
      std::snprintf(action_info.localizedActionName, sizeof action_info.localizedActionName, "%s", a.name.c_str());
      action_info.actionType = to_xr(a.type);
      // `action_info` points into this vector, so it must stay alive and unchanged until
      // `xrCreateAction` returns.
      std::vector<XrPath> subactions;
      for (int h = 0; h < 2; ++h)
        if (made.hands[std::size_t(h)]) subactions.push_back(hand_paths_[std::size_t(h)]);
      action_info.countSubactionPaths = std::uint32_t(subactions.size());
      action_info.subactionPaths = subactions.empty() ? nullptr : subactions.data();
      if (const XrResult r = xrCreateAction(set, &action_info, &made.handle); XR_FAILED(r)) {
        calls_.keep_failure(r);
        refuse("action", a.name, result_text(r));
        continue;
      }
      actions_.push_back(std::move(made));
    }
  }
}

// Leaves the gaze set and action either both made or both null, so other methods need to test only
// one of them. The action has no subaction paths, which is why its space and its state query name
// none.
void OpenXRActions::create_gaze() {
  auto info = typed<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
  std::snprintf(info.actionSetName, sizeof info.actionSetName, "%s", kGazeSet);
  std::snprintf(info.localizedActionSetName, sizeof info.localizedActionSetName, "Orvane eye gaze");
  if (!calls_.check(xrCreateActionSet(instance_, &info, &gaze_set_), "xrCreateActionSet")) {
    gaze_set_ = XR_NULL_HANDLE;
    return;
  }
  auto action = typed<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
  std::snprintf(action.actionName, sizeof action.actionName, "gaze_pose");
  std::snprintf(action.localizedActionName, sizeof action.localizedActionName, "Gaze");
  action.actionType = XR_ACTION_TYPE_POSE_INPUT;
  if (!calls_.check(xrCreateAction(gaze_set_, &action, &gaze_action_), "xrCreateAction")) {
    gaze_action_ = XR_NULL_HANDLE;
    // Without its action the set would be empty, yet `attach` would still attach it.
    xrDestroyActionSet(gaze_set_);
    gaze_set_ = XR_NULL_HANDLE;
  }
}

// The runtime takes or refuses a profile's bindings as a whole. When it
// refuses them, each binding is offered alone to learn which ones it
// refuses (a profile it does not know refuses them all), and the rest are
// suggested together: the last suggestion for a profile is the one kept.
void OpenXRActions::suggest(const XRInteractionProfile& profile) {
  auto info = typed<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
  if (const XrResult r = xrStringToPath(instance_, profile.path.c_str(), &info.interactionProfile); XR_FAILED(r)) {
    calls_.keep_failure(r);
    refuse("interaction profile", profile.path, result_text(r));
    return;
  }
  std::vector<XrActionSuggestedBinding> bindings;
  // Runs parallel to `bindings`: entry i is the path text of binding i, needed to name a refused
  // one. Both grow together, after every check that can skip a binding.
  std::vector<const std::string*> paths;
  for (const XRBinding& b : profile.bindings) {
    const Action* action = find(b.action);
    if (!action) continue;  // refused when it was made
    XrPath path = XR_NULL_PATH;
    if (const XrResult r = xrStringToPath(instance_, b.path.c_str(), &path); XR_FAILED(r)) {
      calls_.keep_failure(r);
      refuse("binding", b.path + " of " + profile.path, result_text(r));
      continue;
    }
    bindings.push_back({action->handle, path});
    paths.push_back(&b.path);
  }
  if (bindings.empty()) return;
  // Reuses `info` with the profile path already set and replaces only the list. The pointer needs
  // to hold just for the call, so a temporary list, as in the trial loop below, is fine.
  const auto offer = [&](const std::vector<XrActionSuggestedBinding>& list) {
    info.countSuggestedBindings = std::uint32_t(list.size());
    info.suggestedBindings = list.data();
    return xrSuggestInteractionProfileBindings(instance_, &info);
  };
  XrResult whole = offer(bindings);
  if (XR_SUCCEEDED(whole)) return;
  // With bindings A, B and C where only B is refused, the trials leave C alone as the profile's
  // last accepted suggestion. Offering A and C together at the end replaces it; without that step
  // A would be lost.
  std::vector<XrActionSuggestedBinding> taken;
  std::vector<std::pair<const std::string*, XrResult>> refused;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const XrResult r = offer({bindings[i]});
    if (XR_SUCCEEDED(r)) taken.push_back(bindings[i]);
    else refused.emplace_back(paths[i], r);
  }
  // Keeps the refusal of the whole list as the failure, since the single trials go past `calls_`
  // and record nothing.
  calls_.keep_failure(whole);
  if (taken.empty()) {
    refuse("interaction profile", profile.path, result_text(whole));
    return;
  }
  for (const auto& [path, r] : refused) refuse("binding", *path + " of " + profile.path, result_text(r));
  calls_.check(offer(taken), "xrSuggestInteractionProfileBindings");
}

// Any failure returns false and `create` then drops the gaze, so a runtime that lacks the eye gaze
// profile costs only the eyes.
bool OpenXRActions::suggest_gaze() {
  XrActionSuggestedBinding gaze{gaze_action_, XR_NULL_PATH};
  auto info = typed<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
  if (!calls_.check(xrStringToPath(instance_, kGazeBinding, &gaze.binding), "xrStringToPath") ||
      !calls_.check(xrStringToPath(instance_, kEyeGazeProfile, &info.interactionProfile), "xrStringToPath")) {
    return false;
  }
  info.countSuggestedBindings = 1;
  info.suggestedBindings = &gaze;
  return calls_.check(xrSuggestInteractionProfileBindings(instance_, &info), "xrSuggestInteractionProfileBindings");
}

// A session accepts action sets only once, so the map's sets and the gaze set have to go into the
// same call.
bool OpenXRActions::attach() {
  std::vector<XrActionSet> all = sets_;
  if (gaze_set_) all.push_back(gaze_set_);
  // A map with no sets leaves the session without input; the runtime
  // takes no empty list.
  if (all.empty()) return true;
  auto info = typed<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
  info.countActionSets = std::uint32_t(all.size());
  info.actionSets = all.data();
  attached_ = calls_.check(xrAttachSessionActionSets(session_, &info), "xrAttachSessionActionSets");
  return attached_;
}

// A hand gets a space only if the action was made with its subaction path, since the runtime
// refuses other paths. A space that cannot be made stays null, and `locate_pose` then invalidates
// that pose each frame while the others go on working.
void OpenXRActions::create_spaces() {
  auto info = typed<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
  // The identity offset puts the space's origin exactly at the pose the runtime reports.
  info.poseInActionSpace = kIdentity;
  for (Action& a : actions_) {
    if (a.type != XRActionType::Pose) continue;
    for (int h = 0; h < 2; ++h) {
      if (!a.hands[std::size_t(h)]) continue;
      info.action = a.handle;
      info.subactionPath = hand_paths_[std::size_t(h)];
      XrSpace& space = a.spaces[std::size_t(h)];
      if (!calls_.check(xrCreateActionSpace(session_, &info, &space), "xrCreateActionSpace")) space = XR_NULL_HANDLE;
    }
  }
  if (gaze_action_) {
    info.action = gaze_action_;
    info.subactionPath = XR_NULL_PATH;
    if (!calls_.check(xrCreateActionSpace(session_, &info, &gaze_space_), "xrCreateActionSpace"))
      gaze_space_ = XR_NULL_HANDLE;
  }
}

// Goes from dependents to owners: spaces, then actions, then sets. Destroying a set also destroys
// its actions, so the reverse order would leave their handles stale. Clearing the lists and
// handles makes a second call do nothing, which matters because both `create` and the destructor
// call this.
void OpenXRActions::destroy() {
  for (Action& a : actions_) {
    for (XrSpace& s : a.spaces)
      if (s) xrDestroySpace(s);
    if (a.handle) xrDestroyAction(a.handle);
  }
  actions_.clear();
  if (gaze_space_) xrDestroySpace(gaze_space_);
  if (gaze_action_) xrDestroyAction(gaze_action_);
  if (gaze_set_) xrDestroyActionSet(gaze_set_);
  gaze_space_ = XR_NULL_HANDLE;
  gaze_action_ = XR_NULL_HANDLE;
  gaze_set_ = XR_NULL_HANDLE;
  for (XrActionSet s : sets_) xrDestroyActionSet(s);
  sets_.clear();
  attached_ = false;
  hand_paths_ = {XR_NULL_PATH, XR_NULL_PATH};
  instance_ = XR_NULL_HANDLE;
  session_ = XR_NULL_HANDLE;
}

// Returns the first match in creation order, whichever set it belongs to. The pointer goes into
// `actions_` and holds only while that vector is unchanged.
const OpenXRActions::Action* OpenXRActions::find(std::string_view name) const {
  for (const Action& a : actions_)
    if (a.name == name) return &a;
  return nullptr;
}

// ---- Per frame -----------------------------------------------------------------------------

bool OpenXRActions::sync() {
  if (!attached_) return false;
  std::vector<XrActiveActionSet> active;
  // The null path makes the set active for both hands at once instead of restricting it to one.
  for (XrActionSet s : sets_) active.push_back({s, XR_NULL_PATH});
  if (gaze_set_) active.push_back({gaze_set_, XR_NULL_PATH});
  auto info = typed<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
  info.countActiveActionSets = std::uint32_t(active.size());
  info.activeActionSets = active.data();
  const XrResult r = xrSyncActions(session_, &info);
  // `XR_SESSION_NOT_FOCUSED` is a success code, so `check` lets it pass and it has to be compared
  // separately. No failure is recorded for an unfocused session; it simply has no input.
  return calls_.check(r, "xrSyncActions") && r != XR_SESSION_NOT_FOCUSED;
}

// Works in two passes: the first collects the states of the hand's actions, the second writes them
// to the tracker. Whether the hand holds a controller at all is known only after every action has
// been asked.
void OpenXRActions::update_controller(int hand, XRPositionalTracker& tracker, bool input, XrSpace base, XrTime t) {
  const auto lose_poses = [&] {
    for (const auto& name : tracker.pose_names()) tracker.invalidate_pose(name);
  };
  if (!input) {
    lose_poses();
    return;
  }
  const std::size_t h = std::size_t(hand);
  auto get = typed<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
  // Narrows each query to this hand, so an action bound on both hands reports them separately.
  get.subactionPath = hand_paths_[h];
  // The pointers here and in `values` refer into `actions_`, which does not change during the
  // call.
  std::vector<std::pair<const Action*, bool>> poses;  // with whether the pose is active
  std::vector<std::pair<const std::string*, XRInputValue>> values;
  bool active = false;
  for (const Action& a : actions_) {
    if (!a.hands[h]) continue;
    get.action = a.handle;
    switch (a.type) {
      case XRActionType::Bool: {
        auto s = typed<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
        // Breaking out adds no value, so the tracker keeps the input's last one.
        if (!calls_.check(xrGetActionStateBoolean(session_, &get, &s), "xrGetActionStateBoolean") || !s.isActive) break;
        values.emplace_back(&a.name, XRInputValue(s.currentState == XR_TRUE));
        break;
      }
      case XRActionType::Float: {
        auto s = typed<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
        if (!calls_.check(xrGetActionStateFloat(session_, &get, &s), "xrGetActionStateFloat") || !s.isActive) break;
        values.emplace_back(&a.name, XRInputValue(s.currentState));
        break;
      }
      case XRActionType::Vector2: {
        auto s = typed<XrActionStateVector2f>(XR_TYPE_ACTION_STATE_VECTOR2F);
        if (!calls_.check(xrGetActionStateVector2f(session_, &get, &s), "xrGetActionStateVector2f") || !s.isActive)
          break;
        values.emplace_back(&a.name, XRInputValue(Vec2(s.currentState.x, s.currentState.y)));
        break;
      }
      case XRActionType::Pose: {
        auto s = typed<XrActionStatePose>(XR_TYPE_ACTION_STATE_POSE);
        const bool on = calls_.check(xrGetActionStatePose(session_, &get, &s), "xrGetActionStatePose") && s.isActive;
        poses.emplace_back(&a, on);
        active = active || on;
        break;
      }
    }
  }
  // An active input counts whatever its value. A trigger that is active but not pressed keeps the
  // controller present even when all its poses are inactive; those poses are invalidated one by
  // one below.
  active = active || !values.empty();
  // A hand the runtime drives nothing on holds no controller.
  if (!active) {
    lose_poses();
    return;
  }
  for (const auto& [a, on] : poses) {
    if (on) locate_pose(calls_, a->spaces[h], base, t, tracker, a->pose);
    else tracker.invalidate_pose(a->pose);
  }
  for (const auto& [name, value] : values) tracker.set_input(*name, value);
}

void OpenXRActions::update_eyes(XRPositionalTracker& tracker, bool input, XrSpace base, XrTime t) {
  auto get = typed<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
  get.action = gaze_action_;
  auto s = typed<XrActionStatePose>(XR_TYPE_ACTION_STATE_POSE);
  // The order of the tests matters: without input or a gaze action the runtime is not asked, so
  // the null handle in `get.action` is never used. If only the space is missing, `locate_pose`
  // does the invalidating.
  if (input && gaze_action_ && calls_.check(xrGetActionStatePose(session_, &get, &s), "xrGetActionStatePose") &&
      s.isActive) {
    locate_pose(calls_, gaze_space_, base, t, tracker, "default");
  } else {
    tracker.invalidate_pose("default");
  }
}

}  // namespace orv::openxr_detail
