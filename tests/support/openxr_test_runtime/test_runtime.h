#pragma once

// A small OpenXR runtime for tests, built as a shared library and loaded by
// the real Khronos loader through a manifest named in XR_RUNTIME_JSON. It
// has no headset: its world (head, controllers, hands, eye gaze) is what the
// test writes into the state below, and it records what the application
// asked of it so the test can assert on that.
//
// A test reaches the state by opening the same library itself
// (dlopen of ORVANE_OPENXR_TEST_RUNTIME_LIB) and calling
// `orvane_test_runtime_state()`; the loader and the test then share one copy.
//
// A test that starts the program cannot reach that state; it narrows what
// the runtime offers through the environment instead, and reads what the
// program did from the runtime's report lines on standard error.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <openxr/openxr.h>

#include "tests/support/openxr_test_runtime/interaction_profiles.h"

namespace orv::xrtest {

// A comma-separated list of what the runtime leaves out of its defaults:
// extension names ("XR_EXT_hand_tracking") and blend modes
// ("XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND"). An unknown name makes the
// runtime refuse the loader, so a misspelt case cannot pass unnoticed.
constexpr const char* kWithoutVariable = "ORVANE_OPENXR_TEST_RUNTIME_WITHOUT";
// Set (to anything): one line on standard error, starting with
// kReportPrefix, for each instance and session made and destroyed, for the
// action sets attached (with the profiles suggested by then) and for each
// of the first frames ended.
constexpr const char* kReportVariable = "ORVANE_OPENXR_TEST_RUNTIME_REPORT";
constexpr const char* kReportPrefix = "ORVANE_TEST_RUNTIME";
// Set to a whole number of pixels (1 to 16384): the recommended width of
// each view's image, as a headset with a wider panel asks for. Anything
// else makes the runtime refuse the loader.
constexpr const char* kWidthVariable = "ORVANE_OPENXR_TEST_RUNTIME_WIDTH";
// Set to a folder: every released colour image is read back, and when the
// session ends the last submitted image of each eye ("eye0.png",
// "eye1.png") and of each quad layer ("quad0.png" ... in submission order)
// are written there as PNG files, top row first.
constexpr const char* kImagesVariable = "ORVANE_OPENXR_TEST_RUNTIME_IMAGES";
constexpr int kReportedFrames = 3;

// A swapchain image as read back: RGBA8, GL's rows (bottom first).
struct ImageCopy {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool empty() const { return rgba.empty(); }
};

struct Event {
  enum class Kind { SessionState, ReferenceSpaceChange, InteractionProfileChange, InstanceLossPending };
  Kind kind = Kind::SessionState;
  XrSessionState state = XR_SESSION_STATE_UNKNOWN;
  XrReferenceSpaceType space = XR_REFERENCE_SPACE_TYPE_STAGE;
};

struct Hand {
  bool controller_active = true;
  XrPosef aim{{0, 0, 0, 1}, {0, 0, 0}};
  XrPosef grip{{0, 0, 0, 1}, {0, 0, 0}};
  bool select = false;
  bool hand_tracked = true;
  std::array<XrHandJointLocationEXT, XR_HAND_JOINT_COUNT_EXT> joints{};  // stage space
};

// A physical input's state, set by the test under its full path
// ("/user/hand/left/input/squeeze/click"). A button or an analogue input
// reads `value` (a button is pressed from 0.5 up); a 2D input reads `xy`,
// and its "/x" and "/y" components read from it.
struct Input {
  float value = 0.0f;
  XrVector2f xy{0.0f, 0.0f};
};

struct ActionSetRecord {
  std::string name;
  std::uint32_t priority = 0;
};

struct ActionRecord {
  std::string set;
  std::string name;
  XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
  std::vector<std::string> subaction_paths;
};

struct SubmittedView {
  XrPosef pose;
  XrFovf fov;
  std::uint64_t swapchain = 0;
  XrRect2Di rect;
  // Its XrCompositionLayerDepthInfoKHR, when it carried one.
  bool has_depth = false;
  std::uint64_t depth_swapchain = 0;
  float near_z = 0.0f, far_z = 0.0f;
};

struct SubmittedQuad {
  std::uint64_t space = 0;
  std::uint64_t swapchain = 0;
  XrRect2Di rect;
  XrPosef pose;
  XrExtent2Df size;
  XrCompositionLayerFlags flags = 0;
  int index = 0;  // its place among the frame's layers
};

struct SubmittedFrame {
  XrTime display_time = 0;
  XrEnvironmentBlendMode blend_mode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  std::uint32_t layer_count = 0;
  std::uint64_t space = 0;
  std::vector<SubmittedView> views;
  int projection_index = -1;  // the projection layer's place, -1 without
  std::vector<SubmittedQuad> quads;
};

struct Swapchain {
  std::uint32_t width = 0, height = 0;
  std::int64_t format = 0;
  std::uint32_t sample_count = 0, array_size = 0, mip_count = 0;
  std::vector<std::uint32_t> images;
  std::uint32_t next = 0;
  int acquired = -1;  // index held by the application, -1 none
  bool waited = false;  // the held image was waited for
  int acquires = 0, waits = 0, releases = 0;
  std::uint64_t usage = 0;
  // The last released image, read back when the runtime reads images.
  ImageCopy last_released;
};

struct TestRuntimeState {
  // ---- What the runtime offers (set before the instance is made) ----
  std::vector<std::string> extensions = {"XR_KHR_opengl_enable", "XR_MNDX_egl_enable", "XR_MND_headless",
                                         "XR_EXT_hand_tracking", "XR_EXT_eye_gaze_interaction"};
  std::string runtime_name = "Orvane Test Runtime";
  XrVersion runtime_version = XR_MAKE_VERSION(0, 3, 1);
  bool hmd_present = true;
  bool hand_tracking_supported = true;
  bool eye_gaze_supported = true;
  std::vector<XrEnvironmentBlendMode> blend_modes = {XR_ENVIRONMENT_BLEND_MODE_OPAQUE,
                                                     XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND};
  std::vector<XrReferenceSpaceType> reference_spaces = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL,
                                                        XR_REFERENCE_SPACE_TYPE_STAGE};
  std::uint32_t recommended_width = 1440, recommended_height = 1584;
  std::vector<std::int64_t> swapchain_formats = {0x8C43 /* SRGB8_ALPHA8 */, 0x8058 /* RGBA8 */};
  std::uint32_t swapchain_image_count = 3;
  // What xrWaitSwapchainImage answers; on a failure the image stays acquired.
  XrResult image_wait_result = XR_SUCCESS;
  // Walks idle -> ready after session creation and synchronized -> focused
  // after xrBeginSession on its own, as a runtime would.
  bool auto_states = true;
  // From the environment (see kWithoutVariable and kReportVariable).
  bool report = false;
  // Read each released colour image back (see kImagesVariable, which also
  // sets it); the images must be textures.
  bool read_back = false;
  std::string images_folder;
  std::string environment_error;  // why the runtime refuses the loader, or ""

