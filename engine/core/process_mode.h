#pragma once

namespace orv {

// Whether something that runs every frame (a node's callbacks, a timer)
// runs, against the tree's pause:
// - Inherit: as its parent, or a timer as its owner node (the root, a node
//   outside a tree and a timer without an owner node count as Pausable);
// - Pausable: only while the tree is not paused;
// - WhenPaused: only while the tree is paused;
// - Always: paused or not;
// - Disabled: never.
enum class ProcessMode { Inherit, Pausable, WhenPaused, Always, Disabled };

// Whether a resolved mode (never Inherit) runs with the tree paused or not.
inline bool runs_in(ProcessMode resolved, bool paused) {
  switch (resolved) {
    case ProcessMode::Always: return true;
    case ProcessMode::WhenPaused: return paused;
    case ProcessMode::Disabled: return false;
    case ProcessMode::Inherit:
    case ProcessMode::Pausable: break;
  }
  return !paused;
}

}  // namespace orv
