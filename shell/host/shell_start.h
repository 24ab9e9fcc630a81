#pragma once

namespace orv {
class SceneTree;
}

namespace orv::shell {

// Creates the process-wide singletons and adds them to the tree. All are
// registered before any enters the tree, so each may reach the others while
// it starts; their start-up steps only create children, read settings and
// connect signals, so their order does not matter.
void install_singletons(SceneTree& tree);

}  // namespace orv::shell
