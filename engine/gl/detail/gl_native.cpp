// The only file of the backend that sees X11 and GLX: their macros (None,
// Bool, Status ...) stay out of the rest.
#include <epoxy/glx.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's native access, declared as its header declares it: that header
// wants X extension headers this machine need not have.
extern "C" Display* glfwGetX11Display(void);
extern "C" GLXContext glfwGetGLXContext(GLFWwindow* window);
extern "C" GLXWindow glfwGetGLXWindow(GLFWwindow* window);

#include "engine/gl/detail/gl_context.h"

namespace orv::gl {

NativeHandles glx_handles_of(void* window) {
  NativeHandles h;
  auto* w = static_cast<GLFWwindow*>(window);
  if (!w) return h;
  Display* display = glfwGetX11Display();
  GLXContext context = glfwGetGLXContext(w);
  if (!display || !context) return h;
  // The context was made from one FB config; the runtime needs that one and
  // its visual.
  int id = 0;
  if (glXQueryContext(display, context, GLX_FBCONFIG_ID, &id) != Success) return h;
  const int wanted[] = {GLX_FBCONFIG_ID, id, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
  if (!configs || count < 1) {
    if (configs) XFree(configs);
    return h;
  }
  int visual = 0;
  glXGetFBConfigAttrib(display, configs[0], GLX_VISUAL_ID, &visual);
  h.api = NativeHandles::Api::Glx;
  h.x_display = display;
  h.glx_fb_config = configs[0];
  h.visual_id = static_cast<unsigned long>(visual);
  h.glx_drawable = glfwGetGLXWindow(w);
  h.glx_context = context;
  XFree(configs);
  return h;
}

}  // namespace orv::gl
