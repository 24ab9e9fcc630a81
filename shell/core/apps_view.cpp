/*
 * Looks up the tree's `AppsView` singleton, giving null without a tree.
 */
#include "shell/core/apps_view.h"

#include "engine/core/scene_tree.h"

namespace orv::shell {

AppsView* AppsView::of(const SceneTree* tree) { return tree ? tree->singleton<AppsView>() : nullptr; }

}  // namespace orv::shell
