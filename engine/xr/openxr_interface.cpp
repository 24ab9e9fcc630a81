/*
 * Runs a stereo OpenXR session for the engine, either on the application's OpenGL context or
 * headless. initialize() builds the instance, then the session with its spaces, swapchains and
 * actions, and only then registers trackers with the XR server; a failure on the way goes through
 * teardown(), which also ends a normal run. Per frame, process() drains runtime events, begins a
 * frame and locates head, eyes, controllers and hands, and the tree's frame_ended signal later
 * calls end_frame(), which draws and submits. The two halves share frame_begun and frame_state, so
 * each begun frame is ended before another starts. Runtime calls report through check(), which
 * logs failures and keeps the last one.
 */
#include "engine/xr/openxr_interface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <cstring>
#include <list>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/detail/openxr_actions.h"
#include "engine/xr/openxr_gl_platform.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include <openxr/openxr_reflection.h>

namespace orv {

namespace {

using openxr_detail::kIdentity;
using openxr_detail::to_transform;
using openxr_detail::typed;

// The per-view arrays in this file hold two entries, so create_instance() turns down a runtime
// whose stereo configuration does not report exactly two views.
constexpr XrViewConfigurationType kViewConfig = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
// With an OpenGL session the runtime lists swapchain formats as GL internal format numbers widened
// to 64 bits. create_swapchains() looks for the two colour formats in this order, and for the
// depth one only when depth layers are enabled.
constexpr std::int64_t kGlSrgb8Alpha8 = 0x8C43;
constexpr std::int64_t kGlRgba8 = 0x8058;
constexpr std::int64_t kGlDepth24Stencil8 = 0x88F0;
// An XrPosef carries only a rotation and a position, so any scale in the transform does not reach
// the runtime. A quad's extent travels separately, in the layer's size field.
XrPosef to_pose(const Transform3D& t) {
  const Quat q = t.basis.get_rotation_quat();
  XrPosef p;
  p.orientation = {q.x, q.y, q.z, q.w};
  p.position = {t.origin.x, t.origin.y, t.origin.z};
  return p;
}

// Tracked hands acting as controllers: the map's hand-interaction profile
// is only valid with it. The loader's headers predate it, so it is named
// here.
constexpr const char* kHandInteractionExtension = "XR_EXT_hand_interaction";

// OpenXR gives signed angles in radians, with left and down normally negative, while ViewFov holds
// tangents that are positive outwards. A symmetric 90 degree view has angleLeft = -0.785 and
// angleRight = 0.785, and both come out as about 1.0.
ViewFov to_fov(const XrFovf& f) {
  return ViewFov{std::tan(-f.angleLeft), std::tan(f.angleRight), std::tan(f.angleUp), std::tan(-f.angleDown)};
}

// A mode the engine has no name for gives nullopt and is left out of the supported list, so a
// runtime with extra modes still works as long as one known mode remains.
std::optional<EnvironmentBlendMode> from_xr(XrEnvironmentBlendMode m) {
  switch (m) {
    case XR_ENVIRONMENT_BLEND_MODE_OPAQUE: return EnvironmentBlendMode::Opaque;
    case XR_ENVIRONMENT_BLEND_MODE_ADDITIVE: return EnvironmentBlendMode::Additive;
    case XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND: return EnvironmentBlendMode::AlphaBlend;
    default: return std::nullopt;
  }
}

XrEnvironmentBlendMode to_xr(EnvironmentBlendMode m) {
  switch (m) {
    case EnvironmentBlendMode::Opaque: return XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    case EnvironmentBlendMode::Additive: return XR_ENVIRONMENT_BLEND_MODE_ADDITIVE;
    case EnvironmentBlendMode::AlphaBlend: return XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND;
  }
  // Reached only by a value outside the three enumerators. Opaque is the fallback, so xrEndFrame
  // still gets a defined mode.
  return XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
}

// States added by newer headers or extensions map to nullopt, and handle_event() then ignores the
// event instead of passing on a state the engine cannot name.
std::optional<SessionState> from_xr(XrSessionState s) {
  switch (s) {
    case XR_SESSION_STATE_IDLE: return SessionState::Idle;
    case XR_SESSION_STATE_READY: return SessionState::Ready;
    case XR_SESSION_STATE_SYNCHRONIZED: return SessionState::Synchronized;
    case XR_SESSION_STATE_VISIBLE: return SessionState::Visible;
    case XR_SESSION_STATE_FOCUSED: return SessionState::Focused;
    case XR_SESSION_STATE_STOPPING: return SessionState::Stopping;
    case XR_SESSION_STATE_LOSS_PENDING: return SessionState::LossPending;
    case XR_SESSION_STATE_EXITING: return SessionState::Exiting;
    default: return std::nullopt;
  }
}

// XrVersion packs major, minor and patch into one 64-bit number with major on top. This makes it
// readable, so XR_MAKE_VERSION(3, 3, 0) becomes "3.3.0", and it also lets create_session() compare
// two versions with a plain less-than.
std::string version_text(XrVersion v) {
  return std::to_string(XR_VERSION_MAJOR(v)) + "." + std::to_string(XR_VERSION_MINOR(v)) + "." +
         std::to_string(XR_VERSION_PATCH(v));
}

}  // namespace

// ---- State ---------------------------------------------------------------------------

// A GL session's quad layers, each with a swapchain of its own. The
// swapchains are made in the session's context, which is current whenever
// the tree runs.
class OpenXRQuadLayers final : public XRCompositionLayers {
 public:
  // One entry per added layer, kept even when no swapchain could be made for it. A null swapchain
  // therefore means "known but not showable": shown() skips it and remove_layer() can still find
  // it.
  struct Held {
    XRQuadLayer* layer = nullptr;
    XrSwapchain swapchain = XR_NULL_HANDLE;
    std::vector<std::uint32_t> images;
    OpenXRQuadSurface surface;
    std::uint64_t arrival = 0;
  };

  OpenXRQuadLayers(XrSession session, std::int64_t format, openxr_detail::RuntimeCalls& calls)
      : session_(session), format_(format), calls_(&calls) {}
  // Must run while the session is still alive, because these swapchains belong to it; teardown()
  // resets the object before it destroys the session. Entries without a swapchain hold a null
  // handle, hence the test.
  ~OpenXRQuadLayers() override {
    for (Held& h : held_) {
      detach(h.layer);
      if (h.swapchain) xrDestroySwapchain(h.swapchain);
    }
  }

  // Records the layer first and then tries to give it a surface. Each early return leaves the
  // entry in place without a swapchain, and the layer gets its surface pointer only once the
  // images are known, so it never sees a half-made one.
  void add_layer(XRQuadLayer* layer) override {
    Held& h = held_.emplace_back();
    h.layer = layer;
    h.arrival = ++arrivals_;
    const Vec2i size = layer->surface_size();
    if (size.x <= 0 || size.y <= 0) return;  // nothing to show: no surface
    // One sample, one face, one array slice and one mip level: a flat image of the layer's surface
    // size. The size is read once here, so the swapchain keeps the dimensions the layer had when
    // it was added.
    auto info = typed<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    info.format = format_;
    info.sampleCount = 1;
    info.width = std::uint32_t(size.x);
    info.height = std::uint32_t(size.y);
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;
    if (!calls_->check(xrCreateSwapchain(session_, &info, &h.swapchain), "xrCreateSwapchain")) {
      h.swapchain = XR_NULL_HANDLE;
      return;
    }
    // The usual OpenXR two-call pattern: the first call with capacity 0 returns the count, the
    // second fills the array. The elements must have their type field set before the second call,
    // or the runtime may refuse them.
    std::uint32_t count = 0;
    std::vector<XrSwapchainImageOpenGLKHR> images;
    if (calls_->check(xrEnumerateSwapchainImages(h.swapchain, 0, &count, nullptr), "xrEnumerateSwapchainImages")) {
      images.assign(count, typed<XrSwapchainImageOpenGLKHR>(XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR));
      if (!calls_->check(xrEnumerateSwapchainImages(h.swapchain, count, &count,
                                                    reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                         "xrEnumerateSwapchainImages"))
        images.clear();
    }
    // Covers both a failed enumeration and a count of zero. A swapchain without known images
    // cannot be painted, so it is destroyed at once and the entry falls back to the null state.
    if (images.empty()) {
      xrDestroySwapchain(h.swapchain);
      h.swapchain = XR_NULL_HANDLE;
      return;
    }
    for (const auto& img : images) h.images.push_back(img.image);
    h.surface.size = size;
    h.surface.format = format_;
    hand_surface(layer, &h.surface);
  }

  // Takes the surface back from the layer before its swapchain goes, so the layer is not left
  // pointing at images that no longer exist. The loop returns right after erase() because the
  // iterator is invalid by then. A layer that was never added is ignored.
  void remove_layer(XRQuadLayer* layer) override {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->layer != layer) continue;
      hand_surface(layer, nullptr);
      if (it->swapchain) xrDestroySwapchain(it->swapchain);
      held_.erase(it);
      return;
    }
  }

