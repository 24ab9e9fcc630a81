/*
 * Runs JSON scripts through the simulated runtime and checks what the engine then sees: tracker
 * poses, session state, display settings, performance counters and script errors. A test that
 * follows a track hands its script to SimXR's start, moves the tree on in fixed steps and compares
 * the trackers with the keys at that script time, so its expected values depend on the sum of the
 * steps taken so far. The script tests at the end call the loading functions directly; there a
 * refused script must leave the former configuration standing.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using orv::test::near;
using orv::test::SimXR;

// Time here is the sum of the steps: 16 ms, then 208, then 416, then on past the session event at
// 600. Each stop lies in another stretch of the script, so moving a key or changing a step length
// shifts the expected values.
TEST(SimulatedXRRuntime, TrackingFollowsTheSessionLikeARuntime) {
  SimXR x;
  x.start(R"({
      "eyes": {"keys": [{"at_ms": 0, "position": [0, 1.6, 0], "look_at": [0, 1.0, -2]}]},
      "controllers": {"right": {"keys": [
        {"at_ms": 0, "poses": {"aim": {"position": [0.2, 1.0, -0.2]}, "pinch_pose": {"position": [0.2, 1.0, -0.3]}},
         "trigger": 0.0},
        {"at_ms": 400, "poses": {"aim": {"position": [0.2, 1.4, -0.2]}}, "trigger": 1.0}]}},
      "events": [{"at_ms": 0, "session": "visible"}, {"at_ms": 100, "session": "focused"},
                 {"at_ms": 600, "session": "visible"}]})");
  XRPositionalTracker* head = x.positional(xr_names::kHead);
  XRPositionalTracker* eyes = x.positional(xr_names::kEyes);
  XRPositionalTracker* right = x.positional(xr_names::kRightController);
  // A pose that does not exist and one without tracking both count as untracked, so the negative
  // checks hold either way.
  const auto tracked = [](XRPositionalTracker* t, const char* pose) {
    const XRPose* p = t->pose(pose);
    return p && p->has_tracking_data();
  };

  x.tree.step(16);  // visible: poses located, no input focus
  EXPECT_TRUE(tracked(head, "default"));
  EXPECT_TRUE(near(head->pose("default")->transform().origin, Vec3(0, 1.6f, 0)));
  EXPECT_FALSE(tracked(eyes, "default"));
  EXPECT_FALSE(tracked(right, "aim"));

  x.tree.step_frames(12, 16);  // 208 ms: focused
  ASSERT_TRUE(tracked(eyes, "default"));
  // Forward is minus the third basis column, and the target less the eye position is (0, 1.0 -
  // 1.6, -2) = (0, -0.6, -2).
  Vec3 gaze = -eyes->pose("default")->transform().basis[2];
  EXPECT_TRUE(near(gaze, normalized(Vec3(0, -0.6f, -2)), 1e-5f));
  ASSERT_TRUE(tracked(right, "aim"));
  // Halfway between the keys the aim has moved halfway; the trigger holds.
  EXPECT_NEAR(right->pose("aim")->transform().origin.y, 1.0f + 0.4f * 208.0f / 400.0f, 1e-4f);
  // At 208 ms of 400 the aim is 0.52 of the way, at y 1.208; a blended trigger would read 0.52
  // here instead of 0.
  EXPECT_EQ(right->input_float("trigger"), 0.0f);
  EXPECT_TRUE(near(right->pose("pinch_pose")->transform().origin, Vec3(0.2f, 1.0f, -0.3f)));

  x.tree.step_frames(13, 16);  // 416 ms
  EXPECT_EQ(right->input_float("trigger"), 1.0f);
  EXPECT_TRUE(near(right->pose("aim")->transform().origin, Vec3(0.2f, 1.4f, -0.2f)));

  std::vector<std::string> lost;
  // Connected before focus goes, since the signal is emitted while stepping and a later listener
  // would miss it.
  right->tracking_lost.connect([&](const std::string& p) { lost.push_back(p); });
  // From 416 ms the event at 600 is reached on the twelfth frame, at 608 ms. Dropping to visible
  // takes the eyes and the controller away but leaves the head tracked.
  x.tree.step_until([&] { return x.sim->session_state() == SessionState::Visible; }, 16, 100);
  EXPECT_EQ(lost, (std::vector<std::string>{"aim", "pinch_pose"}));
  EXPECT_FALSE(tracked(eyes, "default"));
  EXPECT_TRUE(tracked(head, "default"));
  EXPECT_FALSE(tracked(x.positional(xr_names::kLeftController), "aim"));  // never scripted
}

TEST(SimulatedXRRuntime, HeadPathAndLostSpans) {
  SimXR x;
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}],
      "head": {"keys": [{"at_ms": 0, "position": [0, 1.6, 0]},
                        {"at_ms": 200, "position": [1, 1.6, 0], "euler_deg": [0, 90, 0], "hold": true},
                        {"at_ms": 400, "position": [2, 1.6, 0]}],
               "lost": [[500, 600]]}})");
  const XRPose* pose = nullptr;
  x.tree.step_frames(5, 20);  // 100 ms: halfway to the second key, turned halfway
  // The pose pointer is fetched once and read again after each later step, so the tracker has to
  // update its pose in place.
  pose = x.positional(xr_names::kHead)->pose("default");
  EXPECT_TRUE(near(pose->transform().origin, Vec3(0.5f, 1.6f, 0)));
  // The turn goes from 0 to 90 degrees over 200 ms, so it stands at 45 degrees, or pi/4, after
  // 100.
  EXPECT_NEAR(pose->transform().basis.get_rotation_quat().get_angle(), kPiF / 4, 1e-4f);
  x.tree.step_frames(10, 20);  // 300 ms: a held key does not move toward the next
  // Without the hold, 300 ms would lie midway between the second and third keys and give x = 1.5.
  EXPECT_TRUE(near(pose->transform().origin, Vec3(1, 1.6f, 0)));
  x.tree.step_frames(6, 20);  // 420 ms: past the last key
  EXPECT_TRUE(near(pose->transform().origin, Vec3(2, 1.6f, 0)));
  x.tree.step_frames(5, 20);  // 520 ms: lost
  EXPECT_FALSE(pose->has_tracking_data());
  EXPECT_EQ(pose->confidence(), TrackingConfidence::None);
  x.tree.step_frames(5, 20);  // 620 ms
  EXPECT_TRUE(pose->has_tracking_data());

  // This overrides the script, whose last key would keep the head at (2, 1.6, 0). The new pose is
  // read after one more step.
  x.sim->set_head_pose(Transform3D::from_origin(Vec3(0, 1, 0)), TrackingConfidence::Low);
  x.tree.step(20);
  EXPECT_EQ(pose->confidence(), TrackingConfidence::Low);
  EXPECT_TRUE(near(pose->transform().origin, Vec3(0, 1, 0)));
}

// A scripted wearer who waits for a cue: the head and the hand stay at their
// first key, however long, until their file appears; then their keys run
// from that poll on.
TEST(SimulatedXRRuntime, TracksWithACueFileWaitForItThenRunFromIt) {
  const std::string dir = fs::make_temp_dir("orvane-sim-cue");
  const std::string walk = fs::join(dir, "walk"), reach = fs::join(dir, "reach");
  SimXR x;
  // The file paths are spliced into the JSON text as they are, so they must hold no quote or
  // backslash. At hz 50 the hand's period is 20 ms, equal to the frame step used below.
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}],
      "head": {"after_file": ")" + walk + R"(", "keys": [{"at_ms": 0, "position": [0, 1.6, 0]},
                                                 {"at_ms": 1000, "position": [0, 1.6, -2]}]},
      "hands": {"right": {"hz": 50, "after_file": ")" + reach + R"(", "keys": [
        {"at_ms": 0, "wrist": {"position": [0.2, 1.2, -0.3]}},
        {"at_ms": 500, "wrist": {"position": [0.2, 1.6, -0.3]}}]}}})");
  XRHandTracker* hand = x.hand(xr_names::kRightHand);
  ASSERT_NE(hand, nullptr);
  const auto wrist_y = [&] { return hand->joint(HandJoint::Wrist).transform.origin.y; };

  // Without the cues both tracks would have run out by now: the head's last key is at 1000 ms and
  // the hand's at 500, well inside these 2000 ms.
  x.tree.step_frames(100, 20);  // two seconds without the files
  const XRPose* head = x.positional(xr_names::kHead)->pose("default");
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(near(head->transform().origin, Vec3(0, 1.6f, 0)));
  EXPECT_NEAR(wrist_y(), 1.2f, 1e-5f);

  ASSERT_EQ(fs::write_file(walk, ""), Error::Ok);
  x.tree.step(20);  // the head's clock starts here
  // 25 frames of 20 ms are 500 ms, half of the head's 1000 ms, so z is halfway to -2.
  x.tree.step_frames(25, 20);
  EXPECT_TRUE(near(head->transform().origin, Vec3(0, 1.6f, -1.0f), 1e-4f));
  EXPECT_NEAR(wrist_y(), 1.2f, 1e-5f) << "the hand has a cue of its own";

  ASSERT_EQ(fs::write_file(reach, ""), Error::Ok);
  x.tree.step(20);
  x.tree.step_frames(25, 20);  // 500 ms later: the hand has reached up
  EXPECT_NEAR(wrist_y(), 1.6f, 1e-4f);
  // By now the head's clock has run 500 + 20 + 500 = 1020 ms, past its last key.
  EXPECT_TRUE(near(head->transform().origin, Vec3(0, 1.6f, -2.0f), 1e-4f));
  // Gone again, the files change nothing: a cue fires once.
  (void)fs::remove_all(dir);
  x.tree.step_frames(5, 20);
  EXPECT_NEAR(wrist_y(), 1.6f, 1e-4f);
}

TEST(SimulatedXRRuntime, DisplayBlendRenderTargetAndSystemInfo) {
  SimXR x;
  x.start(R"({"runtime": {"name": "Test \"Runtime\"", "version": "2.1", "api_version": "1.0.34"},
      "blend_modes": [0, 2], "blend_mode": 0,
      "refresh_rate": 0, "refresh_rates": [72, 90, 120],
      "render_target_size": [2000, 2100], "ipd": 0.06,
      "events": [{"at_ms": 50, "refresh_rate": 90}]})");
  XRInterface* xr = x.server->find_interface("Simulated");
  ASSERT_EQ(xr, x.sim);
  EXPECT_EQ(x.server->find_interface("OpenXR"), nullptr);
  EXPECT_EQ(x.server->primary_interface(), x.sim);
  EXPECT_EQ(xr->runtime_name(), "Test \"Runtime\"");
  EXPECT_EQ(rec::get_string(xr->system_info(), "XRRuntimeVersion"), "2.1");
  EXPECT_EQ(xr->api_version(), "1.0.34");

  // The script offers modes 0 and 2, so Additive is refused and the current mode stays as it was.
  EXPECT_EQ(xr->set_environment_blend_mode(EnvironmentBlendMode::Additive), Error::Unavailable);
  EXPECT_EQ(xr->environment_blend_mode(), EnvironmentBlendMode::Opaque);
  EXPECT_EQ(xr->set_environment_blend_mode(EnvironmentBlendMode::AlphaBlend), Error::Ok);
  EXPECT_EQ(static_cast<int>(xr->environment_blend_mode()), 2);

  // The rate is unknown until the runtime says, then announced once.
  std::vector<float> rates;
  xr->display_refresh_rate_changed.connect([&](float hz) { rates.push_back(hz); });
  EXPECT_EQ(xr->display_refresh_rate(), 0.0f);
  x.tree.step_frames(4, 16);
  EXPECT_EQ(xr->display_refresh_rate(), 90.0f);
  EXPECT_EQ(xr->set_display_refresh_rate(60.0f), Error::InvalidParameter);
  EXPECT_EQ(xr->set_display_refresh_rate(120.0f), Error::Ok);
  // The refused 60 is not among the listed rates and leaves no entry, while the accepted 120 is
  // announced just like the scripted change to 90.
  EXPECT_EQ(rates, (std::vector<float>{90.0f, 120.0f}));

  EXPECT_EQ(xr->recommended_render_target_size(), Vec2i(2000, 2100));
  EXPECT_EQ(xr->render_target_size(), Vec2i(2000, 2100));
  EXPECT_EQ(xr->set_render_target_scale(1.2), Error::Ok);
  EXPECT_EQ(xr->render_target_size(), Vec2i(2400, 2520));
  EXPECT_EQ(xr->set_render_target_scale(1.3), Error::Ok);
  // The scale applies to the recommended size, not to the last result: 2000 x 1.3 is 2600, whereas
  // scaling on from 2400 would give 3120.
  EXPECT_EQ(xr->render_target_size(), Vec2i(2600, 2730));
  EXPECT_EQ(xr->set_render_target_scale(0.0), Error::InvalidParameter);
  EXPECT_DOUBLE_EQ(xr->render_target_scale(), 1.3);

  // Two eyes either side of the head, with a symmetric frustum by default.
  ASSERT_EQ(xr->view_count(), 2);
  EXPECT_TRUE(near(xr->eye_transform(0).origin, Vec3(-0.03f, 0, 0)));
  EXPECT_TRUE(near(xr->eye_transform(1).origin, Vec3(0.03f, 0, 0)));
  // The point lies one unit right and one ahead along -Z. After the divide by w, x = 1 is the
  // right edge of the view, so the frustum reaches 45 degrees to that side.
  glm::vec4 clip = xr->projection(0, 0.1f, 100.0f) * glm::vec4(1.0f, 0.0f, -1.0f, 1.0f);  // 45 degrees right
  EXPECT_NEAR(clip.x / clip.w, 1.0f, 1e-5f);
}

TEST(SimulatedXRRuntime, PerformanceCountersReadOnlyWhileCapturing) {
  SimXR x;
  x.start(R"({"performance": {"counters": [
      {"path": "/perfmetrics_android/app/cpu_frametime", "unit": 2, "flags": 5, "float": 6.5},
      {"path": "/perfmetrics_android/compositor/dropped_frame_count", "unit": 0, "flags": 3, "int": 4}]}})");
  PerformanceMetrics* metrics = x.sim->performance_metrics();
  ASSERT_NE(metrics, nullptr);
  EXPECT_TRUE(metrics->enabled());
  EXPECT_EQ(metrics->counter_paths(), (std::vector<std::string>{"/perfmetrics_android/app/cpu_frametime",
                                                                "/perfmetrics_android/compositor/dropped_frame_count"}));
  // The counter exists and is listed, yet it has no value to give until capturing is on.
  EXPECT_FALSE(metrics->query_counter("/perfmetrics_android/app/cpu_frametime"));
  ASSERT_EQ(metrics->set_capturing(true), Error::Ok);
  auto cpu = metrics->query_counter("/perfmetrics_android/app/cpu_frametime");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu->unit, PerfCounterUnit::Milliseconds);
  EXPECT_EQ(cpu->flags, kPerfAnyValueValid | kPerfFloatValueValid);
  EXPECT_FLOAT_EQ(cpu->float_value, 6.5f);
  auto dropped = metrics->query_counter("/perfmetrics_android/compositor/dropped_frame_count");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->int_value, 4);
  EXPECT_FALSE(metrics->query_counter("/perfmetrics_android/app/gpu_frametime"));
  // Replaces the counter held under the same path; the next query sees the new value with no step
  // in between.
  x.sim->set_counter({"/perfmetrics_android/app/cpu_frametime", PerfCounterUnit::Milliseconds, 5, 7.25f, 0});
  EXPECT_FLOAT_EQ(metrics->query_counter("/perfmetrics_android/app/cpu_frametime")->float_value, 7.25f);

  // Two separate ways to go without metrics: with enabled false the object exists but will not
  // capture, with offered false there is no object and callers get null.
  SimXR disabled;
  disabled.start(R"({"performance": {"enabled": false}})");
  ASSERT_NE(disabled.sim->performance_metrics(), nullptr);
  EXPECT_EQ(disabled.sim->performance_metrics()->set_capturing(true), Error::Unavailable);
  EXPECT_FALSE(disabled.sim->performance_metrics()->capturing());

  SimXR absent;
  absent.start(R"({"performance": {"offered": false}})");
  EXPECT_EQ(absent.sim->performance_metrics(), nullptr);
}

TEST(SimulatedXRRuntime, BodyElbowsAndFaceWeights) {
  SimXR x;
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}],
      "body": {"keys": [{"at_ms": 0, "joints": {
                  "left_lower_arm": {"position": [-0.3, 1.1, -0.1]},
                  "right_lower_arm": {"position": [0.3, 1.1, -0.1], "flags": 3}}}],
               "lost": [[200, 300]]},
      "face": {"keys": [{"at_ms": 0, "weights": {"jawOpen": 0.0}},
                        {"at_ms": 100, "weights": {"jawOpen": 0.4, "eyeBlinkLeft": 1.0}}]}})");
  auto* body = x.server->tracker_as<XRBodyTracker>(xr_names::kBody);
  auto* face = x.server->tracker_as<XRFaceTracker>(xr_names::kFace);
  ASSERT_TRUE(body && face);
  int face_updates = 0;
  face->blend_shapes_updated.connect([&] { ++face_updates; });

  x.tree.step_frames(5, 16);  // 80 ms
  ASSERT_TRUE(body->has_tracking_data());
  EXPECT_TRUE(near(body->joint(BodyJoint::LeftLowerArm).transform.origin, Vec3(-0.3f, 1.1f, -0.1f)));
  // With no flags in the script a joint gets all of them; the right arm's 3 gives it the two valid
  // bits and nothing more.
  EXPECT_EQ(body->joint_flags(BodyJoint::LeftLowerArm), kJointAllFlags);
  // Valid but not tracked, as a runtime reports an inferred elbow.
  EXPECT_EQ(body->joint_flags(BodyJoint::RightLowerArm), kJointOrientationValid | kJointPositionValid);
  EXPECT_EQ(body->joint_flags(BodyJoint::Head), 0u);
  // Weights step from key to key and are not blended: at 80 ms of 100 a blend would give 0.32 for
  // jawOpen.
  EXPECT_EQ(face->blend_shape("jawOpen"), 0.0f);
  EXPECT_EQ(face_updates, 1);  // unchanged weights are not announced again

  x.tree.step_frames(8, 16);  // 208 ms
  EXPECT_FLOAT_EQ(face->blend_shape("jawOpen"), 0.4f);
  EXPECT_FLOAT_EQ(face->blend_shape("eyeBlinkLeft"), 1.0f);
  // Two weights changed at the 100 ms key, yet that makes one update, not two.
  EXPECT_EQ(face_updates, 2);
  // 208 ms lies in the body's lost span of 200 to 300, which clears the joint flags as well.
  EXPECT_FALSE(body->has_tracking_data());
  EXPECT_EQ(body->joint_flags(BodyJoint::LeftLowerArm), 0u);
}

TEST(SimulatedXRScript, BadScriptsAreRefusedWholeAndNamed) {
  struct Case {
    const char* script;
    const char* names;  // part of the warning line
  };
  // Each entry breaks a rule, and its second string is the piece of the warning that points to the
  // place, such as events[0].session, or states the rule. The value -3e38 would still fit a float
  // but its square would not; at the limit of 1e9 a square is 1e18.
  const Case cases[] = {
      {"{", "not JSON"},
      {"[1, 2]", "JSON object"},
      {R"({"events": [{"at_ms": 0, "session": "dancing"}]})", "events[0].session"},
      {R"({"events": [{"at_ms": 10, "recenter": true}, {"at_ms": 5, "recenter": true}]})", "time order"},
      {R"({"events": [{"at_ms": -1, "recenter": true}]})", "events[0].at_ms"},
      {R"({"events": [{"at_ms": 0, "recenter": true, "session": "focused"}]})", "exactly one"},
      {R"({"head": {"keys": [{"at_ms": 0, "position": [0, 1]}]}})", "head.keys[0].position"},
      {R"({"head": {"keys": [{"at_ms": 0, "rotation": [0, 0, 0, 0]}]}})", "zero quaternion"},
      {R"({"head": {"keys": [{"at_ms": 0, "position": [0, "a", 0]}]}})", "position[1]"},
      {R"({"hands": {"middle": {}}})", "hands.middle"},
      {R"({"hands": {"left": {"hz": 0}}})", "hands.left.hz"},
      {R"({"hands": {"left": {"keys": [{"at_ms": 0, "finger_gaps": {"thumb": 0.01}}]}}})", "unknown finger"},
      {R"({"hands": {"left": {"keys": [{"at_ms": 0, "joints": {"elbow": {}}}]}}})", "unknown hand joint"},
      {R"({"hands": {"left": {"gaps": [[500, 300]]}}})", "end before it starts"},
      {R"({"hands": {"left": {"after_file": ""}}})", "hands.left.after_file"},
      {R"({"head": {"after_file": 3, "keys": []}})", "head.after_file"},
      {R"({"play_area_modes": ["LOCAL"], "play_area": "STAGE"})", "not among play_area_modes"},
      {R"({"blend_mode": 3})", "blend_mode"},
      {R"({"devices": {"tail": true}})", "devices.tail"},
      {R"({"permissions": ["android.permission.RECORD_AUDIO"]})", "permissions: expected an object"},
      {R"({"permissions": {"android.permission.RECORD_AUDIO": 1}})", "permissions.android.permission.RECORD_AUDIO"},
      {R"({"permissions": {"": true}})", "permission name must not be empty"},
      {R"({"render_target_size": [1920.5, 1080]})", "render_target_size"},
      {R"({"performance": {"counters": [{"unit": 2}]}})", "counters[0]: missing"},
      // Numbers the runtime keeps as floats stay where their differences
      // and squares are finite floats too.
      {R"({"head": {"keys": [{"at_ms": 0, "position": [1e39, 0, 0]}]}})",
       "head.keys[0].position[0]: expected a number from -1e9 to 1e9"},
      {R"({"head": {"keys": [{"at_ms": 0, "position": [0, 0, -3e38]}]}})", "head.keys[0].position[2]"},
      {R"({"eyes": {"keys": [{"at_ms": 0, "rotation": [1e30, 0, 0, 1]}]}})", "eyes.keys[0].rotation[0]"},
      {R"({"hands": {"left": {"keys": [{"at_ms": 0, "joints": {"thumb_tip": {"radius": 1e39}}}]}}})",
       "joints.thumb_tip.radius"},
      {R"({"face": {"keys": [{"at_ms": 0, "weights": {"jawOpen": -1e300}}]}})", "weights.jawOpen"},
      {R"({"spatial": {"planes": [{"id": "p", "pose": {}, "extents": [1e39, 1]}]}})", "planes[0].extents[0]"},
      {R"({"spatial": {"qr_codes": [{"id": "q", "text": "t", "hz": 1e300, "keys": [{"at_ms": 0}]}]}})",
       "at most 1000 Hz"},
  };
  // Loaded first so that a refused script has something to spoil: none of the entries sets this
  // name, and a reset or half-done load would lose it.
  SimXR x;
  x.start(R"({"runtime": {"name": "kept"}})");
  for (const Case& c : cases) {
    // A new capture for each script, so the check for a single line counts only that script's
    // warning.
    orv::log::Capture capture(true);
    EXPECT_EQ(x.sim->load_script(c.script), Error::ParseError) << c.script;
    ASSERT_EQ(capture.lines().size(), 1u) << c.script;
    EXPECT_NE(capture.lines()[0].find(c.names), std::string::npos) << capture.lines()[0];
    EXPECT_EQ(x.sim->runtime_name(), "kept") << "a refused script changed the runtime: " << c.script;
  }
}

TEST(SimulatedXRScript, PermissionsTheWearerSettledAreReadForTheProgramsHeadsetStart) {
  SimXR x;
  x.start(R"({"permissions": {"android.permission.SCENE_UNDERSTANDING_FINE": true,
                              "android.permission.RECORD_AUDIO": false}})");
  // A permission set to false is kept as an entry of its own, apart from one the script does not
  // name.
  EXPECT_EQ(x.sim->config().permissions, (std::map<std::string, bool>{{"android.permission.SCENE_UNDERSTANDING_FINE", true},
                                                                      {"android.permission.RECORD_AUDIO", false}}));
  ASSERT_EQ(x.sim->load_script("{}"), Error::Ok);
  EXPECT_TRUE(x.sim->config().permissions.empty()) << "a new script settles nothing it does not say";
}

TEST(SimulatedXRScript, ScriptFromFileAndBeforeRegistration) {
  std::string dir = fs::make_temp_dir("orvane-xr");
  std::string path = fs::join(dir, "session.json");
  ASSERT_EQ(fs::write_file(path, R"({"runtime": {"name": "from file"}})"), Error::Ok);
  SimXR x;
  // Accepted with no start before it, while the loose runtime at the end is refused.
  EXPECT_EQ(x.sim->load_script_file(path), Error::Ok);
  EXPECT_EQ(x.sim->runtime_name(), "from file");
  {
    orv::log::Capture capture(true);
    EXPECT_EQ(x.sim->load_script_file(fs::join(dir, "missing.json")), Error::FileNotFound);
  }
  (void)fs::remove_all(dir);

  // Script time needs the tree's clock, which comes with registration.
  SimulatedXR loose;
  EXPECT_EQ(loose.load_script("{}"), Error::Unavailable);
  // Initializing depends on registration as well, so a runtime on its own can neither load a
  // script nor start.
  EXPECT_EQ(loose.initialize(), Error::Unavailable);
}
