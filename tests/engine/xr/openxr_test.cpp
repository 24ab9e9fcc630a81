// The OpenXR interface against the real Khronos loader, which loads our
// test runtime (tests/support/openxr_test_runtime) from the manifest named
// in XR_RUNTIME_JSON. Each test sets that variable for its own life only,
// and runs with the Khronos core validation layer enabled: a test fails on
// any message of the layer.

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/openxr_interface.h"
#include "engine/xr/xr_server.h"
#include "tests/engine/xr/openxr_fixture.h"
#include "tests/engine/xr/sim_fixture.h"
#include "tests/support/openxr_test_runtime/core_validation.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"

using namespace orv;
using namespace orv::test;

// The loader (1.0.20) leaks a small record inside every xrCreateInstance,
// also when the instance is destroyed; under the leak checker that is the
// loader's (and its validation layer's), not ours. Read only by sanitizer
// builds.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its exact name, which is why it has C linkage. Each line
  // names a module, and a leak is ignored when its stack passes through that module.
  return "leak:libopenxr_loader.so\nleak:libXrApiLayer_core_validation.so\n";
}

// A plain TEST without the fixture, since the fixture points the loader at the test runtime and
// this test needs a loader that finds none. Initialization has to fail with one warning and leave
// the server as it was.
TEST(OpenXRNoRuntime, ReportsRuntimeUnavailableCleanly) {
  // An existing but empty directory serves twice: as the parent of a manifest that is not there,
  // and as the place where the loader is sent to look for configuration.
  const std::string empty = fs::make_temp_dir("orvane_xr_noruntime");
  struct Case {
    const char* name;
    std::optional<std::string> manifest;
  };
  // A manifest that is not there, and no manifest at all with nowhere for
  // the loader to find an installed runtime.
  const Case cases[] = {{"missing manifest", empty + "/nothing.json"}, {"unset", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case and read at its end, so a message of the layer is reported under the
    // case that caused it.
    CoreValidation validation;
    // A null value makes ScopedEnv unset the variable, which is the second case. Merely setting it
    // to an empty string would be a different situation for the loader.
    ScopedEnv json("XR_RUNTIME_JSON", c.manifest ? c.manifest->c_str() : nullptr);
    // Without these three the loader could find a runtime installed for the user or the system,
    // and the unset case would depend on the machine it runs on.
    ScopedEnv home("HOME", empty.c_str());
    ScopedEnv config_home("XDG_CONFIG_HOME", empty.c_str());
    ScopedEnv config_dirs("XDG_CONFIG_DIRS", empty.c_str());
    SceneTree tree(std::make_unique<ManualClock>());
    XRServer* server = XRServer::of(tree);
    auto* xr = server->add_interface(std::make_unique<OpenXRInterface>());
    log::Capture capture(true);
    EXPECT_EQ(xr->initialize(), Error::Unavailable);
    EXPECT_FALSE(xr->is_initialized());
    EXPECT_EQ(xr->last_result(), XR_ERROR_RUNTIME_UNAVAILABLE);
    EXPECT_EQ(xr->last_result_name(), "XR_ERROR_RUNTIME_UNAVAILABLE");
    // One failure gives one warning, even though the loader, the layer and the interface are all
    // involved in it.
    ASSERT_EQ(capture.matching("WARNING: OpenXR").size(), 1u);
    EXPECT_TRUE(capture.contains("XR_ERROR_RUNTIME_UNAVAILABLE"));
    // Nothing half made: no trackers, no session, and frames run on.
    EXPECT_TRUE(server->trackers().empty());
    // Frames after the failed start must not try again or touch a session: the state stays Unknown
    // and the interface does not become the primary one.
    tree.step_frames(3, 16);
    EXPECT_EQ(xr->session_state(), SessionState::Unknown);
    EXPECT_TRUE(xr->system_info().empty());
    EXPECT_EQ(server->primary_interface(), nullptr);
    // Uninitializing an interface that was not initialized has to be harmless, since the fixture's
    // TearDown does the same after a failed start.
    xr->uninitialize();
    EXPECT_EQ(validation.take(), "");
  }
  (void)fs::remove_all(empty);
}

TEST_F(OpenXRTest, TheValidationLayerReportsAnInvalidCallToTheTestsFile) {
  // Without this the clean runs of the suite would prove nothing: the layer
  // is loaded between us and the runtime, checks, and its messages reach
  // the file the tests read.
  XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
  // snprintf cuts a name that is too long and still ends it with a zero, so the fixed-size field
  // stays a proper string.
  std::snprintf(info.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "invalid");
  info.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
  XrInstance instance = XR_NULL_HANDLE;
  // Calls the loader directly instead of going through the interface, which makes it possible to
  // pass a bad structure. The fixture's xr stays null, so TearDown has no interface to shut down
  // and the instance is destroyed by hand below.
  ASSERT_EQ(xrCreateInstance(&info, &instance), XR_SUCCESS);
  XrSystemGetInfo get{XR_TYPE_SYSTEM_GET_INFO};
  get.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  ASSERT_EQ(xrGetSystem(instance, &get, &system), XR_SUCCESS);
  // Empty braces leave the type at zero, which is XR_TYPE_UNKNOWN. The call before it, with its
  // type set, succeeds, so the error below comes from this structure alone.
  XrSystemProperties props{};  // its structure type left unset
  EXPECT_EQ(xrGetSystemProperties(instance, system, &props), XR_ERROR_VALIDATION_FAILURE);
  xrDestroyInstance(instance);
  // Taking the messages also removes the file. The fixture's TearDown expects an empty one, so
  // without this call the test would fail on the very message it provokes.
  const std::string said = validation.take();
  EXPECT_NE(said.find("VALID_ERROR"), std::string::npos) << said;
  EXPECT_NE(said.find("xrGetSystemProperties"), std::string::npos) << said;
}

// Follows one headless session from creation through focus and frames to its release, checking at
// each stage what the interface reports against what the runtime counted.
TEST_F(OpenXRTest, CreatesInstanceAndHeadlessSessionThroughTheLoader) {
  add();
  std::vector<SessionState> states;
  // Connected before initialize, so that the first change, to Idle, is in the list compared
  // further down.
  xr->session_state_changed.connect([&](SessionState s) { states.push_back(s); });
  log::Capture capture(true);
  ASSERT_EQ(xr->initialize(), Error::Ok) << xr->last_result_name();
  EXPECT_TRUE(capture.contains("ORVANE_XR openxr runtime=Orvane Test Runtime version=0.3.1 blend=alpha_blend"));

  EXPECT_EQ(runtime->instances_created, 1);
  EXPECT_EQ(runtime->sessions_created, 1);
  EXPECT_EQ(runtime->application_name, "Orvane Reality");
  EXPECT_EQ(runtime->api_version, XR_CURRENT_API_VERSION);
  // The list is compared in order. OpenGL support is left out of it although the runtime offers
  // it, because a headless session has no graphics binding.
  EXPECT_EQ(runtime->enabled_extensions,
            (std::vector<std::string>{"XR_MND_headless", "XR_EXT_hand_tracking", "XR_EXT_eye_gaze_interaction"}));
  EXPECT_TRUE(runtime->session_headless);
  EXPECT_EQ(xr->runtime_name(), "Orvane Test Runtime");
  EXPECT_EQ(rec::get_string(xr->system_info(), "XRRuntimeVersion"), "0.3.1");
  EXPECT_EQ(xr->api_version(), "1.0.20");
  EXPECT_TRUE(xr->is_headless());
  EXPECT_TRUE(xr->passthrough_offered());
  EXPECT_EQ(xr->environment_blend_mode(), EnvironmentBlendMode::AlphaBlend);
  EXPECT_EQ(xr->recommended_render_target_size(), Vec2i(1440, 1584));
  EXPECT_TRUE(xr->swapchain_images(0).empty()) << "a headless session has no swapchains";
  EXPECT_EQ(server->primary_interface(), xr);

  // The runtime walks the session up; the interface begins it when ready.
  focus();
  // Each state appears once and none is skipped. The interface has to begin the session itself on
  // Ready, or the runtime would not bring it any further.
  EXPECT_EQ(states, (std::vector<SessionState>{SessionState::Idle, SessionState::Ready, SessionState::Synchronized,
                                              SessionState::Visible, SessionState::Focused}));
  EXPECT_TRUE(runtime->session_running);
  EXPECT_EQ(runtime->begun_view_configuration, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO);
  // One step of the tree is one frame of the runtime: four steps raise the count by four. The size
  // check below covers the whole session, including the frames before focus.
  const int waited = runtime->frames_waited;
  tree.step_frames(4, 16);
  EXPECT_EQ(runtime->frames_waited, waited + 4);
  EXPECT_EQ(runtime->frames.size(), std::size_t(runtime->frames_waited)) << "every frame begun is ended";
  EXPECT_EQ(runtime->frames.back().layer_count, 0u) << "nothing is drawn headless";
  EXPECT_EQ(xr->frames_submitted(), runtime->frames.size());

  // Leaving releases everything the runtime handed out.
  Ref<XRTracker> head(server->tracker(xr_names::kHead));
  ASSERT_TRUE(head.valid());
  xr->uninitialize();
  EXPECT_FALSE(head.valid());
  EXPECT_TRUE(server->trackers().empty());
  EXPECT_EQ(runtime->sessions_destroyed, 1);
  EXPECT_EQ(runtime->instances_destroyed, 1);
  // This is a count of hand trackers still held by the runtime, whereas the session and instance
  // numbers keep adding up. That is why the second start brings instances_created to 2.
  EXPECT_EQ(runtime->hand_trackers, 0);
  EXPECT_EQ(xr->session_state(), SessionState::Unknown);
  EXPECT_EQ(xr->initialize(), Error::Ok) << "and can start again";
  EXPECT_EQ(runtime->instances_created, 2);
}

// Places the head once in the stage and reads it back under each play area mode, then after a
// recentre, after lost tracking and on a runtime without a stage.
TEST_F(OpenXRTest, ReferenceSpacesPlaceTheHeadPerPlayArea) {
  // The local space starts at the wearer's head, off the stage's centre.
  runtime->local_in_stage = pose_at(0.5f, 1.5f, 0.0f);
  runtime->head = pose_at(1.0f, 1.7f, -1.0f);
  add();
  ASSERT_EQ(xr->initialize(), Error::Ok);
  EXPECT_EQ(xr->supported_play_area_modes(), (std::vector<PlayAreaMode>{PlayAreaMode::ThreeDof, PlayAreaMode::Sitting,
                                                                         PlayAreaMode::RoomScale, PlayAreaMode::Stage}));
  EXPECT_EQ(xr->play_area_mode(), PlayAreaMode::RoomScale);
  focus();
  std::vector<PlayAreaMode> changes;
  xr->play_area_changed.connect([&](PlayAreaMode m) { changes.push_back(m); });

  struct Case {
    PlayAreaMode mode;
    Vec3 head;
  };
  // Begins with the mode already in force and comes back to it at the end, so both setting the
  // same mode again and returning to it are covered. ThreeDof reports no position at all, whatever
  // the head does.
  const Case cases[] = {
      {PlayAreaMode::RoomScale, Vec3(0.5f, 1.7f, -1.0f)},  // the local origin moved down to the floor
      {PlayAreaMode::Sitting, Vec3(0.5f, 0.2f, -1.0f)},
      {PlayAreaMode::Stage, Vec3(1.0f, 1.7f, -1.0f)},
      {PlayAreaMode::ThreeDof, Vec3(0.0f, 0.0f, 0.0f)},
      {PlayAreaMode::RoomScale, Vec3(0.5f, 1.7f, -1.0f)},
  };
  // The same tracker is read through every mode change, so switching the play area must move its
  // pose and not replace the tracker.
  auto* head = server->tracker_as<XRPositionalTracker>(xr_names::kHead);
  for (const Case& c : cases) {
    SCOPED_TRACE(play_area_mode_name(c.mode));
    ASSERT_EQ(xr->set_play_area_mode(c.mode), Error::Ok);
    EXPECT_EQ(xr->play_area_mode(), c.mode);
    tree.step(16);
    const XRPose* p = head->pose("default");
    ASSERT_TRUE(p && p->has_tracking_data());
    EXPECT_EQ(p->confidence(), TrackingConfidence::High);
    EXPECT_TRUE(near(p->transform().origin, c.head, 1e-5f)) << p->transform().origin.x << " " << p->transform().origin.y;
  }
  // Four signals for five cases: the first case sets the mode that is already active, which
  // succeeds without a signal.
  EXPECT_EQ(changes, (std::vector<PlayAreaMode>{PlayAreaMode::Sitting, PlayAreaMode::Stage, PlayAreaMode::ThreeDof,
                                                PlayAreaMode::RoomScale}));

  // A recentre moves the local space; room scale learns its floor again.
  int recentred = 0;
  xr->pose_recentered.connect([&] { ++recentred; });
  // The local origin now sits exactly at the head, so x and z become 0. The expected height of 1.7
  // proves that the floor was measured again; with the old offset of 1.5 the head would come out
  // at 1.5.
  runtime->local_in_stage = pose_at(1.0f, 1.7f, -1.0f);
  // The new origin is in place before the event is queued, so the frame that handles the event
  // already locates the spaces where they now are.
  runtime->events.push_back({xrtest::Event::Kind::ReferenceSpaceChange, {}, XR_REFERENCE_SPACE_TYPE_LOCAL});
  tree.step(16);
  EXPECT_EQ(recentred, 1);
  EXPECT_TRUE(near(head->pose("default")->transform().origin, Vec3(0.0f, 1.7f, 0.0f), 1e-5f));

  // The head's views: each eye half the eye distance to its side.
  EXPECT_EQ(xr->view_count(), 2);
  // The two offsets are 0.064 apart and relative to the head, so they do not change with the
  // head's position or the play area.
  EXPECT_TRUE(near(xr->eye_transform(0).origin, Vec3(-0.032f, 0, 0), 1e-6f));
  EXPECT_TRUE(near(xr->eye_transform(1).origin, Vec3(0.032f, 0, 0), 1e-6f));
  // The field of view is kept as positive tangents, while OpenXR gives signed angles: a left angle
  // of -0.8 becomes a tan_left of tan(0.8).
  EXPECT_NEAR(xr->view_fov(0).tan_left, std::tan(0.8f), 1e-6f);
  EXPECT_NEAR(xr->view_fov(0).tan_down, std::tan(0.9f), 1e-6f);

  // Head tracking lost: the pose keeps no data.
  runtime->head_tracked = false;
  tree.step(16);
  EXPECT_FALSE(head->pose("default")->has_tracking_data());

  // The interface learns the offered spaces when it initializes, hence the restart. The head
  // pointer from above must not be used after it, because uninitialize removes the trackers.
  runtime->reference_spaces = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL};
  xr->uninitialize();
  ASSERT_EQ(xr->initialize(), Error::Ok);
  EXPECT_EQ(xr->play_area_mode(), PlayAreaMode::Sitting) << "room scale needs a stage to find the floor";
  // A refused mode leaves the current one in force, which the next check confirms.
  EXPECT_EQ(xr->set_play_area_mode(PlayAreaMode::Stage), Error::Unavailable);
  EXPECT_EQ(xr->play_area_mode(), PlayAreaMode::Sitting);
}

