#include "engine/gl/detail/gl_context.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/input/glfw_input.h"
#include "engine/input/input_state.h"

// From GLFW's native access; declared here so that no X11 header (and its
// macros) enters this file.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

// GCC tells a build under the address sanitizer by a macro, clang by a
// feature test.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_LEAK_CHECKED 1
#endif
#endif

namespace orv::gl {

namespace {

// Mesa unloads its driver when the last display or context goes. The leak
// checker reports what the driver kept for the process's lifetime only at
// exit, when its code is gone and nothing in the report can be told apart
// from a leak of ours. Builds under the checker keep every loaded driver
// mapped, which changes nothing else.
void keep_gl_drivers_loaded() {
#if defined(ORVANE_LEAK_CHECKED)
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.size() > 7 && name.compare(name.size() - 7, 7, "_dri.so") == 0)
          static_cast<std::vector<std::string>*>(out)->push_back(name);
        return 0;
      },
      &drivers);
  for (const std::string& d : drivers) dlopen(d.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

// Mesa can take a context's GL calls on a thread of its own and carry them
// out there; on its software renderer that is where a frame's geometry work
// then happens, while the program's thread only queues the calls and goes
// on. It reads the choice from the environment as a context is made, and
// says on the terminal that the environment chose unless told to be
// silent. Asked for before main, while the process has one thread (setenv
// beside other threads is not safe); choices the user made are kept.
[[maybe_unused]] const bool driver_thread_asked =
    setenv("mesa_glthread", "true", 0) == 0 && setenv("MESA_DEBUG", "silent", 0) == 0;

// ---- EGL ---------------------------------------------------------------------

// Every context the backend makes, its own and those sharing with it.
const EGLint kCoreContext[] = {EGL_CONTEXT_MAJOR_VERSION,       3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};

// The display is shared by every context of the process: terminating it
// would take the other trees' contexts with it, so it is terminated only
// when the last context goes.
struct EglDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  std::atomic<int> users{0};  // contexts made on other threads count too
};

EglDisplay& egl_display() {
  static EglDisplay d;
  return d;
}

bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  const std::size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

class EglContext final : public GlContext {
 public:
  ~EglContext() override {
    EglDisplay& d = egl_display();
    if (context_ != EGL_NO_CONTEXT) {
      if (eglGetCurrentContext() == context_) eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(d.display, context_);
    }
    if (counted_ && --d.users == 0) {
      eglTerminate(d.display);
      d.display = EGL_NO_DISPLAY;
    }
  }

  // A context sharing `share`'s objects, on the display `share` is on.
  bool open_shared(EGLContext share, EGLConfig config) {
    EglDisplay& d = egl_display();
    if (d.users == 0) return false;
    ++d.users;
    counted_ = true;
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    config_ = config;
    context_ = eglCreateContext(d.display, config, share, kCoreContext);
    return context_ != EGL_NO_CONTEXT;
  }

  std::unique_ptr<GlContext> make_shared() override {
    auto shared = std::make_unique<EglContext>();
    if (!shared->open_shared(context_, config_)) return nullptr;
    return shared;
  }

  bool open(std::string& why) {
    EglDisplay& d = egl_display();
    if (d.users == 0) {
      const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
      EGLDisplay display = EGL_NO_DISPLAY;
      // Surfaceless needs no X server or GPU device node.
      if (has_extension(client, "EGL_MESA_platform_surfaceless") && has_extension(client, "EGL_EXT_platform_base"))
        display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
      if (display == EGL_NO_DISPLAY) {
        why = "no EGL display";
        return false;
      }
      EGLint major = 0, minor = 0;
      if (!eglInitialize(display, &major, &minor)) {
        why = "eglInitialize failed (error 0x" + hex(eglGetError()) + ")";
        return false;
      }
      d.display = display;
    }
    ++d.users;
    counted_ = true;

    if (!eglBindAPI(EGL_OPENGL_API)) {
      why = "EGL has no desktop GL";
      return false;
    }
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_ALPHA_SIZE,
                                     8,
                                     EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(d.display, config_attribs, &config, 1, &count) || count < 1) {
      // Surfaceless displays may offer configs without a pbuffer bit.
      const EGLint any[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
      if (!eglChooseConfig(d.display, any, &config, 1, &count) || count < 1) {
        why = "no EGL config for desktop GL";
        return false;
      }
    }
    config_ = config;
    context_ = eglCreateContext(d.display, config, EGL_NO_CONTEXT, kCoreContext);
    if (context_ == EGL_NO_CONTEXT) {
      why = "no GL 3.3 core context (error 0x" + hex(eglGetError()) + ")";
      return false;
    }
    if (!make_current()) {
      why = "eglMakeCurrent failed (error 0x" + hex(eglGetError()) + ")";
      return false;
    }
    keep_gl_drivers_loaded();
    return true;
  }

