#pragma once

// OpenXR with its OpenGL-on-Xlib and EGL types, for the one translation unit
// that talks to the loader (and the test runtime). The X11, GLX and EGL
// headers are not included: their macros (None, Bool, Status ...) would
// clash with our own names. The handle types the bindings need are declared
// exactly as those headers declare them, so either order of inclusion still
// works.

struct _XDisplay;
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID GLXDrawable;
typedef struct __GLXFBConfigRec* GLXFBConfig;
typedef struct __GLXcontextRec* GLXContext;
typedef void* EGLDisplay;
typedef void* EGLConfig;
typedef void* EGLContext;
typedef void (*__eglMustCastToProperFunctionPointerType)(void);
typedef __eglMustCastToProperFunctionPointerType (*PFNEGLGETPROCADDRESSPROC)(const char* procname);

#ifndef XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_GRAPHICS_API_OPENGL
#endif
#ifndef XR_USE_PLATFORM_XLIB
#define XR_USE_PLATFORM_XLIB
#endif
#ifndef XR_USE_PLATFORM_EGL
#define XR_USE_PLATFORM_EGL
#endif
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
