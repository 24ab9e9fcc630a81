#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/render/shader.h"
#include "engine/render/shader_value.h"
#include "engine/scene/render_server.h"

namespace orv::gl {

// The outcome of compiling a shader the way a draw would.
struct ShaderBuild {
  bool ok = false;
  // Why it failed: the translator's or the GL compiler's words, with the
  // shader file and line they point at.
  std::string message;
  // The GLSL 330 core stages that were compiled.
  std::string vertex_glsl;
  std::string fragment_glsl;
};

// What the last drawing of one viewport did.
struct DrawStats {
  int draw_calls = 0;
  int objects = 0;    // geometry nodes with at least one draw
  int culled = 0;     // geometry nodes left out because they were outside the view or its range
  int instances = 0;  // multimesh instances drawn
  int lights = 0;     // lights the world offered the viewport
  int gl_errors = 0;  // errors GL reported while drawing it (a backend fault when not 0)
};

// The GL 3.3 core backend. It draws every due viewport into a framebuffer
// object of the viewport's size (its image can be read back or shown by a
// material through the viewport's texture), forward-lit: opaque geometry
// front to back, then everything transparent ordered by render priority and
// then back to front. Offscreen and headless drawing use EGL; with a window
// the main viewport follows the window's size and `present` shows it.
//
// Install it before the first visual node enters the tree (see
// gl_backend.h). All calls on the main thread.
class GlRenderServer final : public RenderServer {
 public:
  ~GlRenderServer() override;

  // An EGL context without any surface: works with no display server.
  // Null, with the reason in `why`, when EGL or GL 3.3 is not available.
  static std::unique_ptr<GlRenderServer> create_headless(SceneTree& tree, Vec2i main_size, std::string* why = nullptr);
  // A desktop window; keys and the mouse reach the tree's InputState.
  static std::unique_ptr<GlRenderServer> create_windowed(SceneTree& tree, const std::string& title, Vec2i size,
                                                         std::string* why = nullptr);

  const char* name() const override;
  // Pixels are drawn and can be read back, with or without a window.
  bool is_headless() const override { return false; }
  bool windowed() const;
  // The driver's own names (GL_RENDERER, GL_VERSION).
  const std::string& gl_renderer() const;
  const std::string& gl_version() const;

  // Translates and compiles the shader as a draw would (the program is kept
  // for later draws). A failed build is logged once per shader version.
  ShaderBuild build_shader(const Shader& shader);

  // Values of `global uniform`s, shared by every shader that declares one.
  void set_global_shader_parameter(std::string_view name, ShaderValue value);
  ShaderValue global_shader_parameter(std::string_view name) const;

  // The last drawing of that viewport (zeros before the first).
  DrawStats stats(const Viewport& viewport) const;

  // ---- The window ------------------------------------------------------------
  // Shows the main viewport's last drawing and handles the window's events.
  // False once the window was asked to close; always true without a window.
  bool present();
  // Asks the window to close (as its close button does).
  void close_window();
  // The X window id (0 without a window), for tests that send it events.
  unsigned long native_window() const;

 protected:
  void begin_frame() override;
  void draw_viewport(Viewport& viewport) override;
  void end_frame() override;
  Image read_viewport(const Viewport& viewport) override;
  void installed() override;

 private:
  struct Impl;
  GlRenderServer();
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::gl