  // ---- The world, in stage space (floor at y = 0) ----
  XrPosef local_in_stage{{0, 0, 0, 1}, {0, 1.6f, 0}};
  XrPosef head{{0, 0, 0, 1}, {0, 1.6f, 0}};
  bool head_tracked = true;
  float ipd = 0.064f;
  XrFovf fov{-0.8f, 0.8f, 0.85f, -0.9f};
  std::array<Hand, 2> hands;  // 0 left, 1 right
  XrPosef gaze{{0, 0, 0, 1}, {0, 1.6f, 0}};
  bool gaze_tracked = true;
  std::string hand_profile = "/interaction_profiles/khr/simple_controller";
  // What the controllers' inputs read; "/input/select/click" of a hand also
  // reads pressed while that hand's `select` is set.
  std::map<std::string, Input> inputs;
  // The profiles the runtime takes suggestions for, with the input paths
  // each offers; a suggestion naming another profile, or a path its profile
  // does not offer, is refused whole (XR_ERROR_PATH_UNSUPPORTED). A profile
  // of an extension (profile_extension) also needs that extension enabled.
  std::map<std::string, std::vector<std::string>> interaction_profiles = default_interaction_profiles();
  std::deque<Event> events;  // delivered one per xrPollEvent

  // ---- What the application did ----
  int instances_created = 0;
  int instances_destroyed = 0;
  int sessions_created = 0;
  int sessions_destroyed = 0;
  std::string application_name;
  XrVersion api_version = 0;
  std::vector<std::string> enabled_extensions;
  bool graphics_requirements_queried = false;
  bool session_headless = false;
  void* x_display = nullptr;
  void* glx_context = nullptr;
  unsigned long glx_drawable = 0;
  // Of an EGL binding (XR_MNDX_egl_enable); null for a GLX one.
  void* egl_display = nullptr;
  void* egl_context = nullptr;
  XrSessionState session_state = XR_SESSION_STATE_UNKNOWN;  // as last delivered
  bool session_running = false;
  XrViewConfigurationType begun_view_configuration = XR_VIEW_CONFIGURATION_TYPE_MAX_ENUM;
  int exit_requests = 0;
  int frames_waited = 0;
  int frames_begun = 0;
  std::vector<SubmittedFrame> frames;
  // The images are GL textures made in the application's context (current
  // when the session was made); otherwise numbers standing in for them.
  bool images_are_textures = false;
  // With read_back: the last submitted image of each eye, and of each quad
  // layer of the last frame, in its order.
  std::array<ImageCopy, 2> eye_images;
  std::vector<ImageCopy> quad_images;
  std::map<std::uint64_t, Swapchain> swapchains;
  std::vector<XrReferenceSpaceType> reference_spaces_created;
  std::map<std::string, std::vector<std::string>> suggested_bindings;  // profile -> "action binding"
  std::vector<std::string> actions;                                    // "set/action"
  std::vector<ActionSetRecord> action_sets;                            // in the order made
  std::vector<ActionRecord> action_records;                            // in the order made
  bool action_sets_attached = false;
  std::vector<std::string> attached_sets;
  int syncs = 0;
  std::vector<std::string> synced_sets;  // the active sets of the last sync
  int hand_trackers = 0;  // alive
};

}  // namespace orv::xrtest

extern "C" {
// The one state of the loaded runtime.
orv::xrtest::TestRuntimeState* orvane_test_runtime_state();
// Back to the defaults; every handle the runtime gave out becomes invalid.
void orvane_test_runtime_reset();
}