TEST_F(OpenXRTest, ExitWalksTheSessionDownAndEndsIt) {
  add();
  ASSERT_EQ(xr->initialize(), Error::Ok);
  // Initialize creates the session, but it does not run until the runtime reports it ready and the
  // interface begins it, so there is nothing to leave yet.
  EXPECT_EQ(xr->request_exit(), Error::Unavailable) << "no running session yet";
  focus();
  std::vector<std::string> notices;
  // Connected after focus on purpose of the comparison: the session also passes through
  // synchronized and visible on its way up, and those notices would otherwise stand in front of
  // the ones on the way down.
  xr->session_visible.connect([&] { notices.push_back("visible"); });
  xr->session_synchronized.connect([&] { notices.push_back("synchronized"); });
  xr->session_stopping.connect([&] { notices.push_back("stopping"); });
  xr->instance_exiting.connect([&] { notices.push_back("exiting"); });
  ASSERT_EQ(xr->request_exit(), Error::Ok);
  tree.step_frames(3, 16);
  EXPECT_EQ(notices, (std::vector<std::string>{"visible", "synchronized", "stopping", "exiting"}));
  EXPECT_EQ(xr->session_state(), SessionState::Exiting);
  EXPECT_FALSE(runtime->session_running) << "the session was ended when it stopped";
  // Steps of the tree go on after the session has ended, and the unchanged count shows that they
  // no longer ask the runtime for frames.
  const int waited = runtime->frames_waited;
  tree.step_frames(3, 16);
  EXPECT_EQ(runtime->frames_waited, waited) << "no frames after the session ended";
}

