// The test runtime: the OpenXR entry points an XR shell uses, answered from
// the state of test_runtime.h. It checks what a conformant runtime checks
// where a mistake of the application would matter (handles, call order,
// enabled extensions, supported modes), and nothing more.

#include "tests/support/openxr_test_runtime/test_runtime.h"

#include "tests/support/openxr_test_runtime/runtime_environment.h"
#include "tests/support/openxr_test_runtime/runtime_objects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/xr/openxr_gl_platform.h"
#include <openxr/openxr_reflection.h>

// C linkage keeps the name unmangled so that a dlsym lookup finds it, and default visibility keeps
// it exported even when the library is built with hidden symbols.
#define ORV_EXPORT extern "C" __attribute__((visibility("default")))

using orv::xrtest::Event;
using orv::xrtest::TestRuntimeState;

// ---- The loader's runtime interface ------------------------------------------------
// Declared here: the loader's development package ships the OpenXR headers but
// not the header of its interface to runtimes.

enum XrLoaderInterfaceStructs {
  // These values cross the library boundary as plain integers, so their order must match the
  // loader's own.
  XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
  XR_LOADER_INTERFACE_STRUCT_LOADER_INFO,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST,
  XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO,
};

// Filled in by the loader and read by xrNegotiateLoaderRuntimeInterface. The order and types of
// the fields are a binary contract with the loader, so none may be moved, added or resized here.
struct XrNegotiateLoaderInfo {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion;
  uint32_t maxInterfaceVersion;
  XrVersion minApiVersion;
  XrVersion maxApiVersion;
};

