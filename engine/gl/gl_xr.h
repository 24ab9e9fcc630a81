#pragma once

#include "engine/core/scene_tree.h"
#include "engine/xr/openxr_interface.h"

namespace orv::gl {

// The binding a headset session takes from the tree's renderer: the GL
// backend's window under X binds through GLX (OpenGLXlib), its offscreen
// EGL context through EGL (OpenGLEgl); either falls back to a headless
// session where the runtime lacks that binding. A renderer without GL gives
// a headless binding whose reason names what is missing. Initialising says
// either in one warning line.
OpenXRGraphicsBinding openxr_binding(SceneTree& tree);

// Adds an OpenXR interface with that binding to the tree's XR server. With a
// GL binding the backend draws the headset's frames: the main view's stereo
// drawing at the session's image size goes into the swapchain images after
// each frame's drawing, and the window mirrors the left eye.
OpenXRInterface* add_openxr_interface(SceneTree& tree, OpenXRConfig config);

}  // namespace orv::gl
