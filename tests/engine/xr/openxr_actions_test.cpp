// The action map on the real loader: the sets, actions and bindings the
// OpenXR interface makes from the server's map, what a bound input does to
// a controller node (the same as on the simulated runtime), and what the
// runtime refuses.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/xr/xr_action_map.h"
#include "engine/xr/xr_controller.h"
#include "engine/xr/xr_nodes.h"
#include "tests/engine/xr/openxr_fixture.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using namespace orv::test;

namespace {

// Interaction profile paths as OpenXR spells them. The tests use them as keys into the runtime's
// suggested_bindings and as the hand_profile of its controllers, so a misspelt path would still
// compile and show up as a failed lookup or a controller without its bindings.
constexpr const char* kSimple = "/interaction_profiles/khr/simple_controller";
constexpr const char* kTouch = "/interaction_profiles/oculus/touch_controller";
constexpr const char* kIndex = "/interaction_profiles/valve/index_controller";
constexpr const char* kVive = "/interaction_profiles/htc/vive_controller";
constexpr const char* kHandInteraction = "/interaction_profiles/ext/hand_interaction_ext";
constexpr const char* kEyeGaze = "/interaction_profiles/ext/eye_gaze_interaction";
const std::vector<std::string> kBothHands = {"/user/hand/left", "/user/hand/right"};

// What a controller node reports, one line per signal, in emission order.
struct ControllerLog {
  std::vector<std::string> events;

