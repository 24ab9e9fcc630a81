#pragma once

#include "engine/core/scene_tree.h"

namespace orv::shell {

// What the hub's toast op asks of the launcher of tiles. The launcher
// offers it as the tree's `LauncherView` while it is in the tree; the one
// that entered last answers.
class LauncherView {
 public:
  virtual ~LauncherView() = default;

  // The tree's launcher, or null (none in the tree, or it was freed).
  static LauncherView* of(const SceneTree* tree) { return tree ? tree->singleton<LauncherView>() : nullptr; }

  // Once per run: reveals the "Creative Mode" tile (at once while open,
  // else at the next opening).
  virtual void unlock_creative() = 0;
};

}  // namespace orv::shell
