#pragma once

// The test runtime's own bookkeeping, shared by its source files: the
// state, the handles it gave out and what each stands for, paths, and the
// bindings that drive an action now. Nothing outside the runtime includes
// this.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/xr/openxr_gl_platform.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"

namespace orv::xrtest::runtime {

TestRuntimeState& state();

// ---- Handles ---------------------------------------------------------------------------

enum class Kind { Instance, Session, Space, ActionSet, Action, Swapchain, HandTracker };

struct SpaceObject {
  bool reference = true;
  XrReferenceSpaceType type = XR_REFERENCE_SPACE_TYPE_STAGE;
  std::uint64_t action = 0;
  XrPath subaction = XR_NULL_PATH;
  XrPosef offset{{0, 0, 0, 1}, {0, 0, 0}};
};

struct ActionObject {
  std::uint64_t set = 0;
  std::string name;
  XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
  std::vector<XrPath> subactions;
};

struct Objects {
  std::uint64_t next = 1;
  std::map<std::uint64_t, Kind> kinds;
  std::map<std::uint64_t, SpaceObject> spaces;
  std::map<std::uint64_t, ActionObject> actions;
  std::map<std::uint64_t, std::string> action_sets;
  std::map<std::uint64_t, XrHandEXT> hand_trackers;
  std::vector<std::string> paths;  // path n is paths[n - 1]
  std::uint64_t session = 0;
  XrTime time = 1000000000;
  bool exit_requested = false;
};

Objects& objects();

template <class H>
H make_handle(Kind kind) {
  std::uint64_t id = objects().next++;
  objects().kinds[id] = kind;
  return reinterpret_cast<H>(static_cast<uintptr_t>(id));
}

template <class H>
std::uint64_t id_of(H h) {
  return static_cast<std::uint64_t>(reinterpret_cast<uintptr_t>(h));
}

template <class H>
bool valid(H h, Kind kind) {
  auto it = objects().kinds.find(id_of(h));
  return it != objects().kinds.end() && it->second == kind;
}

void forget(std::uint64_t id);

// ---- Paths and bindings ----------------------------------------------------------------------

// The text of a path the runtime gave out, or null.
const std::string* path_string(XrPath p);
XrPath path_of(const std::string& s);
bool enabled(const char* extension);
// 0 for a path under "/user/hand/left", 1 under "/user/hand/right", else -1.
int hand_of(const std::string& path);
// The profile that drives a top-level path now, or "".
std::string current_profile(const std::string& top);
// The bindings of an action for one subaction path under the current
// profile ("/user/hand/left/input/aim/pose"), in suggestion order. An action
// asked for without a subaction path is bound on any top-level path that
// has a binding for it.
std::vector<std::string> bindings_of(std::uint64_t action, XrPath subaction);
// The first of them, or "".
std::string binding_of(std::uint64_t action, XrPath subaction);
bool ends_with(const std::string& s, const char* tail);
bool focused();

// ---- Images (runtime_images.cpp) -----------------------------------------------------------

// The application's context is current on this thread: its GLX context
// under X, else its EGL context (null for the kind it has not).
bool context_current(const void* glx_context, const void* egl_context);
// An EGL binding's eglGetProcAddress finds the GL entry points the images
// need.
bool egl_proc_address_works(PFNEGLGETPROCADDRESSPROC get_proc_address);
// Textures of the current context, of that size and GL internal format.
std::vector<std::uint32_t> make_textures(std::uint32_t count, std::uint32_t width, std::uint32_t height,
                                         std::int64_t format);
void delete_textures(const std::vector<std::uint32_t>& names);
// A colour texture's bytes as stored (empty for a depth format).
ImageCopy read_texture(std::uint32_t name, std::uint32_t width, std::uint32_t height, std::int64_t format);
bool write_png(const std::string& path, const ImageCopy& image);

// ---- Actions (runtime_actions.cpp) ---------------------------------------------------------

XrResult XRAPI_CALL create_action_set(XrInstance instance, const XrActionSetCreateInfo* info, XrActionSet* set);
XrResult XRAPI_CALL destroy_action_set(XrActionSet set);
XrResult XRAPI_CALL create_action(XrActionSet set, const XrActionCreateInfo* info, XrAction* action);
XrResult XRAPI_CALL destroy_action(XrAction action);
XrResult XRAPI_CALL suggest_bindings(XrInstance instance, const XrInteractionProfileSuggestedBinding* s);
XrResult XRAPI_CALL attach_action_sets(XrSession session, const XrSessionActionSetsAttachInfo* info);
XrResult XRAPI_CALL get_current_profile(XrSession session, XrPath top, XrInteractionProfileState* out);
XrResult XRAPI_CALL sync_actions(XrSession session, const XrActionsSyncInfo* info);
XrResult XRAPI_CALL get_boolean(XrSession session, const XrActionStateGetInfo* info, XrActionStateBoolean* out);
XrResult XRAPI_CALL get_float(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* out);
XrResult XRAPI_CALL get_vector2(XrSession session, const XrActionStateGetInfo* info, XrActionStateVector2f* out);
XrResult XRAPI_CALL get_pose(XrSession session, const XrActionStateGetInfo* info, XrActionStatePose* out);

}  // namespace orv::xrtest::runtime