// Follows images and poses through whole frames: what the renderer is given has to be what the
// runtime receives. Later parts of the test change the blend mode, make an image wait fail and
// take the renderer away, all on the same session.
TEST_F(OpenXRTest, GlSessionDrawsEachViewIntoItsSwapchainAndSubmitsTheLayer) {
  int display = 0, context = 0;  // stand-ins: the test runtime never touches them
  OpenXRConfig config;
  config.graphics.kind = OpenXRGraphicsBinding::Kind::OpenGLXlib;
  config.graphics.x_display = &display;
  config.graphics.glx_context = &context;
  // An arbitrary value that can be recognised again in the runtime's record, like the two
  // addresses above.
  config.graphics.glx_drawable = 77;
  config.play_area = PlayAreaMode::Stage;
  add(config);
  // The scale is set before initialize because the swapchains are created there. Half of the
  // recommended 1440 by 1584 gives the 720 by 792 checked below.
  ASSERT_EQ(xr->set_render_target_scale(0.5), Error::Ok);
  ASSERT_EQ(xr->initialize(), Error::Ok) << xr->last_result_name();
  // OpenXR requires the graphics requirements to be queried before a session with a graphics
  // binding is created, and otherwise refuses the session.
  EXPECT_TRUE(runtime->graphics_requirements_queried);
  EXPECT_FALSE(runtime->session_headless);
  EXPECT_EQ(runtime->x_display, &display);
  EXPECT_EQ(runtime->glx_context, &context);
  EXPECT_EQ(runtime->glx_drawable, 77ul);
  EXPECT_EQ(runtime->enabled_extensions.front(), "XR_KHR_opengl_enable");

  // One swapchain per view at the scaled size, in the preferred sRGB format.
  ASSERT_EQ(runtime->swapchains.size(), 2u);
  EXPECT_EQ(xr->swapchain_size(), Vec2i(720, 792));
  EXPECT_EQ(xr->swapchain_format(), 0x8C43);
  for (const auto& [id, sc] : runtime->swapchains) {
    EXPECT_EQ(sc.width, 720u);
    EXPECT_EQ(sc.height, 792u);
    EXPECT_EQ(sc.sample_count, 1u);
  }
  EXPECT_EQ(xr->swapchain_images(0).size(), 3u);
  // Two separate sets of images. Sharing one between the views would let the right eye draw over
  // the left.
  EXPECT_NE(xr->swapchain_images(0), xr->swapchain_images(1));

  RecordingRenderer renderer;
  // The interface gets a pointer to a local object, so the renderer has to be taken out again
  // before the test ends, while the fixture's interface still exists.
  xr->set_frame_renderer(&renderer);
  runtime->head = pose_at(0.0f, 1.6f, -0.5f);
  focus();
  // Drops what was drawn on the way to focus, so the single step below must give exactly two
  // targets, one per view.
  renderer.targets.clear();
  const std::size_t before = runtime->frames.size();
  tree.step(16);
  ASSERT_EQ(renderer.targets.size(), 2u);
  ASSERT_EQ(runtime->frames.size(), before + 1);
  // Refers to the last recorded frame and is used up to the next step, which adds another one.
  const xrtest::SubmittedFrame& frame = runtime->frames.back();
  EXPECT_EQ(frame.layer_count, 1u);
  EXPECT_EQ(frame.blend_mode, XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND);
  ASSERT_EQ(frame.views.size(), 2u);
  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(v);
    const XRViewTarget& t = renderer.targets[v];
    EXPECT_EQ(t.view, v);
    const auto images = xr->swapchain_images(v);
    EXPECT_NE(std::find(images.begin(), images.end(), t.gl_texture), images.end());
    EXPECT_EQ(t.size, Vec2i(720, 792));
    // The eye the renderer drew is the one submitted, in the stage space.
    const Vec3 eye(v == 0 ? -0.032f : 0.032f, 1.6f, -0.5f);
    EXPECT_TRUE(near(t.eye.origin, eye, 1e-6f));
    EXPECT_FLOAT_EQ(frame.views[v].pose.position.x, eye.x);
    EXPECT_FLOAT_EQ(frame.views[v].fov.angleLeft, -0.8f);
    EXPECT_NEAR(t.fov.tan_up, std::tan(0.85f), 1e-6f);
    EXPECT_EQ(frame.views[v].rect.extent.width, 720);
  }
  EXPECT_NE(frame.views[0].swapchain, frame.views[1].swapchain);
  for (const auto& [id, sc] : runtime->swapchains) {
    // Every image acquired has been given back by the end of the frame, and -1 means that none is
    // held.
    EXPECT_EQ(sc.acquires, sc.releases);
    EXPECT_EQ(sc.acquired, -1);
  }
  // Consecutive frames cycle through the images.
  tree.step(16);
  // The targets are recorded two per frame, so index 2 is the left view of the second frame and
  // index 0 the left view of the first.
  EXPECT_NE(renderer.targets[2].gl_texture, renderer.targets[0].gl_texture);

  // The runtime offers opaque and alpha blend, so Additive is refused. The next frame going out
  // opaque shows that the refusal did not disturb the mode set just before.
  ASSERT_EQ(xr->set_environment_blend_mode(EnvironmentBlendMode::Opaque), Error::Ok);
  EXPECT_EQ(xr->set_environment_blend_mode(EnvironmentBlendMode::Additive), Error::Unavailable);
  tree.step(16);
  EXPECT_EQ(runtime->frames.back().blend_mode, XR_ENVIRONMENT_BLEND_MODE_OPAQUE);

  // An image that does not become ready is never released unwaited: it is
  // held, the frame goes out empty, and the next frame waits for it again.
  const xrtest::Swapchain& left = runtime->swapchains.at(runtime->frames.back().views[0].swapchain);
  runtime->image_wait_result = XR_ERROR_RUNTIME_FAILURE;
  renderer.targets.clear();
  {
    log::Capture capture(true);
    tree.step(16);
    // A single warning for the whole frame, although the frame has two views.
    EXPECT_EQ(capture.matching("WARNING: OpenXR").size(), 1u);
    EXPECT_TRUE(capture.contains("xrWaitSwapchainImage failed"));
  }
  EXPECT_TRUE(renderer.targets.empty());
  EXPECT_EQ(runtime->frames.back().layer_count, 0u);
  // Copied, because the swapchain's own field goes back to -1 once the next frame has released the
  // image.
  const int held = left.acquired;
  ASSERT_GE(held, 0);
  runtime->image_wait_result = XR_SUCCESS;
  tree.step(16);
  ASSERT_EQ(renderer.targets.size(), 2u);
  // The left view is drawn into the very image that was held. Had the interface acquired another
  // one instead, the index would differ and the first image would stay acquired.
  EXPECT_EQ(renderer.targets[0].gl_texture, left.images[std::size_t(held)]);
  EXPECT_EQ(runtime->frames.back().layer_count, 1u);
  for (const auto& [id, sc] : runtime->swapchains) {
    EXPECT_EQ(sc.acquired, -1);
    EXPECT_EQ(sc.acquires, sc.releases);
    // OpenXR allows an image to be released only after a successful wait, so the two counts have
    // to agree again after the failure.
    EXPECT_EQ(sc.waits, sc.releases);
  }

  // Without a renderer frames go on, empty.
  xr->set_frame_renderer(nullptr);
  tree.step(16);
  EXPECT_EQ(runtime->frames.back().layer_count, 0u);
}

