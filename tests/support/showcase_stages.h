#pragma once

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "shell/core/showcase_stage.h"
#include "shell/showcase/matrix_showcase_stage.h"
#include "shell/showcase/sites_showcase_stage.h"

namespace orv::test {

// The stages of the tree a node is in, as the shell's start registered
// them; a suite installs its stand-ins on them.
inline shell::MatrixShowcaseStage& matrix_stage(const Node& in_tree) {
  return *shell::StageRegistry::of(in_tree.tree())->find_as<shell::MatrixShowcaseStage>(shell::stage_name::MATRIX);
}
inline shell::SitesShowcaseStage& sites_stage(const Node& in_tree) {
  return *shell::StageRegistry::of(in_tree.tree())->find_as<shell::SitesShowcaseStage>(shell::stage_name::SITES);
}

}  // namespace orv::test