  // The shown layers with a surface, by sort order (ties by arrival).
  std::vector<Held*> shown() {
    // The list is only ever appended to, so its order is the order of arrival, and the stable sort
    // keeps that order between equal sort_order() values. Orders 1, 0, 1 for layers A, B, C come
    // out as B, A, C.
    std::vector<Held*> out;
    for (Held& h : held_) {
      if (h.swapchain && h.layer->is_visible_in_tree()) out.push_back(&h);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Held* a, const Held* b) { return a->layer->sort_order() < b->layer->sort_order(); });
    return out;
  }

  // Acquires, paints and releases one image of `h`; false when the runtime
  // refused a step (the quad then stays out of this frame).
  bool paint(Held& h) {
    std::uint32_t index = 0;
    auto acquire = typed<XrSwapchainImageAcquireInfo>(XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO);
    if (!calls_->check(xrAcquireSwapchainImage(h.swapchain, &acquire, &index), "xrAcquireSwapchainImage")) return false;
    // XR_TIMEOUT_EXPIRED is a success code in OpenXR, so check() lets it through and the raw
    // result has to be compared as well. The wait has no time limit of its own and can block the
    // calling thread.
    auto wait = typed<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
    wait.timeout = XR_INFINITE_DURATION;
    const XrResult waited = xrWaitSwapchainImage(h.swapchain, &wait);
    if (!calls_->check(waited, "xrWaitSwapchainImage") || waited == XR_TIMEOUT_EXPIRED) {
      // An image that never became ready cannot be released; the layer's
      // swapchain is given up rather than left with an image held.
      hand_surface(h.layer, nullptr);
      // Only the fields are cleared and the entry stays in the list. end_frame() is walking
      // pointers from shown() while this runs, and erasing the entry would leave one of them
      // dangling.
      xrDestroySwapchain(h.swapchain);
      h.swapchain = XR_NULL_HANDLE;
      h.images.clear();
      return false;
    }
    if (index < h.images.size() && h.surface.paint) h.surface.paint(h.images[index], h.surface.size);
    // The release runs even when nothing was painted, since an acquired image has to be given back
    // before the swapchain can be used by the compositor. An index outside the known images still
    // makes the result false, which keeps the quad out of the frame.
    auto release = typed<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
    return calls_->check(xrReleaseSwapchainImage(h.swapchain, &release), "xrReleaseSwapchainImage") &&
           index < h.images.size();
  }

 private:
  XrSession session_;
  std::int64_t format_;
  openxr_detail::RuntimeCalls* calls_;
  std::list<Held> held_;  // stable addresses: the surfaces are handed out
  std::uint64_t arrivals_ = 0;
};

// Holds the runtime handles and the per-frame state behind the public class. It is also the
// RuntimeCalls that the actions and the quad layers report to, so their failures land in the same
// last_failure as its own.
struct OpenXRInterface::Impl final : openxr_detail::RuntimeCalls {
  explicit Impl(OpenXRInterface& o) : owner(o) {}

  OpenXRInterface& owner;
  bool initialized = false;
  // Holds the most recent failure and is not cleared by later successes or by teardown(), so a
  // caller can still ask why a start failed after everything has been released.
  XrResult last_failure = XR_SUCCESS;

  XrInstance instance = XR_NULL_HANDLE;
  XrInstanceProperties instance_props = typed<XrInstanceProperties>(XR_TYPE_INSTANCE_PROPERTIES);
  // The version asked for when the instance is created, not the runtime's own version, which is in
  // instance_props.
  XrVersion api = XR_CURRENT_API_VERSION;
  std::vector<std::string> extensions;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  bool headless = false;
  bool hand_tracking = false;
  bool eye_gaze = false;

  std::vector<EnvironmentBlendMode> blend_modes;
  EnvironmentBlendMode blend = EnvironmentBlendMode::Opaque;
  // Exactly two entries once create_instance() has succeeded, and empty before a start and after
  // teardown(). The size getters use that emptiness to answer (0, 0).
  std::vector<XrViewConfigurationView> view_configs;

  XrSession session = XR_NULL_HANDLE;
  // Only while this is true may frames be waited for, begun or ended. It follows the runtime's
  // Ready and Stopping events in handle_event(), not initialize(), so an initialized interface can
  // go for a while without frames.
  bool session_running = false;  // between xrBeginSession and xrEndSession
  std::vector<XrReferenceSpaceType> reference_spaces;
  std::vector<PlayAreaMode> play_areas;
  PlayAreaMode play_area = PlayAreaMode::Unknown;
  XrSpace play_space = XR_NULL_HANDLE;
  XrSpace view_space = XR_NULL_HANDLE;
  // Room scale is the local space moved down to the floor; how far is
  // learnt from the stage space once both can be located.
  bool floor_pending = false;

  struct Swapchain {
    XrSwapchain handle = XR_NULL_HANDLE;
    std::vector<std::uint32_t> images;
    // Acquired but not yet waited for: the next frame waits for it again
    // (the runtime's oldest acquired image) rather than acquiring another.
    std::optional<std::uint32_t> held;
  };
  std::vector<Swapchain> swapchains;
  std::vector<Swapchain> depth_swapchains;  // one per view, or none
  std::int64_t swapchain_format = 0;
  std::int64_t depth_format = 0;
  Vec2i swapchain_size{0, 0};
  // Null when headless. It takes the session and the colour format, so it is made after the
  // projection swapchains and reset before the session is destroyed.
  std::unique_ptr<OpenXRQuadLayers> quads;

  openxr_detail::OpenXRActions actions{*this};

  PFN_xrCreateHandTrackerEXT create_hand_tracker = nullptr;
  PFN_xrDestroyHandTrackerEXT destroy_hand_tracker = nullptr;
  PFN_xrLocateHandJointsEXT locate_hand_joints = nullptr;
  XrHandTrackerEXT hand_trackers[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};

  // True from a successful xrBeginFrame until end_frame() takes it over. It stops process() from
  // beginning a second frame while one is open, and end_frame() from ending one that never began.
  bool frame_begun = false;
  XrFrameState frame_state = typed<XrFrameState>(XR_TYPE_FRAME_STATE);
  // The eyes located in the play space, used for drawing and submission. eyes and fovs below hold
  // the same views located relative to the head, for callers of eye_transform() and view_fov().
  std::array<XrView, 2> play_views{typed<XrView>(XR_TYPE_VIEW), typed<XrView>(XR_TYPE_VIEW)};
  bool play_views_valid = false;
  std::array<Transform3D, 2> eyes;
  std::array<ViewFov, 2> fovs;
  // The renderer in use. When it was handed over by unique_ptr, owned_renderer keeps it alive;
  // otherwise the pointer is borrowed and the caller has to keep it valid while frames run.
  XRFrameRenderer* renderer = nullptr;
  std::unique_ptr<XRFrameRenderer> owned_renderer;
  std::uint64_t submitted = 0;
  Connection frame_end;
  // Names of the trackers added to the server, so teardown() removes just those and leaves
  // trackers from elsewhere alone.
  std::vector<std::string> trackers;

  // ---- Helpers ----
  bool check(XrResult r, const char* what) override {
    // XR_SUCCEEDED accepts each non-negative code, including qualified successes such as
    // XR_TIMEOUT_EXPIRED or XR_FRAME_DISCARDED. Callers that care about the difference must look
    // at the result themselves.
    if (XR_SUCCEEDED(r)) return true;
    last_failure = r;
    log::warn("OpenXR %s failed: %s", what, result_name(r).c_str());
    return false;
  }
  void keep_failure(XrResult r) override { last_failure = r; }
  template <class F>
  bool proc(const char* name, F& out) {
    // Extension functions are not exported by the loader and must be looked up through the
    // instance, so this needs a created instance. On failure `out` keeps its old value, and the
    // pointer becomes useless once the instance is destroyed.
    PFN_xrVoidFunction fn = nullptr;
    if (!check(xrGetInstanceProcAddr(instance, name, &fn), name) || !fn) return false;
    out = reinterpret_cast<F>(fn);
    return true;
  }
  bool has_extension(const std::vector<XrExtensionProperties>& list, const char* name) const {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return std::strcmp(e.extensionName, name) == 0; });
  }
  XRServer* server() const { return owner.server(); }

  Error create_instance();
  Error create_session();
  bool create_play_space(PlayAreaMode mode, XrSpace& out, bool& floor_pending_out);
  bool create_swapchains();
  Vec2i image_size() const;
  bool make_swapchains(Vec2i size);
  void destroy_swapchains();
  bool create_actions();
  void create_hand_trackers();
  void register_trackers();
  void fix_floor();
  void handle_event(const XrEventDataBuffer& e);
  void begin_frame();
  void locate();
  void end_frame();
  void update_profiles();
  void teardown(bool notify);
};

// ---- Instance and system -----------------------------------------------------------------

