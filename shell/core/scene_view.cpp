/*
 * Looks up the scene registered with the tree; a null tree gives null.
 */
#include "shell/core/scene_view.h"

#include "engine/core/scene_tree.h"

namespace orv::shell {

SceneView* SceneView::of(const SceneTree* tree) { return tree ? tree->singleton<SceneView>() : nullptr; }

}  // namespace orv::shell
