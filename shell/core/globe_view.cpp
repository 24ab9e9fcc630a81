/*
 * Looks the globe up as the tree's singleton; a null tree gives null.
 */
#include "shell/core/globe_view.h"

#include "engine/core/scene_tree.h"

namespace orv::shell {

GlobeView* GlobeView::of(const SceneTree* tree) { return tree ? tree->singleton<GlobeView>() : nullptr; }

}  // namespace orv::shell
