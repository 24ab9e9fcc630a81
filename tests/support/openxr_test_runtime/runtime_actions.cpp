// The test runtime's actions: sets and actions as the application makes
// them, suggested bindings checked against the profiles the runtime
// offers, and action states read from the inputs the test sets.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/openxr_test_runtime/runtime_environment.h"
#include "tests/support/openxr_test_runtime/runtime_objects.h"

namespace orv::xrtest::runtime {

namespace {

// Set and action names are single path components: lower-case letters,
// digits, '-', '_' and '.'.
bool well_formed_name(const char* name) {
  if (!name || !*name) return false;
  // One character outside the set refuses the whole name: "grab_left" passes, "Grab" fails at its
  // first letter.
  for (const char* c = name; *c; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_' || *c == '.')) return false;
  return true;
}

// Compares the whole path, so an input below a hand, such as "/user/hand/left/input/grip/pose", is
// not a hand.
bool is_hand(const std::string& top) { return top == "/user/hand/left" || top == "/user/hand/right"; }

}  // namespace

XrResult XRAPI_CALL create_action_set(XrInstance instance, const XrActionSetCreateInfo* info, XrActionSet* set) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  if (!well_formed_name(info->actionSetName)) return XR_ERROR_PATH_FORMAT_INVALID;
  for (const auto& [id, name] : objects().action_sets) {
    // The map is keyed by plain ids, so each is turned back into a handle to ask whether it is
    // still alive. Only a live set blocks its name.
    const bool alive = valid(reinterpret_cast<XrActionSet>(static_cast<uintptr_t>(id)), Kind::ActionSet);
    if (alive && name == info->actionSetName) return XR_ERROR_NAME_DUPLICATED;
  }
  *set = make_handle<XrActionSet>(Kind::ActionSet);
  // The name is kept twice: under the handle's id for the lookups of later calls, and in the
  // state, with the priority, for the test to read.
  objects().action_sets[id_of(*set)] = info->actionSetName;
  state().action_sets.push_back({info->actionSetName, info->priority});
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_action_set(XrActionSet set) {
  if (!valid(set, Kind::ActionSet)) return XR_ERROR_HANDLE_INVALID;
  forget(id_of(set));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL create_action(XrActionSet set, const XrActionCreateInfo* info, XrAction* action) {
  if (!valid(set, Kind::ActionSet)) return XR_ERROR_HANDLE_INVALID;
  // Attaching freezes the actions: from then on neither a new action nor a new suggestion is
  // accepted.
  if (state().action_sets_attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
  if (!well_formed_name(info->actionName)) return XR_ERROR_PATH_FORMAT_INVALID;
  // Names need to be unique only within one set, so two sets may each have an action "grab".
  for (const auto& [id, a] : objects().actions)
    if (a.set == id_of(set) && a.name == info->actionName &&
        valid(reinterpret_cast<XrAction>(static_cast<uintptr_t>(id)), Kind::Action))
      return XR_ERROR_NAME_DUPLICATED;
  // The record is filled and the subaction paths are checked before a handle is made, so a refused
  // action leaves neither a handle nor an entry behind.
  orv::xrtest::ActionRecord record;
  record.set = objects().action_sets[id_of(set)];
  record.name = info->actionName;
  record.type = info->actionType;
  for (uint32_t i = 0; i < info->countSubactionPaths; ++i) {
    const std::string* top = path_string(info->subactionPaths[i]);
    if (!top) return XR_ERROR_PATH_INVALID;
    // Only these top-level paths can split an action: the two hands, the eyes and the head.
    if (!is_hand(*top) && *top != "/user/eyes_ext" && *top != "/user/head") return XR_ERROR_PATH_UNSUPPORTED;
    record.subaction_paths.push_back(*top);
  }
  *action = make_handle<XrAction>(Kind::Action);
  // The object holds ids and XrPath values for the runtime's own lookups, while the record above
  // holds the same facts as strings for the test.
  ActionObject a;
  a.set = id_of(set);
  a.name = info->actionName;
  a.type = info->actionType;
  a.subactions.assign(info->subactionPaths, info->subactionPaths + info->countSubactionPaths);
  objects().actions[id_of(*action)] = a;
  // Written as "set/action", for example "main/grab". It reads `record.set`, so it has to come
  // before the record is moved away.
  state().actions.push_back(record.set + "/" + a.name);
  state().action_records.push_back(std::move(record));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_action(XrAction action) {
  if (!valid(action, Kind::Action)) return XR_ERROR_HANDLE_INVALID;
  forget(id_of(action));
  return XR_SUCCESS;
}

// A suggestion is taken or refused whole, as a runtime does: an unknown
// profile, a path the profile does not offer, or a path outside the
// action's subaction paths refuses it.
XrResult XRAPI_CALL suggest_bindings(XrInstance instance, const XrInteractionProfileSuggestedBinding* s) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  if (state().action_sets_attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
  const std::string* profile = path_string(s->interactionProfile);
  if (!profile) return XR_ERROR_PATH_INVALID;
  // The table lives in the state, so the profiles on offer are those it holds at the time of the
  // call.
  auto offered = state().interaction_profiles.find(*profile);
  if (offered == state().interaction_profiles.end()) return XR_ERROR_PATH_UNSUPPORTED;
  const std::string extension = orv::xrtest::profile_extension(*profile);
  // A profile that comes from an extension counts as unsupported until the instance has enabled
  // that extension.
  if (!extension.empty() && !enabled(extension.c_str())) return XR_ERROR_PATH_UNSUPPORTED;
  // Collected aside and stored only after the loop, so a refusal halfway leaves the profile's
  // earlier suggestion as it was.
  std::vector<std::string> list;
  for (uint32_t i = 0; i < s->countSuggestedBindings; ++i) {
    const XrActionSuggestedBinding& b = s->suggestedBindings[i];
    const std::string* path = path_string(b.binding);
    if (!valid(b.action, Kind::Action)) return XR_ERROR_HANDLE_INVALID;
    if (!path) return XR_ERROR_PATH_INVALID;
    const auto& paths = offered->second;
    // The full string has to match: "/user/hand/right/input/x/click" is refused for the touch
    // controller, which offers x on the left only.
    if (std::find(paths.begin(), paths.end(), *path) == paths.end()) return XR_ERROR_PATH_UNSUPPORTED;
    const ActionObject& a = objects().actions[id_of(b.action)];
    // An action made without subaction paths may be bound to any path the profile offers.
    if (!a.subactions.empty()) {
      bool under = false;
      // The added "/" makes the prefix end at a path component. `rfind` from position 0 can match
      // only at the start, so "/user/hand/left/input/grip/pose" is under "/user/hand/left" and not
      // under "/user/hand/right".
      for (XrPath sub : a.subactions)
        if (const std::string* top = path_string(sub)) under = under || path->rfind(*top + "/", 0) == 0;
      if (!under) return XR_ERROR_PATH_UNSUPPORTED;
    }
    list.push_back(a.name + " " + *path);
  }
  // Replaces the profile's earlier list, it does not add to it. An entry reads like "grab
  // /user/hand/left/input/squeeze/value".
  state().suggested_bindings[*profile] = list;
  return XR_SUCCESS;
}

// Attaching works once; a second call is refused even with the same sets. The handles are all
// checked before the state changes, so a call with a bad handle can be repeated with good ones.
XrResult XRAPI_CALL attach_action_sets(XrSession session, const XrSessionActionSetsAttachInfo* info) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  if (state().action_sets_attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < info->countActionSets; ++i) {
    if (!valid(info->actionSets[i], Kind::ActionSet)) return XR_ERROR_HANDLE_INVALID;
    names.push_back(objects().action_sets[id_of(info->actionSets[i])]);
  }
  state().attached_sets = names;
  // Set even when no action set was given. The calls that read or sync actions depend on this
  // flag.
  state().action_sets_attached = true;
  std::string sets, profiles;
  for (const std::string& n : names) sets += (sets.empty() ? "" : ",") + n;
  for (const auto& [profile, bindings] : state().suggested_bindings)
    profiles += (profiles.empty() ? "" : ",") + profile;
  orv::xrtest::report(state(), "actions attached sets=" + sets + " profiles=" + profiles);
  // Queued so that the application hears of the change and asks for the current profile, which
  // `get_current_profile` answers only after attaching.
  state().events.push_back(Event{Event::Kind::InteractionProfileChange, {}, {}});
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_current_profile(XrSession session, XrPath top, XrInteractionProfileState* out) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  if (!state().action_sets_attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  const std::string* t = path_string(top);
  if (!t) return XR_ERROR_PATH_INVALID;
  std::string p = current_profile(*t);
  // No profile for this top-level path is a success with a null path, not an error.
  out->interactionProfile = p.empty() ? XR_NULL_PATH : path_of(p);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL sync_actions(XrSession session, const XrActionsSyncInfo* info) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  if (!state().action_sets_attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < info->countActiveActionSets; ++i) {
    const XrActiveActionSet& a = info->activeActionSets[i];
    if (!valid(a.actionSet, Kind::ActionSet)) return XR_ERROR_HANDLE_INVALID;
    const std::string& name = objects().action_sets[id_of(a.actionSet)];
    const auto& attached = state().attached_sets;
    if (std::find(attached.begin(), attached.end(), name) == attached.end()) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    names.push_back(name);
  }
  // The sets of this call replace those of the last one, so a set that is left out is no longer
  // synced. After an error above, the previous list stays.
  state().synced_sets = names;
  // Counted without regard to focus. XR_SESSION_NOT_FOCUSED below is a success code in OpenXR, so
  // XR_FAILED does not catch it.
  ++state().syncs;
  return focused() ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}

namespace {

// What one bound input reads now.
orv::xrtest::Input input_at(const std::string& path) {
  TestRuntimeState& s = state();
  orv::xrtest::Input in;
  // A path the test never set reads as a default Input.
  if (auto it = s.inputs.find(path); it != s.inputs.end()) in = it->second;
  // A 2D input's component reads from the input itself.
  for (const char* axis : {"/x", "/y"}) {
    if (!ends_with(path, axis)) continue;
    auto whole = s.inputs.find(path.substr(0, path.size() - 2));
    // With the stick at (0.3, -0.8), "thumbstick/x" reads 0.3 and "thumbstick/y" reads -0.8. When
    // the whole input is set, it overrides a value set on the component's own path.
    if (whole != s.inputs.end()) in.value = axis[1] == 'x' ? whole->second.xy.x : whole->second.xy.y;
  }
  const int h = hand_of(path);
  // The hand's select flag is a shortcut for a full press of select/click, and it overrides a
  // lower value set on that path.
  if (h >= 0 && ends_with(path, "/input/select/click") && s.hands[h].select) in.value = 1.0f;
  return in;
}

// The action's bindings that read now, or an error for a subaction path the
// action was not made with. Empty while the session is not focused.
XrResult active_bindings(XrSession session, const XrActionStateGetInfo* info, XrActionType type,
                         std::vector<std::string>& out) {
  if (!valid(session, Kind::Session) || !valid(info->action, Kind::Action)) return XR_ERROR_HANDLE_INVALID;
  if (!state().action_sets_attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  const ActionObject& a = objects().actions[id_of(info->action)];
  // Each getter passes its own type, so reading a float action through `get_boolean` is an error,
  // not a conversion.
  if (a.type != type) return XR_ERROR_ACTION_TYPE_MISMATCH;
  // A null subaction path asks for all of the action's bindings together and is accepted for every
  // action.
  if (info->subactionPath != XR_NULL_PATH &&
      std::find(a.subactions.begin(), a.subactions.end(), info->subactionPath) == a.subactions.end()) {
    return XR_ERROR_PATH_UNSUPPORTED;
  }
  out.clear();
  // Without focus the call still succeeds with an empty list, which the getters report as an
  // inactive action at rest.
  if (focused()) out = bindings_of(id_of(info->action), info->subactionPath);
  return XR_SUCCESS;
}

}  // namespace

// Several bindings of one action combine as a runtime combines them: a
// button is pressed while any is, a value is the largest, a 2D value the
// longest.
XrResult XRAPI_CALL get_boolean(XrSession session, const XrActionStateGetInfo* info, XrActionStateBoolean* out) {
  std::vector<std::string> bound;
  // On an error `out` is left untouched.
  if (XrResult r = active_bindings(session, info, XR_ACTION_TYPE_BOOLEAN_INPUT, bound); XR_FAILED(r)) return r;
  out->isActive = bound.empty() ? XR_FALSE : XR_TRUE;
  out->currentState = XR_FALSE;
  // An analog input can drive a button: a trigger at exactly 0.5 counts as pressed, at 0.49 it
  // does not.
  for (const std::string& b : bound)
    if (input_at(b).value >= 0.5f) out->currentState = XR_TRUE;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_float(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* out) {
  std::vector<std::string> bound;
  if (XrResult r = active_bindings(session, info, XR_ACTION_TYPE_FLOAT_INPUT, bound); XR_FAILED(r)) return r;
  out->isActive = bound.empty() ? XR_FALSE : XR_TRUE;
  out->currentState = 0.0f;
  // Bindings at 0.2 and 0.7 read 0.7; they are not added up.
  for (const std::string& b : bound) out->currentState = std::max(out->currentState, input_at(b).value);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_vector2(XrSession session, const XrActionStateGetInfo* info, XrActionStateVector2f* out) {
  std::vector<std::string> bound;
  if (XrResult r = active_bindings(session, info, XR_ACTION_TYPE_VECTOR2F_INPUT, bound); XR_FAILED(r)) return r;
  out->isActive = bound.empty() ? XR_FALSE : XR_TRUE;
  out->currentState = {0.0f, 0.0f};
  const auto length = [](const XrVector2f& v) { return std::hypot(v.x, v.y); };
  for (const std::string& b : bound) {
    const XrVector2f v = input_at(b).xy;
    // The winner is taken whole, without mixing axes: (0.3, 0.4) has length 0.5 and loses to (0.6,
    // 0). At equal length the earlier binding stays.
    if (length(v) > length(out->currentState)) out->currentState = v;
  }
  return XR_SUCCESS;
}

// Reports only whether the action has a binding that reads now; no position is written here.
XrResult XRAPI_CALL get_pose(XrSession session, const XrActionStateGetInfo* info, XrActionStatePose* out) {
  std::vector<std::string> bound;
  if (XrResult r = active_bindings(session, info, XR_ACTION_TYPE_POSE_INPUT, bound); XR_FAILED(r)) return r;
  out->isActive = bound.empty() ? XR_FALSE : XR_TRUE;
  return XR_SUCCESS;
}

}  // namespace orv::xrtest::runtime
