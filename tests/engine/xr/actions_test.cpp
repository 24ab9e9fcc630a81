/*
 * Checks how physical controller inputs become named actions and how tracked devices reach the
 * scene. An action map turns a profile's input paths into typed values, and a controller node
 * reports changes in those values as signals. The controller tests set or script inputs on the
 * simulated runtime, step the tree by hand and compare the exact list of signals fired in that
 * step. The map tests need no runtime and work on records, files and direct calls. The last tests
 * cover the source of hand data and trackers added or removed while the tree runs, so order
 * matters throughout: a change made on the simulator shows only after the next step.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/xr/xr_action_map.h"
#include "engine/xr/xr_controller.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using orv::test::SimXR;

namespace {

constexpr const char* kTouch = "/interaction_profiles/oculus/touch_controller";
constexpr const char* kVive = "/interaction_profiles/htc/vive_controller";

// A focused session with the left controller in hand and a controller node
// on it that logs what it reports.
struct ControllerScene {
  // The signal handlers below hold a pointer to this object, so a scene must stay where it was
  // built and not be copied or moved.
  SimXR x;
  XRController* node = nullptr;
  std::vector<std::string> events;

  // The default script focuses the session at time zero, because inputs are reported only while it
  // is focused. A test that needs other session states or scripted controllers passes its own
  // script.
  explicit ControllerScene(const std::string& script = R"({"events": [{"at_ms": 0, "session": "focused"}]})") {
    x.start(script);
    auto* origin = x.tree.root()->make_child<XROrigin>("Origin");
    node = origin->make_child<XRController>("Left", xr_names::kLeftController);
    node->button_pressed.connect([this](const std::string& a) { events.push_back("pressed " + a); });
    node->button_released.connect([this](const std::string& a) { events.push_back("released " + a); });
    // std::to_string writes six decimals and the text is cut, not rounded, to four characters:
    // 0.9f gives "0.900000" and is logged as "0.90".
    node->input_float_changed.connect(
        [this](const std::string& a, float v) { events.push_back(a + "=" + std::to_string(v).substr(0, 4)); });
    // A minus sign uses up one of the four characters, so a negative component keeps one decimal
    // fewer: -0.75 is logged as "-0.7". Tests that need the exact value read it from the node.
    node->input_vector2_changed.connect([this](const std::string& a, Vec2 v) {
      events.push_back(a + "=(" + std::to_string(v.x).substr(0, 4) + "," + std::to_string(v.y).substr(0, 4) + ")");
    });
  }
  // Gives the controller a pose only. The profile and the inputs are set separately, and a test
  // sets them before it polls.
  void hold_left() { x.sim->set_controller_pose(TrackerHand::Left, "default", Transform3D::from_origin(Vec3(-0.2f, 1, -0.3f))); }
  // Clearing first limits the result to what fires during this one step of 16 ms. Signals fired
  // between two polls, for example directly by a call on the server, are dropped and never show in
  // a result.
  std::vector<std::string> poll() {
    events.clear();
    x.tree.step(16);
    return events;
  }
};

}  // namespace

TEST(XRActionMap, TheDefaultMapBindsEachProfileAndReadsBackFromItsRecord) {
  const XRActionMap map = XRActionMap::default_map();
  struct Case {
    const char* profile;
    const char* action;
    std::vector<std::string> paths;
  };
  // Paths are compared in order, left hand before right. The same action sits on different
  // components: grip_click is the analogue squeeze/value on the touch controller but the button
  // squeeze/click on the vive. An action the profile does not bind, and a profile the map does not
  // hold, both give an empty list.
  const Case cases[] = {
      {kTouch, "grip_click", {"/user/hand/left/input/squeeze/value", "/user/hand/right/input/squeeze/value"}},
      {kVive, "grip_click", {"/user/hand/left/input/squeeze/click", "/user/hand/right/input/squeeze/click"}},
      {kTouch, "ax_button", {"/user/hand/left/input/x/click", "/user/hand/right/input/a/click"}},
      {kTouch, "primary", {"/user/hand/left/input/thumbstick", "/user/hand/right/input/thumbstick"}},
      {kTouch, "menu_button", {"/user/hand/left/input/menu/click"}},
      {"/interaction_profiles/khr/simple_controller", "trigger_click",
       {"/user/hand/left/input/select/click", "/user/hand/right/input/select/click"}},
      {"/interaction_profiles/ext/hand_interaction_ext", "trigger",
       {"/user/hand/left/input/pinch_ext/value", "/user/hand/right/input/pinch_ext/value"}},
      {kVive, "ax_button", {}},
      {"/interaction_profiles/none", "trigger", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(map.binding_paths(c.profile, c.action), c.paths) << c.profile << " " << c.action;
  ASSERT_NE(map.find_action("primary"), nullptr);
  EXPECT_EQ(map.find_action("primary")->type, XRActionType::Vector2);
  EXPECT_EQ(map.find_action("aim_pose")->type, XRActionType::Pose);

  // The record goes through text and back, so this also covers what dumping and parsing do to it.
  // The assertion has to come before the map is dereferenced, since a refused record leaves it
  // empty and fills the error instead.
  XRActionMapRead back = action_map_from_record(rec::parse(rec::dump(map.to_record())).value());
  ASSERT_TRUE(back.map) << back.error;
  EXPECT_TRUE(*back.map == map);

  // From a file; a missing file says so, so the caller takes the default.
  const std::string dir = fs::make_temp_dir("orv-action-map");
  const std::string path = fs::join(dir, "actions.json");
  ASSERT_EQ(fs::write_file(path, rec::dump(map.to_record())), Error::Ok);
  XRActionMap loaded;
  EXPECT_EQ(load_action_map(path, loaded), Error::Ok);
  EXPECT_TRUE(loaded == map);
  EXPECT_EQ(load_action_map(fs::join(dir, "none.json"), loaded), Error::FileNotFound);
  // This is well-formed JSON with a number where the list belongs, so the refusal comes from
  // reading the map and not from the JSON parser. The caller still gets ParseError.
  ASSERT_EQ(fs::write_file(path, "{\"action_sets\": 3}"), Error::Ok);
  // The capture starts after the missing-file load, so only the refused map's log output is
  // compared. The expected list has exactly one line, which names the file, the field and the
  // reason.
  log::Capture lines(true);
  EXPECT_EQ(load_action_map(path, loaded), Error::ParseError);
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"WARNING: action map " + path + " refused: action_sets: expected a list"});
  (void)fs::remove_all(dir);
}

TEST(XRActionMap, RefusesAMapWithTheFieldThatIsWrong) {
  struct Case {
    const char* json;
    const char* error;
  };
  // A fragment without outer braces. The prefix below adds the opening brace and a comma, and each
  // profile case brings the rest with the closing brace, so those cases share one valid action set
  // and fail only in their profiles.
  const char* set = R"("action_sets": [{"name": "s", "actions": [{"name": "grab", "type": "bool"}]}])";
  const std::string with_set = std::string("{") + set + ", ";
  // Each error starts with the path of the offending field, with indices counted from zero. A
  // repeated action name is reported on the list of actions, not on one entry, because the fault
  // lies between two of them.
  const Case cases[] = {
      {R"([])", "root: expected an object"},
      {R"({"profiles": []})", "action_sets: expected a list"},
      {R"({"action_sets": [{"actions": []}], "profiles": []})", "action_sets[0].name: expected a text"},
      {R"({"action_sets": [{"name": "s", "actions": [{"name": "grab", "type": "button"}]}], "profiles": []})",
       "action_sets[0].actions[0].type: expected bool, float, vector2 or pose"},
      {R"({"action_sets": [{"name": "s", "actions": [{"name": "a", "type": "bool"}, {"name": "a", "type": "float"}]}],
           "profiles": []})",
       "action_sets[0].actions: an action name is empty or used twice"},
      {R"({"action_sets": [{"name": "s", "priority": 1.5, "actions": []}], "profiles": []})",
       "action_sets[0].priority: expected a whole number"},
  };
  // Taking the parsed value directly relies on each text being valid JSON; what is under test is
  // the refusal by the map reader.
  for (const Case& c : cases) {
    XRActionMapRead r = action_map_from_record(rec::parse(c.json).value());
    EXPECT_FALSE(r.map) << c.json;
    EXPECT_EQ(r.error, c.error) << c.json;
  }
  // Each case breaks one rule: the path prefix, a path used before (reported at index 1, the
  // second use), a binding to an undeclared action, and a binding path without an input part. The
  // "jump" binding has a well-formed path, so only its action can be at fault.
  const Case profile_cases[] = {
      {R"("profiles": [{"path": "/profiles/x", "bindings": []}]})", "profiles[0].path: expected a new path under /interaction_profiles/"},
      {R"("profiles": [{"path": "/interaction_profiles/x", "bindings": []}, {"path": "/interaction_profiles/x", "bindings": []}]})",
       "profiles[1].path: expected a new path under /interaction_profiles/"},
      {R"("profiles": [{"path": "/interaction_profiles/x", "bindings": [{"action": "jump", "path": "/user/hand/left/input/a/click"}]}]})",
       "profiles[0].bindings[0].action: no such action"},
      {R"("profiles": [{"path": "/interaction_profiles/x", "bindings": [{"action": "grab", "path": "/user/hand/left"}]}]})",
       "profiles[0].bindings[0].path: expected a path /user/<device>/input/<component>"},
  };
  for (const Case& c : profile_cases) {
    XRActionMapRead r = action_map_from_record(rec::parse(with_set + c.json).value());
    EXPECT_FALSE(r.map) << c.json;
    EXPECT_EQ(r.error, c.error) << c.json;
  }

  // The same rules hold when a map is built by calls. Action names are unique across sets, not
  // just within one, since a binding names its action without naming a set.
  XRActionMap map;
  EXPECT_EQ(map.add_action_set(XRActionSet{"s", 0, {{"grab", XRActionType::Bool}}}), Error::Ok);
  EXPECT_EQ(map.add_action_set(XRActionSet{"t", 0, {{"grab", XRActionType::Float}}}), Error::InvalidParameter);
  // A refused profile leaves nothing behind: the same path is accepted by the next call, and the
  // map then holds one profile.
  EXPECT_EQ(map.add_profile(XRInteractionProfile{"/interaction_profiles/x", {{"jump", "/user/hand/left/input/a/click"}}}),
            Error::InvalidParameter);
  EXPECT_EQ(map.add_profile(XRInteractionProfile{"/interaction_profiles/x", {{"grab", "/user/hand/left/input/a/click"}}}),
            Error::Ok);
  EXPECT_EQ(map.profiles().size(), 1u);
}

TEST(XRActionMap, ResolveTurnsOneHandsPhysicalInputsIntoItsActionValues) {
  XRActionMap map;
  // One action of each type, so that every conversion, and the pose that is left out, shows in one
  // result.
  ASSERT_EQ(map.add_action_set(XRActionSet{"s", 0,
                                           {{"grab", XRActionType::Bool},
                                            {"squeeze", XRActionType::Float},
                                            {"stick", XRActionType::Vector2},
                                            {"hand", XRActionType::Pose}}}),
            Error::Ok);
  const std::string p = "/interaction_profiles/test/pad";
  // Grab and squeeze are each bound to both the button and the trigger, so a boolean action has to
  // read an analogue input and a float action has to read a button. The last binding belongs to
  // the right hand and must not affect the left hand's result.
  ASSERT_EQ(map.add_profile(XRInteractionProfile{p,
                                                 {{"grab", "/user/hand/left/input/squeeze/click"},
                                                  {"grab", "/user/hand/left/input/trigger/value"},
                                                  {"squeeze", "/user/hand/left/input/trigger/value"},
                                                  {"squeeze", "/user/hand/left/input/squeeze/click"},
                                                  {"stick", "/user/hand/left/input/thumbstick"},
                                                  {"stick", "/user/hand/left/input/trackpad"},
                                                  {"hand", "/user/hand/left/input/grip/pose"},
                                                  {"grab", "/user/hand/right/input/squeeze/click"}}}),
            Error::Ok);
  using Inputs = std::map<std::string, XRInputValue, std::less<>>;
  struct Case {
    const char* what;
    Inputs inputs;
    bool grab;
    float squeeze;
    Vec2 stick;
  };
  // A button counts as 1.0 for a float action, and an analogue value presses a boolean action from
  // 0.5 upwards: 0.4 does not press, 0.5 does. Of several bindings the largest value wins, so 0.7
  // with a released button gives 0.7. Sticks are compared by length: (0, -0.9) beats (0.1, 0.2),
  // whose length is about 0.22, although its y is negative.
  const Case cases[] = {
      {"nothing held", {}, false, 0.0f, Vec2(0.0f)},
      {"a button", {{"/user/hand/left/input/squeeze/click", true}}, true, 1.0f, Vec2(0.0f)},
      {"an analogue value below half", {{"/user/hand/left/input/trigger/value", 0.4f}}, false, 0.4f, Vec2(0.0f)},
      {"an analogue value from half", {{"/user/hand/left/input/trigger/value", 0.5f}}, true, 0.5f, Vec2(0.0f)},
      {"the larger of two", {{"/user/hand/left/input/trigger/value", 0.7f}, {"/user/hand/left/input/squeeze/click", false}},
       true, 0.7f, Vec2(0.0f)},
      {"the longer stick",
       {{"/user/hand/left/input/thumbstick", Vec2(0.1f, 0.2f)}, {"/user/hand/left/input/trackpad", Vec2(0.0f, -0.9f)}},
       false, 0.0f, Vec2(0.0f, -0.9f)},
      {"the other hand's button", {{"/user/hand/right/input/squeeze/click", true}}, false, 0.0f, Vec2(0.0f)},
  };
  for (const Case& c : cases) {
    const auto values = map.resolve(p, "/user/hand/left", c.inputs);
    // Three values come back even when no input is given, each at rest. The count is asserted
    // first because looking up a missing action would throw.
    ASSERT_EQ(values.size(), 3u) << c.what;  // the pose gets no value
    EXPECT_EQ(std::get<bool>(values.at("grab")), c.grab) << c.what;
    EXPECT_FLOAT_EQ(std::get<float>(values.at("squeeze")), c.squeeze) << c.what;
    EXPECT_EQ(std::get<Vec2>(values.at("stick")), c.stick) << c.what;
  }
  // An unknown profile gives no entries at all, unlike a known profile with nothing held, which
  // gives entries at rest.
  EXPECT_TRUE(map.resolve("/interaction_profiles/other", "/user/hand/left", {}).empty());
  // The user path is what stands before the input part. A path lacking either part gives an empty
  // text.
  EXPECT_EQ(binding_user_path("/user/hand/left/input/squeeze/click"), "/user/hand/left");
  EXPECT_EQ(binding_user_path("/user/gamepad/input/a/click"), "/user/gamepad");
  EXPECT_EQ(binding_user_path("/user/hand/left"), "");
  EXPECT_EQ(binding_user_path("/input/a/click"), "");
}

TEST(XRController, TheActionMapsBindingDrivesButtonPressedAndPrimary) {
  ControllerScene s;
  s.hold_left();
  // The profile decides which of the map's bindings apply to the paths set below.
  s.x.sim->set_controller_profile(TrackerHand::Left, kTouch);
  s.poll();
  EXPECT_FALSE(s.node->is_button_pressed("grip_click"));
  EXPECT_EQ(s.x.positional(xr_names::kLeftController)->profile(), kTouch);

  // The touch controller's analogue squeeze presses grip_click from half way.
  s.x.sim->set_controller_input(TrackerHand::Left, "/user/hand/left/input/squeeze/value", 0.3f);
  // The squeeze feeds two actions, the float grip and the button grip_click. At 0.3 the float
  // changes but the button stays up; at 0.9 both report, the float first.
  EXPECT_EQ(s.poll(), std::vector<std::string>{"grip=0.30"});
  s.x.sim->set_controller_input(TrackerHand::Left, "/user/hand/left/input/squeeze/value", 0.9f);
  EXPECT_EQ(s.poll(), (std::vector<std::string>{"grip=0.90", "pressed grip_click"}));
  EXPECT_TRUE(s.node->is_button_pressed("grip_click"));
  EXPECT_FLOAT_EQ(s.node->get_float("grip"), 0.9f);

  s.x.sim->set_controller_input(TrackerHand::Left, "/user/hand/left/input/thumbstick", Vec2(0.25f, -0.75f));
  EXPECT_EQ(s.poll(), std::vector<std::string>{"primary=(0.25,-0.7)"});
  EXPECT_EQ(s.node->get_vector2("primary"), Vec2(0.25f, -0.75f));
  s.x.sim->set_controller_input(TrackerHand::Left, "/user/hand/left/input/x/click", true);
  EXPECT_EQ(s.poll(), std::vector<std::string>{"pressed ax_button"});
  EXPECT_TRUE(s.poll().empty());  // held: no repeat

  // Everything held falls to rest in one step. The list is compared in order, and that order is
  // not the order of pressing: ax_button was pressed last but is released first.
  s.x.sim->clear_controller_inputs(TrackerHand::Left);
  EXPECT_EQ(s.poll(), (std::vector<std::string>{"released ax_button", "grip=0.00", "released grip_click",
                                                "primary=(0.00,0.00)"}));

  // Another map, another meaning: here the squeeze is a button of its own.
  XRActionMap map;
  // This map knows only grab, so the squeeze no longer reports grip or grip_click. Nothing is held
  // when the maps are exchanged, so no release of an old action mixes into the result.
  ASSERT_EQ(map.add_action_set(XRActionSet{"s", 0, {{"grab", XRActionType::Bool}}}), Error::Ok);
  ASSERT_EQ(map.add_profile(XRInteractionProfile{kTouch, {{"grab", "/user/hand/left/input/squeeze/value"}}}), Error::Ok);
  s.x.server->set_action_map(map);
  s.x.sim->set_controller_input(TrackerHand::Left, "/user/hand/left/input/squeeze/value", 1.0f);
  EXPECT_EQ(s.poll(), std::vector<std::string>{"pressed grab"});
  EXPECT_EQ(s.node->tracker_hand(), TrackerHand::Left);

  // The controller's tracker removed: what it held reads released.
  s.x.server->remove_tracker(xr_names::kLeftController);
  // Needed before the step: the runtime adds a tracker of its own again at the next poll, so a
  // controller left active could come back. The release is seen during the step, since poll drops
  // anything fired by the removal itself.
  s.x.sim->set_controller_active(TrackerHand::Left, false);
  EXPECT_EQ(s.poll(), std::vector<std::string>{"released grab"});
  EXPECT_FALSE(s.node->is_button_pressed("grab"));
}

TEST(XRController, ScriptedInputsHoldFromKeyToKeyAndOnlyAFocusedSessionReportsThem) {
  // A key states only what changes. The trackpad is set at 100 ms and not named at 300 ms, so it
  // keeps its value while the squeeze is released.
  ControllerScene s(R"({
      "controllers": {"left": {"profile": "/interaction_profiles/htc/vive_controller", "keys": [
        {"at_ms": 0, "poses": {"default": {"position": [-0.2, 1, -0.3]}}},
        {"at_ms": 100, "inputs": {"/user/hand/left/input/squeeze/click": true,
                                  "/user/hand/left/input/trackpad": [0, 0.5]}},
        {"at_ms": 300, "inputs": {"/user/hand/left/input/squeeze/click": false}}]}},
      "events": [{"at_ms": 0, "session": "focused"}, {"at_ms": 500, "session": "visible"},
                 {"at_ms": 700, "session": "focused"}]})");
  std::map<int, std::vector<std::string>> at;
  // Only steps with events are kept, under the time they end at. The key at 100 ms is seen by the
  // step ending at 112, the one at 300 ms by the step ending at 304, which is why the checks below
  // allow a little less than 20 ms.
  for (int ms = 16; ms <= 800; ms += 16) {
    auto e = s.poll();
    if (!e.empty()) at[ms] = e;
  }
  // The vive's squeeze is a button bound to grip_click; the trackpad is primary.
  ASSERT_EQ(at.size(), 2u);
  // Exactly two entries also means that losing focus at 500 ms and regaining it at 700 ms reported
  // nothing. The vive's squeeze is a button, so the float grip jumps straight to 1.00.
  EXPECT_EQ(at.begin()->second, (std::vector<std::string>{"grip=1.00", "pressed grip_click", "primary=(0.00,0.50)"}));
  EXPECT_GE(at.begin()->first, 100);
  EXPECT_LT(at.begin()->first, 120);
  EXPECT_EQ(std::next(at.begin())->second, (std::vector<std::string>{"grip=0.00", "released grip_click"}));
  EXPECT_GE(std::next(at.begin())->first, 300);
  EXPECT_LT(std::next(at.begin())->first, 320);
  // The trackpad held through the unfocused stretch and after it.
  EXPECT_EQ(s.node->get_vector2("primary"), Vec2(0.0f, 0.5f));
  EXPECT_EQ(s.x.positional(xr_names::kLeftController)->profile(), kVive);

  // Inputs set while the session is not focused wait for the focus.
  s.x.sim->request_session_state(SessionState::Visible);
  // Lets the session leave focus before the inputs are set, so that they arrive while it is only
  // visible.
  s.poll();
  s.x.sim->set_controller_profile(TrackerHand::Left, kVive);
  s.hold_left();
  s.x.sim->set_controller_input(TrackerHand::Left, "/user/hand/left/input/menu/click", true);
  EXPECT_TRUE(s.poll().empty());
  s.x.sim->request_session_state(SessionState::Focused);
  // The menu button set meanwhile is reported on the first focused step. The trackpad that the
  // script had held is not among the inputs set from C++, so primary drops to zero in the same
  // step.
  EXPECT_EQ(s.poll(), (std::vector<std::string>{"pressed menu_button", "primary=(0.00,0.00)"}));
}

TEST(XRHandSource, TheDataSourceOfAHandIsReadAndSetInTheSimulatedRuntime) {
  SimXR x;
  x.start(R"({"hands": {"right": {"source": "controller", "hz": 60}},
              "events": [{"at_ms": 0, "session": "focused"}]})");
  // At 60 Hz samples lie about 16.7 ms apart, so a step of 20 ms spans at least one sample
  // interval.
  x.tree.step(20);
  XRHandTracker* right = x.hand(xr_names::kRightHand);
  ASSERT_TRUE(right->has_tracking_data());
  EXPECT_EQ(right->source(), HandTrackingSource::Controller);
  x.sim->set_hand_source(TrackerHand::Right, HandTrackingSource::Unobstructed);
  x.tree.step(20);
  EXPECT_EQ(right->source(), HandTrackingSource::Unobstructed);

  // Hands driven from C++ are seen by the runtime unless told otherwise.
  XRHandTracker* left = x.hand(xr_names::kLeftHand);
  EXPECT_EQ(left->source(), HandTrackingSource::Unknown);  // no sample yet
  x.sim->push_hand_frame(TrackerHand::Left, SimulatedXR::open_hand(TrackerHand::Left, Transform3D()));
  x.tree.step(16);
  EXPECT_EQ(left->source(), HandTrackingSource::Unobstructed);
  // The source goes with the samples that follow, so it is set before the next frame is pushed and
  // read after the step.
  x.sim->set_hand_source(TrackerHand::Left, HandTrackingSource::Controller);
  x.sim->push_hand_frame(TrackerHand::Left, SimulatedXR::open_hand(TrackerHand::Left, Transform3D()));
  x.tree.step(16);
  EXPECT_EQ(left->source(), HandTrackingSource::Controller);

  // A source name that is not known refuses the script, though the text is valid JSON.
  EXPECT_EQ(x.sim->load_script(R"({"hands": {"left": {"source": "glove"}}})"), Error::ParseError);
  EXPECT_EQ(hand_tracking_source_from_name("controller"), HandTrackingSource::Controller);
  EXPECT_STREQ(hand_tracking_source_name(HandTrackingSource::Unobstructed), "unobstructed");
}

TEST(XRSyntheticTrackers, TrackersAddedAtRunTimeAreReadLikeTheRuntimesAndGoWhenRemoved) {
  // Without a runtime: a head and a hand made by hand, read through the
  // registry like any runtime's, then removed.
  SceneTree tree{std::make_unique<ManualClock>()};
  XRServer* server = XRServer::of(tree);
  std::vector<std::string> added, removed;
  server->tracker_added.connect([&](const std::string& n, TrackerType) { added.push_back(n); });
  server->tracker_removed.connect([&](const std::string& n, TrackerType) { removed.push_back(n); });
  // The server takes ownership and hands back a plain pointer, which is good only until the
  // tracker is removed.
  auto* head = server->add_tracker(std::make_unique<XRPositionalTracker>(xr_names::kHead, TrackerType::Head));
  head->set_pose("default", Transform3D::from_origin(Vec3(0, 1.65f, 0)), Vec3(0.0f), Vec3(0.0f), TrackingConfidence::High);
  auto* hand = server->add_tracker(std::make_unique<XRHandTracker>(xr_names::kLeftHand, TrackerHand::Left));
  hand->set_has_tracking_data(true);
  hand->set_source(HandTrackingSource::Unobstructed);
  XRJoint tip;
  tip.transform = Transform3D::from_origin(Vec3(-0.19f, 1.39f, -0.42f));
  // Only the position flags are set. Reading back exactly these shows that stepping the tree
  // without a runtime leaves a joint as it was written.
  tip.flags = kJointPositionValid | kJointPositionTracked;
  hand->set_joint(HandJoint::ThumbTip, tip);
  auto* origin = tree.root()->make_child<XROrigin>("Origin");
  auto* follower = origin->make_child<XRTrackedNode>("Head", xr_names::kHead);
  tree.step(16);
  EXPECT_TRUE(follower->has_tracking_data());
  EXPECT_EQ(server->tracker_as<XRHandTracker>(xr_names::kLeftHand)->joint(HandJoint::ThumbTip).flags,
            kJointPositionValid | kJointPositionTracked);
  // Confidence none: the pose still carries its tracking data.
  head->set_pose("default", Transform3D::from_origin(Vec3(0, 1.65f, 0)), Vec3(0.0f), Vec3(0.0f), TrackingConfidence::None);
  EXPECT_TRUE(head->pose("default")->has_tracking_data());
  EXPECT_EQ(head->pose("default")->confidence(), TrackingConfidence::None);

  // This handle does not keep the tracker alive. It turns false once the tracker is destroyed,
  // which shows that removal frees it; the plain pointer must not be used after the next line.
  Ref<XRTracker> gone(head);
  server->remove_tracker(xr_names::kHead);
  server->remove_tracker(xr_names::kLeftHand);
  tree.step(16);
  EXPECT_FALSE(gone);
  EXPECT_FALSE(follower->has_tracking_data());
  // Both signals fire once for each tracker, in the order of the calls.
  EXPECT_EQ(added, (std::vector<std::string>{"head", "/user/hand_tracker/left"}));
  EXPECT_EQ(removed, (std::vector<std::string>{"head", "/user/hand_tracker/left"}));
  EXPECT_TRUE(server->trackers().empty());
}

TEST(XRSyntheticTrackers, TheRuntimeLeavesOtherTrackersAloneAndBringsItsOwnBackWhenOneIsRemoved) {
  SimXR x;
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}]})");
  x.tree.step(16);
  // A tracker of a name the runtime does not use stays through its life.
  x.server->add_tracker(std::make_unique<XRPositionalTracker>("/user/extra_puck", TrackerType::Controller));
  // One that stands in under the runtime's name is driven like its own ...
  auto* stand_in = x.server->add_tracker(std::make_unique<XRPositionalTracker>(xr_names::kHead, TrackerType::Head));
  x.tree.step(16);
  EXPECT_EQ(x.server->tracker(xr_names::kHead), stand_in);
  EXPECT_TRUE(stand_in->pose("default")->has_tracking_data());
  // ... and once it is removed the runtime's own comes back at the next poll.
  x.server->remove_tracker(xr_names::kHead);
  // Between the removal and the next step the name is empty. The head is looked up anew after that
  // step, because the earlier pointer belonged to the tracker just removed.
  EXPECT_EQ(x.server->tracker(xr_names::kHead), nullptr);
  x.tree.step(16);
  XRPositionalTracker* head = x.positional(xr_names::kHead);
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(head->pose("default")->has_tracking_data());

  // Shutting the runtime down removes its own trackers at once, without a step, and leaves the one
  // it never drove. The count is asserted before the first entry is read.
  x.sim->uninitialize();
  ASSERT_EQ(x.server->trackers().size(), 1u);
  EXPECT_EQ(x.server->trackers()[0]->name(), "/user/extra_puck");
}
