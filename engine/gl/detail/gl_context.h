#pragma once

#include <memory>
#include <string>

#include "engine/gl/native_handles.h"
#include "engine/math/vector.h"

namespace orv {
class SceneTree;
}

namespace orv::gl {

// A GL 3.3 core context the backend draws with: an EGL context with no
// surface (everything goes to framebuffer objects) or a GLFW window's.
// Internal to the backend.
class GlContext {
 public:
  virtual ~GlContext() = default;
  virtual bool make_current() = 0;
  // Leaves the calling thread without a current context, so that another
  // thread can make this one current.
  virtual void release_current() {}
  virtual bool windowed() const = 0;
  virtual NativeHandles native_handles() const = 0;
  // A context that shares this one's objects, for another thread to make
  // current and make objects this one then uses; null where none can be
  // made. Made without becoming current anywhere.
  virtual std::unique_ptr<GlContext> make_shared() { return nullptr; }

  // ---- Window only -----------------------------------------------------------
  // Pixels of the window's drawable area (0 x 0 while minimised).
  virtual Vec2i framebuffer_size() const { return Vec2i(0); }
  virtual void swap_buffers() {}
  // How many display refreshes a swap waits for (0: none). Only a window's
  // swap waits; a context without one takes it and changes nothing.
  virtual void set_swap_interval(int /*interval*/) {}
  virtual void poll_events() {}
  virtual bool should_close() const { return false; }
  virtual void request_close() {}
  // The X window id, for tests that send events to it (0 when there is none).
  virtual unsigned long native_window() const { return 0; }
};

// Surfaceless EGL on Mesa when the platform exists (it needs no display
// server), else the default EGL display. Null with the reason on failure.
std::unique_ptr<GlContext> create_egl_context(std::string& why);

// The GLX handles of the GLFW window `window` (a GLFWwindow*) on X; Api::Unbound
// when GLFW drew it through another platform.
NativeHandles glx_handles_of(void* window);

// A window of that size and title. Its keyboard, mouse, focus and iconify
// callbacks feed `tree`'s InputState. Null with the reason on failure (no
// display, no GL 3.3).
std::unique_ptr<GlContext> create_window_context(SceneTree& tree, const std::string& title, Vec2i size,
                                                 std::string& why);

}  // namespace orv::gl
