#pragma once

#include "engine/core/scene_tree.h"

namespace orv::shell {

// What the room and the pointer ask of the voice companion: whether its
// standing avatar needs a measured floor, and whether it is on (while it
// is, the hands start no session talk before the room is mapped). The
// companion offers it as the tree's `CompanionView`.
class CompanionView {
 public:
  virtual ~CompanionView() = default;

  // The tree's companion, or null.
  static const CompanionView* of(const SceneTree* tree) { return tree ? tree->singleton<CompanionView>() : nullptr; }

  // The companion is switched on.
  virtual bool enabled() const = 0;
  // On with the avatar that stands on the floor.
  virtual bool needs_floor() const = 0;
  // A companion turn is open (showcases leave their speaking to it then).
  virtual bool turn_open() const { return false; }
};

}  // namespace orv::shell
