#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/record.h"
#include "engine/xr/xr_tracker.h"

namespace orv {

// What an action reports: a button, an analogue value, a 2D stick or pad,
// or a pose.
enum class XRActionType { Bool, Float, Vector2, Pose };
// "bool", "float", "vector2", "pose".
const char* action_type_name(XRActionType type);
std::optional<XRActionType> action_type_from_name(std::string_view name);

struct XRAction {
  std::string name;  // as trackers report it: "trigger_click", "primary"
  XRActionType type = XRActionType::Bool;
};

struct XRActionSet {
  std::string name;
  int priority = 0;
  std::vector<XRAction> actions;
};

// One physical input bound to an action: "/user/hand/left/input/squeeze/click".
struct XRBinding {
  std::string action;
  std::string path;
};

// The bindings of one kind of controller, by its interaction profile path
// ("/interaction_profiles/khr/simple_controller").
struct XRInteractionProfile {
  std::string path;
  std::vector<XRBinding> bindings;
};

// The action map: named actions in sets, and for each interaction profile
// which physical inputs drive which action. A runtime reads a controller's
// inputs through it, so a controller node sees "grip_click" whatever
// controller the wearer holds.
class XRActionMap {
 public:
  // The action sets and profiles the platform offers when the project names
  // no map of its own: one set "orvane" (trigger, trigger_click, grip,
  // grip_click, primary, primary_click, ax_button, by_button, menu_button,
  // aim_pose, grip_pose) bound for the simple controller, the touch, index
  // and vive controllers and hand interaction.
  static XRActionMap default_map();

  const std::vector<XRActionSet>& action_sets() const { return sets_; }
  const std::vector<XRInteractionProfile>& profiles() const { return profiles_; }

  // InvalidParameter for an empty name or an action name already in the map
  // (names are unique across sets); nothing is added then.
  Error add_action_set(XRActionSet set);
  // InvalidParameter unless the path begins "/interaction_profiles/", no
  // profile of that path exists, every binding names an action of the map
  // and every binding path begins "/user/"; nothing is added then.
  Error add_profile(XRInteractionProfile profile);

  const XRAction* find_action(std::string_view name) const;
  const XRInteractionProfile* find_profile(std::string_view path) const;
  // The paths bound to the action in that profile, in binding order; empty
  // for an unknown profile or action.
  std::vector<std::string> binding_paths(std::string_view profile, std::string_view action) const;

  // The values a controller's actions take, from the raw values of its
  // physical inputs (by path) under its interaction profile, for the
  // bindings below `user_path` ("/user/hand/left"). Every action bound
  // there gets a value, 0 or false while none of its inputs has one: a
  // button reads pressed while any bound input is (an analogue input counts
  // from 0.5 up), an analogue action takes the largest of its inputs (a
  // button gives 0 or 1), a 2D action the longest of its vectors. Pose
  // actions are the runtime's poses and get no value here.
  std::map<std::string, XRInputValue> resolve(std::string_view profile, std::string_view user_path,
                                              const std::map<std::string, XRInputValue, std::less<>>& inputs) const;

  // The map as a record: {"action_sets": [{"name", "priority", "actions":
  // [{"name", "type"}]}], "profiles": [{"path", "bindings": [{"action",
  // "path"}]}]}.
  Record to_record() const;

  bool operator==(const XRActionMap&) const;

 private:
  std::vector<XRActionSet> sets_;
  std::vector<XRInteractionProfile> profiles_;
};

inline bool operator==(const XRAction& a, const XRAction& b) { return a.name == b.name && a.type == b.type; }
inline bool operator==(const XRActionSet& a, const XRActionSet& b) {
  return a.name == b.name && a.priority == b.priority && a.actions == b.actions;
}
inline bool operator==(const XRBinding& a, const XRBinding& b) { return a.action == b.action && a.path == b.path; }
inline bool operator==(const XRInteractionProfile& a, const XRInteractionProfile& b) {
  return a.path == b.path && a.bindings == b.bindings;
}

// The top-level user path of a binding path: "/user/hand/left" of
// "/user/hand/left/input/squeeze/click"; empty when the path has no
// "/input/" or "/output/" part below "/user/".
std::string_view binding_user_path(std::string_view path);

// A map read from a record or a file: the map, or "where: why" of the first
// bad field ("profiles[1].bindings[0].action: no such action").
struct XRActionMapRead {
  std::optional<XRActionMap> map;
  std::string error;
};
XRActionMapRead action_map_from_record(const Record& record);
// FileNotFound when the file does not exist (the caller then takes the
// default map); ParseError, with a warning line, for a file that is no map.
Error load_action_map(const std::string& path, XRActionMap& out);

}  // namespace orv
