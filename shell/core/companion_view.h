#pragma once

#include "engine/core/scene_tree.h"

namespace orv::shell {

// What the room asks of the voice companion: whether its standing avatar
// needs a measured floor. The companion offers it as the tree's
// `CompanionView`.
class CompanionView {
 public:
  virtual ~CompanionView() = default;

  // The tree's companion, or null.
  static const CompanionView* of(const SceneTree* tree) { return tree ? tree->singleton<CompanionView>() : nullptr; }

  // On with the avatar that stands on the floor.
  virtual bool needs_floor() const = 0;
};

}  // namespace orv::shell
