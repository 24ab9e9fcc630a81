/*
 * Builds the table of input paths per interaction profile from short component lists, and names
 * the extension that a profile depends on. Paths under the hands are expanded from the lists for
 * left and right; the eye gaze path is written out whole. Suggested bindings are checked against
 * these exact strings.
 */
#include "tests/support/openxr_test_runtime/interaction_profiles.h"

#include <initializer_list>

namespace orv::xrtest {

namespace {

enum class Side { Both, Left, Right };

// An entry given only a path, such as {"grip/pose"}, is offered on both hands and has no
// components.
struct Component {
  const char* path;  // below ".../input/"
  Side side = Side::Both;
  bool two_d = false;  // also offered as "/x" and "/y"
};

// Expands the list once per hand, left first. {"x/click", Side::Left} gives one path, while
// {"thumbstick", Side::Both, true} gives six: the stick, its "/x" and its "/y" for each hand.
std::vector<std::string> inputs(std::initializer_list<Component> components) {
  std::vector<std::string> out;
  for (const char* hand : {"left", "right"}) {
    const std::string top = std::string("/user/hand/") + hand + "/input/";
    // The first letter is enough to tell "left" from "right".
    const Side mine = hand[0] == 'l' ? Side::Left : Side::Right;
    for (const Component& c : components) {
      if (c.side != Side::Both && c.side != mine) continue;
      out.push_back(top + c.path);
      if (c.two_d) {
        out.push_back(top + c.path + "/x");
        out.push_back(top + c.path + "/y");
      }
    }
  }
  return out;
}

// These two names serve both as keys of the table and in `profile_extension`, so the two cannot
// drift apart.
constexpr const char* kHandInteraction = "/interaction_profiles/ext/hand_interaction_ext";
constexpr const char* kEyeGaze = "/interaction_profiles/ext/eye_gaze_interaction";

}  // namespace

// Returned by value, so a caller can add or remove profiles in its own copy.
std::map<std::string, std::vector<std::string>> default_interaction_profiles() {
  std::map<std::string, std::vector<std::string>> out;
  out["/interaction_profiles/khr/simple_controller"] =
      inputs({{"select/click"}, {"menu/click"}, {"grip/pose"}, {"aim/pose"}});
  out["/interaction_profiles/oculus/touch_controller"] = inputs({
      {"x/click", Side::Left},  {"x/touch", Side::Left},      {"y/click", Side::Left},
      {"y/touch", Side::Left},  {"menu/click", Side::Left},   {"a/click", Side::Right},
      {"a/touch", Side::Right}, {"b/click", Side::Right},     {"b/touch", Side::Right},
      {"system/click", Side::Right},                          {"squeeze/value"},
      {"trigger/value"},        {"trigger/touch"},            {"thumbstick", Side::Both, true},
      {"thumbstick/click"},     {"thumbstick/touch"},         {"thumbrest/touch"},
      {"grip/pose"},            {"aim/pose"},
  });
  // Nothing here is tied to a side: both controllers offer the same inputs, unlike the touch
  // controller above, where x and y are on the left and a and b on the right.
  out["/interaction_profiles/valve/index_controller"] = inputs({
      {"system/click"}, {"system/touch"},     {"a/click"},         {"a/touch"},
      {"b/click"},      {"b/touch"},          {"squeeze/value"},   {"squeeze/force"},
      {"trigger/click"}, {"trigger/value"},   {"trigger/touch"},   {"thumbstick", Side::Both, true},
      {"thumbstick/click"}, {"thumbstick/touch"}, {"trackpad", Side::Both, true}, {"trackpad/force"},
      {"trackpad/touch"}, {"grip/pose"},      {"aim/pose"},
  });
  out["/interaction_profiles/htc/vive_controller"] = inputs({
      {"system/click"}, {"squeeze/click"}, {"menu/click"}, {"trigger/click"}, {"trigger/value"},
      {"trackpad", Side::Both, true}, {"trackpad/click"}, {"trackpad/touch"}, {"grip/pose"}, {"aim/pose"},
  });
  out[kHandInteraction] = inputs({
      {"aim/pose"}, {"grip/pose"}, {"pinch_ext/pose"}, {"poke_ext/pose"}, {"pinch_ext/value"},
      {"pinch_ext/ready_ext"}, {"aim_activate_ext/value"}, {"aim_activate_ext/ready_ext"},
      {"grasp_ext/value"}, {"grasp_ext/ready_ext"},
  });
  // The gaze belongs to no hand, so this path bypasses `inputs`, which would put a hand in front
  // of it.
  out[kEyeGaze] = {"/user/eyes_ext/input/gaze_ext/pose"};
  return out;
}

// The match is on the whole profile path. An empty answer tells `suggest_bindings` that no
// extension has to be enabled, and a profile unknown here gets it as well.
std::string profile_extension(const std::string& profile) {
  if (profile == kHandInteraction) return "XR_EXT_hand_interaction";
  if (profile == kEyeGaze) return "XR_EXT_eye_gaze_interaction";
  return "";
}

}  // namespace orv::xrtest