// The loader sets the first three fields, and the runtime answers in the last three. From then on
// the loader reaches the other OpenXR functions through `getInstanceProcAddr`. The layout is a
// binary contract here too.
struct XrNegotiateRuntimeRequest {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

namespace orv::xrtest::runtime {

// The one state behind the OpenXR calls and the test's view of it. The environment is read on the
// first call, so a variable changed after that has no effect until the reset function runs.
TestRuntimeState& state() {
  static TestRuntimeState s = orv::xrtest::state_from_environment();
  return s;
}

// Handles and paths live apart from the state a test edits. Both are function-local statics, so
// they exist from first use, whatever order the library's globals are set up in.
Objects& objects() {
  static Objects o;
  return o;
}

// Makes a handle invalid and does no more: the space, tracker or swapchain record behind it has to
// be erased by the caller. Ids come from a counter that only grows between resets, so a forgotten
// handle does not come back as another object.
void forget(std::uint64_t id) { objects().kinds.erase(id); }

// The pointer leads into the path vector, so it must be used before the next call of path_of,
// which may grow the vector and move its strings.
const std::string* path_string(XrPath p) {
  auto& paths = objects().paths;
  // Path 0 is XR_NULL_PATH, so valid paths run from 1 to the size of the vector, both included.
  if (p == XR_NULL_PATH || p > paths.size()) return nullptr;
  return &paths[p - 1];
}

// Gives equal texts the same path, which lets callers compare paths as numbers. The first text
// gets 1, a second one 2, and asking for the first again returns 1. Entries are not removed, since
// that would renumber the ones after them.
XrPath path_of(const std::string& s) {
  auto& paths = objects().paths;
  auto it = std::find(paths.begin(), paths.end(), s);
  if (it != paths.end()) return XrPath(it - paths.begin() + 1);
  paths.push_back(s);
  return XrPath(paths.size());
}

// Answers for the extensions of the latest successful create_instance, as opposed to `extensions`,
// which holds what the runtime offers.
bool enabled(const char* extension) {
  auto& e = state().enabled_extensions;
  return std::find(e.begin(), e.end(), extension) != e.end();
}

// Matches by prefix, so both the top-level path and a full binding such as
// "/user/hand/right/input/grip/pose" name their hand. The result also indexes `hands`, hence the
// caller's check for -1.
int hand_of(const std::string& path) {
  if (path.rfind("/user/hand/left", 0) == 0) return 0;
  if (path.rfind("/user/hand/right", 0) == 0) return 1;
  return -1;
}

// Key under which the eye gaze bindings are looked up among the suggested ones.
constexpr const char* kEyeGazeProfile = "/interaction_profiles/ext/eye_gaze_interaction";

// The profile that drives a top-level path now, or "".
std::string current_profile(const std::string& top) {
  TestRuntimeState& s = state();
  // No profile is current before the action sets are attached, so until then no action has a
  // binding.
  if (!s.action_sets_attached) return "";
  // Gaze needs three things at once: the extension enabled on the instance, a headset that
  // supports it, and bindings suggested for its profile. Whether the gaze is tracked at this
  // moment is left to space_in_stage.
  if (top == "/user/eyes_ext") {
    bool suggested = s.suggested_bindings.count(kEyeGazeProfile);
    return enabled("XR_EXT_eye_gaze_interaction") && s.eye_gaze_supported && suggested ? kEyeGazeProfile : "";
  }
  // A hand has a profile only while its controller is active and the application has suggested
  // bindings for exactly the profile the state names. Nothing falls back to another suggested
  // profile.
  int h = hand_of(top);
  if (h < 0 || !s.hands[h].controller_active || !s.suggested_bindings.count(s.hand_profile)) return "";
  return s.hand_profile;
}

// The bindings of an action for one subaction path under the current
// profile ("/user/hand/left/input/aim/pose"), in suggestion order.
// An action asked for without a subaction path is bound on any top-level
// path that has a binding for it.
std::vector<std::string> bindings_of(std::uint64_t action, XrPath subaction) {
  std::vector<std::string> out;
  auto a = objects().actions.find(action);
  // An unknown or destroyed action has no bindings, which callers treat like an unbound one.
  if (a == objects().actions.end()) return out;
  std::vector<std::string> tops;
  // The order of this list decides which binding comes first, and so what binding_of returns for
  // an action asked for without a subaction: left hand, then right, then eyes. A subaction path
  // that was never given out leaves the list empty.
  if (subaction == XR_NULL_PATH) tops = {"/user/hand/left", "/user/hand/right", "/user/eyes_ext"};
  else if (const std::string* top = path_string(subaction)) tops = {*top};
  for (const std::string& top : tops) {
    std::string profile = current_profile(top);
    if (profile.empty()) continue;
    // The index operator adds no empty entry here, because current_profile returns only profiles
    // that are already in the map.
    for (const std::string& entry : state().suggested_bindings[profile]) {
      // An entry is an action name, one space and a path. "select
      // /user/hand/left/input/select/click" splits into "select" and the path after the space.
      auto space = entry.find(' ');
      if (entry.substr(0, space) != a->second.name) continue;
      std::string path = entry.substr(space + 1);
      // The added slash makes the match end at a whole path element, so a longer name that merely
      // starts with the same letters is not taken.
      if (path.rfind(top + "/", 0) == 0) out.push_back(path);
    }
  }
  return out;
}

std::string binding_of(std::uint64_t action, XrPath subaction) {
  std::vector<std::string> all = bindings_of(action, subaction);
  return all.empty() ? "" : all.front();
}

// The length is compared first, since `s.size() - n` would wrap around for a tail longer than the
// text.
bool ends_with(const std::string& s, const char* tail) {
  std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Turns true when the application has polled the FOCUSED event, not when that event is queued; see
// poll_event.
bool focused() { return state().session_state == XR_SESSION_STATE_FOCUSED; }

}  // namespace orv::xrtest::runtime

namespace {

using namespace orv::xrtest::runtime;


// The one interface version spoken. Negotiation succeeds only if the loader's range includes it.
constexpr uint32_t kLoaderRuntimeInterfaceVersion = 1;
// The id of the one system. It differs from XR_NULL_SYSTEM_ID, which is 0, so an id the
// application never filled in is refused.
constexpr XrSystemId kSystem = 1;
// XrDuration counts nanoseconds: 1,000,000,000 / 90 is 11,111,111.1, cut to a whole number.
constexpr XrDuration kFramePeriod = 11111111;  // 90 Hz

// ---- Pose math -----------------------------------------------------------------------------

XrQuaternionf mul(const XrQuaternionf& a, const XrQuaternionf& b) {
  // Hamilton product: the result turns by b first and then by a. Swapping the arguments changes
  // the result, so the order matters in each caller.
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Computes q * v * conjugate(q) with the vector as a quaternion of w 0. The conjugate equals the
// inverse only for a unit quaternion, so poses put into the state must have normalised
// orientations.
XrVector3f rotate(const XrQuaternionf& q, const XrVector3f& v) {
  XrQuaternionf p{v.x, v.y, v.z, 0};
  XrQuaternionf c{-q.x, -q.y, -q.z, q.w};
  XrQuaternionf r = mul(mul(q, p), c);
  return {r.x, r.y, r.z};
}

// Chains two poses: with b given in a's space, the result is b in the space that a is given in.
// With a at x = 1 turned 180 degrees about y, and b at x = 2, the position is 1 + (-2) = -1.
XrPosef compose(const XrPosef& a, const XrPosef& b) {
  XrVector3f p = rotate(a.orientation, b.position);
  return {mul(a.orientation, b.orientation), {a.position.x + p.x, a.position.y + p.y, a.position.z + p.z}};
}

// Undoes a pose, so that compose(inverse(a), a) is the identity. The position is turned back
// before it is negated, because the offset has to be expressed in a's own axes.
XrPosef inverse(const XrPosef& a) {
  XrQuaternionf c{-a.orientation.x, -a.orientation.y, -a.orientation.z, a.orientation.w};
  XrVector3f p = rotate(c, a.position);
  return {c, {-p.x, -p.y, -p.z}};
}

// Valid and tracked bits together: a pose is reported as fully tracked or, with flags of 0, as
// absent. locate_views uses the same value for its view state, whose four flags have the same bit
// values.
constexpr XrSpaceLocationFlags kAllLocationBits = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT |
                                                  XR_SPACE_LOCATION_POSITION_VALID_BIT |
                                                  XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT |
                                                  XR_SPACE_LOCATION_POSITION_TRACKED_BIT;


// Where a space is, in stage space; false when it cannot be located now.
bool space_in_stage(std::uint64_t id, XrPosef& out) {
  auto it = objects().spaces.find(id);
  if (it == objects().spaces.end()) return false;
  const SpaceObject& sp = it->second;
  TestRuntimeState& s = state();
  // The identity pose stands for the stage itself, so STAGE and any type without a case of its own
  // below get the offset alone.
  XrPosef base{{0, 0, 0, 1}, {0, 0, 0}};
  if (sp.reference) {
    switch (sp.type) {
      case XR_REFERENCE_SPACE_TYPE_VIEW:
        if (!s.head_tracked) return false;
        base = s.head;
        break;
      case XR_REFERENCE_SPACE_TYPE_LOCAL: base = s.local_in_stage; break;
      default: break;
    }
  } else {
    // The binding is looked up on each call, so an action space follows the controller state, the
    // profile and the suggestions as they are now, not as they were when the space was made.
    std::string binding = binding_of(sp.action, sp.subaction);
    // Action poses can be located only while the session has focus. Reference spaces do not depend
    // on it.
    if (binding.empty() || !focused()) return false;
    if (binding == "/user/eyes_ext/input/gaze_ext/pose") {
      if (!s.gaze_tracked) return false;
      base = s.gaze;
    } else {
      int h = hand_of(binding);
      if (h < 0) return false;
      // Only the aim and grip poses have data in the state. A binding to any other input counts as
      // not locatable.
      if (ends_with(binding, "/input/aim/pose")) base = s.hands[h].aim;
      else if (ends_with(binding, "/input/grip/pose")) base = s.hands[h].grip;
      else return false;
    }
  }
  // The offset is applied on the right, so it moves along the axes of the located pose: an offset
  // of z = -1 on an aim space lies one metre ahead of the aim, wherever it points.
  out = compose(base, sp.offset);
  return true;
}

// Only queues the change. `session_state` keeps its old value until poll_event hands the event
// over, so the call order checks follow what the application has been told.
void push_state(XrSessionState st) { state().events.push_back(Event{Event::Kind::SessionState, st, {}}); }

// ---- Two-call idiom --------------------------------------------------------------------------

template <class T, class F>
XrResult fill(uint32_t capacity, uint32_t* count, T* out, std::size_t n, F&& write) {
  // `count` is set before the capacity is looked at, so the application learns the needed size
  // even when the call fails.
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = uint32_t(n);
  // A capacity of 0 is the size query and leaves `out` alone, so `out` may be null then. For 2
  // elements, capacity 0 gives success and a count of 2, capacity 1 the size error and also 2, and
  // capacity 2 or more writes both.
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < n) return XR_ERROR_SIZE_INSUFFICIENT;
  // Passes each element to the caller's function as it stands, so a `type` or `next` set by the
  // application survives unless that function writes it.
  for (std::size_t i = 0; i < n; ++i) write(out[i], i);
  return XR_SUCCESS;
}

// ---- Instance --------------------------------------------------------------------------------

XrResult XRAPI_CALL enumerate_instance_extensions(const char* layer, uint32_t capacity, uint32_t* count,
                                                  XrExtensionProperties* props) {
  // The runtime carries no API layers, so asking for the extensions of one is an error, not an
  // empty list.
  if (layer) return XR_ERROR_API_LAYER_NOT_PRESENT;
  const auto& ext = state().extensions;
  return fill(capacity, count, props, ext.size(), [&](XrExtensionProperties& p, std::size_t i) {
    std::snprintf(p.extensionName, sizeof p.extensionName, "%s", ext[i].c_str());
    p.extensionVersion = 1;
  });
}

// Checks each wanted extension before it changes anything, so a refused call leaves the previous
// instance's extensions and the counters as they were.
XrResult XRAPI_CALL create_instance(const XrInstanceCreateInfo* info, XrInstance* instance) {
  if (!info || !instance || info->type != XR_TYPE_INSTANCE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  TestRuntimeState& s = state();
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    if (std::find(s.extensions.begin(), s.extensions.end(), info->enabledExtensionNames[i]) == s.extensions.end()) {
      return XR_ERROR_EXTENSION_NOT_PRESENT;
    }
  }
  // The list belongs to the runtime, not to one handle: a new instance replaces it, and enabled()
  // answers from it from here on.
  s.enabled_extensions.clear();
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) s.enabled_extensions.push_back(info->enabledExtensionNames[i]);
  s.application_name = info->applicationInfo.applicationName;
  s.api_version = info->applicationInfo.apiVersion;
  ++s.instances_created;
  *instance = make_handle<XrInstance>(Kind::Instance);
  // Joined by commas for the report line, as in "a,b"; with no extension enabled the text after
  // the equals sign is empty.
  std::string names;
  for (const std::string& e : s.enabled_extensions) names += (names.empty() ? "" : ",") + e;
  orv::xrtest::report(s, "instance extensions=" + names);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_instance(XrInstance instance) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  forget(id_of(instance));
  // Counted apart from creations, so a test can compare the two numbers and find an instance that
  // was left open.
  ++state().instances_destroyed;
  orv::xrtest::report(state(), "instance destroyed");
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_instance_properties(XrInstance instance, XrInstanceProperties* props) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  props->runtimeVersion = state().runtime_version;
  std::snprintf(props->runtimeName, sizeof props->runtimeName, "%s", state().runtime_name.c_str());
  return XR_SUCCESS;
}

XrResult XRAPI_CALL result_to_string(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
// The reflection list turns into one case per result code, with the enumerator's own name as the
// text. The macro exists only around the switch.
#define ORV_RESULT_CASE(name, val) \
  case name: std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", #name); return XR_SUCCESS;
  switch (value) { XR_LIST_ENUM_XrResult(ORV_RESULT_CASE) default: break; }
#undef ORV_RESULT_CASE
  // A value outside the list still gets a text and a success: 12345 becomes "XR_UNKNOWN_12345".
  std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_UNKNOWN_%d", int(value));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL structure_type_to_string(XrInstance, XrStructureType value,
                                              char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
  // Gives the number for known types as well, not their names.
  std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_STRUCTURE_TYPE_%d", int(value));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_system(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* system) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  // The two failures differ: another form factor is never supported, while a missing headset is
  // only unavailable, and the application may ask again after `hmd_present` turns true.
  if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
  if (!state().hmd_present) return XR_ERROR_FORM_FACTOR_UNAVAILABLE;
  *system = kSystem;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_system_properties(XrInstance instance, XrSystemId system, XrSystemProperties* props) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  if (system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  // An extension's structure is only valid on an instance that enabled it.
  for (auto* next = static_cast<XrBaseOutStructure*>(props->next); next; next = next->next) {
    // The whole chain is checked before any field is written, so a refused call leaves the
    // application's structures unchanged.
    if ((next->type == XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT && !enabled(XR_EXT_HAND_TRACKING_EXTENSION_NAME)) ||
        (next->type == XR_TYPE_SYSTEM_EYE_GAZE_INTERACTION_PROPERTIES_EXT &&
         !enabled(XR_EXT_EYE_GAZE_INTERACTION_EXTENSION_NAME))) {
      return XR_ERROR_VALIDATION_FAILURE;
    }
  }
  props->systemId = kSystem;
  props->vendorId = 0;
  std::snprintf(props->systemName, sizeof props->systemName, "test headset");
  props->graphicsProperties = {4096, 4096, 2};
  props->trackingProperties = {XR_TRUE, XR_TRUE};
  // The second walk fills in the structures known here. Others in the chain are passed over
  // untouched.
  for (auto* next = static_cast<XrBaseOutStructure*>(props->next); next; next = next->next) {
    if (next->type == XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT) {
      reinterpret_cast<XrSystemHandTrackingPropertiesEXT*>(next)->supportsHandTracking =
          state().hand_tracking_supported ? XR_TRUE : XR_FALSE;
    } else if (next->type == XR_TYPE_SYSTEM_EYE_GAZE_INTERACTION_PROPERTIES_EXT) {
      reinterpret_cast<XrSystemEyeGazeInteractionPropertiesEXT*>(next)->supportsEyeGazeInteraction =
          state().eye_gaze_supported ? XR_TRUE : XR_FALSE;
    }
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_blend_modes(XrInstance instance, XrSystemId system, XrViewConfigurationType type,
                                          uint32_t capacity, uint32_t* count, XrEnvironmentBlendMode* modes) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  if (system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  const auto& b = state().blend_modes;
  // Reads the list that the environment may have shortened. end_frame checks against the same one,
  // so a mode missing here is also refused on submission.
  return fill(capacity, count, modes, b.size(), [&](XrEnvironmentBlendMode& m, std::size_t i) { m = b[i]; });
}

XrResult XRAPI_CALL enumerate_view_configurations(XrInstance instance, XrSystemId, uint32_t capacity, uint32_t* count,
                                                  XrViewConfigurationType* types) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  // Stereo is the only view configuration, and it is the one begin_session requires of a session
  // that draws.
  return fill(capacity, count, types, 1,
              [](XrViewConfigurationType& t, std::size_t) { t = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO; });
}

XrResult XRAPI_CALL enumerate_view_configuration_views(XrInstance instance, XrSystemId, XrViewConfigurationType type,
                                                       uint32_t capacity, uint32_t* count,
                                                       XrViewConfigurationView* views) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  const TestRuntimeState& s = state();
  // Both eyes get the same sizes. The maximum of 4096 agrees with the largest side
  // create_swapchain accepts.
  return fill(capacity, count, views, 2, [&](XrViewConfigurationView& v, std::size_t) {
    v.recommendedImageRectWidth = s.recommended_width;
    v.recommendedImageRectHeight = s.recommended_height;
    v.maxImageRectWidth = 4096;
    v.maxImageRectHeight = 4096;
    v.recommendedSwapchainSampleCount = 1;
    v.maxSwapchainSampleCount = 4;
  });
}

XrResult XRAPI_CALL get_gl_requirements(XrInstance instance, XrSystemId system, XrGraphicsRequirementsOpenGLKHR* req) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  if (system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  req->minApiVersionSupported = XR_MAKE_VERSION(3, 3, 0);
  req->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
  // create_session refuses a graphics binding until this has been set, which is how a forgotten
  // requirements call shows up.
  state().graphics_requirements_queried = true;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL string_to_path(XrInstance instance, const char* text, XrPath* path) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  // Only the leading slash is checked. The rest of the text is taken as it is.
  if (!text || text[0] != '/') return XR_ERROR_PATH_FORMAT_INVALID;
  *path = path_of(text);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL path_to_string(XrInstance instance, XrPath path, uint32_t capacity, uint32_t* count, char* out) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  const std::string* s = path_string(path);
  if (!s) return XR_ERROR_PATH_INVALID;
  *count = uint32_t(s->size() + 1);
  // The count includes the closing zero, so "/user" needs a capacity of 6. A capacity of 0 only
  // asks for that size.
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < *count) return XR_ERROR_SIZE_INSUFFICIENT;
  std::memcpy(out, s->c_str(), s->size() + 1);
  return XR_SUCCESS;
}

// ---- Session ---------------------------------------------------------------------------------

XrResult XRAPI_CALL create_session(XrInstance instance, const XrSessionCreateInfo* info, XrSession* session) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  if (info->systemId != kSystem) return XR_ERROR_SYSTEM_INVALID;
  TestRuntimeState& s = state();
  // One session at a time: the slot is freed by destroy_session.
  if (objects().session) return XR_ERROR_LIMIT_REACHED;
  const XrGraphicsBindingOpenGLXlibKHR* gl = nullptr;
  const XrGraphicsBindingEGLMNDX* egl = nullptr;
  // Finds the graphics binding among the chained structures. With neither kind present, the
  // session is treated as a headless one further down.
  for (auto* next = static_cast<const XrBaseInStructure*>(info->next); next; next = next->next) {
    if (next->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR) {
      gl = reinterpret_cast<const XrGraphicsBindingOpenGLXlibKHR*>(next);
    } else if (next->type == XR_TYPE_GRAPHICS_BINDING_EGL_MNDX) {
      egl = reinterpret_cast<const XrGraphicsBindingEGLMNDX*>(next);
    }
  }
  // One graphics binding per session.
  if (gl && egl) return XR_ERROR_VALIDATION_FAILURE;
  if (gl) {
    // The tests run from what the application enabled, through what it called, to what it passed
    // in, and the state is written only after all of them. A refused binding therefore leaves the
    // fields below alone.
    if (!enabled(XR_KHR_OPENGL_ENABLE_EXTENSION_NAME)) return XR_ERROR_VALIDATION_FAILURE;
    if (!s.graphics_requirements_queried) return XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING;
    if (!gl->xDisplay || !gl->glxContext) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    s.x_display = gl->xDisplay;
    s.glx_context = gl->glxContext;
    s.glx_drawable = gl->glxDrawable;
    // The EGL fields are cleared because both kinds are later handed to context_current together,
    // and a value left from an earlier session must not be mistaken for this one's.
    s.egl_display = s.egl_context = nullptr;
    s.session_headless = false;
    // Real textures are made only if the application's context is current on this thread now.
    // Otherwise the swapchains get made-up names, and no GL call is made for them.
    s.images_are_textures = context_current(gl->glxContext, nullptr);
  } else if (egl) {
    // The swapchains' images are GL ones (XrSwapchainImageOpenGLKHR), and
    // the GL requirements come from XR_KHR_opengl_enable.
    if (!enabled(XR_MNDX_EGL_ENABLE_EXTENSION_NAME) || !enabled(XR_KHR_OPENGL_ENABLE_EXTENSION_NAME))
      return XR_ERROR_VALIDATION_FAILURE;
    if (!s.graphics_requirements_queried) return XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING;
    // The entry point check calls the application's own getProcAddress, so a binding with an
    // unusable loader function fails here and not at the first swapchain.
    if (!egl->display || !egl->context || !egl_proc_address_works(egl->getProcAddress))
      return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    s.egl_display = egl->display;
    s.egl_context = egl->context;
    // The GLX context must become null here: context_current looks at it first and would ignore
    // the EGL one.
    s.x_display = s.glx_context = nullptr;
    s.glx_drawable = 0;
    s.session_headless = false;
    s.images_are_textures = context_current(nullptr, egl->context);
  } else {
    // Having no binding is right only with the headless extension enabled; without it, the
    // application has left out its graphics device.
    if (!enabled(XR_MND_HEADLESS_EXTENSION_NAME)) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    s.session_headless = true;
    s.images_are_textures = false;
  }
  *session = make_handle<XrSession>(Kind::Session);
  // Kept as a number so that poll_event can put the session's handle into events and
  // create_session can tell that one is open.
  objects().session = id_of(*session);
  // A request made to an earlier session must not make this one report EXITING when it ends.
  objects().exit_requested = false;
  ++s.sessions_created;
  s.session_running = false;
  orv::xrtest::report(s, std::string("session headless=") + (s.session_headless ? "true" : "false") +
                            " binding=" + (gl ? "xlib" : egl ? "egl" : "none"));
  // READY has to be polled before begin_session will work. With `auto_states` off nothing is
  // queued here, and the test has to supply the events itself.
  if (s.auto_states) {
    push_state(XR_SESSION_STATE_IDLE);
    push_state(XR_SESSION_STATE_READY);
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_session(XrSession session) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  // The pictures are written first, from the copies end_frame kept, so no GL context is needed by
  // now. Files are named by index, "eye0.png" or "quad0.png", and an eye with no picture gets no
  // file.
  if (!state().images_folder.empty()) {
    TestRuntimeState& st = state();
    for (int e = 0; e < 2; ++e)
      if (!st.eye_images[e].empty()) (void)write_png(st.images_folder + "/eye" + std::to_string(e) + ".png", st.eye_images[e]);
    for (std::size_t q = 0; q < st.quad_images.size(); ++q)
      (void)write_png(st.images_folder + "/quad" + std::to_string(q) + ".png", st.quad_images[q]);
  }
  forget(id_of(session));
  // Frees the slot, so a new session can be created on the same instance.
  objects().session = 0;
  // Everything the session made goes with it.
  for (auto it = objects().spaces.begin(); it != objects().spaces.end();) {
    // The id is read before the erase, which ends the life of the element; the erase then returns
    // the next one to go on with.
    forget(it->first);
    it = objects().spaces.erase(it);
  }
  // Only the handles become invalid. The swapchain records stay in the state, where a test can
  // still read their counters after the session is gone.
  for (auto& [id, sc] : state().swapchains) forget(id);
  for (auto& [id, h] : objects().hand_trackers) forget(id);
  objects().hand_trackers.clear();
  // Set to 0 to match the cleared map, since destroy_hand_tracker can no longer be called on these
  // handles.
  state().hand_trackers = 0;
  state().session_running = false;
  state().session_state = XR_SESSION_STATE_UNKNOWN;
  // A new session has to attach its action sets again before actions have bindings or action
  // spaces can be made.
  state().action_sets_attached = false;
  ++state().sessions_destroyed;
  orv::xrtest::report(state(), "session destroyed");
  return XR_SUCCESS;
}

XrResult XRAPI_CALL poll_event(XrInstance instance, XrEventDataBuffer* buffer) {
  if (!valid(instance, Kind::Instance)) return XR_ERROR_HANDLE_INVALID;
  TestRuntimeState& s = state();
  // An empty queue is reported by a success code of its own, which ends the application's polling
  // loop.
  if (s.events.empty()) return XR_EVENT_UNAVAILABLE;
  // Copied before the pop, which destroys the queued element.
  Event e = s.events.front();
  s.events.pop_front();
  // Null when no session is open, so events queued by a test can also be polled without one.
  XrSession session = reinterpret_cast<XrSession>(static_cast<uintptr_t>(objects().session));
  // The buffer is cleared as a whole, so fields not set below, such as `next`, read as zero or
  // null.
  std::memset(buffer, 0, sizeof *buffer);
  switch (e.kind) {
    case Event::Kind::SessionState: {
      auto* ev = reinterpret_cast<XrEventDataSessionStateChanged*>(buffer);
      ev->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
      ev->session = session;
      ev->state = e.state;
      ev->time = objects().time;
      // This is where a queued state takes effect. Readiness to begin, focus and shouldRender all
      // depend on it, so an application that stops polling stays in its old state.
      s.session_state = e.state;
      break;
    }
    case Event::Kind::ReferenceSpaceChange: {
      auto* ev = reinterpret_cast<XrEventDataReferenceSpaceChangePending*>(buffer);
      ev->type = XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING;
      ev->session = session;
      ev->referenceSpaceType = e.space;
      ev->changeTime = objects().time;
      // Says that the pose of the old space in the new one is unknown, so the application cannot
      // carry its content over by calculation.
      ev->poseValid = XR_FALSE;
      break;
    }
    case Event::Kind::InteractionProfileChange: {
      auto* ev = reinterpret_cast<XrEventDataInteractionProfileChanged*>(buffer);
      ev->type = XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED;
      ev->session = session;
      break;
    }
    case Event::Kind::InstanceLossPending: {
      auto* ev = reinterpret_cast<XrEventDataInstanceLossPending*>(buffer);
      ev->type = XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING;
      // One second after the current runtime time, in nanoseconds.
      ev->lossTime = objects().time + 1000000000;
      break;
    }
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL begin_session(XrSession session, const XrSessionBeginInfo* info) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  TestRuntimeState& s = state();
  // A session already running is reported as such before its state is looked at, so a second begin
  // gives that error in any state.
  if (s.session_running) return XR_ERROR_SESSION_RUNNING;
  // True only after the READY event has been polled; having it in the queue is not enough.
  if (s.session_state != XR_SESSION_STATE_READY) return XR_ERROR_SESSION_NOT_READY;
  // A headless session has no views, so the type it passes is recorded but not judged.
  if (!s.session_headless && info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) {
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  }
  s.begun_view_configuration = info->primaryViewConfigurationType;
  s.session_running = true;
  // Three events go into the queue at once, but each takes effect when polled, so the session
  // gains focus with the third.
  if (s.auto_states) {
    push_state(XR_SESSION_STATE_SYNCHRONIZED);
    push_state(XR_SESSION_STATE_VISIBLE);
    push_state(XR_SESSION_STATE_FOCUSED);
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL end_session(XrSession session) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  TestRuntimeState& s = state();
  if (!s.session_running) return XR_ERROR_SESSION_NOT_RUNNING;
  // The application may end the session only after polling STOPPING; ending it early is a call
  // order mistake.
  if (s.session_state != XR_SESSION_STATE_STOPPING) return XR_ERROR_SESSION_NOT_STOPPING;
  s.session_running = false;
  push_state(XR_SESSION_STATE_IDLE);
  // EXITING follows IDLE only when the application itself asked to leave. After a stop the test
  // brought about, the session stays idle and may be made ready again.
  if (objects().exit_requested) push_state(XR_SESSION_STATE_EXITING);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL request_exit_session(XrSession session) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  TestRuntimeState& s = state();
  if (!s.session_running) return XR_ERROR_SESSION_NOT_RUNNING;
  ++s.exit_requests;
  // Remembered until end_session, which decides by it whether EXITING is sent.
  objects().exit_requested = true;
  // Down the running states the session is in, then stopping.
  if (s.session_state == XR_SESSION_STATE_FOCUSED) push_state(XR_SESSION_STATE_VISIBLE);
  // push_state does not alter `session_state`, so both tests see the state at the time of the
  // call. From FOCUSED the queue gets VISIBLE, SYNCHRONIZED and STOPPING, from VISIBLE the last
  // two, and from SYNCHRONIZED only STOPPING.
  if (s.session_state == XR_SESSION_STATE_FOCUSED || s.session_state == XR_SESSION_STATE_VISIBLE) {
    push_state(XR_SESSION_STATE_SYNCHRONIZED);
  }
  push_state(XR_SESSION_STATE_STOPPING);
  return XR_SUCCESS;
}

// ---- Spaces ----------------------------------------------------------------------------------

XrResult XRAPI_CALL enumerate_reference_spaces(XrSession session, uint32_t capacity, uint32_t* count,
                                               XrReferenceSpaceType* types) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  const auto& r = state().reference_spaces;
  return fill(capacity, count, types, r.size(), [&](XrReferenceSpaceType& t, std::size_t i) { t = r[i]; });
}

XrResult XRAPI_CALL create_reference_space(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  const auto& r = state().reference_spaces;
  // Checked against the state's list, so a test can take a space type away and see how the
  // application copes.
  if (std::find(r.begin(), r.end(), info->referenceSpaceType) == r.end()) return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
  *space = make_handle<XrSpace>(Kind::Space);
  // A fresh record is a reference space by default, so only the type and offset are set.
  SpaceObject sp;
  sp.type = info->referenceSpaceType;
  sp.offset = info->poseInReferenceSpace;
  objects().spaces[id_of(*space)] = sp;
  // A log of what was asked for, in order. It is not shortened when a space is destroyed.
  state().reference_spaces_created.push_back(info->referenceSpaceType);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL create_action_space(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* space) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  if (!valid(info->action, Kind::Action)) return XR_ERROR_HANDLE_INVALID;
  // Action spaces come after attaching; before it, bindings_of could find nothing for them.
  if (!state().action_sets_attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  *space = make_handle<XrSpace>(Kind::Space);
  SpaceObject sp;
  // Switches space_in_stage to the binding lookup. The subaction may be null, in which case the
  // first bound top-level path is used.
  sp.reference = false;
  sp.action = id_of(info->action);
  sp.subaction = info->subactionPath;
  sp.offset = info->poseInActionSpace;
  objects().spaces[id_of(*space)] = sp;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_space(XrSpace space) {
  if (!valid(space, Kind::Space)) return XR_ERROR_HANDLE_INVALID;
  forget(id_of(space));
  // The id is a plain number taken from the handle, so it can still be computed after the handle
  // has been forgotten.
  objects().spaces.erase(id_of(space));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL locate_space(XrSpace space, XrSpace base, XrTime, XrSpaceLocation* location) {
  if (!valid(space, Kind::Space) || !valid(base, Kind::Space)) return XR_ERROR_HANDLE_INVALID;
  XrPosef a, b;
  // Not being locatable is no error: the call succeeds with flags of 0 and the pose is left
  // unwritten, so the application must look at the flags first. The time asked for plays no part,
  // as poses are those of the state now.
  if (!space_in_stage(id_of(space), a) || !space_in_stage(id_of(base), b)) {
    location->locationFlags = 0;
    return XR_SUCCESS;
  }
  // Both poses are in stage space, and the inverse of the base takes the result into it. With the
  // base at x = 1 and the space at x = 3, both unturned, the result is x = 2.
  location->pose = compose(inverse(b), a);
  location->locationFlags = kAllLocationBits;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_bounds_rect(XrSession session, XrReferenceSpaceType, XrExtent2Df* bounds) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  *bounds = {3.0f, 2.5f};
  return XR_SUCCESS;
}

// ---- Frames and views ------------------------------------------------------------------------

XrResult XRAPI_CALL wait_frame(XrSession session, const XrFrameWaitInfo*, XrFrameState* frame) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  TestRuntimeState& s = state();
  if (!s.session_running) return XR_ERROR_SESSION_NOT_RUNNING;
  // The runtime's clock moves only here, one period for each wait. It does not follow real time
  // and the call does not block, so a test gets the same times in each run.
  objects().time += kFramePeriod;
  frame->predictedDisplayTime = objects().time;
  frame->predictedDisplayPeriod = kFramePeriod;
  // Drawing is asked for only when the application has been told it is visible. A headless session
  // is never asked to draw.
  frame->shouldRender = !s.session_headless && (s.session_state == XR_SESSION_STATE_VISIBLE ||
                                                 s.session_state == XR_SESSION_STATE_FOCUSED);
  ++s.frames_waited;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL begin_frame(XrSession session, const XrFrameBeginInfo*) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  TestRuntimeState& s = state();
  if (!s.session_running) return XR_ERROR_SESSION_NOT_RUNNING;
  // Each begin uses up one wait: after one wait the first begin makes the counts 1 and 1, and a
  // second one is refused until the next wait.
  if (s.frames_begun >= s.frames_waited) return XR_ERROR_CALL_ORDER_INVALID;
  ++s.frames_begun;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL end_frame(XrSession session, const XrFrameEndInfo* info) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  TestRuntimeState& s = state();
  if (!s.session_running) return XR_ERROR_SESSION_NOT_RUNNING;
  // `frames` grows only at the end of a successful call, so its size counts the frames ended. With
  // one begun and none ended the call may go on; a second end finds 1 and 1 and is refused. A
  // submission that fails can be repeated for the same frame.
  if (s.frames_begun <= int(s.frames.size())) return XR_ERROR_CALL_ORDER_INVALID;
  if (std::find(s.blend_modes.begin(), s.blend_modes.end(), info->environmentBlendMode) == s.blend_modes.end()) {
    return XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED;
  }
  // The frame is collected in a local and stored only when each layer has passed, so a refused
  // submission leaves no half-filled record.
  orv::xrtest::SubmittedFrame f;
  f.display_time = info->displayTime;
  f.blend_mode = info->environmentBlendMode;
  f.layer_count = info->layerCount;
  if (info->layerCount > 0 && !info->layers) return XR_ERROR_VALIDATION_FAILURE;
  // A submitted image must have been released back to the runtime, and its
  // rectangle must lie inside it.
  const auto image_ok = [&](const XrSwapchainSubImage& sub) -> const orv::xrtest::Swapchain* {
    // Returns the swapchain, or null if the image may not be shown: an unknown handle, nothing
    // released yet, or an image still held by the application.
    auto sc = s.swapchains.find(id_of(sub.swapchain));
    if (sc == s.swapchains.end() || sc->second.releases == 0 || sc->second.acquired >= 0) return nullptr;
    const XrRect2Di& r = sub.imageRect;
    // The far edge may touch the border: in an image 1024 wide, offset 100 with width 924 passes
    // and 925 does not. An array size of 0 is treated as 1, so index 0 is accepted.
    if (r.offset.x < 0 || r.offset.y < 0 || r.extent.width <= 0 || r.extent.height <= 0 ||
        std::uint32_t(r.offset.x + r.extent.width) > sc->second.width ||
        std::uint32_t(r.offset.y + r.extent.height) > sc->second.height || sub.imageArrayIndex >= std::max(1u, sc->second.array_size))
      return nullptr;
    return &sc->second;
  };
  std::string kinds;
  // Copies for this frame only; they replace the ones in the state after all layers have been
  // accepted.
  std::array<orv::xrtest::ImageCopy, 2> eyes;
  std::vector<orv::xrtest::ImageCopy> quads;
  for (uint32_t i = 0; i < info->layerCount; ++i) {
    const XrCompositionLayerBaseHeader* base = info->layers[i];
    if (!base) return XR_ERROR_LAYER_INVALID;
    if (base->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
      auto* layer = reinterpret_cast<const XrCompositionLayerProjection*>(base);
      if (!valid(layer->space, Kind::Space)) return XR_ERROR_HANDLE_INVALID;
      if (layer->viewCount != 2) return XR_ERROR_VALIDATION_FAILURE;
      f.space = id_of(layer->space);
      // With several projection layers the space and index are those of the last one, while the
      // views of all are appended.
      f.projection_index = int(i);
      for (uint32_t v = 0; v < layer->viewCount; ++v) {
        const XrCompositionLayerProjectionView& pv = layer->views[v];
        const orv::xrtest::Swapchain* sc = image_ok(pv.subImage);
        if (!sc) return XR_ERROR_LAYER_INVALID;
        orv::xrtest::SubmittedView view{pv.pose, pv.fov, id_of(pv.subImage.swapchain), pv.subImage.imageRect};
        for (auto* next = static_cast<const XrBaseInStructure*>(pv.next); next; next = next->next) {
          // Other chained structures are ignored. Depth is judged only when it is present, so a
          // projection view without it is complete.
          if (next->type != XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR) continue;
          if (!enabled(XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME)) return XR_ERROR_VALIDATION_FAILURE;
          auto* depth = reinterpret_cast<const XrCompositionLayerDepthInfoKHR*>(next);
          // Depth images follow the same rules as colour ones: released, and with the rectangle
          // inside.
          if (!image_ok(depth->subImage)) return XR_ERROR_LAYER_INVALID;
          view.has_depth = true;
          view.depth_swapchain = id_of(depth->subImage.swapchain);
          view.near_z = depth->nearZ;
          view.far_z = depth->farZ;
        }
        f.views.push_back(view);
        // The picture is the one copied when the image was last released, for the whole image and
        // not just the rectangle submitted.
        if (v < 2) eyes[v] = sc->last_released;
      }
      kinds += kinds.empty() ? "projection" : ",projection";
    } else if (base->type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
      auto* quad = reinterpret_cast<const XrCompositionLayerQuad*>(base);
      if (!valid(quad->space, Kind::Space)) return XR_ERROR_HANDLE_INVALID;
      const orv::xrtest::Swapchain* sc = image_ok(quad->subImage);
      if (!sc) return XR_ERROR_LAYER_INVALID;
      // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
      if (!(quad->size.width > 0.0f) || !(quad->size.height > 0.0f)) return XR_ERROR_VALIDATION_FAILURE;
      // The last value is the place in the submitted list, by which a test can tell whether the
      // quad lies before or after the projection layer.
      f.quads.push_back({id_of(quad->space), id_of(quad->subImage.swapchain), quad->subImage.imageRect, quad->pose,
                         quad->size, quad->layerFlags, int(i)});
      quads.push_back(sc->last_released);
      kinds += kinds.empty() ? "quad" : ",quad";
    } else {
      return XR_ERROR_LAYER_INVALID;
    }
  }
  if (s.read_back) {
    // An eye without a new picture keeps its old one, and a frame with no layers keeps the quads
    // as well. The last pictures shown thus survive the empty frames of a shutdown until
    // destroy_session writes them.
    for (int e = 0; e < 2; ++e)
      if (!eyes[e].empty()) s.eye_images[e] = std::move(eyes[e]);
    if (info->layerCount > 0) s.quad_images = std::move(quads);
  }
  s.frames.push_back(std::move(f));
  // `f` has been moved from, so the report reads the stored frame.
  const orv::xrtest::SubmittedFrame& last = s.frames.back();
  // Only the first frames are reported, so a long run does not flood standard error.
  if (s.frames.size() <= std::size_t(orv::xrtest::kReportedFrames)) {
    orv::xrtest::report(s, "frame=" + std::to_string(s.frames.size()) + " layers=" + std::to_string(last.layer_count) +
                               " blend=" + orv::xrtest::blend_mode_text(last.blend_mode) +
                               (kinds.empty() ? "" : " kinds=" + kinds));
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL locate_views(XrSession session, const XrViewLocateInfo* info, XrViewState* view_state,
                                 uint32_t capacity, uint32_t* count, XrView* views) {
  if (!valid(session, Kind::Session) || !valid(info->space, Kind::Space)) return XR_ERROR_HANDLE_INVALID;
  TestRuntimeState& s = state();
  XrPosef base;
  // `base` is filled in only when this is true, and is read only then.
  const bool located = s.head_tracked && space_in_stage(id_of(info->space), base);
  // Set before the capacity is looked at, so the flags are also filled in on a size query.
  view_state->viewStateFlags = located ? kAllLocationBits : 0;
  return fill(capacity, count, views, 2, [&](XrView& v, std::size_t i) {
    // The eyes sit half the distance to each side of the head: with an `ipd` of 0.064, view 0 is
    // at x = -0.032 and view 1 at x = 0.032.
    XrPosef eye{{0, 0, 0, 1}, {(i == 0 ? -0.5f : 0.5f) * s.ipd, 0, 0}};
    // Eye to head, head to stage, then stage to the space asked for. When that cannot be located,
    // the views still get an identity pose, with flags of 0 to mark it invalid.
    v.pose = located ? compose(inverse(base), compose(s.head, eye)) : XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    v.fov = s.fov;
  });
}

// ---- Swapchains ------------------------------------------------------------------------------

XrResult XRAPI_CALL enumerate_swapchain_formats(XrSession session, uint32_t capacity, uint32_t* count,
                                                int64_t* formats) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  const TestRuntimeState& s = state();
  // Headless sessions draw nothing: no formats at all.
  std::size_t n = s.session_headless ? 0 : s.swapchain_formats.size();
  return fill(capacity, count, formats, n, [&](int64_t& f, std::size_t i) { f = s.swapchain_formats[i]; });
}

XrResult XRAPI_CALL create_swapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  TestRuntimeState& s = state();
  // Agrees with enumerate_swapchain_formats, which offers a headless session no format.
  if (s.session_headless) return XR_ERROR_FEATURE_UNSUPPORTED;
  const auto& f = s.swapchain_formats;
  if (std::find(f.begin(), f.end(), info->format) == f.end()) return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
  // The size limits are those reported by enumerate_view_configuration_views and
  // get_system_properties.
  if (info->width == 0 || info->height == 0 || info->width > 4096 || info->height > 4096) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  *swapchain = make_handle<XrSwapchain>(Kind::Swapchain);
  orv::xrtest::Swapchain sc;
  sc.width = info->width;
  sc.height = info->height;
  sc.format = info->format;
  sc.sample_count = info->sampleCount;
  sc.array_size = info->arraySize;
  sc.mip_count = info->mipCount;
  sc.usage = info->usageFlags;
  if (s.images_are_textures) {
    // Uses the context found current when the session was made, so the application must have it
    // current on this thread here too.
    sc.images = make_textures(s.swapchain_image_count, info->width, info->height, info->format);
  } else {
    for (uint32_t i = 0; i < s.swapchain_image_count; ++i) {
      // The swapchain's id keeps the names of different swapchains apart: id 7 with three images
      // gives 701, 702 and 703.
      sc.images.push_back(uint32_t(id_of(*swapchain) * 100 + i + 1));  // stands in for GL texture names
    }
  }
  s.swapchains[id_of(*swapchain)] = sc;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_swapchain(XrSwapchain swapchain) {
  if (!valid(swapchain, Kind::Swapchain)) return XR_ERROR_HANDLE_INVALID;
  forget(id_of(swapchain));
  // Texture names mean something only in the context that made them. If that one is not current,
  // the names are dropped without a GL call, because deleting them elsewhere could hit unrelated
  // textures.
  if (state().images_are_textures && context_current(state().glx_context, state().egl_context))
    delete_textures(state().swapchains[id_of(swapchain)].images);
  // Erased last, since the texture names were read from this record.
  state().swapchains.erase(id_of(swapchain));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_swapchain_images(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                               XrSwapchainImageBaseHeader* images) {
  if (!valid(swapchain, Kind::Swapchain)) return XR_ERROR_HANDLE_INVALID;
  const auto& sc = state().swapchains[id_of(swapchain)];
  // The type is checked on the first element only, and a size query may pass null. The pointer is
  // cast to the GL structure so that indexing steps by its full size.
  if (capacity > 0 && (!images || images->type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR)) return XR_ERROR_VALIDATION_FAILURE;
  auto* gl = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
  return fill(capacity, count, gl, sc.images.size(), [&](XrSwapchainImageOpenGLKHR& img, std::size_t i) {
    img.image = sc.images[i];
  });
}

XrResult XRAPI_CALL acquire_image(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
  if (!valid(swapchain, Kind::Swapchain)) return XR_ERROR_HANDLE_INVALID;
  auto& sc = state().swapchains[id_of(swapchain)];
  // One image may be held at a time. `acquired` holds its index, or a negative number when none is
  // held.
  if (sc.acquired >= 0) return XR_ERROR_CALL_ORDER_INVALID;
  sc.acquired = int(sc.next);
  *index = sc.next;
  // Images are handed out in turn: with three of them the indices run 0, 1, 2, 0.
  sc.next = (sc.next + 1) % uint32_t(sc.images.size());
  ++sc.acquires;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL wait_image(XrSwapchain swapchain, const XrSwapchainImageWaitInfo*) {
  if (!valid(swapchain, Kind::Swapchain)) return XR_ERROR_HANDLE_INVALID;
  auto& sc = state().swapchains[id_of(swapchain)];
  // The wait belongs to the image held now, and each image is waited for once.
  if (sc.acquired < 0 || sc.waited) return XR_ERROR_CALL_ORDER_INVALID;
  // Lets a test make the wait fail or time out. The image then stays acquired and not waited for,
  // so a release is refused and the application has to wait again.
  if (state().image_wait_result != XR_SUCCESS) return state().image_wait_result;
  sc.waited = true;
  ++sc.waits;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL release_image(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*) {
  if (!valid(swapchain, Kind::Swapchain)) return XR_ERROR_HANDLE_INVALID;
  auto& sc = state().swapchains[id_of(swapchain)];
  // Only an image the application waited for goes back.
  if (sc.acquired < 0 || !sc.waited) return XR_ERROR_CALL_ORDER_INVALID;
  // Read while the application's context is current, as it is here.
  if (state().read_back && state().images_are_textures)
    sc.last_released = read_texture(sc.images[std::size_t(sc.acquired)], sc.width, sc.height, sc.format);
  // Clearing both fields opens the way for the next acquire, and end_frame accepts the swapchain
  // again only from this point.
  sc.acquired = -1;
  sc.waited = false;
  ++sc.releases;
  return XR_SUCCESS;
}

// ---- Hand tracking ---------------------------------------------------------------------------

XrResult XRAPI_CALL create_hand_tracker(XrSession session, const XrHandTrackerCreateInfoEXT* info,
                                        XrHandTrackerEXT* tracker) {
  if (!valid(session, Kind::Session)) return XR_ERROR_HANDLE_INVALID;
  // Also checked here, although the function lookup already hides this entry from an instance
  // without the extension.
  if (!enabled(XR_EXT_HAND_TRACKING_EXTENSION_NAME)) return XR_ERROR_FUNCTION_UNSUPPORTED;
  if (!state().hand_tracking_supported) return XR_ERROR_FEATURE_UNSUPPORTED;
  if (info->handJointSet != XR_HAND_JOINT_SET_DEFAULT_EXT) return XR_ERROR_VALIDATION_FAILURE;
  *tracker = make_handle<XrHandTrackerEXT>(Kind::HandTracker);
  // The tracker's record is only which hand it follows. The joints are looked up in the state at
  // each call.
  objects().hand_trackers[id_of(*tracker)] = info->hand;
  ++state().hand_trackers;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_hand_tracker(XrHandTrackerEXT tracker) {
  if (!valid(tracker, Kind::HandTracker)) return XR_ERROR_HANDLE_INVALID;
  forget(id_of(tracker));
  objects().hand_trackers.erase(id_of(tracker));
  // Kept in step with the map, so a test can see whether trackers are left over.
  --state().hand_trackers;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL locate_hand_joints(XrHandTrackerEXT tracker, const XrHandJointsLocateInfoEXT* info,
                                       XrHandJointLocationsEXT* out) {
  if (!valid(tracker, Kind::HandTracker) || !valid(info->baseSpace, Kind::Space)) return XR_ERROR_HANDLE_INVALID;
  // The application provides the joint array, so its stated length must match before the loop
  // below writes to it.
  if (out->jointCount != XR_HAND_JOINT_COUNT_EXT) return XR_ERROR_VALIDATION_FAILURE;
  const orv::xrtest::Hand& hand = state().hands[objects().hand_trackers[id_of(tracker)] == XR_HAND_LEFT_EXT ? 0 : 1];
  XrPosef base;
  // The hand counts as active only if its joints can also be expressed in the base space, so a
  // base that cannot be located makes it inactive. `base` is not read in that case.
  out->isActive = hand.hand_tracked && space_in_stage(id_of(info->baseSpace), base) ? XR_TRUE : XR_FALSE;
  for (uint32_t j = 0; j < XR_HAND_JOINT_COUNT_EXT; ++j) {
    XrHandJointLocationEXT& o = out->jointLocations[j];
    if (!out->isActive) {
      // Cleared for each joint, so old flags in a reused array cannot pass for valid ones. The
      // rest of the entry is left as it was.
      o.locationFlags = 0;
      continue;
    }
    // Takes over flags and radius from the state; only the pose, given there in stage space, is
    // then converted to the base space.
    o = hand.joints[j];
    o.pose = compose(inverse(base), hand.joints[j].pose);
  }
  return XR_SUCCESS;
}

// ---- Dispatch --------------------------------------------------------------------------------

struct Entry {
  // The full OpenXR name, compared letter by letter in the lookup.
  const char* name;
  PFN_xrVoidFunction fn;
  const char* extension;  // needed to be enabled, or null
};

// Functions of different signatures are stored under one pointer type. The caller must cast each
// back to its true type, as OpenXR prescribes, so a name paired with the wrong function would
// compile without complaint.
#define ORV_FN(name, fn, ext) \
  Entry { name, reinterpret_cast<PFN_xrVoidFunction>(fn), ext }

// Declared ahead because the table below lists the function and the function searches the table.
XrResult XRAPI_CALL get_instance_proc_addr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

// Built once, on first use. An entry point missing from this list does not exist for the
// application, so a new one has to be added here as well as written.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> list = {
      ORV_FN("xrGetInstanceProcAddr", get_instance_proc_addr, nullptr),
      ORV_FN("xrEnumerateInstanceExtensionProperties", enumerate_instance_extensions, nullptr),
      ORV_FN("xrCreateInstance", create_instance, nullptr),
      ORV_FN("xrDestroyInstance", destroy_instance, nullptr),
      ORV_FN("xrGetInstanceProperties", get_instance_properties, nullptr),
      ORV_FN("xrResultToString", result_to_string, nullptr),
      ORV_FN("xrStructureTypeToString", structure_type_to_string, nullptr),
      ORV_FN("xrGetSystem", get_system, nullptr),
      ORV_FN("xrGetSystemProperties", get_system_properties, nullptr),
      ORV_FN("xrEnumerateEnvironmentBlendModes", enumerate_blend_modes, nullptr),
      ORV_FN("xrEnumerateViewConfigurations", enumerate_view_configurations, nullptr),
      ORV_FN("xrEnumerateViewConfigurationViews", enumerate_view_configuration_views, nullptr),
      ORV_FN("xrStringToPath", string_to_path, nullptr),
      ORV_FN("xrPathToString", path_to_string, nullptr),
      ORV_FN("xrCreateSession", create_session, nullptr),
      ORV_FN("xrDestroySession", destroy_session, nullptr),
      ORV_FN("xrPollEvent", poll_event, nullptr),
      ORV_FN("xrBeginSession", begin_session, nullptr),
      ORV_FN("xrEndSession", end_session, nullptr),
      ORV_FN("xrRequestExitSession", request_exit_session, nullptr),
      ORV_FN("xrEnumerateReferenceSpaces", enumerate_reference_spaces, nullptr),
      ORV_FN("xrCreateReferenceSpace", create_reference_space, nullptr),
      ORV_FN("xrCreateActionSpace", create_action_space, nullptr),
      ORV_FN("xrDestroySpace", destroy_space, nullptr),
      ORV_FN("xrLocateSpace", locate_space, nullptr),
      ORV_FN("xrGetReferenceSpaceBoundsRect", get_bounds_rect, nullptr),
      ORV_FN("xrWaitFrame", wait_frame, nullptr),
      ORV_FN("xrBeginFrame", begin_frame, nullptr),
      ORV_FN("xrEndFrame", end_frame, nullptr),
      ORV_FN("xrLocateViews", locate_views, nullptr),
      ORV_FN("xrEnumerateSwapchainFormats", enumerate_swapchain_formats, nullptr),
      ORV_FN("xrCreateSwapchain", create_swapchain, nullptr),
      ORV_FN("xrDestroySwapchain", destroy_swapchain, nullptr),
      ORV_FN("xrEnumerateSwapchainImages", enumerate_swapchain_images, nullptr),
      ORV_FN("xrAcquireSwapchainImage", acquire_image, nullptr),
      ORV_FN("xrWaitSwapchainImage", wait_image, nullptr),
      ORV_FN("xrReleaseSwapchainImage", release_image, nullptr),
      ORV_FN("xrCreateActionSet", create_action_set, nullptr),
      ORV_FN("xrDestroyActionSet", destroy_action_set, nullptr),
      ORV_FN("xrCreateAction", create_action, nullptr),
      ORV_FN("xrDestroyAction", destroy_action, nullptr),
      ORV_FN("xrSuggestInteractionProfileBindings", suggest_bindings, nullptr),
      ORV_FN("xrAttachSessionActionSets", attach_action_sets, nullptr),
      ORV_FN("xrGetCurrentInteractionProfile", get_current_profile, nullptr),
      ORV_FN("xrSyncActions", sync_actions, nullptr),
      ORV_FN("xrGetActionStateBoolean", get_boolean, nullptr),
      ORV_FN("xrGetActionStateFloat", get_float, nullptr),
      ORV_FN("xrGetActionStateVector2f", get_vector2, nullptr),
      ORV_FN("xrGetActionStatePose", get_pose, nullptr),
      ORV_FN("xrGetOpenGLGraphicsRequirementsKHR", get_gl_requirements, XR_KHR_OPENGL_ENABLE_EXTENSION_NAME),
      ORV_FN("xrCreateHandTrackerEXT", create_hand_tracker, XR_EXT_HAND_TRACKING_EXTENSION_NAME),
      ORV_FN("xrDestroyHandTrackerEXT", destroy_hand_tracker, XR_EXT_HAND_TRACKING_EXTENSION_NAME),
      ORV_FN("xrLocateHandJointsEXT", locate_hand_joints, XR_EXT_HAND_TRACKING_EXTENSION_NAME),
  };
  return list;
}

XrResult XRAPI_CALL get_instance_proc_addr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
  if (!name || !function) return XR_ERROR_VALIDATION_FAILURE;
  *function = nullptr;
  // Each name is in the table once, so the first match settles the answer, whether that is the
  // function or a refusal.
  for (const Entry& e : entries()) {
    if (std::strcmp(e.name, name) != 0) continue;
    // Extension functions exist only on an instance that enabled them.
    if (e.extension && (instance == XR_NULL_HANDLE || !enabled(e.extension))) return XR_ERROR_FUNCTION_UNSUPPORTED;
    *function = e.fn;
    return XR_SUCCESS;
  }
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

// The loader calls this before any other entry point, to agree on an interface version and fetch
// the lookup function.
ORV_EXPORT XrResult xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* info,
                                                      XrNegotiateRuntimeRequest* request) {
  if (!info || !request || info->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
      request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST) {
    return XR_ERROR_INITIALIZATION_FAILED;
  }
  // The ranges must meet at version 1: a loader offering 1 to 1 or 0 to 3 is accepted, one that
  // starts at 2 is refused.
  if (info->minInterfaceVersion > kLoaderRuntimeInterfaceVersion ||
      info->maxInterfaceVersion < kLoaderRuntimeInterfaceVersion) {
    return XR_ERROR_INITIALIZATION_FAILED;
  }
  // A setting that was refused keeps the runtime from loading at all, so a mistyped name cannot
  // pass for a run with that feature left out. This is normally where the environment gets read.
  if (!state().environment_error.empty()) return XR_ERROR_INITIALIZATION_FAILED;
  request->runtimeInterfaceVersion = kLoaderRuntimeInterfaceVersion;
  request->runtimeApiVersion = XR_CURRENT_API_VERSION;
  request->getInstanceProcAddr = get_instance_proc_addr;
  return XR_SUCCESS;
}

// The address stays the same for as long as the library is loaded, also across a reset, so a test
// can fetch it once and keep it.
ORV_EXPORT orv::xrtest::TestRuntimeState* orvane_test_runtime_state() { return &state(); }

ORV_EXPORT void orvane_test_runtime_reset() {
  // Assigns in place, which keeps pointers to the state itself valid, but not pointers or
  // iterators into its containers. The environment is read again, so variables changed since then
  // count from here.
  state() = orv::xrtest::state_from_environment();
  // Handles, paths and the clock start over, and ids count from 1 again. Handles from before the
  // reset must not be used, as their numbers will be given to new objects.
  objects() = Objects();
}