  // The lambdas capture this, so the log must stay where it is after listening: a copy or a
  // moved-to log would get nothing while the signals go on filling the old object. A second call
  // for the same node would connect a second set of lambdas.
  void listen(XRController* node) {
    node->button_pressed.connect([this](const std::string& a) { events.push_back("pressed " + a); });
    node->button_released.connect([this](const std::string& a) { events.push_back("released " + a); });
    // std::to_string writes six decimals and substr cuts, it does not round. 0.8f becomes
    // "0.800000" and then "0.80", while -0.75f becomes "-0.750000" and then "-0.7", because the
    // sign uses up one of the four characters. Expected strings have to be written that way.
    node->input_float_changed.connect(
        [this](const std::string& a, float v) { events.push_back(a + "=" + std::to_string(v).substr(0, 4)); });
    node->input_vector2_changed.connect([this](const std::string& a, Vec2 v) {
      events.push_back(a + "=(" + std::to_string(v.x).substr(0, 4) + "," + std::to_string(v.y).substr(0, 4) + ")");
    });
  }
  // Hands over the events and leaves the list empty, so each comparison sees just what was
  // reported since the previous take. Tests also call it and drop the result to forget what
  // start-up emitted.
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

// Makes a new origin under the root on every call, with a single controller below it. A test that
// wants both hands under one origin builds the nodes itself, as the custom map test does.
XRController* controller_node(SceneTree& tree, TrackerHand hand) {
  auto* origin = tree.root()->make_child<XROrigin>("Origin");
  return origin->make_child<XRController>("Controller", hand == TrackerHand::Left ? xr_names::kLeftController
                                                                                   : xr_names::kRightController);
}

// Translates a case's value for the test runtime, which has a number and a vector where the
// simulated runtime takes the variant itself. At most one get_if matches; a bool travels as 1.0 or
// 0.0 in the same field as a float, and the field that is not matched keeps its default.
xrtest::Input runtime_input(const XRInputValue& v) {
  xrtest::Input in;
  if (const bool* b = std::get_if<bool>(&v)) in.value = *b ? 1.0f : 0.0f;
  if (const float* f = std::get_if<float>(&v)) in.value = *f;
  if (const Vec2* xy = std::get_if<Vec2>(&v)) in.xy = {xy->x, xy->y};
  return in;
}

// The released value keeps the type of the pressed one, so the same path gets a bool after a bool
// and a vector after a vector. Whatever is neither bool nor float is taken to be a Vec2.
XRInputValue rest_of(const XRInputValue& v) {
  if (std::holds_alternative<bool>(v)) return false;
  if (std::holds_alternative<float>(v)) return 0.0f;
  return Vec2(0.0f);
}

// These words are compared with what the engine's action_type_name gives for the default map, so
// both have to use the same spelling. A type without a case here becomes "other" and shows up as a
// mismatch.
const char* type_name(XrActionType t) {
  switch (t) {
    case XR_ACTION_TYPE_BOOLEAN_INPUT: return "bool";
    case XR_ACTION_TYPE_FLOAT_INPUT: return "float";
    case XR_ACTION_TYPE_VECTOR2F_INPUT: return "vector2";
    case XR_ACTION_TYPE_POSE_INPUT: return "pose";
    default: return "other";
  }
}

// "set/action type [subaction paths]" of every action the runtime made.
std::vector<std::string> made_actions(const xrtest::TestRuntimeState& s) {
  // Keeps the order in which the runtime recorded the actions, and the tests compare that order
  // too. An action bound on one hand reads "flight/scrub vector2 [/user/hand/right]"; one made
  // without subaction paths ends in "[]".
  std::vector<std::string> out;
  for (const xrtest::ActionRecord& a : s.action_records) {
    std::string line = a.set + "/" + a.name + " " + type_name(a.type) + " [";
    for (std::size_t i = 0; i < a.subaction_paths.size(); ++i) line += (i ? " " : "") + a.subaction_paths[i];
    out.push_back(line + "]");
  }
  return out;
}

// Comparing the whole returned list checks the wording and the number of warnings at once, so a
// repeated warning fails just as a wrong one does.
std::vector<std::string> warnings(const log::Capture& capture) { return capture.matching("WARNING: OpenXR"); }

// A project's own map: a "flight" set of a button, a stick and a pose, and
// a "menu" set ranked below it, bound on the touch controller.
XRActionMap flight_map(std::vector<XRBinding> extra_touch = {}) {
  // Checks use EXPECT here because the ASSERT macros return without a value and so cannot stand in
  // a function that returns a map. The bindings are lopsided on purpose of the checks: seek on
  // both hands, scrub on the right, palm and open_menu on the left, which gives different
  // subaction lists.
  XRActionMap map;
  EXPECT_EQ(map.add_action_set({"flight",
                                1,
                                {{"seek", XRActionType::Bool},
                                 {"scrub", XRActionType::Vector2},
                                 {"palm", XRActionType::Pose}}}),
            Error::Ok);
  EXPECT_EQ(map.add_action_set({"menu", -1, {{"open_menu", XRActionType::Bool}}}), Error::Ok);
  XRInteractionProfile touch{kTouch,
                             {{"seek", "/user/hand/left/input/x/click"},
                              {"seek", "/user/hand/right/input/a/click"},
                              {"scrub", "/user/hand/right/input/thumbstick"},
                              {"palm", "/user/hand/left/input/grip/pose"},
                              {"open_menu", "/user/hand/left/input/menu/click"}}};
  // Extra bindings go behind the five fixed ones in the same touch profile, so a path the runtime
  // refuses is suggested together with good ones.
  for (XRBinding& b : extra_touch) touch.bindings.push_back(std::move(b));
  EXPECT_EQ(map.add_profile(std::move(touch)), Error::Ok);
  return map;
}

// An interface on a fresh tree, started against the fixture's runtime.
struct Rig {
  // The members depend on their order: the server is looked up from the tree, so the tree has to
  // be constructed first.
  SceneTree tree{std::make_unique<ManualClock>()};
  XRServer* server = XRServer::of(tree);
  OpenXRInterface* xr = nullptr;