Error OpenXRInterface::Impl::create_instance() {
  // Negotiates extensions, creates the instance, then reads what the system offers. Handles made
  // before a failing step are left in their fields, and initialize() calls teardown() to release
  // them, so no return in here cleans up after itself.
  const OpenXRConfig& cfg = owner.config_;
  std::uint32_t count = 0;
  XrResult r = xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr);
  std::vector<XrExtensionProperties> offered;
  if (XR_SUCCEEDED(r)) {
    offered.assign(count, typed<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    r = xrEnumerateInstanceExtensionProperties(nullptr, count, &count, offered.data());
  }
  if (XR_FAILED(r)) {
    last_failure = r;
    log::warn("OpenXR runtime unavailable: xrEnumerateInstanceExtensionProperties returned %s",
              result_name(r).c_str());
    // Unavailable means that no usable runtime is present, which a caller may take as "run without
    // XR"; other failures are reported as Failed.
    return r == XR_ERROR_RUNTIME_UNAVAILABLE || r == XR_ERROR_RUNTIME_FAILURE ? Error::Unavailable : Error::Failed;
  }

  headless = cfg.graphics.kind == OpenXRGraphicsBinding::Kind::Headless;
  const bool egl = cfg.graphics.kind == OpenXRGraphicsBinding::Kind::OpenGLEgl;
  // A GL session needs the GL extension; an EGL context also the binding
  // that takes it. The first one missing is the one named.
  std::vector<const char*> graphics;
  if (headless) graphics = {XR_MND_HEADLESS_EXTENSION_NAME};
  else if (egl) graphics = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME, XR_MNDX_EGL_ENABLE_EXTENSION_NAME};
  else graphics = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
  // Captures `graphics` by reference on purpose: when the fallback below swaps the list for the
  // headless extension, the second call checks the new list.
  const auto missing = [&]() -> const char* {
    for (const char* e : graphics)
      if (!has_extension(offered, e)) return e;
    return nullptr;
  };
  // Three outcomes. A headless configuration with a reason only logs it. An OpenGL one whose
  // extension is missing switches to headless if the configuration allows it and the runtime
  // offers it. Otherwise nothing changes here and the next test returns Unavailable. For example,
  // a runtime offering only the headless extension, asked for GL with fallback on, ends with
  // headless = true and passes that test.
  if (headless && !cfg.graphics.headless_reason.empty()) {
    log::warn("OpenXR session starts headless: %s", cfg.graphics.headless_reason.c_str());
  } else if (const char* lacking = headless ? nullptr : missing();
             lacking && cfg.graphics.headless_fallback && has_extension(offered, XR_MND_HEADLESS_EXTENSION_NAME)) {
    log::warn("OpenXR session starts headless: the runtime offers no %s", lacking);
    headless = true;
    graphics = {XR_MND_HEADLESS_EXTENSION_NAME};
  }
  if (const char* lacking = missing()) {
    log::warn("OpenXR runtime offers no %s session (%s missing)", headless ? "headless" : "OpenGL", lacking);
    return Error::Unavailable;
  }
  // The graphics extensions are required; those added below are optional and only requested when
  // offered, because xrCreateInstance fails as a whole if a requested extension is not present.
  std::vector<const char*> wanted = graphics;
  if (cfg.hand_tracking && has_extension(offered, XR_EXT_HAND_TRACKING_EXTENSION_NAME)) {
    wanted.push_back(XR_EXT_HAND_TRACKING_EXTENSION_NAME);
  }
  if (cfg.eye_gaze && has_extension(offered, XR_EXT_EYE_GAZE_INTERACTION_EXTENSION_NAME)) {
    wanted.push_back(XR_EXT_EYE_GAZE_INTERACTION_EXTENSION_NAME);
  }
  if (has_extension(offered, kHandInteractionExtension)) wanted.push_back(kHandInteractionExtension);
  if (!headless && has_extension(offered, XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME))
    wanted.push_back(XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME);

  XrInstanceCreateInfo info = typed<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
  // The name fields are fixed-size arrays, and snprintf cuts a longer name short while always
  // leaving a terminating zero.
  std::snprintf(info.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "%s", cfg.application_name.c_str());
  info.applicationInfo.applicationVersion = 1;
  std::snprintf(info.applicationInfo.engineName, XR_MAX_ENGINE_NAME_SIZE, "%s", "Orvane");
  info.applicationInfo.engineVersion = 1;
  info.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
  info.enabledExtensionCount = std::uint32_t(wanted.size());
  info.enabledExtensionNames = wanted.data();
  r = xrCreateInstance(&info, &instance);
  if (!check(r, "xrCreateInstance")) {
    // Puts the handle back to null so that teardown() does not try to destroy an instance that was
    // never made.
    instance = XR_NULL_HANDLE;
    return r == XR_ERROR_RUNTIME_UNAVAILABLE ? Error::Unavailable : Error::Failed;
  }
  api = info.applicationInfo.apiVersion;
  // Copies the names into strings. Later lookups in this list compare text and not pointers, so
  // they can be made with the header's name constants.
  extensions.assign(wanted.begin(), wanted.end());
  if (!check(xrGetInstanceProperties(instance, &instance_props), "xrGetInstanceProperties")) return Error::Failed;

  XrSystemGetInfo sys = typed<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
  sys.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  r = xrGetSystem(instance, &sys, &system);
  // An unavailable form factor means that the runtime knows head-mounted displays but has none
  // ready now, so it is reported as Unavailable and a later attempt can succeed.
  if (!check(r, "xrGetSystem")) return r == XR_ERROR_FORM_FACTOR_UNAVAILABLE ? Error::Unavailable : Error::Failed;

  const auto enabled = [&](const char* e) { return std::find(extensions.begin(), extensions.end(), e) != extensions.end(); };
  // One extension structure per query: a chain of two is valid, but the
  // loader's validation layer of this version refuses any second link.
  const auto query = [&](void* extension) {
    auto props = typed<XrSystemProperties>(XR_TYPE_SYSTEM_PROPERTIES);
    props.next = extension;
    return check(xrGetSystemProperties(instance, system, &props), "xrGetSystemProperties");
  };
  // An enabled extension only says that the runtime knows the feature; the system properties say
  // whether this headset supports it. Both are needed before hand_tracking or eye_gaze becomes
  // true, and later steps may still turn them off.
  if (enabled(XR_EXT_HAND_TRACKING_EXTENSION_NAME)) {
    auto hand_props = typed<XrSystemHandTrackingPropertiesEXT>(XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT);
    if (!query(&hand_props)) return Error::Failed;
    hand_tracking = hand_props.supportsHandTracking;
  }
  if (enabled(XR_EXT_EYE_GAZE_INTERACTION_EXTENSION_NAME)) {
    auto eye_props = typed<XrSystemEyeGazeInteractionPropertiesEXT>(XR_TYPE_SYSTEM_EYE_GAZE_INTERACTION_PROPERTIES_EXT);
    if (!query(&eye_props)) return Error::Failed;
    eye_gaze = eye_props.supportsEyeGazeInteraction;
  }

  count = 0;
  if (!check(xrEnumerateEnvironmentBlendModes(instance, system, kViewConfig, 0, &count, nullptr),
             "xrEnumerateEnvironmentBlendModes")) {
    return Error::Failed;
  }
  std::vector<XrEnvironmentBlendMode> modes(count);
  if (!check(xrEnumerateEnvironmentBlendModes(instance, system, kViewConfig, count, &count, modes.data()),
             "xrEnumerateEnvironmentBlendModes")) {
    return Error::Failed;
  }
  blend_modes.clear();
  // Keeps the runtime's order, which OpenXR defines as its order of preference. That makes front()
  // a sensible last choice below.
  for (XrEnvironmentBlendMode m : modes) {
    if (auto b = from_xr(m)) blend_modes.push_back(*b);
  }
  if (blend_modes.empty()) {
    log::warn("OpenXR runtime lists no environment blend mode");
    return Error::Failed;
  }
  const auto offers = [&](EnvironmentBlendMode m) {
    return std::find(blend_modes.begin(), blend_modes.end(), m) != blend_modes.end();
  };
  // Passthrough wins if it is preferred and offered, then Opaque, then the first mode listed. A
  // see-through headset that lists only Additive therefore gets Additive, whatever the preference
  // was.
  if (cfg.prefer_passthrough && offers(EnvironmentBlendMode::AlphaBlend)) blend = EnvironmentBlendMode::AlphaBlend;
  else blend = offers(EnvironmentBlendMode::Opaque) ? EnvironmentBlendMode::Opaque : blend_modes.front();

  count = 0;
  if (!check(xrEnumerateViewConfigurationViews(instance, system, kViewConfig, 0, &count, nullptr),
             "xrEnumerateViewConfigurationViews")) {
    return Error::Failed;
  }
  view_configs.assign(count, typed<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW));
  if (!check(xrEnumerateViewConfigurationViews(instance, system, kViewConfig, count, &count, view_configs.data()),
             "xrEnumerateViewConfigurationViews")) {
    return Error::Failed;
  }
  // The arrays for views, eyes and layers have a fixed size of two, and xrLocateViews is called
  // with a capacity of 2, so another count cannot be handled.
  if (view_configs.size() != 2) {
    log::warn("OpenXR stereo view configuration has %u views", unsigned(view_configs.size()));
    return Error::Failed;
  }
  return Error::Ok;
}

// ---- Session -----------------------------------------------------------------------------

