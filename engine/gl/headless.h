#pragma once

#include "engine/core/scene_tree.h"
#include "engine/math/vector.h"

namespace orv::gl {

class GlRenderBackend;

// For tests that want real pixels: the EGL backend on a tree (before any
// visual node enters it) with a main viewport of `main_size`. Null, with a
// warning, when EGL cannot start or the tree has a renderer already.
GlRenderBackend* install_headless(SceneTree& tree, Vec2i main_size = Vec2i(128, 128));

}  // namespace orv::gl