TEST_F(OpenXRTest, RuntimeChoicesAndRefusals) {
  // Only opaque offered: passthrough is not, and frames go out opaque.
  runtime->blend_modes = {XR_ENVIRONMENT_BLEND_MODE_OPAQUE};
  add();
  ASSERT_EQ(xr->initialize(), Error::Ok);
  EXPECT_FALSE(xr->passthrough_offered());
  EXPECT_EQ(xr->environment_blend_mode(), EnvironmentBlendMode::Opaque);
  EXPECT_EQ(xr->set_environment_blend_mode(EnvironmentBlendMode::AlphaBlend), Error::Unavailable);
  // The cases below start the shared runtime state afresh, so the first interface has to give its
  // session and instance back before that happens.
  xr->uninitialize();

  struct Case {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*setup)(xrtest::TestRuntimeState&);
    OpenXRGraphicsBinding::Kind kind;
    Error error;
    int instances;  // made (and so also released)
  };
  // The instance count tells how far each start gets. A missing extension is noticed before an
  // instance is made, so 0; the headset and the GL handles are checked with an instance already
  // there, so 1, and that one has to be destroyed again.
  const Case cases[] = {
      {"no headless sessions", [](xrtest::TestRuntimeState& s) { s.extensions = {"XR_KHR_opengl_enable"}; },
       OpenXRGraphicsBinding::Kind::Headless, Error::Unavailable, 0},
      {"no GL sessions", [](xrtest::TestRuntimeState& s) { s.extensions = {"XR_MND_headless"}; },
       OpenXRGraphicsBinding::Kind::OpenGLXlib, Error::Unavailable, 0},
      {"no headset", [](xrtest::TestRuntimeState& s) { s.hmd_present = false; },
       OpenXRGraphicsBinding::Kind::Headless, Error::Unavailable, 1},
      {"GL without its handles", [](xrtest::TestRuntimeState&) {}, OpenXRGraphicsBinding::Kind::OpenGLXlib,
       Error::InvalidParameter, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime fresh;
    c.setup(*fresh.operator->());
    SceneTree t(std::make_unique<ManualClock>());
    OpenXRConfig config;
    // Only the kind is set. The handles keep their defaults, which is what the last case relies
    // on; the GL case without the extension lacks them too but is refused as Unavailable, so the
    // extension is checked first.
    config.graphics.kind = c.kind;
    auto* iface = XRServer::of(t)->add_interface(std::make_unique<OpenXRInterface>(config));
    log::Capture capture(true);
    EXPECT_EQ(iface->initialize(), c.error);
    EXPECT_FALSE(iface->is_initialized());
    EXPECT_EQ(capture.matching("WARNING: OpenXR").size(), 1u);
    EXPECT_EQ(fresh->instances_created, c.instances);
    EXPECT_EQ(fresh->instances_destroyed, c.instances);
    EXPECT_EQ(fresh->sessions_created, 0);
    // A start that fails halfway must not leave trackers behind, whichever step it failed at.
    EXPECT_TRUE(XRServer::of(t)->trackers().empty());
  }
}

