#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_quad_layer.h"

namespace orv {

// The GL context a session draws with, handed in by whoever owns that
// context (the GL backend). Headless makes a session without graphics, for
// runtimes that offer one: tracking and input only, no swapchains.
// OpenGLXlib binds a GLX context under X (XR_KHR_opengl_enable); OpenGLEgl
// an EGL context without X (XR_MNDX_egl_enable, with XR_KHR_opengl_enable
// for the GL requirements and the swapchains' GL images).
struct OpenXRGraphicsBinding {
  enum class Kind {
    Headless,
    OpenGLXlib,
    OpenGLEgl,
  };
  Kind kind = Kind::Headless;
  // A GL kind on a runtime without the extensions it needs starts a
  // headless session (one warning line names the missing one) instead of
  // failing.
  bool headless_fallback = false;
  // Set on a Headless binding that stands in for a GL context the session
  // cannot use (why, naming what is missing): initialising says it once.
  std::string headless_reason;
  void* x_display = nullptr;  // Display*
  std::uint32_t visual_id = 0;
  void* glx_fb_config = nullptr;  // GLXFBConfig
  unsigned long glx_drawable = 0;
  void* glx_context = nullptr;  // GLXContext
  void* egl_display = nullptr;  // EGLDisplay
  void* egl_config = nullptr;   // EGLConfig
  void* egl_context = nullptr;  // EGLContext
  using EglProc = void (*)();
  EglProc (*egl_get_proc_address)(const char* name) = nullptr;  // eglGetProcAddress
};

struct OpenXRConfig {
  std::string application_name = "Orvane Reality";
  OpenXRGraphicsBinding graphics;
  // Taken when the runtime offers it, else the first mode it lists.
  PlayAreaMode play_area = PlayAreaMode::RoomScale;
  // Alpha-blended passthrough when the runtime offers it.
  bool prefer_passthrough = true;
  bool hand_tracking = true;
  bool eye_gaze = true;
};

// One view's image for this frame.
struct XRViewTarget {
  int view = 0;
  std::uint32_t gl_texture = 0;  // a texture name of the session's GL context
  std::int64_t format = 0;       // its GL internal format
  Vec2i size;
  // Where the runtime takes depth: a texture of the same size for the
  // view's depth (0 when there is none), and its GL internal format.
  std::uint32_t depth_texture = 0;
  std::int64_t depth_format = 0;
  Transform3D eye;  // tracking space, unscaled metres
  ViewFov fov;
};

// Where the GL backend plugs in: called once per view of every frame the
// runtime wants drawn, between acquiring and releasing the view's image.
class XRFrameRenderer {
 public:
  virtual ~XRFrameRenderer() = default;
  virtual void render_view(const XRViewTarget& target) = 0;
  // The near and far planes the views' depth is drawn with; false when the
  // renderer knows none (the views then go out without depth).
  virtual bool depth_range(float& /*near_z*/, float& /*far_z*/) { return false; }
};

// The surface an `XRQuadLayer` gets from a GL session: a swapchain of the
// layer's surface size. Every frame the layer is shown, one of its images is
// acquired and handed to `paint` (when set) before the quad goes out, so the
// producer paints each frame's image; a layer without a painter still goes
// out, with whatever the image held.
struct OpenXRQuadSurface {
  Vec2i size;
  std::int64_t format = 0;  // the GL internal format of its images
  std::function<void(std::uint32_t gl_texture, Vec2i size)> paint;
};

// An XR runtime reached through the Khronos OpenXR loader: instance,
// system, session (GL or headless), reference spaces, views and swapchains,
// controllers through actions, hand tracking and eye gaze when offered.
//
// The actions are the server's action map at `initialize` (the platform's
// default unless the project set another): every set and action of the map
// is made, every profile's bindings are suggested, and each focused frame
// the controller trackers "left_hand" and "right_hand" get every action
// active on their hand by its name, as the simulated runtime gives them:
// buttons as booleans, analogue values as floats, 2D values ("primary") as
// vectors, so `XRController` behaves alike on both. Pose actions drive the
// tracker's poses ("grip_pose" the pose "default", "aim_pose" the pose
// "aim", any other the pose of its own name). A set, action, profile or
// binding the runtime refuses gets one warning line naming it and is left
// out; the rest works. The runtime's hand joints carry no data source
// through this loader's headers: hand trackers keep an unknown source.
//
// Per frame: `process` (at the server's poll) reads the runtime's events,
// walks the session, waits for and begins the frame, and updates every
// tracker; at the end of the tree's frame the views are drawn through the
// frame renderer and the frame is submitted. No call throws; a failing
// runtime call leaves its result in `last_result` and a warning line.
//
// The runtime's spatial features are not reachable through this loader's
// headers, so the spatial getters stay null here.
class OpenXRInterface : public XRInterface {
 public:
  static constexpr const char* kName = "OpenXR";