Error OpenXRInterface::Impl::create_session() {
  const OpenXRGraphicsBinding& g = owner.config_.graphics;
  XrSessionCreateInfo info = typed<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
  info.systemId = system;
  // Both bindings are declared outside the branch because info.next points at one of them until
  // xrCreateSession has returned. A headless session chains neither, which is how the headless
  // extension expects it.
  auto binding = typed<XrGraphicsBindingOpenGLXlibKHR>(XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR);
  auto egl_binding = typed<XrGraphicsBindingEGLMNDX>(XR_TYPE_GRAPHICS_BINDING_EGL_MNDX);
  if (!headless) {
    // The runtime must be asked for its GL requirements before any session.
    PFN_xrGetOpenGLGraphicsRequirementsKHR requirements = nullptr;
    if (!proc("xrGetOpenGLGraphicsRequirementsKHR", requirements)) return Error::Failed;
    auto req = typed<XrGraphicsRequirementsOpenGLKHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR);
    if (!check(requirements(instance, system, &req), "xrGetOpenGLGraphicsRequirementsKHR")) return Error::Failed;
    // The comparison works on the packed numbers: a minimum of 3.2.0 passes, while 4.0.0 is larger
    // than 3.3.0 and gives Unavailable. Only the minimum is looked at.
    if (XR_MAKE_VERSION(3, 3, 0) < req.minApiVersionSupported) {
      log::warn("OpenXR runtime needs OpenGL %s, more than the 3.3 we draw with",
                version_text(req.minApiVersionSupported).c_str());
      return Error::Unavailable;
    }
    if (g.kind == OpenXRGraphicsBinding::Kind::OpenGLEgl) {
      // Missing context handles are caught here, where they can be reported as InvalidParameter
      // with a clear message, before the runtime is asked to use them.
      if (!g.egl_display || !g.egl_context || !g.egl_get_proc_address) {
        log::warn("OpenXR EGL session needs the EGL display, context and eglGetProcAddress");
        return Error::InvalidParameter;
      }
      egl_binding.getProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(g.egl_get_proc_address);
      egl_binding.display = g.egl_display;
      egl_binding.config = g.egl_config;
      egl_binding.context = g.egl_context;
      info.next = &egl_binding;
    } else {
      if (!g.x_display || !g.glx_context) {
        log::warn("OpenXR GL session needs the X display and the GLX context");
        return Error::InvalidParameter;
      }
      binding.xDisplay = static_cast<Display*>(g.x_display);
      binding.visualid = g.visual_id;
      binding.glxFBConfig = static_cast<GLXFBConfig>(g.glx_fb_config);
      binding.glxDrawable = g.glx_drawable;
      binding.glxContext = static_cast<GLXContext>(g.glx_context);
      info.next = &binding;
    }
  }
  if (!check(xrCreateSession(instance, &info, &session), "xrCreateSession")) {
    session = XR_NULL_HANDLE;
    return Error::Failed;
  }

  std::uint32_t count = 0;
  if (!check(xrEnumerateReferenceSpaces(session, 0, &count, nullptr), "xrEnumerateReferenceSpaces")) {
    return Error::Failed;
  }
  reference_spaces.resize(count);
  if (!check(xrEnumerateReferenceSpaces(session, count, &count, reference_spaces.data()),
             "xrEnumerateReferenceSpaces")) {
    return Error::Failed;
  }
  const auto offers = [&](XrReferenceSpaceType t) {
    return std::find(reference_spaces.begin(), reference_spaces.end(), t) != reference_spaces.end();
  };
  // Translates the runtime's spaces into play areas. Room scale needs both local and stage,
  // because it is a local space whose floor height is measured against the stage.
  play_areas.clear();
  if (offers(XR_REFERENCE_SPACE_TYPE_VIEW)) play_areas.push_back(PlayAreaMode::ThreeDof);
  if (offers(XR_REFERENCE_SPACE_TYPE_LOCAL)) play_areas.push_back(PlayAreaMode::Sitting);
  if (offers(XR_REFERENCE_SPACE_TYPE_LOCAL) && offers(XR_REFERENCE_SPACE_TYPE_STAGE)) {
    play_areas.push_back(PlayAreaMode::RoomScale);
  }
  if (offers(XR_REFERENCE_SPACE_TYPE_STAGE)) play_areas.push_back(PlayAreaMode::Stage);
  // The view space is required for locating the head, and it alone already yields ThreeDof, so
  // fewer than two modes means that there is no space to move in. View plus stage gives ThreeDof
  // and Stage and passes; view alone gives one mode and fails.
  if (!offers(XR_REFERENCE_SPACE_TYPE_VIEW) || play_areas.size() < 2) {
    log::warn("OpenXR runtime lacks the view or local reference space");
    return Error::Failed;
  }
  auto view_info = typed<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
  view_info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
  view_info.poseInReferenceSpace = kIdentity;
  if (!check(xrCreateReferenceSpace(session, &view_info, &view_space), "xrCreateReferenceSpace")) return Error::Failed;

  // A configured mode that is not offered falls back to Sitting, or without a local space to the
  // first entry, which is ThreeDof since the view space is known to exist here.
  PlayAreaMode want = owner.config_.play_area;
  if (std::find(play_areas.begin(), play_areas.end(), want) == play_areas.end()) {
    want = std::find(play_areas.begin(), play_areas.end(), PlayAreaMode::Sitting) != play_areas.end()
               ? PlayAreaMode::Sitting
               : play_areas.front();
  }
  if (!create_play_space(want, play_space, floor_pending)) return Error::Failed;
  play_area = want;

  // The order matters: the quad layers are handed the colour format that create_swapchains()
  // picks. Headless sessions skip both, and the empty swapchain list then keeps end_frame() from
  // drawing.
  if (!headless && !create_swapchains()) return Error::Failed;
  if (!headless) quads = std::make_unique<OpenXRQuadLayers>(session, swapchain_format, *this);
  if (!create_actions()) return Error::Failed;
  if (hand_tracking) create_hand_trackers();
  return Error::Ok;
}

// Creates the space into `out` without touching play_space, so a caller can swap it in only on
// success. `pending` comes back true for RoomScale alone, whose space starts out as the plain
// local one until fix_floor() can lower it.
bool OpenXRInterface::Impl::create_play_space(PlayAreaMode mode, XrSpace& out, bool& pending) {
  auto info = typed<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
  info.poseInReferenceSpace = kIdentity;
  pending = false;
  switch (mode) {
    case PlayAreaMode::ThreeDof: info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW; break;
    case PlayAreaMode::Sitting: info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL; break;
    case PlayAreaMode::RoomScale:
      info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
      pending = true;
      break;
    case PlayAreaMode::Stage: info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_STAGE; break;
    case PlayAreaMode::Unknown: return false;
  }
  return check(xrCreateReferenceSpace(session, &info, &out), "xrCreateReferenceSpace");
}

// Moves the room-scale space from head height down to the stage's floor.
void OpenXRInterface::Impl::fix_floor() {
  // Spaces can only be located at a valid time, and there is none before the first successful
  // xrWaitFrame. While floor_pending stays set, locate() comes back here on each frame.
  if (!floor_pending || !frame_state.predictedDisplayTime) return;
  auto info = typed<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
  info.poseInReferenceSpace = kIdentity;
  info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
  XrSpace local = XR_NULL_HANDLE, stage = XR_NULL_HANDLE;
  bool ok = check(xrCreateReferenceSpace(session, &info, &local), "xrCreateReferenceSpace");
  info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_STAGE;
  ok = ok && check(xrCreateReferenceSpace(session, &info, &stage), "xrCreateReferenceSpace");
  // Locating local in stage gives the height of the local origin above the floor. If it is 1.6 m,
  // the new space is placed at y = -1.6 within local and its origin lies on the floor. Only the
  // height is taken, so the horizontal position and the heading stay those of the local space.
  auto where = typed<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
  ok = ok && check(xrLocateSpace(local, stage, frame_state.predictedDisplayTime, &where), "xrLocateSpace");
  if (ok && (where.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT)) {
    info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    info.poseInReferenceSpace = XrPosef{{0, 0, 0, 1}, {0, -where.pose.position.y, 0}};
    XrSpace floor = XR_NULL_HANDLE;
    if (check(xrCreateReferenceSpace(session, &info, &floor), "xrCreateReferenceSpace")) {
      // The old space is given up only after its replacement exists. If a step fails or the
      // position is not valid yet, play_space stays usable at its old height and the next frame
      // tries again.
      xrDestroySpace(play_space);
      play_space = floor;
      floor_pending = false;
    }
  }
  // The two helper spaces are released on each path, including the one where only the first could
  // be created.
  if (local) xrDestroySpace(local);
  if (stage) xrDestroySpace(stage);
}

