#pragma once

// OpenXR with its OpenGL-on-Xlib types, for the one translation unit that
// talks to the loader (and the test runtime). The X11 and GLX headers are
// not included: their macros (None, Bool, Status ...) would clash with our
// own names. The four handle types the binding needs are declared exactly
// as those headers declare them, so either order of inclusion still works.

struct _XDisplay;
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID GLXDrawable;
typedef struct __GLXFBConfigRec* GLXFBConfig;
typedef struct __GLXcontextRec* GLXContext;

#ifndef XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_GRAPHICS_API_OPENGL
#endif
#ifndef XR_USE_PLATFORM_XLIB
#define XR_USE_PLATFORM_XLIB
#endif
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
