#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/scene_tree.h"
#include "engine/math/vector.h"

namespace orv::gl {

class GlRenderBackend;

struct BackendOptions {
  // No window: draw offscreen through EGL (works with no display server).
  bool headless = false;
  std::string title = "Orvane Reality";
  // The window's size, or the main viewport's when headless.
  Vec2i size{1280, 720};
  // Headless only: the EGL context is made on a thread of its own while the
  // caller goes on making nodes, and the "ORVANE_RENDER" line (or the
  // warning that EGL is not available) comes when the first call that
  // needs GL has waited for it, at the latest after the first frame. The
  // backend is installed at once; without a context it draws nothing, as
  // the null backend.
  bool start_in_background = false;
};

// Gives the tree the GL backend, before the first visual node enters it.
// Unless headless, a window is tried first; when it cannot open (no
// display), EGL is used instead with a warning. The tree's Os says which
// came up: headless() is true unless a window opened.
// Unavailable, with a warning, when neither EGL nor a window can start;
// InvalidParameter when the tree already has a renderer. Either way
// nothing is installed and the tree keeps (or gets) the null backend.
Error install_backend(SceneTree& tree, const BackendOptions& options);

// Compiles and draws the package shaders once through the tree's shader
// library (which keeps them, so the materials that later take them reuse the
// programs): a shader first shown mid-session then costs nothing. `wanted`
// picks them by package path ("ui/panel_glass.shader"); without it, all.
// Logs "ORVANE_PREWARM drawn=N failed=M" and a warning per shader that
// failed; does nothing without the GL backend.
void prewarm_package_shaders(SceneTree& tree, const std::function<bool(std::string_view path)>& wanted = {});

// The same prewarm spread over frames: each `step` builds and draws shaders
// until `budget` of work has passed (always at least one), and the one that
// finishes logs the same line. Without the GL backend there is nothing to
// do: the first step answers true and logs nothing.
class ShaderPrewarm {
 public:
  explicit ShaderPrewarm(SceneTree& tree, std::function<bool(std::string_view path)> wanted = {});
  // True once every shader was built (now or before).
  [[nodiscard]] bool step(std::chrono::microseconds budget);

 private:
  SceneTree* tree_;
  std::vector<std::string> paths_;
  std::size_t next_ = 0;
  int drawn_ = 0;
  int failed_ = 0;
  bool done_ = false;
};

// The tree's GL backend, null when it has another renderer.
GlRenderBackend* backend_of(SceneTree& tree);

// For MainLoopOptions::after_frame: presents the window's frame and handles
// its events; false once the window was asked to close. Without a window
// (or without the GL backend) it always answers true.
std::function<bool()> frame_hook(SceneTree& tree);

// For measuring the real program: with ORVANE_FRAME_DRAW_LOG=1 in its
// environment, every frame that drew the main view prints
// "ORVANE_FRAME_DRAWS frame=%llu draws=%d instances=%d triangles=%d
// all_views_draws=%d all_views_triangles=%d" (the main view's drawing, as
// the backend counted it, and the last whole frame's over every view).
// With ORVANE_GL_MEMORY_LOG=1, each frame after which what the backend
// holds changed prints "ORVANE_GL_MEMORY views=%d targets_kb=%lld
// shadow_maps_kb=%lld glow_kb=%lld projectors_kb=%lld programs=%d" (see
// HeldMemory). Nothing otherwise.
void install_draw_log_from_environment(SceneTree& tree);

}  // namespace orv::gl