bool OpenXRInterface::Impl::create_swapchains() {
  std::uint32_t count = 0;
  if (!check(xrEnumerateSwapchainFormats(session, 0, &count, nullptr), "xrEnumerateSwapchainFormats")) return false;
  std::vector<std::int64_t> formats(count);
  if (!check(xrEnumerateSwapchainFormats(session, count, &count, formats.data()), "xrEnumerateSwapchainFormats")) {
    return false;
  }
  if (formats.empty()) {
    log::warn("OpenXR runtime offers no swapchain format");
    return false;
  }
  // Starts from the runtime's first choice and replaces it with the first preferred format on
  // offer. With both colour formats listed, sRGB is taken even if the runtime puts the other one
  // first.
  swapchain_format = formats.front();
  for (std::int64_t preferred : {kGlSrgb8Alpha8, kGlRgba8}) {
    if (std::find(formats.begin(), formats.end(), preferred) != formats.end()) {
      swapchain_format = preferred;
      break;
    }
  }
  const bool depth_layers = std::find(extensions.begin(), extensions.end(),
                                      std::string(XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME)) != extensions.end();
  // Zero stands for "no depth" and makes make_swapchains() skip the depth loop. Depth images are
  // useful only if the depth layer extension was enabled on the instance, so both conditions are
  // tested.
  depth_format = depth_layers && std::find(formats.begin(), formats.end(), kGlDepth24Stencil8) != formats.end()
                     ? kGlDepth24Stencil8
                     : 0;
  return make_swapchains(image_size());
}

// The size the next images should have: the owner's render target size held between 1 and the
// runtime's maximum. A wanted width of 5000 with a maximum of 4096 gives 4096, and a width of 0
// gives 1. Both eyes use the limits of view 0.
Vec2i OpenXRInterface::Impl::image_size() const {
  if (view_configs.empty()) return Vec2i(0, 0);
  Vec2i size = owner.render_target_size();
  size.x = std::clamp<int>(size.x, 1, int(view_configs[0].maxImageRectWidth));
  size.y = std::clamp<int>(size.y, 1, int(view_configs[0].maxImageRectHeight));
  return size;
}

// Clearing the vectors also drops the held image indices, which mean nothing for a new swapchain.
// end_frame() therefore rebuilds only when no image is held.
void OpenXRInterface::Impl::destroy_swapchains() {
  for (auto& sc : swapchains) xrDestroySwapchain(sc.handle);
  for (auto& sc : depth_swapchains) xrDestroySwapchain(sc.handle);
  swapchains.clear();
  depth_swapchains.clear();
}

// Replaces the swapchains with new ones of the given size. When it returns false, some colour
// swapchains may already be in the list; the callers deal with that, through teardown() during a
// start and destroy_swapchains() during a frame.
bool OpenXRInterface::Impl::make_swapchains(Vec2i size) {
  destroy_swapchains();
  swapchain_size = size;
  const auto make = [&](std::int64_t format, XrSwapchainUsageFlags usage, std::vector<Swapchain>& into) {
    auto info = typed<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
    info.usageFlags = usage;
    info.format = format;
    info.sampleCount = 1;
    info.width = std::uint32_t(swapchain_size.x);
    info.height = std::uint32_t(swapchain_size.y);
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;
    Swapchain sc;
    if (!check(xrCreateSwapchain(session, &info, &sc.handle), "xrCreateSwapchain")) return false;
    // Stored before its images are enumerated, so that a failure in the steps below leaves the
    // handle in the vector, where the cleanup finds it.
    into.push_back(sc);
    Swapchain& made = into.back();
    std::uint32_t count = 0;
    if (!check(xrEnumerateSwapchainImages(made.handle, 0, &count, nullptr), "xrEnumerateSwapchainImages")) return false;
    std::vector<XrSwapchainImageOpenGLKHR> images(count, typed<XrSwapchainImageOpenGLKHR>(XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR));
    if (!check(xrEnumerateSwapchainImages(made.handle, count, &count,
                                          reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
               "xrEnumerateSwapchainImages")) {
      return false;
    }
    for (const auto& img : images) made.images.push_back(img.image);
    return true;
  };
  for (std::size_t v = 0; v < view_configs.size(); ++v) {
    if (!make(swapchain_format, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT, swapchains))
      return false;
  }
  // Depth is an addition: a runtime refusing it gets the views without.
  for (std::size_t v = 0; depth_format && v < view_configs.size(); ++v) {
    if (make(depth_format, XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, depth_swapchains)) continue;
    // All or nothing: if the second eye's depth is refused, the first eye's is destroyed too.
    // end_frame() tests for exactly two and would have no use for one. Returning true afterwards
    // keeps the session going with colour only.
    for (auto& sc : depth_swapchains) xrDestroySwapchain(sc.handle);
    depth_swapchains.clear();
    break;
  }
  return true;
}

// The server's action map (the platform's default unless the project set
// one) is read once here: a map set later takes effect at the next start.
bool OpenXRInterface::Impl::create_actions() {
  if (!actions.create(instance, session, server()->action_map(), eye_gaze)) return false;
  // Eye gaze stays on only if the system supports it and the action setup took it up as well.
  // register_trackers() reads the result to decide whether an eye tracker is added.
  eye_gaze = eye_gaze && actions.eye_gaze();
  return true;
}

void OpenXRInterface::Impl::create_hand_trackers() {
  // The three functions are needed together: creating trackers without being able to destroy or
  // locate them is of no use. A failure here switches the feature off but does not fail the
  // session.
  if (!proc("xrCreateHandTrackerEXT", create_hand_tracker) || !proc("xrDestroyHandTrackerEXT", destroy_hand_tracker) ||
      !proc("xrLocateHandJointsEXT", locate_hand_joints)) {
    hand_tracking = false;
    return;
  }
  for (int h = 0; h < 2; ++h) {
    auto info = typed<XrHandTrackerCreateInfoEXT>(XR_TYPE_HAND_TRACKER_CREATE_INFO_EXT);
    info.hand = h == 0 ? XR_HAND_LEFT_EXT : XR_HAND_RIGHT_EXT;
    info.handJointSet = XR_HAND_JOINT_SET_DEFAULT_EXT;
    if (!check(create_hand_tracker(session, &info, &hand_trackers[h]), "xrCreateHandTrackerEXT")) {
      hand_trackers[h] = XR_NULL_HANDLE;
    }
  }
  // One hand without a tracker leaves hand tracking off as a whole.
  if (!hand_trackers[0] || !hand_trackers[1]) {
    for (auto& t : hand_trackers) {
      if (t) destroy_hand_tracker(t);
      t = XR_NULL_HANDLE;
    }
    hand_tracking = false;
  }
}

// Gives the server one tracker for the head and one per controller, plus eyes and hands where they
// are active. The server owns them from then on, so locate() looks them up by name on each frame
// and copes with one that has been removed.
void OpenXRInterface::Impl::register_trackers() {
  XRServer* s = server();
  const auto add = [&](std::unique_ptr<XRTracker> t) {
    // The name has to be read before the move, after which `t` is empty.
    trackers.push_back(t->name());
    s->add_tracker(std::move(t));
  };
  add(std::make_unique<XRPositionalTracker>(xr_names::kHead, TrackerType::Head, "head"));
  for (int h = 0; h < 2; ++h) {
    auto c = std::make_unique<XRPositionalTracker>(h == 0 ? xr_names::kLeftController : xr_names::kRightController,
                                                   TrackerType::Controller, "controller");
    c->set_hand(h == 0 ? TrackerHand::Left : TrackerHand::Right);
    add(std::move(c));
  }
  if (eye_gaze) add(std::make_unique<XRPositionalTracker>(xr_names::kEyes, TrackerType::Eyes, "eye gaze"));
  if (hand_tracking) {
    add(std::make_unique<XRHandTracker>(xr_names::kLeftHand, TrackerHand::Left));
    add(std::make_unique<XRHandTracker>(xr_names::kRightHand, TrackerHand::Right));
  }
}

// ---- Per frame -----------------------------------------------------------------------------

void OpenXRInterface::Impl::handle_event(const XrEventDataBuffer& e) {
  // The buffer is a generic event whose type field tells which structure it really holds, so each
  // case casts only to the structure that belongs to its type.
  switch (e.type) {
    case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED: {
      const auto& ev = reinterpret_cast<const XrEventDataSessionStateChanged&>(e);
      auto st = from_xr(ev.state);
      if (!st) return;
      // The engine hears of the state before the session is begun or ended. The session_running
      // tests that follow keep a repeated Ready or Stopping from calling the runtime twice.
      owner.enter_session_state(*st);
      if (*st == SessionState::Ready && !session_running) {
        auto begin = typed<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
        begin.primaryViewConfigurationType = kViewConfig;
        // Stays false if xrBeginSession fails, so process() asks for no frames from a session that
        // is not running.
        session_running = check(xrBeginSession(session, &begin), "xrBeginSession");
      } else if (*st == SessionState::Stopping && session_running) {
        check(xrEndSession(session), "xrEndSession");
        session_running = false;
        // A frame still open when the session ends must not be submitted any more. Clearing the
        // flag makes the coming end_frame() return at once.
        frame_begun = false;
      }
      break;
    }
    case XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING: {
      const auto& ev = reinterpret_cast<const XrEventDataReferenceSpaceChangePending&>(e);
      // A recentre moves the local space: room scale re-learns its floor.
      if (play_area == PlayAreaMode::RoomScale && ev.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_LOCAL) {
        // The floor offset in play_space was measured against the old local origin. The space is
        // therefore set back to plain local, and floor_pending makes the next locate() measure it
        // anew. If creation fails, the old space stays in use.
        auto info = typed<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
        info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
        info.poseInReferenceSpace = kIdentity;
        XrSpace local = XR_NULL_HANDLE;
        if (check(xrCreateReferenceSpace(session, &info, &local), "xrCreateReferenceSpace")) {
          xrDestroySpace(play_space);
          play_space = local;
          floor_pending = true;
        }
      }
      // Emitted for each reference space change, whatever the play area, because listeners may
      // keep poses that the move makes outdated.
      owner.pose_recentered.emit();
      break;
    }
    case XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED: update_profiles(); break;
    case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING: owner.enter_session_state(SessionState::LossPending); break;
    default: break;
  }
}

void OpenXRInterface::Impl::update_profiles() {
  // Without attached sets no profile is current.
  if (!actions.attached()) return;
  for (int h = 0; h < 2; ++h) {
    auto* t = server()->tracker_as<XRPositionalTracker>(h == 0 ? xr_names::kLeftController : xr_names::kRightController);
    if (!t) continue;
    // The profile name is written even when the runtime reports none or a call fails. It is then
    // empty, so a controller that was put away does not keep the profile it had before.
    auto profile = typed<XrInteractionProfileState>(XR_TYPE_INTERACTION_PROFILE_STATE);
    std::string name;
    if (check(xrGetCurrentInteractionProfile(session, actions.hand_path(h), &profile),
              "xrGetCurrentInteractionProfile") &&
        profile.interactionProfile != XR_NULL_PATH) {
      char buffer[XR_MAX_PATH_LENGTH];
      std::uint32_t n = 0;
      if (check(xrPathToString(instance, profile.interactionProfile, sizeof buffer, &n, buffer), "xrPathToString")) {
        name = buffer;
      }
    }
    t->set_profile(name);
  }
}

void OpenXRInterface::Impl::begin_frame() {
  // Blocks in xrWaitFrame until the runtime wants the next frame, which paces the whole loop.
  // frame_state is reset first, so a failed wait leaves no display time from an earlier frame
  // behind. Only a successful begin sets frame_begun.
  frame_state = typed<XrFrameState>(XR_TYPE_FRAME_STATE);
  auto wait = typed<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
  if (!check(xrWaitFrame(session, &wait, &frame_state), "xrWaitFrame")) return;
  auto begin = typed<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
  XrResult r = xrBeginFrame(session, &begin);
  if (!check(r, "xrBeginFrame")) return;
  frame_begun = true;
}

// Reads the poses for the display time predicted by begin_frame(). The floor is corrected first,
// so that head, eyes, controllers and hands of one frame are expressed in the same space.
void OpenXRInterface::Impl::locate() {
  const XrTime t = frame_state.predictedDisplayTime;
  XRServer* s = server();
  fix_floor();

  const auto located = [](XrSpaceLocationFlags f) {
    constexpr XrSpaceLocationFlags valid =
        XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    // Requires both bits: an orientation without a position, as a headset may report while
    // tracking is poor, does not count as located.
    return (f & valid) == valid;
  };

  if (auto* head = s->tracker_as<XRPositionalTracker>(xr_names::kHead))
    openxr_detail::locate_pose(*this, view_space, play_space, t, *head, "default");

  auto locate_info = typed<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
  locate_info.viewConfigurationType = kViewConfig;
  locate_info.displayTime = t;
  auto view_state = typed<XrViewState>(XR_TYPE_VIEW_STATE);
  std::array<XrView, 2> head_views{typed<XrView>(XR_TYPE_VIEW), typed<XrView>(XR_TYPE_VIEW)};
  std::uint32_t n = 0;
  // First pass, relative to the head: this gives the offset of each eye and its field of view. If
  // it fails, eyes and fovs keep their last values, which change little between frames.
  locate_info.space = view_space;
  if (check(xrLocateViews(session, &locate_info, &view_state, 2, &n, head_views.data()), "xrLocateViews") && n == 2 &&
      located(view_state.viewStateFlags)) {
    for (int v = 0; v < 2; ++v) {
      eyes[v] = to_transform(head_views[v].pose);
      fovs[v] = to_fov(head_views[v].fov);
    }
  }
  // Second pass, in the play space, for drawing. view_state starts afresh so that flags from the
  // first pass cannot be taken for this one's. Without valid poses play_views_valid is false, and
  // end_frame() submits no scene for this frame.
  locate_info.space = play_space;
  view_state = typed<XrViewState>(XR_TYPE_VIEW_STATE);
  play_views_valid = check(xrLocateViews(session, &locate_info, &view_state, 2, &n, play_views.data()), "xrLocateViews") &&
                     n == 2 && located(view_state.viewStateFlags);

  // Input exists only while the session is focused; syncing says so.
  const bool input = actions.sync();
  for (int h = 0; h < 2; ++h) {
    auto* c = s->tracker_as<XRPositionalTracker>(h == 0 ? xr_names::kLeftController : xr_names::kRightController);
    if (c) actions.update_controller(h, *c, input, play_space, t);
  }
  if (auto* eyes_tracker = s->tracker_as<XRPositionalTracker>(xr_names::kEyes))
    actions.update_eyes(*eyes_tracker, input, play_space, t);

  for (int h = 0; h < 2 && hand_tracking; ++h) {
    auto* hand = s->tracker_as<XRHandTracker>(h == 0 ? xr_names::kLeftHand : xr_names::kRightHand);
    if (!hand) continue;
    std::array<XrHandJointLocationEXT, XR_HAND_JOINT_COUNT_EXT> joints{};
    auto locations = typed<XrHandJointLocationsEXT>(XR_TYPE_HAND_JOINT_LOCATIONS_EXT);
    locations.jointCount = XR_HAND_JOINT_COUNT_EXT;
    locations.jointLocations = joints.data();
    auto info = typed<XrHandJointsLocateInfoEXT>(XR_TYPE_HAND_JOINTS_LOCATE_INFO_EXT);
    info.baseSpace = play_space;
    info.time = t;
    if (!check(locate_hand_joints(hand_trackers[h], &info, &locations), "xrLocateHandJointsEXT") ||
        !locations.isActive) {
      // The test makes this happen once when a hand is lost, not again on each frame it stays
      // away. The pose is invalidated along with the flag, so that readers do not go on using the
      // last palm position.
      if (hand->has_tracking_data()) {
        hand->set_has_tracking_data(false);
        hand->invalidate_pose("default");
      }
      continue;
    }
    hand->set_has_tracking_data(true);
    static_assert(kHandJointCount == XR_HAND_JOINT_COUNT_EXT, "the runtime's joint order is ours");
    for (int j = 0; j < kHandJointCount; ++j) {
      XRJoint joint;
      joint.transform = to_transform(joints[j].pose);
      joint.radius = joints[j].radius;
      // The runtime's location bits are the joint flags, bit for bit.
      joint.flags = std::uint32_t(joints[j].locationFlags) & kJointAllFlags;
      hand->set_joint(static_cast<HandJoint>(j), joint);
    }
    // The palm stands for the hand as a whole, and so the tracker offers the same "default" pose
    // as the head does.
    hand->set_pose("default", hand->joint(HandJoint::Palm).transform);
  }
}

// Closes the frame that process() began: paints both eyes and the quads, then submits them. Once a
// frame has begun, xrEndFrame is reached even if nothing could be drawn, with no layers in that
// case, because the runtime expects each begun frame to be ended.
void OpenXRInterface::Impl::end_frame() {
  if (!frame_begun) return;
  frame_begun = false;
  // The layer structures point to each other and are read by xrEndFrame at the end, so they are
  // declared at function scope and must not move before then.
  std::array<XrCompositionLayerProjectionView, 2> views{};
  std::array<XrCompositionLayerDepthInfoKHR, 2> depths{typed<XrCompositionLayerDepthInfoKHR>(XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR),
                                                       typed<XrCompositionLayerDepthInfoKHR>(XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR)};
  auto layer = typed<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
  bool projected = false;
  // A new render-target size (a sharper setting, a cap) gets images of that
  // size before this frame is drawn into them.
  if (frame_state.shouldRender && !headless && !swapchains.empty() && image_size() != swapchain_size &&
      std::none_of(swapchains.begin(), swapchains.end(), [](const Swapchain& sc) { return sc.held.has_value(); }) &&
      std::none_of(depth_swapchains.begin(), depth_swapchains.end(),
                   [](const Swapchain& sc) { return sc.held.has_value(); })) {
    // A failed rebuild may leave one eye behind, so all swapchains are dropped. The size test
    // below then fails and the frame goes out without the scene.
    if (!make_swapchains(image_size())) destroy_swapchains();
  }
  if (frame_state.shouldRender && renderer && swapchains.size() == 2 && play_views_valid) {
    // Only an image that was waited for may be released: one that did not
    // become ready stays held (the next frame waits for it again).
    const auto acquire_image = [&](Swapchain& sc) -> std::optional<std::uint32_t> {
      if (!sc.held) {
        std::uint32_t index = 0;
        auto acquire = typed<XrSwapchainImageAcquireInfo>(XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO);
        if (!check(xrAcquireSwapchainImage(sc.handle, &acquire, &index), "xrAcquireSwapchainImage")) return std::nullopt;
        sc.held = index;
      }
      // The raw result is compared too, since an expired wait counts as success for check(). On
      // either failure sc.held keeps the index, and the next frame goes straight to waiting
      // instead of acquiring a second image.
      auto wait = typed<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
      wait.timeout = XR_INFINITE_DURATION;
      const XrResult waited = xrWaitSwapchainImage(sc.handle, &wait);
      if (!check(waited, "xrWaitSwapchainImage") || waited == XR_TIMEOUT_EXPIRED) return std::nullopt;
      const std::uint32_t index = *sc.held;
      sc.held.reset();
      return index;
    };
    const auto release_image = [&](Swapchain& sc) {
      auto release = typed<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
      return check(xrReleaseSwapchainImage(sc.handle, &release), "xrReleaseSwapchainImage");
    };
    float near_z = 0.0f, far_z = 0.0f;
    // Depth needs both swapchains and a renderer that can name its near and far planes; the
    // runtime cannot turn stored depth values into distances without them.
    const bool with_depth = depth_swapchains.size() == 2 && renderer->depth_range(near_z, far_z);
    bool drawn = true;
    for (int v = 0; v < 2 && drawn; ++v) {
      Swapchain& sc = swapchains[v];
      const std::optional<std::uint32_t> acquired = acquire_image(sc);
      // A missing colour image ends the loop, and `drawn` being false drops the scene for both
      // eyes, since a projection layer has to carry two views. A missing depth image only costs
      // the depth information.
      if (!acquired) {
        drawn = false;
        break;
      }
      const std::uint32_t index = *acquired;
      std::optional<std::uint32_t> depth_index;
      if (with_depth) depth_index = acquire_image(depth_swapchains[v]);
      if (index < sc.images.size()) {
        XRViewTarget target;
        target.view = v;
        target.gl_texture = sc.images[index];
        target.format = swapchain_format;
        target.size = swapchain_size;
        if (depth_index && *depth_index < depth_swapchains[v].images.size()) {
          target.depth_texture = depth_swapchains[v].images[*depth_index];
          target.depth_format = depth_format;
        }
        target.eye = to_transform(play_views[v].pose);
        target.fov = to_fov(play_views[v].fov);
        renderer->render_view(target);
      }
      // The image is released even if its index was out of range and nothing was rendered, because
      // it was acquired and waited for. `drawn` then turns false and the unpainted image is not
      // submitted.
      drawn = release_image(sc) && index < sc.images.size();
      const bool depth_drawn = depth_index && release_image(depth_swapchains[v]);
      views[v] = typed<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW);
      // The submitted pose and field of view are the ones the eye was rendered with. The runtime
      // uses them to correct for head movement since then, so sending other values would make the
      // scene swim.
      views[v].pose = play_views[v].pose;
      views[v].fov = play_views[v].fov;
      views[v].subImage.swapchain = sc.handle;
      views[v].subImage.imageRect = {{0, 0}, {swapchain_size.x, swapchain_size.y}};
      views[v].subImage.imageArrayIndex = 0;
      if (depth_drawn) {
        depths[v].subImage.swapchain = depth_swapchains[v].handle;
        depths[v].subImage.imageRect = views[v].subImage.imageRect;
        depths[v].subImage.imageArrayIndex = 0;
        // The depth image uses the full 0 to 1 range, and near_z and far_z from the renderer tell
        // which distances its ends stand for. The structure is chained to the view only once its
        // image has been released.
        depths[v].minDepth = 0.0f;
        depths[v].maxDepth = 1.0f;
        depths[v].nearZ = near_z;
        depths[v].farZ = far_z;
        views[v].next = &depths[v];
      }
    }
    if (drawn) {
      layer.space = play_space;
      layer.viewCount = 2;
      layer.views = views.data();
      // Passthrough shows where the frame is transparent.
      if (blend == EnvironmentBlendMode::AlphaBlend) layer.layerFlags = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
      projected = true;
    }
  }
  // The quads the runtime composites itself, around the scene by order.
  std::vector<XrCompositionLayerQuad> quad_layers;
  std::vector<int> quad_orders;
  if (frame_state.shouldRender && quads) {
    for (OpenXRQuadLayers::Held* h : quads->shown()) {
      const Vec2 size = h->layer->quad_size();
      // A quad of no area is refused by the runtime: it is not shown.
      if (!(size.x > 0.0f) || !(size.y > 0.0f) || !quads->paint(*h)) continue;
      auto q = typed<XrCompositionLayerQuad>(XR_TYPE_COMPOSITION_LAYER_QUAD);
      if (h->layer->alpha_blend()) q.layerFlags = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
      q.space = play_space;
      q.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
      q.subImage.swapchain = h->swapchain;
      q.subImage.imageRect = {{0, 0}, {h->surface.size.x, h->surface.size.y}};
      q.subImage.imageArrayIndex = 0;
      q.pose = to_pose(h->layer->origin_pose());
      q.size = {size.x, size.y};
      quad_layers.push_back(q);
      quad_orders.push_back(h->layer->sort_order());
    }
  }
  // Pointers are collected only after quad_layers is complete, since a vector that still grows
  // would move its elements and leave them dangling.
  std::vector<const XrCompositionLayerBaseHeader*> layers;
  // The runtime draws layers in list order, later ones on top. shown() has sorted the quads, so
  // orders -2, -1, 0, 3 put the first two behind the scene and the last two in front. If the scene
  // was not drawn, the quads still go out in this order.
  std::size_t q = 0;
  for (; q < quad_layers.size() && quad_orders[q] < 0; ++q)
    layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad_layers[q]));
  if (projected) layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer));
  for (; q < quad_layers.size(); ++q)
    layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad_layers[q]));
  auto info = typed<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
  info.displayTime = frame_state.predictedDisplayTime;
  info.environmentBlendMode = to_xr(blend);
  info.layerCount = std::uint32_t(layers.size());
  info.layers = layers.empty() ? nullptr : layers.data();
  // Counts frames the runtime accepted, including those sent without any layer.
  if (check(xrEndFrame(session, &info), "xrEndFrame")) ++submitted;
}

