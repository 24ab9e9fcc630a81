#pragma once

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "shell/core/showcase_stage.h"
#include "shell/showcase/matrix_showcase_stage.h"
#include "shell/showcase/sites_showcase_stage.h"
#include "shell/showcase/splat/splat_showcase_stage.h"

namespace orv::test {

// The stages of the tree a node is in, as the shell's start registered
// them; a suite installs its stand-ins on them.
inline shell::MatrixShowcaseStage& matrix_stage(const Node& in_tree) {
  return *shell::StageRegistry::of(in_tree.tree())->find_as<shell::MatrixShowcaseStage>(shell::stage_name::MATRIX);
}
inline shell::SitesShowcaseStage& sites_stage(const Node& in_tree) {
  return *shell::StageRegistry::of(in_tree.tree())->find_as<shell::SitesShowcaseStage>(shell::stage_name::SITES);
}

// The showcases open now (null when none is open).
inline shell::SitesShowcase* sites_showcase(const Node& in_tree) { return sites_stage(in_tree).showcase(); }
inline shell::SplatShowcase* splat_stage(const Node& in_tree) {
  const auto* stage = shell::StageRegistry::of(in_tree.tree())->find_as<shell::SplatShowcaseStage>(shell::stage_name::SPLAT);
  return stage ? stage->showcase() : nullptr;
}

}  // namespace orv::test