  explicit OpenXRInterface(OpenXRConfig config = OpenXRConfig());
  ~OpenXRInterface() override;

  const OpenXRConfig& config() const { return config_; }

  // ---- XRInterface -------------------------------------------------------
  std::string name() const override { return kName; }
  bool is_initialized() const override;
  // Makes the instance, finds the headset, creates the session and its
  // spaces, actions and trackers. Unavailable (with a warning line) when
  // there is no runtime or no headset; Failed when the runtime refuses a
  // step. Nothing is left half made.
  Error initialize() override;
  void uninitialize() override;
  Record system_info() const override;
  std::string api_version() const override;
  std::vector<EnvironmentBlendMode> supported_environment_blend_modes() const override;
  EnvironmentBlendMode environment_blend_mode() const override;
  Error set_environment_blend_mode(EnvironmentBlendMode mode) override;
  std::vector<PlayAreaMode> supported_play_area_modes() const override;
  PlayAreaMode play_area_mode() const override;
  Error set_play_area_mode(PlayAreaMode mode) override;
  // The loader's headers offer no refresh-rate control: unknown (0), none
  // listed, Unavailable.
  float display_refresh_rate() const override { return 0.0f; }
  std::vector<float> available_display_refresh_rates() const override { return {}; }
  Error set_display_refresh_rate(float) override { return Error::Unavailable; }
  Vec2i recommended_render_target_size() const override;
  int view_count() const override;
  Transform3D eye_transform(int view) const override;
  ViewFov view_fov(int view) const override;
  void process(std::int64_t now_us) override;
  // A GL session's quad layers: each shown `XRQuadLayer` goes out as a quad
  // at its origin pose, of its quad size, lower sort orders before the
  // projection (the scene, order 0) and the rest after it. Its surface is an
  // `OpenXRQuadSurface`. Null before a session and for a headless one.
  XRCompositionLayers* composition_layers() override;

  // ---- OpenXR ------------------------------------------------------------
  // The last runtime call that failed (0 when none has), as the runtime's
  // number and as its name ("XR_ERROR_RUNTIME_UNAVAILABLE").
  std::int32_t last_result() const;
  std::string last_result_name() const;
  static std::string result_name(std::int32_t result);

  std::vector<std::string> enabled_extensions() const;
  bool is_headless() const;
  bool hand_tracking_active() const;
  bool eye_gaze_active() const;
  bool passthrough_offered() const;

  // The swapchains, one per view, made when the session is created at the
  // render-target size of that moment, and made again before the next drawn
  // frame whenever that size changes. Empty for a headless session.
  std::int64_t swapchain_format() const;
  Vec2i swapchain_size() const;
  std::vector<std::uint32_t> swapchain_images(int view) const;
  // Where the runtime offers XR_KHR_composition_layer_depth and lists
  // GL_DEPTH24_STENCIL8 (the format the views are drawn with, so the depth is
  // copied as it is): a depth swapchain per view beside the colour one, and
  // each submitted view carries its depth. 0 without.
  std::int64_t depth_swapchain_format() const;
  // What each view's image is drawn at: the render-target size within the
  // runtime's largest image (0 x 0 before a GL session).
  Vec2i frame_image_size() const;

  // Not owned; null draws nothing (frames are still submitted, empty).
  void set_frame_renderer(XRFrameRenderer* renderer);
  // The same with a renderer the interface keeps for its own life.
  void set_frame_renderer(std::unique_ptr<XRFrameRenderer> renderer);
  XRFrameRenderer* frame_renderer() const;
  std::uint64_t frames_submitted() const;

  // Asks the runtime to end the session; it walks down to exiting. After
  // exiting or a loss, uninitialise and initialise again to start over.
  Error request_exit();

 private:
  struct Impl;
  OpenXRConfig config_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv
