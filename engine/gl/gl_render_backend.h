#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/gl/draw_stats.h"
#include "engine/gl/native_handles.h"
#include "engine/gl/shader_build.h"
#include "engine/render/render_backend.h"
#include "engine/render/shader.h"
#include "engine/render/shader_value.h"
#include "engine/render/texture.h"

namespace orv::gl {

class GlContext;

// The GL 3.3 core backend. It draws every view of the scene's draw lists into
// a framebuffer object of the view's size (its image can be read back or
// shown by a material through the viewport's texture), forward-lit with the
// shadows of directional and spot lights, in the list's order: opaque items,
// then transparent ones. Offscreen and headless drawing use EGL; with a
// window the main view follows the window's size and `present` shows it.
//
// Install it before the first visual node enters the tree (see
// gl_backend.h). All calls on the main thread.
class GlRenderBackend final : public RenderBackend {
 public:
  ~GlRenderBackend() override;

  // An EGL context without any surface: works with no display server.
  // Null, with the reason in `why`, when EGL or GL 3.3 is not available.
  static std::unique_ptr<GlRenderBackend> create_headless(SceneTree& tree, Vec2i main_size, std::string* why = nullptr);
  // The same, its context made on a thread of its own while the caller
  // goes on: loading and starting the driver costs tens of milliseconds of
  // CPU, which then no longer hold up the nodes made meanwhile. The first
  // call that needs GL waits for it (at the latest the frame's `present`)
  // and, on the caller's thread, first runs `opened` with the reason when
  // no context came up. Without a context the backend draws nothing and
  // answers as the null backend does.
  static std::unique_ptr<GlRenderBackend> start_headless(SceneTree& tree, Vec2i main_size,
                                                         std::function<void(GlRenderBackend&, const std::string& why)> opened);
  // A desktop window; keys and the mouse reach the tree's InputState.
  static std::unique_ptr<GlRenderBackend> create_windowed(SceneTree& tree, const std::string& title, Vec2i size,
                                                          std::string* why = nullptr);
  // On a context the caller made (a test's, which may record what the
  // backend asks of it). Null, with the reason in `why`, for no context.
  static std::unique_ptr<GlRenderBackend> create_on(SceneTree& tree, std::unique_ptr<GlContext> ctx, Vec2i size,
                                                    std::string* why = nullptr);

  // "gl_window" or "gl_headless".
  const char* name() const override;
  // Pixels are drawn and can be read back, with or without a window
  // (without a context, headless as the null backend).
  bool is_headless() const override;
  Vec2i main_view_size() const override;
  std::optional<Vec2i> window_size() const override;
  bool windowed() const;
  // Tier 1, the forward renderer class, no rendering device, no physical
  // light units, no movie recording; BC7 sampling where the driver has it
  // (else BC7 files are decoded when loaded); a headless display without a
  // window.
  RendererIdentity identity() const override;
  // The driver's own names (GL_RENDERER, GL_VERSION).
  const std::string& gl_renderer() const;
  const std::string& gl_version() const;
  // BC7 textures go to the driver as blocks (else as decoded pixels).
  bool samples_bc7() const;
  // The driver's largest textures, read once when the context was made. A
  // larger texture is not drawn: its sampler shows its default instead, and
  // one warning names the side that does not fit.
  TextureLimits texture_limits() const override;
  // The smallest of GL_MAX_TEXTURE_SIZE, GL_MAX_RENDERBUFFER_SIZE and
  // GL_MAX_VIEWPORT_DIMS, read with the texture limits.
  int max_view_side() const override;

  // Translates and compiles the shader as a draw would (the program is kept
  // for later draws). A failed build is logged once per shader version.
  ShaderBuild build_shader(const Shader& shader);
  // Compiles each shader and draws it once into a small offscreen image with
  // its declared defaults, so that the first frame that shows it does not
  // pay for the driver's work. The programs are kept while the shaders live.
  PrewarmResult prewarm(const std::vector<std::shared_ptr<Shader>>& shaders);
  // Lets go of the programs prewarm built that no drawing has used since
  // (their shaders' and shadow casters'); returns how many went. In the
  // software driver each holds one to two megabytes while it only saves
  // the first drawing that shows its shader a few milliseconds: the
  // driver's own cache of built programs (Mesa's, on disk) answers that
  // drawing's rebuild. Programs a drawing has used stay.
  int release_prewarmed_programs();
  // The linked programs of shaders (and of their shadow casters) the
  // backend holds now; its own built-in programs are not counted.
  int shader_programs_held() const;

  // Values of `global uniform`s, shared by every shader that declares one.
  void set_global_shader_parameter(std::string_view name, ShaderValue value);
  ShaderValue global_shader_parameter(std::string_view name) const;

  // Texels across each light's shadow map (kDefaultShadowMapSize to begin
  // with, at most what the driver allows); 0 turns shadows off, for
  // machines that cannot afford them.
  static constexpr int kDefaultShadowMapSize = 2048;
  void set_shadow_map_size(int texels);
  int shadow_map_size() const;

  // The most samples anisotropic filtering takes (16 to begin with); what a
  // view's level asks beyond it, or beyond what the driver filters with (1
  // where it lacks the extension), is cut to it.
  void set_max_anisotropy(int samples);
  int max_anisotropy() const;