// Releases what exists and returns the state to that before a start. It works after a partial
// start too, since handles are tested before use. `notify` is true only for uninitialize(), where
// the server is told to drop the trackers.
void OpenXRInterface::Impl::teardown(bool notify) {
  // Disconnected first, so that no frame_ended signal can reach end_frame() while the handles go
  // away.
  frame_end.disconnect();
  if (notify && server()) {
    for (const auto& name : trackers) server()->remove_tracker(name);
  }
  trackers.clear();
  for (auto& t : hand_trackers) {
    // Children go before their parents: trackers, actions, spaces and swapchains before the
    // session, and the session before the instance. The destroy function itself came from the
    // instance and cannot be called after that is gone.
    if (t && destroy_hand_tracker) destroy_hand_tracker(t);
    t = XR_NULL_HANDLE;
  }
  actions.destroy();
  for (XrSpace* sp : {&play_space, &view_space}) {
    if (*sp) xrDestroySpace(*sp);
    *sp = XR_NULL_HANDLE;
  }
  destroy_swapchains();
  quads.reset();
  if (session) xrDestroySession(session);
  session = XR_NULL_HANDLE;
  if (instance) xrDestroyInstance(instance);
  instance = XR_NULL_HANDLE;
  session_running = false;
  frame_begun = false;
  floor_pending = false;
  play_views_valid = false;
  initialized = false;
  // Cleared so that the getters answer as they do before a start and a new initialize() does not
  // find old values. The renderer, the submitted count and last_failure are kept on purpose of
  // outliving a restart.
  extensions.clear();
  blend_modes.clear();
  play_areas.clear();
  reference_spaces.clear();
  view_configs.clear();
  swapchain_size = Vec2i(0, 0);
  swapchain_format = 0;
  depth_format = 0;
  hand_tracking = eye_gaze = false;
  create_hand_tracker = nullptr;
  destroy_hand_tracker = nullptr;
  locate_hand_joints = nullptr;
  eyes = {};
  fovs = {};
}

// ---- Interface -------------------------------------------------------------------------------

OpenXRInterface::OpenXRInterface(OpenXRConfig config)
    : config_(std::move(config)), impl_(std::make_unique<Impl>(*this)) {}

// Goes straight to teardown() without entering a session state, so no listener is called from a
// half-destroyed interface.
OpenXRInterface::~OpenXRInterface() {
  // The server is going away too: release the runtime without notices.
  impl_->teardown(false);
}

bool OpenXRInterface::is_initialized() const { return impl_->initialized; }

