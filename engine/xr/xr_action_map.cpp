/*
 * Holds named XR actions together with, for each interaction profile, the physical input paths
 * that drive them, and turns raw input values into action values. Sets must go in before profiles,
 * because add_profile looks up the action of every binding in the sets already stored. A map is
 * built by default_map or read from JSON through load_action_map and action_map_from_record, and
 * both routes add through the same two checking methods. resolve then walks the bindings of one
 * profile for one user path and merges the inputs bound to the same action, while to_record writes
 * the form the reader takes.
 */
#include "engine/xr/xr_action_map.h"

#include <algorithm>
#include <cmath>

#include "engine/core/field_reader.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/text.h"

namespace orv {

namespace {

constexpr std::string_view kProfilePrefix = "/interaction_profiles/";
constexpr std::string_view kUserPrefix = "/user/";
// An analogue input bound to a button presses it from here up.
constexpr float kPressThreshold = 0.5f;

// The bindings of one action for both hands, or for the one hand the
// component exists on.
void bind(XRInteractionProfile& p, const std::string& action, const std::string& component,
          const char* hands = "left right") {
  // hands is searched as text, so the default "left right" matches both names and "left" matches
  // one. Component "x/click" with "left" gives the single path /user/hand/left/input/x/click.
  for (std::string_view hand : {"left", "right"}) {
    if (std::string_view(hands).find(hand) == std::string_view::npos) continue;
    p.bindings.push_back(XRBinding{action, "/user/hand/" + std::string(hand) + "/input/" + component});
  }
}

void bind_poses(XRInteractionProfile& p) {
  bind(p, "aim_pose", "aim/pose");
  bind(p, "grip_pose", "grip/pose");
}

// Puts the kinds of input on one scale: a bool gives 0 or 1, a float its own value without
// clamping, and a 2D value its length, so (0.6, 0.8) gives about 1.
float pressed_amount(const XRInputValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1.0f : 0.0f;
  if (const float* f = std::get_if<float>(&v)) return *f;
  return glm::length(std::get<Vec2>(v));
}

}  // namespace

const char* action_type_name(XRActionType type) {
  switch (type) {
    case XRActionType::Bool: return "bool";
    case XRActionType::Float: return "float";
    case XRActionType::Vector2: return "vector2";
    case XRActionType::Pose: return "pose";
  }
  // Reached only by a value outside the enum, since the switch returns for all four names.
  return "bool";
}

// Compares with the output of action_type_name, so a type's spelling lives in one place. The match
// is exact, case included. A new type must join the list here too, or its name is written but not
// read back.
std::optional<XRActionType> action_type_from_name(std::string_view name) {
  for (XRActionType t : {XRActionType::Bool, XRActionType::Float, XRActionType::Vector2, XRActionType::Pose})
    if (name == action_type_name(t)) return t;
  return std::nullopt;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view binding_user_path(std::string_view path) {
  if (!text::starts_with(path, kUserPrefix)) return {};
  for (std::string_view part : {"/input/", "/output/"}) {
    const std::size_t at = path.find(part);
    // A device name has to stand between the prefix and the part. In "/user/input/x" the part is
    // found at 5 and in "/user//input/x" at 6, neither above 6, so both give an empty view;
    // "/user/a/input/x" finds it at 7 and gives "/user/a".
    if (at != std::string_view::npos && at > kUserPrefix.size()) return path.substr(0, at);
  }
  return {};
}

XRActionMap XRActionMap::default_map() {
  XRActionMap map;
  XRActionSet set{"orvane", 0, {}};
  const std::pair<const char*, XRActionType> actions[] = {
      {"trigger", XRActionType::Float},        {"trigger_click", XRActionType::Bool}, {"grip", XRActionType::Float},
      {"grip_click", XRActionType::Bool},      {"primary", XRActionType::Vector2},    {"primary_click", XRActionType::Bool},
      {"ax_button", XRActionType::Bool},       {"by_button", XRActionType::Bool},     {"menu_button", XRActionType::Bool},
      {"aim_pose", XRActionType::Pose},        {"grip_pose", XRActionType::Pose},
  };
  for (const auto& [name, type] : actions) set.actions.push_back(XRAction{name, type});
  (void)map.add_action_set(std::move(set));  // the names above are unique

  XRInteractionProfile simple{"/interaction_profiles/khr/simple_controller", {}};
  // One click drives both actions here: while it is down, resolve gives 1 for trigger and true for
  // trigger_click.
  bind(simple, "trigger", "select/click");
  bind(simple, "trigger_click", "select/click");
  bind(simple, "menu_button", "menu/click");
  bind_poses(simple);

  XRInteractionProfile touch{"/interaction_profiles/oculus/touch_controller", {}};
  bind(touch, "trigger", "trigger/value");
  // The same analogue input feeds both actions. At 0.6 trigger reads 0.6 and trigger_click is
  // true; at 0.4 trigger reads 0.4 and trigger_click is false.
  bind(touch, "trigger_click", "trigger/value");
  bind(touch, "grip", "squeeze/value");
  bind(touch, "grip_click", "squeeze/value");
  bind(touch, "primary", "thumbstick");
  bind(touch, "primary_click", "thumbstick/click");
  // One action takes a different component on each hand; resolve keeps them apart by user path.
  bind(touch, "ax_button", "x/click", "left");
  bind(touch, "ax_button", "a/click", "right");
  bind(touch, "by_button", "y/click", "left");
  bind(touch, "by_button", "b/click", "right");
  bind(touch, "menu_button", "menu/click", "left");
  bind_poses(touch);

  XRInteractionProfile index{"/interaction_profiles/valve/index_controller", {}};
  bind(index, "trigger", "trigger/value");
  bind(index, "trigger_click", "trigger/click");
  bind(index, "grip", "squeeze/value");
  bind(index, "grip_click", "squeeze/value");
  bind(index, "primary", "thumbstick");
  bind(index, "primary_click", "thumbstick/click");
  bind(index, "ax_button", "a/click");
  bind(index, "by_button", "b/click");
  bind_poses(index);

  // A grip that is a button, not an analogue squeeze.
  XRInteractionProfile vive{"/interaction_profiles/htc/vive_controller", {}};
  bind(vive, "trigger", "trigger/value");
  bind(vive, "trigger_click", "trigger/click");
  bind(vive, "grip", "squeeze/click");
  bind(vive, "grip_click", "squeeze/click");
  bind(vive, "primary", "trackpad");
  bind(vive, "primary_click", "trackpad/click");
  bind(vive, "menu_button", "menu/click");
  bind_poses(vive);

  // Tracked hands acting as controllers.
  XRInteractionProfile hands{"/interaction_profiles/ext/hand_interaction_ext", {}};
  bind(hands, "trigger", "pinch_ext/value");
  bind(hands, "trigger_click", "pinch_ext/value");
  bind(hands, "grip", "grasp_ext/value");
  bind(hands, "grip_click", "grasp_ext/value");
  bind_poses(hands);

  // The list holds pointers because the elements of an initializer list are const: listing the
  // profiles themselves would copy them and leave nothing to move from. The locals are moved-from
  // after this loop.
  for (XRInteractionProfile* p : {&simple, &touch, &index, &vive, &hands}) (void)map.add_profile(std::move(*p));
  return map;
}

// The checks all run before the push, so a refused set leaves the map as it was. A set's own name
// only has to be non-empty; uniqueness is tested on action names.
Error XRActionMap::add_action_set(XRActionSet set) {
  if (set.name.empty()) return Error::InvalidParameter;
  for (std::size_t i = 0; i < set.actions.size(); ++i) {
    const std::string& name = set.actions[i].name;
    if (name.empty() || find_action(name)) return Error::InvalidParameter;
    // find_action sees only sets already stored, so a name repeated inside the new set needs this
    // search of its own.
    for (std::size_t j = 0; j < i; ++j)
      if (set.actions[j].name == name) return Error::InvalidParameter;
  }
  sets_.push_back(std::move(set));
  return Error::Ok;
}

Error XRActionMap::add_profile(XRInteractionProfile profile) {
  // The size test refuses the bare prefix, which names no controller.
  if (!text::starts_with(profile.path, kProfilePrefix) || profile.path.size() == kProfilePrefix.size()) {
    return Error::InvalidParameter;
  }
  if (find_profile(profile.path)) return Error::InvalidParameter;
  // One bad binding refuses the whole profile. Requiring a non-empty user path means that each
  // stored binding belongs to some device that resolve can match.
  for (const XRBinding& b : profile.bindings)
    if (!find_action(b.action) || binding_user_path(b.path).empty()) return Error::InvalidParameter;
  profiles_.push_back(std::move(profile));
  return Error::Ok;
}

const XRAction* XRActionMap::find_action(std::string_view name) const {
  for (const XRActionSet& s : sets_)
    for (const XRAction& a : s.actions)
      if (a.name == name) return &a;
  return nullptr;
}

// The pointer leads into profiles_, so a later add_profile may leave it dangling.
const XRInteractionProfile* XRActionMap::find_profile(std::string_view path) const {
  for (const XRInteractionProfile& p : profiles_)
    if (p.path == path) return &p;
  return nullptr;
}

// The paths of both hands come back together: ax_button under the default touch profile gives the
// left x/click, then the right a/click.
std::vector<std::string> XRActionMap::binding_paths(std::string_view profile, std::string_view action) const {
  std::vector<std::string> out;
  if (const XRInteractionProfile* p = find_profile(profile))
    for (const XRBinding& b : p->bindings)
      if (b.action == action) out.push_back(b.path);
  return out;
}

// An unknown profile, or a user path nothing is bound under, gives an empty result. Raw inputs
// that no binding names are ignored.
std::map<std::string, XRInputValue> XRActionMap::resolve(
    std::string_view profile, std::string_view user_path,
    const std::map<std::string, XRInputValue, std::less<>>& inputs) const {
  std::map<std::string, XRInputValue> out;
  const XRInteractionProfile* p = find_profile(profile);
  if (!p) return out;
  for (const XRBinding& b : p->bindings) {
    if (binding_user_path(b.path) != user_path) continue;
    const XRAction* action = find_action(b.action);
    if (!action || action->type == XRActionType::Pose) continue;
    // The slot is made before the raw value is looked up, so a bound action without input still
    // reports its rest value. Only the first binding of an action sets that value up; a later one
    // must not wipe what an earlier one wrote.
    auto [slot, fresh] = out.try_emplace(action->name, XRInputValue(false));
    // The slot has to hold the kind its action reports, because std::get in the switch below
    // throws when the variant holds another.
    if (fresh && action->type == XRActionType::Float) slot->second = 0.0f;
    if (fresh && action->type == XRActionType::Vector2) slot->second = Vec2(0.0f);
    auto raw = inputs.find(b.path);
    if (raw == inputs.end()) continue;
    switch (action->type) {
      case XRActionType::Bool:
        // This only ever writes true, so binding order does not matter and a released input cannot
        // cancel another one's press.
        if (pressed_amount(raw->second) >= kPressThreshold) slot->second = true;
        break;
      case XRActionType::Float:
        // The slot starts at 0, so a negative input reads as 0. Inputs of 0.3 and 0.8 give 0.8.
        slot->second = std::max(std::get<float>(slot->second), pressed_amount(raw->second));
        break;
      case XRActionType::Vector2:
        // A raw bool or float has no direction and is passed over. The new vector must be strictly
        // longer, so on a tie the earlier binding keeps the slot.
        if (const Vec2* v = std::get_if<Vec2>(&raw->second); v && glm::length(*v) > glm::length(std::get<Vec2>(slot->second)))
          slot->second = *v;
        break;
      case XRActionType::Pose: break;
    }
  }
  return out;
}

// Types are written by name, so saved maps do not depend on the numbering of the enum. List order
// is kept.
Record XRActionMap::to_record() const {
  Record sets = Record::array();
  for (const XRActionSet& s : sets_) {
    Record actions = Record::array();
    for (const XRAction& a : s.actions) actions.push_back(Record{{"name", a.name}, {"type", action_type_name(a.type)}});
    sets.push_back(Record{{"name", s.name}, {"priority", s.priority}, {"actions", std::move(actions)}});
  }
  Record profiles = Record::array();
  for (const XRInteractionProfile& p : profiles_) {
    Record bindings = Record::array();
    for (const XRBinding& b : p.bindings) bindings.push_back(Record{{"action", b.action}, {"path", b.path}});
    profiles.push_back(Record{{"path", p.path}, {"bindings", std::move(bindings)}});
  }
  return Record{{"action_sets", std::move(sets)}, {"profiles", std::move(profiles)}};
}

// Order counts: two maps with the same bindings listed differently are not equal.
bool XRActionMap::operator==(const XRActionMap& o) const { return sets_ == o.sets_ && profiles_ == o.profiles_; }

// ---- Reading -------------------------------------------------------------------

namespace {

// where is the path of the enclosing object with its final dot, so "profiles[1]." and "bindings"
// report as "profiles[1].bindings". A null return means the failure is already recorded.
const Record* list_at(FieldReader& r, const Record& object, const char* key, const std::string& where) {
  const Record* v = rec::find(object, key);
  if (!v || !v->is_array()) {
    r.fail(where + key, "expected a list");
    return nullptr;
  }
  return v;
}

// A missing field, another kind of value and an empty text fail alike, so a returned text is never
// empty.
std::optional<std::string> text_at(FieldReader& r, const Record& object, const char* key, const std::string& where) {
  const Record* v = rec::find(object, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) {
    r.fail(where + key, "expected a text");
    return std::nullopt;
  }
  return v->get<std::string>();
}

}  // namespace

// Fills a local map and hands it over at the very end, so a failed read leaves out.map without a
// value rather than half filled. The loops test r.failed() on each pass, which ends the reading
// soon after a bad field.
XRActionMapRead action_map_from_record(const Record& record) {
  XRActionMapRead out;
  FieldReader r;
  XRActionMap map;
  if (!record.is_object()) {
    out.error = "root: expected an object";
    return out;
  }
  const Record* sets = list_at(r, record, "action_sets", "");
  for (std::size_t i = 0; sets && !r.failed() && i < sets->size(); ++i) {
    const std::string w = "action_sets[" + std::to_string(i) + "].";
    const Record& s = (*sets)[i];
    if (!s.is_object()) {
      // Cuts the final dot, as the fault lies in the entry itself: "action_sets[0]." becomes
      // "action_sets[0]".
      r.fail(w.substr(0, w.size() - 1), "expected an object");
      break;
    }
    XRActionSet set;
    if (auto name = text_at(r, s, "name", w)) set.name = *name;
    // The priority may be left out and is then 0. The range check comes before the cast, so the
    // value fits an int.
    if (const Record* p = rec::find(s, "priority")) {
      auto whole = rec::as_whole(*p);
      if (!whole || *whole < -1000000 || *whole > 1000000) r.fail(w + "priority", "expected a whole number");
      else set.priority = int(*whole);
    }
    const Record* actions = r.failed() ? nullptr : list_at(r, s, "actions", w);
    for (std::size_t j = 0; actions && !r.failed() && j < actions->size(); ++j) {
      const std::string aw = w + "actions[" + std::to_string(j) + "].";
      const Record& a = (*actions)[j];
      if (!a.is_object()) {
        r.fail(aw.substr(0, aw.size() - 1), "expected an object");
        break;
      }
      XRAction action;
      if (auto name = text_at(r, a, "name", aw)) action.name = *name;
      auto type_name = r.failed() ? std::nullopt : text_at(r, a, "type", aw);
      auto type = type_name ? action_type_from_name(*type_name) : std::nullopt;
      // Only a text that was read but names no type is reported here; a missing one was already
      // reported by text_at.
      if (type_name && !type) r.fail(aw + "type", "expected bool, float, vector2 or pose");
      if (type) action.type = *type;
      set.actions.push_back(std::move(action));
    }
    // Empty names were refused above, so a refusal here comes from an action name used twice, in
    // this set or an earlier one. The error names the list, not the entry.
    if (!r.failed() && map.add_action_set(std::move(set)) != Error::Ok)
      r.fail(w + "actions", "an action name is empty or used twice");
  }
  const Record* profiles = r.failed() ? nullptr : list_at(r, record, "profiles", "");
  for (std::size_t i = 0; profiles && !r.failed() && i < profiles->size(); ++i) {
    const std::string w = "profiles[" + std::to_string(i) + "].";
    const Record& p = (*profiles)[i];
    if (!p.is_object()) {
      r.fail(w.substr(0, w.size() - 1), "expected an object");
      break;
    }
    XRInteractionProfile profile;
    if (auto path = text_at(r, p, "path", w)) profile.path = *path;
    // Repeats the path tests of add_profile so that the error can name this field.
    if (!r.failed() && (!text::starts_with(profile.path, kProfilePrefix) ||
                        profile.path.size() == kProfilePrefix.size() || map.find_profile(profile.path)))
      r.fail(w + "path", "expected a new path under /interaction_profiles/");
    const Record* bindings = r.failed() ? nullptr : list_at(r, p, "bindings", w);
    for (std::size_t j = 0; bindings && !r.failed() && j < bindings->size(); ++j) {
      const std::string bw = w + "bindings[" + std::to_string(j) + "].";
      const Record& b = (*bindings)[j];
      if (!b.is_object()) {
        r.fail(bw.substr(0, bw.size() - 1), "expected an object");
        break;
      }
      XRBinding binding;
      if (auto action = text_at(r, b, "action", bw)) binding.action = *action;
      // All sets are in the map by now, so a binding may name an action from any of them.
      if (!r.failed() && !map.find_action(binding.action)) r.fail(bw + "action", "no such action");
      if (auto path = r.failed() ? std::nullopt : text_at(r, b, "path", bw)) binding.path = *path;
      if (!r.failed() && binding_user_path(binding.path).empty())
        r.fail(bw + "path", "expected a path /user/<device>/input/<component>");
      profile.bindings.push_back(std::move(binding));
    }
    if (!r.failed()) (void)map.add_profile(std::move(profile));  // checked field by field above
  }
  if (r.failed()) {
    out.error = r.error;
    return out;
  }
  out.map = std::move(map);
  return out;
}

// out is written only on success; after an error the caller still has the map it passed in.
Error load_action_map(const std::string& path, XRActionMap& out) {
  std::string text;
  if (Error e = fs::read_file(path, text); e != Error::Ok) {
    // A missing file is returned without a warning, since the caller may simply take the default
    // map.
    if (e != Error::FileNotFound) log::warn("action map %s not read: %s", log::escape(path).c_str(), error_name(e));
    return e;
  }
  std::optional<Record> record = rec::parse(text);
  XRActionMapRead read = record ? action_map_from_record(*record) : XRActionMapRead{std::nullopt, "root: not JSON"};
  if (!read.map) {
    log::warn("action map %s refused: %s", log::escape(path).c_str(), log::escape(read.error).c_str());
    return Error::ParseError;
  }
  out = std::move(*read.map);
  return Error::Ok;
}

}  // namespace orv
