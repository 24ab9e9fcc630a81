/*
 * Finds the running Fun Mode and sites stages by looking their names up in the tree's stage
 * registry and casting the node found; a missing registry, stage or node type gives null.
 */
#include "shell/core/fun_mode.h"

#include "shell/core/showcase_stage.h"
#include "shell/core/sites_stage.h"

namespace orv::shell {

namespace {

Node* open_node(const SceneTree* tree, const char* name) {
  const StageRegistry* stages = StageRegistry::of(tree);
  const ShowcaseStage* stage = stages ? stages->find(name) : nullptr;
  return stage ? stage->node() : nullptr;
}

}  // namespace

FunMode* FunMode::of(const SceneTree* tree) { return dynamic_cast<FunMode*>(open_node(tree, stage_name::MATRIX)); }

SitesStage* SitesStage::of(const SceneTree* tree) {
  return dynamic_cast<SitesStage*>(open_node(tree, stage_name::SITES));
}

}  // namespace orv::shell