namespace {

// An aim, a grip and a trigger on the simple controller's two hands.
XRActionMap aim_grip_trigger_map() {
  XRActionMap map;
  // The names matter to the test below: there the tracker shows aim_pose as "aim" and grip_pose as
  // "default", not under the names given here.
  EXPECT_EQ(map.add_action_set({"orvane",
                                0,
                                {{"aim_pose", XRActionType::Pose},
                                 {"grip_pose", XRActionType::Pose},
                                 {"trigger", XRActionType::Float}}}),
            Error::Ok);
  XRInteractionProfile simple{"/interaction_profiles/khr/simple_controller", {}};
  for (const char* hand : {"left", "right"}) {
    const std::string h = std::string("/user/hand/") + hand + "/input/";
    simple.bindings.push_back({"aim_pose", h + "aim/pose"});
    simple.bindings.push_back({"grip_pose", h + "grip/pose"});
    // A float action on a button: OpenXR turns the click into 1.0 or 0.0, so trigger can be read
    // with input_float on a controller without an analogue trigger.
    simple.bindings.push_back({"trigger", h + "select/click"});
  }
  EXPECT_EQ(map.add_profile(std::move(simple)), Error::Ok);
  return map;
}

}  // namespace

// Sets every tracked thing to a place of its own, so a value that reaches the wrong tracker is
// noticed, and then takes the focus away and gives it back.
TEST_F(OpenXRTest, ControllersEyesAndHandsFollowTheRuntime) {
  OpenXRConfig config;
  config.play_area = PlayAreaMode::Stage;
  server->set_action_map(aim_grip_trigger_map());
  add(config);
  ASSERT_EQ(xr->initialize(), Error::Ok);
  EXPECT_TRUE(xr->hand_tracking_active());
  EXPECT_TRUE(xr->eye_gaze_active());
  const auto& bindings = runtime->suggested_bindings;
  ASSERT_TRUE(bindings.count("/interaction_profiles/khr/simple_controller"));
  // Three actions on two hands make six bindings. The gaze binding below is suggested as a profile
  // of its own and does not come from the map.
  EXPECT_EQ(bindings.at("/interaction_profiles/khr/simple_controller").size(), 6u);
  EXPECT_EQ(bindings.at("/interaction_profiles/ext/eye_gaze_interaction"),
            std::vector<std::string>{"gaze_pose /user/eyes_ext/input/gaze_ext/pose"});

  runtime->hands[0].controller_active = false;
  // The quaternion is a quarter turn about the y axis. A turned aim beside an unturned grip shows
  // that the rotation is carried over and that the two poses are not mixed up.
  runtime->hands[1].aim = XrPosef{{0, 0.70710677f, 0, 0.70710677f}, {0.2f, 1.1f, -0.3f}};
  runtime->hands[1].grip = pose_at(0.2f, 1.0f, -0.25f);
  runtime->hands[1].select = true;
  runtime->gaze = pose_at(0.0f, 1.6f, 0.0f);
  // Position and radius grow with the joint's index, so every joint can be told apart and a shift
  // by one in the mapping is found.
  for (int j = 0; j < XR_HAND_JOINT_COUNT_EXT; ++j) {
    auto& joint = runtime->hands[1].joints[j];
    joint.pose = pose_at(0.3f, 1.2f, -0.4f - 0.01f * j);
    joint.radius = 0.005f + 0.0001f * j;
    // The index tip is the odd one out: valid but without the tracked bit. None of the joints has
    // its orientation marked as tracked, so that flag must not appear in the checks below.
    joint.locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                          (j == XR_HAND_JOINT_INDEX_TIP_EXT ? 0 : XR_SPACE_LOCATION_POSITION_TRACKED_BIT);
  }
  runtime->hands[0].hand_tracked = false;
  focus();
  tree.step(16);

  auto* right = server->tracker_as<XRPositionalTracker>(xr_names::kRightController);
  auto* left = server->tracker_as<XRPositionalTracker>(xr_names::kLeftController);
  ASSERT_TRUE(right && left);
  EXPECT_EQ(right->profile(), "/interaction_profiles/khr/simple_controller");
  EXPECT_EQ(left->profile(), "") << "an inactive controller has no profile";
  ASSERT_TRUE(right->pose("aim") && right->pose("aim")->has_tracking_data());
  EXPECT_TRUE(right->pose("aim")->transform().is_equal_approx(
      Transform3D(Quat(0, 0.70710677f, 0, 0.70710677f), Vec3(0.2f, 1.1f, -0.3f)), 1e-5f));
  EXPECT_TRUE(near(right->pose("default")->transform().origin, Vec3(0.2f, 1.0f, -0.25f)));
  EXPECT_EQ(right->input_float("trigger"), 1.0f);
  EXPECT_FALSE(left->has_pose("aim"));

  auto* eyes = server->tracker_as<XRPositionalTracker>(xr_names::kEyes);
  ASSERT_NE(eyes, nullptr);
  ASSERT_TRUE(eyes->pose("default") && eyes->pose("default")->has_tracking_data());
  EXPECT_TRUE(near(eyes->pose("default")->transform().origin, Vec3(0, 1.6f, 0)));

  auto* hand = server->tracker_as<XRHandTracker>(xr_names::kRightHand);
  ASSERT_NE(hand, nullptr);
  ASSERT_TRUE(hand->has_tracking_data());
  // The middle tip is joint 15 in OpenXR's order, so z is -0.4 - 0.15 = -0.55. The thumb tip is
  // joint 5 and has a radius of 0.005 + 0.0005 = 0.0055.
  EXPECT_TRUE(near(hand->joint_transform(HandJoint::MiddleTip).origin, Vec3(0.3f, 1.2f, -0.4f - 0.01f * 15)));
  EXPECT_FLOAT_EQ(hand->joint_radius(HandJoint::ThumbTip), 0.0055f);
  EXPECT_EQ(hand->joint_flags(HandJoint::IndexTip), kJointOrientationValid | kJointPositionValid);
  EXPECT_EQ(hand->joint_flags(HandJoint::Wrist), kJointOrientationValid | kJointPositionValid | kJointPositionTracked);
  // The hand's default pose is that of joint 0, the palm, where the index adds nothing to z.
  EXPECT_TRUE(near(hand->pose("default")->transform().origin, Vec3(0.3f, 1.2f, -0.4f)));
  EXPECT_EQ(hand->source(), HandTrackingSource::Unknown) << "the runtime offers no way to say where joints come from";
  EXPECT_FALSE(server->tracker_as<XRHandTracker>(xr_names::kLeftHand)->has_tracking_data());

  // Input needs focus: a visible session keeps the head but loses controllers and gaze.
  runtime->hands[1].select = false;
  runtime->events.push_back({xrtest::Event::Kind::SessionState, XR_SESSION_STATE_VISIBLE, {}});
  tree.step(16);
  EXPECT_FALSE(right->pose("aim")->has_tracking_data());
  EXPECT_FALSE(eyes->pose("default")->has_tracking_data());
  EXPECT_EQ(right->input_float("trigger"), 1.0f) << "inputs hold while not focused";
  EXPECT_TRUE(server->tracker_as<XRPositionalTracker>(xr_names::kHead)->pose("default")->has_tracking_data());
  runtime->events.push_back({xrtest::Event::Kind::SessionState, XR_SESSION_STATE_FOCUSED, {}});
  tree.step(16);
  EXPECT_EQ(right->input_float("trigger"), 0.0f);
}

