#pragma once

namespace orv::gl {

// The handles another API needs to share the backend's context (an XR
// runtime's GL binding): GLX with a window under X, EGL offscreen. No X11,
// GLX or EGL header is needed to hold them.
struct NativeHandles {
  enum class Api { Unbound, Glx, Egl };
  using EglProc = void (*)();
  using EglGetProcAddress = EglProc (*)(const char* name);
  Api api = Api::Unbound;
  void* x_display = nullptr;  // Display*
  unsigned long visual_id = 0;
  void* glx_fb_config = nullptr;  // GLXFBConfig
  unsigned long glx_drawable = 0;
  void* glx_context = nullptr;  // GLXContext
  void* egl_display = nullptr;
  void* egl_config = nullptr;
  void* egl_context = nullptr;
  EglGetProcAddress egl_get_proc_address = nullptr;  // eglGetProcAddress
};

}  // namespace orv::gl