  bool make_current() override {
    if (eglGetCurrentContext() == context_) return true;
    // The API is the thread's: a shared context's thread may not have bound it.
    if (eglQueryAPI() != EGL_OPENGL_API && !eglBindAPI(EGL_OPENGL_API)) return false;
    return eglMakeCurrent(egl_display().display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
  }
  void release_current() override {
    if (eglGetCurrentContext() == context_)
      eglMakeCurrent(egl_display().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  bool windowed() const override { return false; }
  NativeHandles native_handles() const override {
    NativeHandles h;
    h.api = NativeHandles::Api::Egl;
    h.egl_display = egl_display().display;
    h.egl_config = config_;
    h.egl_context = context_;
    // Through the dispatcher the backend itself calls EGL with.
    h.egl_get_proc_address = [](const char* name) {
      return reinterpret_cast<NativeHandles::EglProc>(eglGetProcAddress(name));
    };
    return h;
  }

 private:
  static std::string hex(EGLint v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", unsigned(v));
    return buf;
  }

  EGLContext context_ = EGL_NO_CONTEXT;
  EGLConfig config_ = nullptr;
  bool counted_ = false;
};

// ---- GLFW --------------------------------------------------------------------

int& glfw_users() {
  static int users = 0;
  return users;
}

void glfw_error(int code, const char* text) { log::warn("GLFW error %d: %s", code, log::escape(text ? text : "").c_str()); }

class GlfwContext final : public GlContext {
 public:
  explicit GlfwContext(SceneTree& tree) : tree_(&tree) {}
  ~GlfwContext() override {
    if (window_) glfwDestroyWindow(window_);
    if (counted_ && --glfw_users() == 0) glfwTerminate();
  }

  bool open(const std::string& title, Vec2i size, std::string& why) {
    glfwSetErrorCallback(glfw_error);
    if (glfw_users() == 0 && !glfwInit()) {
      why = "glfwInit failed (no display?)";
      return false;
    }
    ++glfw_users();
    counted_ = true;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    // Views draw into targets of their own; the window only gets the main
    // view's colour copied in (present), so it needs no depth or stencil
    // buffer, which the software driver would keep at the window's size.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    window_ = glfwCreateWindow(std::max(1, size.x), std::max(1, size.y), title.c_str(), nullptr, nullptr);
    if (!window_) {
      why = "no window with a GL 3.3 core context";
      return false;
    }
    keep_gl_drivers_loaded();
    glfwSetWindowUserPointer(window_, this);
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
      if (InputState* in = input_of(w)) glfw_input::key(*in, key, scancode, action, mods);
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int codepoint) {
      if (InputState* in = input_of(w)) glfw_input::character(*in, codepoint);
    });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int mods) {
      if (InputState* in = input_of(w)) glfw_input::mouse_button(*in, button, action, mods);
    });
    glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
      if (InputState* in = input_of(w)) glfw_input::cursor_pos(*in, x, y);
    });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double x, double y) {
      if (InputState* in = input_of(w)) glfw_input::scroll(*in, x, y);
    });
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
      if (InputState* in = input_of(w)) glfw_input::window_focus(*in, focused);
    });
    glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int iconified) {
      if (InputState* in = input_of(w)) glfw_input::window_iconify(*in, iconified);
    });
    glfwMakeContextCurrent(window_);
    // The main loop paces frames itself; waiting for vertical sync as well
    // would halve the rate whenever a frame runs late. The backend's
    // `set_swap_interval` changes it.
    glfwSwapInterval(0);
    return true;
  }

  bool make_current() override {
    if (glfwGetCurrentContext() != window_) glfwMakeContextCurrent(window_);
    return window_ != nullptr;
  }
  bool windowed() const override { return true; }
  NativeHandles native_handles() const override { return glx_handles_of(window_); }
  Vec2i framebuffer_size() const override {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    return Vec2i(w, h);
  }
  void swap_buffers() override { glfwSwapBuffers(window_); }
  void set_swap_interval(int interval) override {
    if (make_current()) glfwSwapInterval(interval);
  }
  void poll_events() override { glfwPollEvents(); }
  bool should_close() const override { return glfwWindowShouldClose(window_) == GLFW_TRUE; }
  void request_close() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }
  unsigned long native_window() const override { return glfwGetX11Window(window_); }

 private:
  static InputState* input_of(GLFWwindow* w) {
    auto* self = static_cast<GlfwContext*>(glfwGetWindowUserPointer(w));
    return self ? InputState::of(*self->tree_) : nullptr;
  }

  SceneTree* tree_;
  GLFWwindow* window_ = nullptr;
  bool counted_ = false;
};

}  // namespace

std::unique_ptr<GlContext> create_egl_context(std::string& why) {
  auto ctx = std::make_unique<EglContext>();
  if (!ctx->open(why)) return nullptr;
  return ctx;
}

std::unique_ptr<GlContext> create_window_context(SceneTree& tree, const std::string& title, Vec2i size,
                                                 std::string& why) {
  auto ctx = std::make_unique<GlfwContext>(tree);
  if (!ctx->open(title, size, why)) return nullptr;
  return ctx;
}

}  // namespace orv::gl