TEST_F(OpenXRTest, MissingInputExtensionsLeaveTheirTrackersOut) {
  struct Case {
    const char* name;
    std::vector<std::string> extensions;
    // Offering the extension and having a system that can track hands are two questions. The
    // second case answers yes to the first and no to the second, and must end like a runtime that
    // offers nothing.
    bool hands_supported;
    bool hands, eyes;
  };
  const Case cases[] = {
      {"neither offered", {"XR_MND_headless"}, true, false, false},
      {"hands offered, not supported", {"XR_MND_headless", "XR_EXT_hand_tracking"}, false, false, false},
      {"eyes only", {"XR_MND_headless", "XR_EXT_eye_gaze_interaction"}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime fresh;
    fresh->extensions = c.extensions;
    fresh->hand_tracking_supported = c.hands_supported;
    SceneTree t(std::make_unique<ManualClock>());
    XRServer* s = XRServer::of(t);
    auto* iface = s->add_interface(std::make_unique<OpenXRInterface>());
    ASSERT_EQ(iface->initialize(), Error::Ok);
    EXPECT_EQ(iface->hand_tracking_active(), c.hands);
    EXPECT_EQ(iface->eye_gaze_active(), c.eyes);
    EXPECT_EQ(s->tracker(xr_names::kLeftHand) != nullptr, c.hands);
    EXPECT_EQ(s->tracker(xr_names::kEyes) != nullptr, c.eyes);
    // Holds for all three cases, as none of them ends up with hand tracking, and so no hand
    // tracker may have been created in the runtime.
    EXPECT_EQ(fresh->hand_trackers, 0);
    // Controllers come from the action map and need none of these extensions, so they are there in
    // every case.
    EXPECT_NE(s->tracker(xr_names::kRightController), nullptr);
    t.step_until([&] { return iface->session_state() == SessionState::Focused; }, 16, 20);
    t.step(16);
    EXPECT_TRUE(s->tracker_as<XRPositionalTracker>(xr_names::kHead)->pose("default")->has_tracking_data());
  }
}

// Drives a GL session through its whole life for each combination. The main check is the silence
// of the validation layer, so the steps are chosen to make many different calls and not for their
// exact results.
TEST_F(OpenXRTest, EachExtensionCombinationRunsCleanUnderTheLayer) {
  const std::vector<std::string> all = {"XR_KHR_opengl_enable", "XR_MND_headless", "XR_EXT_hand_tracking",
                                        "XR_EXT_eye_gaze_interaction"};
  const std::vector<XrEnvironmentBlendMode> with_alpha = {XR_ENVIRONMENT_BLEND_MODE_OPAQUE,
                                                          XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND};
  const std::vector<XrEnvironmentBlendMode> opaque_only = {XR_ENVIRONMENT_BLEND_MODE_OPAQUE};
  struct Case {
    const char* name;
    std::vector<std::string> extensions;
    // What the runtime offers comes first in each row, followed by whether the system supports
    // hands and then by what the interface should have active.
    std::vector<XrEnvironmentBlendMode> blend_modes;
    bool hands_supported;
    bool hands, eyes;
  };
  const Case cases[] = {
      {"everything offered", all, with_alpha, true, true, true},
      {"no hand tracking", {"XR_KHR_opengl_enable", "XR_EXT_eye_gaze_interaction"}, with_alpha, true, false, true},
      {"hand tracking offered, no hands on the system", all, with_alpha, false, false, true},
      {"no eye gaze", {"XR_KHR_opengl_enable", "XR_EXT_hand_tracking"}, with_alpha, true, true, false},
      {"no alpha blend", all, opaque_only, true, true, true},
      {"none of them", {"XR_KHR_opengl_enable"}, opaque_only, true, false, false},
  };
  int display = 0, context = 0;  // stand-ins: the test runtime never touches them
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime fresh;
    fresh->extensions = c.extensions;
    fresh->blend_modes = c.blend_modes;
    fresh->hand_tracking_supported = c.hands_supported;
    // Declared before the tree, so it is destroyed after it and the pointer given to the interface
    // stays good for as long as the tree exists.
    RecordingRenderer renderer;
    SceneTree t(std::make_unique<ManualClock>());
    OpenXRConfig config;
    config.graphics.kind = OpenXRGraphicsBinding::Kind::OpenGLXlib;
    config.graphics.x_display = &display;
    config.graphics.glx_context = &context;
    auto* iface = XRServer::of(t)->add_interface(std::make_unique<OpenXRInterface>(config));
    iface->set_frame_renderer(&renderer);
    ASSERT_EQ(iface->initialize(), Error::Ok) << iface->last_result_name();
    EXPECT_EQ(iface->hand_tracking_active(), c.hands);
    EXPECT_EQ(iface->eye_gaze_active(), c.eyes);
    // The table uses two lists, one of two modes and one of a single mode, so the length tells
    // whether alpha blend is offered. A third list would need another test here.
    const bool alpha = c.blend_modes.size() == 2;
    EXPECT_EQ(iface->passthrough_offered(), alpha);
    ASSERT_TRUE(t.step_until([&] { return iface->session_state() == SessionState::Focused; }, 16, 20));

    // Every path the frames take: each play area, a recentre, a profile change.
    for (PlayAreaMode mode : iface->supported_play_area_modes()) {
      EXPECT_EQ(iface->set_play_area_mode(mode), Error::Ok);
      t.step(16);
    }
    // Both events wait in the queue together, so the interface has to cope with more than one
    // between frames. The second step shows that frames go on normally afterwards.
    fresh->events.push_back({xrtest::Event::Kind::ReferenceSpaceChange, {}, XR_REFERENCE_SPACE_TYPE_LOCAL});
    fresh->events.push_back({xrtest::Event::Kind::InteractionProfileChange, {}, {}});
    t.step_frames(2, 16);
    ASSERT_FALSE(fresh->frames.empty());
    EXPECT_EQ(fresh->frames.back().layer_count, 1u);
    EXPECT_EQ(fresh->frames.back().blend_mode,
              alpha ? XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND : XR_ENVIRONMENT_BLEND_MODE_OPAQUE);
    EXPECT_FALSE(renderer.targets.empty());

    ASSERT_EQ(iface->request_exit(), Error::Ok);
    EXPECT_TRUE(t.step_until([&] { return iface->session_state() == SessionState::Exiting; }, 16, 20));
    // Shut down before the counters and the layer are read, so the calls that destroy things are
    // checked as well.
    iface->uninitialize();
    EXPECT_EQ(fresh->sessions_destroyed, 1);
    EXPECT_EQ(fresh->instances_destroyed, fresh->instances_created);
    // Read inside the loop so that a message is reported under the case that caused it. Taking it
    // also clears the file, and the next case starts with nothing in it.
    EXPECT_EQ(validation.take(), "");
  }
}