// Calling it again while running does nothing and returns Ok. A server is required beforehand,
// because the action map, the trackers and the frame signal all come from it. After a failure all
// handles are released, so the call can be repeated.
Error OpenXRInterface::initialize() {
  if (impl_->initialized) return Error::Ok;
  if (!server()) return Error::Unavailable;
  Error e = impl_->create_instance();
  if (e == Error::Ok) e = impl_->create_session();
  if (e != Error::Ok) {
    impl_->teardown(false);
    return e;
  }
  impl_->initialized = true;
  impl_->register_trackers();
  // Connected only once the start has succeeded. This is what ends each frame: process() begins
  // it, the tree runs, and the signal then draws and submits. teardown() breaks the connection.
  impl_->frame_end = server()->tree().frame_ended.connect(this, [this] { impl_->end_frame(); });
  log::line("ORVANE_XR", "openxr runtime=%s version=%s blend=%s play_area=%s headless=%s hands=%s eyes=%s",
            log::escape(impl_->instance_props.runtimeName).c_str(),
            version_text(impl_->instance_props.runtimeVersion).c_str(), blend_mode_name(impl_->blend),
            play_area_mode_name(impl_->play_area), impl_->headless ? "true" : "false",
            impl_->hand_tracking ? "true" : "false", impl_->eye_gaze ? "true" : "false");
  return Error::Ok;
}

// The state change comes after the teardown, so a listener that asks is_initialized() already gets
// false.
void OpenXRInterface::uninitialize() {
  if (!impl_->initialized) return;
  impl_->teardown(true);
  enter_session_state(SessionState::Unknown);
}

// Tests the instance handle and not `initialized`, and returns an empty object without one, since
// the properties are only filled in by a created instance.
Record OpenXRInterface::system_info() const {
  Record info = Record::object();
  if (!impl_->instance) return info;
  info["XRRuntimeName"] = std::string(impl_->instance_props.runtimeName);
  info["XRRuntimeVersion"] = version_text(impl_->instance_props.runtimeVersion);
  return info;
}

std::string OpenXRInterface::api_version() const { return version_text(impl_->api); }

std::vector<EnvironmentBlendMode> OpenXRInterface::supported_environment_blend_modes() const {
  return impl_->blend_modes;
}

EnvironmentBlendMode OpenXRInterface::environment_blend_mode() const { return impl_->blend; }

// Only a mode from the runtime's list is accepted, and before a start that list is empty, so each
// request is refused. No call to the runtime is needed: end_frame() passes the mode along with the
// next frame.
Error OpenXRInterface::set_environment_blend_mode(EnvironmentBlendMode mode) {
  const auto& modes = impl_->blend_modes;
  if (std::find(modes.begin(), modes.end(), mode) == modes.end()) return Error::Unavailable;
  impl_->blend = mode;
  return Error::Ok;
}

std::vector<PlayAreaMode> OpenXRInterface::supported_play_area_modes() const { return impl_->play_areas; }

PlayAreaMode OpenXRInterface::play_area_mode() const { return impl_->play_area; }

Error OpenXRInterface::set_play_area_mode(PlayAreaMode mode) {
  if (!impl_->initialized) return Error::Unavailable;
  const auto& modes = impl_->play_areas;
  if (std::find(modes.begin(), modes.end(), mode) == modes.end()) return Error::Unavailable;
  if (mode == impl_->play_area) return Error::Ok;
  // The new space is made in local variables and swapped in only when it exists, so a failure
  // leaves the old play area fully working. For RoomScale, `pending` makes the next locate() find
  // the floor.
  XrSpace space = XR_NULL_HANDLE;
  bool pending = false;
  if (!impl_->create_play_space(mode, space, pending)) return Error::Failed;
  xrDestroySpace(impl_->play_space);
  impl_->play_space = space;
  impl_->floor_pending = pending;
  impl_->play_area = mode;
  // Emitted last, when the mode and the space already agree, so a listener reads the new state.
  // Asking for the current mode returns earlier and emits nothing.
  play_area_changed.emit(mode);
  return Error::Ok;
}

Vec2i OpenXRInterface::recommended_render_target_size() const {
  if (impl_->view_configs.empty()) return Vec2i(0, 0);
  return Vec2i(int(impl_->view_configs[0].recommendedImageRectWidth),
               int(impl_->view_configs[0].recommendedImageRectHeight));
}

int OpenXRInterface::view_count() const { return impl_->initialized ? 2 : 0; }

// The eye relative to the head, not to the play space, so a caller combines it with the head pose.
// A view other than 0 or 1 gives a default transform.
Transform3D OpenXRInterface::eye_transform(int view) const {
  return view >= 0 && view < 2 ? impl_->eyes[std::size_t(view)] : Transform3D();
}

ViewFov OpenXRInterface::view_fov(int view) const {
  return view >= 0 && view < 2 ? impl_->fovs[std::size_t(view)] : ViewFov();
}

// The first half of a frame; end_frame() is the second. Nothing but events is handled while the
// session is not running.
void OpenXRInterface::process(std::int64_t /*now_us*/) {
  if (!impl_->initialized) return;
  // Events first: they may begin or end the session this frame.
  for (int i = 0; i < 64 && impl_->instance; ++i) {
    // A fresh buffer for each poll, because the previous event has overwritten the type field that
    // the runtime expects on input.
    auto e = typed<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
    XrResult r = xrPollEvent(impl_->instance, &e);
    // An empty queue returns XR_EVENT_UNAVAILABLE, which is a success code other than XR_SUCCESS.
    // It ends the loop quietly, and only real failures are logged.
    if (r != XR_SUCCESS) {
      if (XR_FAILED(r)) impl_->check(r, "xrPollEvent");
      break;
    }
    impl_->handle_event(e);
  }
  // An open frame means that the tree has not signalled its end since the last call. Beginning
  // another would make the runtime discard the first.
  if (!impl_->session_running || impl_->frame_begun) return;
  impl_->begin_frame();
  if (impl_->frame_begun) impl_->locate();
}

std::int32_t OpenXRInterface::last_result() const { return impl_->last_failure; }
std::string OpenXRInterface::last_result_name() const { return result_name(impl_->last_failure); }

std::string OpenXRInterface::result_name(std::int32_t result) {
  // The reflection header's list macro expands to one case per known XrResult, so the names follow
  // the installed headers. A code they do not know becomes its number, for example
  // "XR_RESULT_-123456".
  switch (result) {
#define ORV_XR_RESULT_NAME(name, value) \
  case value: return #name;
    XR_LIST_ENUM_XrResult(ORV_XR_RESULT_NAME)
#undef ORV_XR_RESULT_NAME
    default: break;
  }
  return "XR_RESULT_" + std::to_string(result);
}

std::vector<std::string> OpenXRInterface::enabled_extensions() const { return impl_->extensions; }
bool OpenXRInterface::is_headless() const { return impl_->headless; }
bool OpenXRInterface::hand_tracking_active() const { return impl_->hand_tracking; }
bool OpenXRInterface::eye_gaze_active() const { return impl_->eye_gaze; }

// Says only that the runtime lists alpha blending, not that it is in use; environment_blend_mode()
// tells that.
bool OpenXRInterface::passthrough_offered() const {
  const auto& m = impl_->blend_modes;
  return std::find(m.begin(), m.end(), EnvironmentBlendMode::AlphaBlend) != m.end();
}

std::int64_t OpenXRInterface::swapchain_format() const { return impl_->swapchain_format; }
Vec2i OpenXRInterface::swapchain_size() const { return impl_->swapchain_size; }
// Looks at the swapchains and not only at the format, because a runtime can list a depth format
// and still refuse to make the images. The answer is then 0.
std::int64_t OpenXRInterface::depth_swapchain_format() const {
  return impl_->depth_swapchains.empty() ? 0 : impl_->depth_format;
}

// The size that the next drawn frame will use, while swapchain_size() is that of the present
// images. The two differ between a change of the render target size and the end_frame() that
// rebuilds the images.
Vec2i OpenXRInterface::frame_image_size() const {
  return impl_->initialized && !impl_->headless ? impl_->image_size() : Vec2i(0, 0);
}

std::vector<std::uint32_t> OpenXRInterface::swapchain_images(int view) const {
  if (view < 0 || std::size_t(view) >= impl_->swapchains.size()) return {};
  return impl_->swapchains[std::size_t(view)].images;
}

// Null when headless or not started. The object goes away in teardown(), so the pointer must not
// be kept beyond that.
XRCompositionLayers* OpenXRInterface::composition_layers() { return impl_->quads.get(); }

void OpenXRInterface::set_frame_renderer(XRFrameRenderer* renderer) { impl_->renderer = renderer; }

// The raw pointer is read before the move empties the parameter, and it is replaced before the old
// owned renderer is destroyed, so it never points at a dead object. Passing null leaves the scene
// layer out of later frames.
void OpenXRInterface::set_frame_renderer(std::unique_ptr<XRFrameRenderer> renderer) {
  impl_->renderer = renderer.get();
  impl_->owned_renderer = std::move(renderer);
}
XRFrameRenderer* OpenXRInterface::frame_renderer() const { return impl_->renderer; }
std::uint64_t OpenXRInterface::frames_submitted() const { return impl_->submitted; }

// Only asks. The runtime answers with state events, and the session really ends when process()
// receives Stopping, so the caller has to keep calling it.
Error OpenXRInterface::request_exit() {
  if (!impl_->initialized || !impl_->session_running) return Error::Unavailable;
  return impl_->check(xrRequestExitSession(impl_->session), "xrRequestExitSession") ? Error::Ok : Error::Failed;
}

}  // namespace orv