  // Skinned surfaces are skinned in the vertex stage (the default), or, off,
  // deformed on the CPU by the scene before they come here.
  void set_gpu_skinning(bool on);
  bool skins_on_gpu() const override;
  // Blend shapes are blended in the vertex stage from the list's weights (the
  // default, while skinning is on the GPU too), or, off, on the CPU by the
  // scene, which then hands over a changed copy of the mesh each frame.
  void set_gpu_blend_shapes(bool on);
  bool blends_on_gpu() const override;

  // From the next drawing on, every view draws its linear light into
  // 32-bit floats, which read_back_linear returns exactly as the shaders
  // wrote it (before glow, tone mapping and encoding).
  void set_full_float_targets(bool on);
  // The last drawing's linear light as RGBA32F, top row first; empty
  // unless full-float targets were on when it was drawn.
  Image read_back_linear(ObjectId viewport);

  // The last drawing of that viewport (zeros before the first).
  DrawStats stats(ObjectId viewport) const;
  // The render targets, maps and programs the backend holds now.
  HeldMemory held_memory() const;

  // ---- The window ------------------------------------------------------------
  // Shows the main view's last drawing and handles the window's events.
  // False once the window was asked to close; always true without a window.
  bool present();
  // Asks the window to close (as its close button does).
  void close_window();
  // How many display refreshes the window's swap waits for: 0 (as a window
  // opens) never waits, 1 waits for vertical sync; below 0 counts as 0.
  // Without a window it is kept and nothing waits.
  void set_swap_interval(int interval);
  int swap_interval() const;
  // The X window id (0 without a window), for tests that send it events.
  unsigned long native_window() const;

  // ---- The headset -------------------------------------------------------------
  // The context's handles, for an XR runtime's GL binding.
  NativeHandles native_handles() const;
  // While set, the main view, when its camera is a stereo one, draws each
  // eye at this size side by side, whatever the window's size: the headset's
  // images. The window then mirrors the left eye.
  void set_xr_eye_size(std::optional<Vec2i> size);
  std::optional<Vec2i> xr_eye_size() const;
  // Copies an eye's half (0 left, 1 right) of the main view's last stereo
  // drawing into `texture`, a 2D texture of this context of `size` pixels.
  // The drawing is already encoded for display, so it is copied unchanged
  // (into an sRGB image too). False when there is no such drawing. A
  // `depth_texture` (GL_DEPTH24_STENCIL8, the drawing's own depth format, of
  // the same size) gets the eye's depth as the scene was drawn. `format`:
  // the image's GL internal format where the caller knows it (a swapchain
  // says it), 0 to have GL asked; nothing is asked of GL for an image
  // copied into before, as a driver with a thread of its own would carry
  // out the frame's queued drawing on this thread to answer.
  bool copy_xr_eye(int eye, unsigned texture, Vec2i size, unsigned depth_texture = 0, std::int64_t format = 0);

  // When on, GL's state is read back after each pass of a drawing (and
  // after prewarming and an eye's copy) and compared with what the backend
  // believes it set: each difference is logged as an error and kept for
  // take_state_faults. Slow (every read waits for the driver): for tests
  // and debugging. Also on when ORVANE_GL_STATE_CHECKS is set (not "0").
  void set_state_checks(bool on);
  // The differences found since the last call, each as "pass: what: cache
  // ..., GL ...".
  std::vector<std::string> take_state_faults();

  // ---- RenderBackend ---------------------------------------------------------
  void begin_frame(const std::vector<ObjectId>& live) override;
  void keep_resident(const std::vector<ResidentTexture>& textures) override;
  void reserve_shadow_maps(const std::vector<DrawLight>& lights) override;
  void reserve_linear_view(ObjectId viewport, int samples) override;
  // Views' targets made so far with images their drawing made, and with
  // images made ahead of it (see reserve_linear_view).
  int view_targets_made_drawing() const;
  int view_targets_made_ahead() const;
  // Textures of the shadow maps made so far by a drawing that needed them,
  // and made ahead of it (see reserve_shadow_maps).
  int shadow_textures_made_drawing() const;
  int shadow_textures_made_ahead() const;
  int prepare(const DrawList& list) override;
  bool start_links(const DrawList& list) override;
  // Programs whose links were started (start_links) and not read back yet.
  int programs_linking() const;
  std::optional<double> draw(const DrawList& list) override;
  void end_frame() override;
  Image read_back(ObjectId viewport) override;
  RenderCounts view_counts(ObjectId viewport) const override;
  RenderCounts frame_counts() const override;

 private:
  struct Impl;
  GlRenderBackend();
  // The backend on a context that was just made (null: the reason goes to `why`).
  static std::unique_ptr<GlRenderBackend> on_context(SceneTree& tree, std::unique_ptr<GlContext> ctx,
                                                     const std::string& reason, Vec2i size, std::string* why);
  // The backend's state; reaching it first waits for a context still being
  // made (see start_headless). Main thread only, as every call.
  class OpenedImpl {
   public:
    ~OpenedImpl();
    Impl* operator->() const {
      if (pending_) finish();
      return impl_.get();
    }
    // Without waiting: only what was set before the context was asked for.
    Impl* unopened() const { return impl_.get(); }
    std::unique_ptr<Impl> impl_;
    mutable bool pending_ = false;
    mutable std::thread opening_;
    mutable std::function<void()> opened_;

   private:
    void finish() const;
  };
  OpenedImpl impl_;
  // Started headless: never a window, whatever the context's state.
  bool headless_start_ = false;
};

}  // namespace orv::gl