  // The map is set before the interface is added, and initialize is left to the test, which can
  // first start a log capture or connect signals. Without a map the server keeps the one it has by
  // default.
  explicit Rig(std::optional<XRActionMap> map = std::nullopt) {
    if (map) server->set_action_map(std::move(*map));
    xr = server->add_interface(std::make_unique<OpenXRInterface>());
  }
  ~Rig() { xr->uninitialize(); }
  // A failed ASSERT leaves just this function, not the calling test, which then goes on with a
  // session that is not focused and fails in its later checks.
  void focus() {
    ASSERT_TRUE(tree.step_until([&] { return xr->session_state() == SessionState::Focused; }, 16, 20));
  }
};

}  // namespace

// Builds the expected sets, actions and bindings from the default map itself and compares them
// with what the runtime recorded. A change to the default map therefore needs no edit here, as
// long as it stays one set named "orvane" with every action bound on both hands.
TEST_F(OpenXRTest, TheServersMapBecomesTheRuntimesSetsActionsAndBindings) {
  struct Case {
    const char* name;
    std::vector<std::string> extensions;
    bool hand_interaction;  // its profile suggested (else refused)
    bool eye_gaze;
  };
  const Case cases[] = {
      {"the test runtime's defaults", {"XR_MND_headless", "XR_EXT_hand_tracking", "XR_EXT_eye_gaze_interaction"}, false,
       true},
      {"hand interaction offered", {"XR_MND_headless", "XR_EXT_hand_interaction", "XR_EXT_eye_gaze_interaction"}, true,
       true},
      {"no eye gaze", {"XR_MND_headless"}, false, false},
  };
  const XRActionMap map = XRActionMap::default_map();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens the same library as the fixture's handle, so both point at one state, and starts it
    // afresh. The extension list has to be in place before initialize, which is when the interface
    // finds out what is offered.
    TestRuntime fresh;
    fresh->extensions = c.extensions;
    Rig rig;
    log::Capture capture(true);
    ASSERT_EQ(rig.xr->initialize(), Error::Ok) << rig.xr->last_result_name();

    // Every set and action of the map, each action on the hands it is bound on.
    std::vector<std::string> sets;
    for (const xrtest::ActionSetRecord& s : fresh->action_sets) sets.push_back(s.name);
    std::vector<std::string> want_sets = {"orvane"};
    std::vector<std::string> want_actions;
    // The expected suffix names left before right for every action, so an action of the default
    // map bound on one hand alone would fail the comparison.
    for (const XRAction& a : map.action_sets()[0].actions)
      want_actions.push_back(std::string("orvane/") + a.name + " " + action_type_name(a.type) +
                             " [/user/hand/left /user/hand/right]");
    // The gaze set does not come from the map: the interface adds it after the map's sets when the
    // runtime offers the extension. Its pose belongs to no hand, hence the empty subaction list.
    if (c.eye_gaze) {
      want_sets.push_back("orvane_eye_gaze");
      want_actions.push_back("orvane_eye_gaze/gaze_pose pose []");
    }
    EXPECT_EQ(sets, want_sets);
    // The handle offers operator-> and no operator*, so the state is reached by calling the
    // operator and dereferencing its result.
    EXPECT_EQ(made_actions(*fresh.operator->()), want_actions);
    EXPECT_EQ(fresh->attached_sets, want_sets);

    // Every profile's bindings, as the map lists them.
    for (const XRInteractionProfile& p : map.profiles()) {
      SCOPED_TRACE(p.path);
      std::vector<std::string> want;
      for (const XRBinding& b : p.bindings) want.push_back(b.action + " " + b.path);
      const bool offered = p.path != kHandInteraction || c.hand_interaction;
      // An ASSERT, because the lookup with at() below would throw for a profile that was not
      // suggested. Only the hand interaction profile depends on the case; the others have to be
      // there in all three.
      ASSERT_EQ(fresh->suggested_bindings.count(p.path), offered ? 1u : 0u);
      if (offered) {
        EXPECT_EQ(fresh->suggested_bindings.at(p.path), want);
      }
    }
    EXPECT_EQ(fresh->suggested_bindings.count(kEyeGaze), c.eye_gaze ? 1u : 0u);
    // Without the hand interaction extension its profile is still tried, and the runtime's refusal
    // costs one warning. With the extension the list is empty, so any warning fails the case.
    const std::vector<std::string> refused =
        c.hand_interaction ? std::vector<std::string>{}
                           : std::vector<std::string>{"WARNING: OpenXR refused the interaction profile " +
                                                      std::string(kHandInteraction) + " (XR_ERROR_PATH_UNSUPPORTED)"};
    EXPECT_EQ(warnings(capture), refused);

    // Each frame syncs every set.
    rig.focus();
    rig.tree.step(16);
    EXPECT_EQ(fresh->synced_sets, want_sets);
    EXPECT_EQ(warnings(capture), refused) << "a refusal is reported once";
  }
}

// Runs the same input through the simulated runtime and through OpenXR and checks both logs
// against the written list, not just against each other, so a mistake shared by both is caught
// too.
TEST_F(OpenXRTest, ABoundInputReachesTheControllerNodeAsOnTheSimulatedRuntime) {
  struct Case {
    const char* name;
    const char* profile;
    TrackerHand hand;
    std::vector<std::pair<std::string, XRInputValue>> inputs;
    std::vector<std::string> pressed;  // what the node reports
    bool hand_interaction = false;     // the runtime offers tracked hands as controllers
  };
  // The value change comes before the press it causes. A squeeze or select that is a plain button
  // still drives the float action, as 1.00, and then the click; a trigger at 0.30 changes the
  // float and presses nothing.
  const Case cases[] = {
      {"an analogue squeeze", kTouch, TrackerHand::Left, {{"/user/hand/left/input/squeeze/value", 0.8f}},
       {"grip=0.80", "pressed grip_click"}},
      {"a squeeze that is a button", kVive, TrackerHand::Left, {{"/user/hand/left/input/squeeze/click", true}},
       {"grip=1.00", "pressed grip_click"}},
      {"a light trigger presses nothing", kTouch, TrackerHand::Right, {{"/user/hand/right/input/trigger/value", 0.3f}},
       {"trigger=0.30"}},
      {"the right hand's a button", kIndex, TrackerHand::Right, {{"/user/hand/right/input/a/click", true}},
       {"pressed ax_button"}},
      {"the menu of the left touch", kTouch, TrackerHand::Left, {{"/user/hand/left/input/menu/click", true}},
       {"pressed menu_button"}},
      {"the simple controller's select", kSimple, TrackerHand::Right, {{"/user/hand/right/input/select/click", true}},
       {"trigger=1.00", "pressed trigger_click"}},
      {"a thumbstick", kTouch, TrackerHand::Right, {{"/user/hand/right/input/thumbstick", Vec2(0.25f, -0.75f)}},
       {"primary=(0.25,-0.7)"}},
      {"a trackpad", kVive, TrackerHand::Left, {{"/user/hand/left/input/trackpad", Vec2(0.5f, 0.5f)}},
       {"primary=(0.50,0.50)"}},
      {"a stick pushed while its click is held", kIndex, TrackerHand::Left,
       {{"/user/hand/left/input/thumbstick", Vec2(0.0f, 1.0f)}, {"/user/hand/left/input/thumbstick/click", true}},
       {"primary=(0.00,1.00)", "pressed primary_click"}},
      {"a pinch of a tracked hand", kHandInteraction, TrackerHand::Left,
       {{"/user/hand/left/input/pinch_ext/value", 0.9f}}, {"trigger=0.90", "pressed trigger_click"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulated runtime, as the reference.
    SimXR sim;
    sim.start(R"({"events": [{"at_ms": 0, "session": "focused"}]})");
    ControllerLog sim_log;
    sim_log.listen(controller_node(sim.tree, c.hand));
    sim.sim->set_controller_pose(c.hand, "default", Transform3D());
    sim.sim->set_controller_profile(c.hand, c.profile);
    sim.tree.step_frames(2, 16);

    TestRuntime fresh;
    fresh->hand_profile = c.profile;
    // Added to the default extensions instead of replacing them, so the headless session the rig
    // needs stays available.
    if (c.hand_interaction) fresh->extensions.push_back("XR_EXT_hand_interaction");
    Rig rig;
    ASSERT_EQ(rig.xr->initialize(), Error::Ok);
    ControllerLog xr_log;
    xr_log.listen(controller_node(rig.tree, c.hand));
    rig.focus();
    rig.tree.step(16);
    // Nothing may have been reported while the sessions came up. This also empties both logs, so
    // the next comparison holds the pressed inputs alone.
    EXPECT_EQ(sim_log.take(), std::vector<std::string>{});
    EXPECT_EQ(xr_log.take(), std::vector<std::string>{});

    // All inputs of a case are set before either tree steps, so they arrive in one frame. The
    // pushed stick and its click then have to be reported together, the vector first.
    for (const auto& [path, value] : c.inputs) {
      sim.sim->set_controller_input(c.hand, path, value);
      fresh->inputs[path] = runtime_input(value);
    }
    sim.tree.step(16);
    rig.tree.step(16);
    EXPECT_EQ(sim_log.take(), c.pressed);
    EXPECT_EQ(xr_log.take(), c.pressed);

    // Let go: both report the same release.
    for (const auto& [path, value] : c.inputs) {
      sim.sim->set_controller_input(c.hand, path, rest_of(value));
      fresh->inputs[path] = runtime_input(rest_of(value));
    }
    sim.tree.step(16);
    rig.tree.step(16);
    const std::vector<std::string> released = sim_log.take();
    // Two silent logs would be equal, so the reference has to have reported something before the
    // comparison below means anything.
    EXPECT_FALSE(released.empty());
    EXPECT_EQ(xr_log.take(), released);
  }
}

TEST_F(OpenXRTest, ACustomMapsActionsAreTheOnesCreatedAndTheOnesReported) {
  runtime->hand_profile = kTouch;
  runtime->hands[0].grip = pose_at(-0.2f, 1.0f, -0.3f);
  // The map has to be on the server before initialize, which makes the sets and actions from it.
  server->set_action_map(flight_map());
  add();
  ASSERT_EQ(xr->initialize(), Error::Ok);

  std::vector<std::pair<std::string, std::uint32_t>> sets;
  for (const xrtest::ActionSetRecord& s : runtime->action_sets) sets.emplace_back(s.name, s.priority);
  // The menu's -1 moves up with the flight's 1: the runtime ranks unsigned.
  EXPECT_EQ(sets, (std::vector<std::pair<std::string, std::uint32_t>>{
                      {"flight", 2}, {"menu", 0}, {"orvane_eye_gaze", 0}}));
  EXPECT_EQ(made_actions(*runtime.operator->()), (std::vector<std::string>{
                                                     "flight/seek bool [/user/hand/left /user/hand/right]",
                                                     "flight/scrub vector2 [/user/hand/right]",
                                                     "flight/palm pose [/user/hand/left]",
                                                     "menu/open_menu bool [/user/hand/left]",
                                                     "orvane_eye_gaze/gaze_pose pose []",
                                                 }));
  std::vector<std::string> profiles;
  // None of the default map's profiles may appear: the list holds the one touch profile of the
  // custom map and the gaze profile the interface adds.
  for (const auto& [path, list] : runtime->suggested_bindings) profiles.push_back(path);
  EXPECT_EQ(profiles, (std::vector<std::string>{kEyeGaze, kTouch}));

  ControllerLog left_log, right_log;
  auto* origin = tree.root()->make_child<XROrigin>("Origin");
  left_log.listen(origin->make_child<XRController>("Left", xr_names::kLeftController));
  right_log.listen(origin->make_child<XRController>("Right", xr_names::kRightController));
  focus();
  tree.step(16);
  // Forgets whatever the first focused frames reported, so the lists below contain just the three
  // inputs set next.
  left_log.take();
  right_log.take();
  runtime->inputs["/user/hand/left/input/x/click"].value = 1.0f;
  runtime->inputs["/user/hand/left/input/menu/click"].value = 1.0f;
  runtime->inputs["/user/hand/right/input/thumbstick"].xy = {0.0f, -0.5f};
  tree.step(16);
  // The events come in name order, not in the order the inputs were set: x is written first, yet
  // open_menu is reported before seek.
  EXPECT_EQ(left_log.take(), (std::vector<std::string>{"pressed open_menu", "pressed seek"}));
  EXPECT_EQ(right_log.take(), (std::vector<std::string>{"scrub=(0.00,-0.5)"}));

  // Only the map's names reach the trackers, the pose action as its own pose.
  auto* left = server->tracker_as<XRPositionalTracker>(xr_names::kLeftController);
  auto* right = server->tracker_as<XRPositionalTracker>(xr_names::kRightController);
  EXPECT_EQ(left->input_names(), (std::vector<std::string>{"open_menu", "seek"}));
  // seek is listed although nothing was pressed on the right, because the map binds it to the a
  // button there. open_menu is bound on the left alone and is absent.
  EXPECT_EQ(right->input_names(), (std::vector<std::string>{"scrub", "seek"}));
  ASSERT_TRUE(left->pose("palm") && left->pose("palm")->has_tracking_data());
  EXPECT_TRUE(near(left->pose("palm")->transform().origin, Vec3(-0.2f, 1.0f, -0.3f)));
  EXPECT_EQ(left->pose_names(), std::vector<std::string>{"palm"});
  EXPECT_TRUE(right->pose_names().empty()) << "no pose action is bound on the right";
}

// Each case spoils one thing in an otherwise good map and expects one exact warning, then checks
// that an untouched button and pose still work.
TEST_F(OpenXRTest, WhatTheRuntimeRefusesIsReportedOnceAndTheRestStillWorks) {
  const std::string touch = kTouch;
  struct Case {
    const char* name;
    XRActionMap map;
    std::vector<std::string> withdrawn;  // touch paths the runtime stops offering
    std::string line;                    // the one warning
  };
  // The map accepts all three additions with Error::Ok, so these names and paths are first judged
  // by the runtime. OpenXR allows lower-case letters, digits and a few signs in names, which rules
  // out "Flight Menu" and "Close".
  XRActionMap unknown_profile = flight_map();
  ASSERT_EQ(
      unknown_profile.add_profile({"/interaction_profiles/acme/wand", {{"seek", "/user/hand/left/input/a/click"}}}),
      Error::Ok);
  XRActionMap bad_set = flight_map();
  ASSERT_EQ(bad_set.add_action_set({"Flight Menu", 0, {{"close", XRActionType::Bool}}}), Error::Ok);
  XRActionMap bad_action = flight_map();
  ASSERT_EQ(bad_action.add_action_set({"extra", 0, {{"Close", XRActionType::Bool}}}), Error::Ok);
  const Case cases[] = {
      {"a path the profile does not offer", flight_map({{"seek", "/user/hand/left/input/warp/click"}}), {},
       "WARNING: OpenXR refused the binding /user/hand/left/input/warp/click of " + touch +
           " (XR_ERROR_PATH_UNSUPPORTED)"},
      {"a path the runtime stops offering", flight_map(), {"/user/hand/right/input/thumbstick"},
       "WARNING: OpenXR refused the binding /user/hand/right/input/thumbstick of " + touch +
           " (XR_ERROR_PATH_UNSUPPORTED)"},
      {"a profile the runtime does not know", unknown_profile, {},
       "WARNING: OpenXR refused the interaction profile /interaction_profiles/acme/wand (XR_ERROR_PATH_UNSUPPORTED)"},
      {"a set name the runtime cannot take", bad_set, {},
       "WARNING: OpenXR refused the action set Flight Menu (XR_ERROR_PATH_FORMAT_INVALID)"},
      {"an action name the runtime cannot take", bad_action, {},
       "WARNING: OpenXR refused the action Close (XR_ERROR_PATH_FORMAT_INVALID)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime fresh;
    fresh->hand_profile = kTouch;
    // Takes the path out of what the runtime knows for the profile, before the rig starts, so a
    // binding that is good in the other cases is refused in this one.
    for (const std::string& path : c.withdrawn) std::erase(fresh->interaction_profiles[kTouch], path);
    Rig rig(c.map);
    log::Capture capture(true);
    ASSERT_EQ(rig.xr->initialize(), Error::Ok) << rig.xr->last_result_name();
    EXPECT_EQ(warnings(capture), std::vector<std::string>{c.line});

    // The rest of the touch bindings stand.
    const auto& kept = fresh->suggested_bindings[kTouch];
    EXPECT_NE(std::find(kept.begin(), kept.end(), "seek /user/hand/left/input/x/click"), kept.end());
    EXPECT_NE(std::find(kept.begin(), kept.end(), "palm /user/hand/left/input/grip/pose"), kept.end());
    ControllerLog log;
    log.listen(controller_node(rig.tree, TrackerHand::Left));
    rig.focus();
    rig.tree.step(16);
    log.take();
    fresh->inputs["/user/hand/left/input/x/click"].value = 1.0f;
    rig.tree.step(16);
    EXPECT_EQ(log.take(), std::vector<std::string>{"pressed seek"});
    const XRPose* palm = rig.server->tracker_as<XRPositionalTracker>(xr_names::kLeftController)->pose("palm");
    EXPECT_TRUE(palm && palm->has_tracking_data());
    // More frames with the same map must not bring the warning back; the list has to be the same
    // one line as after initialize.
    rig.tree.step_frames(3, 16);
    EXPECT_EQ(warnings(capture), std::vector<std::string>{c.line}) << "reported once";
  }
}
