#pragma once

#include "engine/core/scene_tree.h"
#include "engine/render/image.h"
#include "engine/scene/viewport.h"

namespace orv::gl {

class GlRenderServer;

// For tests that want real pixels: the EGL backend on a tree (before any
// visual node enters it) with a main viewport of `main_size`. Null, with a
// warning, when EGL cannot start or the tree has a renderer already.
GlRenderServer* install_headless(SceneTree& tree, Vec2i main_size = Vec2i(128, 128));

// Draws the viewport by stepping the tree (frames of `ms`) until the
// viewport was drawn once more, and returns its image. A viewport that does
// not update by itself is asked for one update. Empty when the viewport is
// outside the tree, has no size, or was not drawn within a few frames.
Image render_viewport(SceneTree& tree, Viewport& viewport, double ms = 16.0);

}  // namespace orv::gl
