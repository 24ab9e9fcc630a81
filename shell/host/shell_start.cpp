#include "shell/host/shell_start.h"

#include <memory>

#include "engine/core/scene_tree.h"
#include "shell/apps/apps.h"
#include "shell/companion/companion.h"
#include "shell/core/link.h"
#include "shell/core/showcase_stage.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/showcase/matrix_showcase_stage.h"
#include "shell/showcase/microscope_transition.h"
#include "shell/showcase/quote_stage.h"
#include "shell/showcase/rehearsal_stage.h"
#include "shell/showcase/sites_showcase_stage.h"
#include "shell/showcase/splat/splat_showcase_stage.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"
#include "shell/showcase/wall_showcase.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

SitesShowcaseStage* sites_stage(const SceneTree& tree) {
  const StageRegistry* stages = StageRegistry::of(&tree);
  return stages ? stages->find_as<SitesShowcaseStage>(stage_name::SITES) : nullptr;
}

SplatShowcaseStage* backyard_stage(const SceneTree& tree) {
  const StageRegistry* stages = StageRegistry::of(&tree);
  return stages ? stages->find_as<SplatShowcaseStage>(stage_name::SPLAT) : nullptr;
}

// What the quote card asks of the sites and the backyard beside it.
QuoteStage::Neighbours quote_neighbours(SceneTree& tree) {
  QuoteStage::Neighbours n;
  n.sites = [&tree]() -> SitesShowcase* {
    const SitesShowcaseStage* sites = sites_stage(tree);
    return sites ? sites->showcase() : nullptr;
  };
  n.reveal_planting = [&tree] {
    if (SitesShowcaseStage* sites = sites_stage(tree)) sites->reveal_pending_planting();
  };
  n.backyard = [&tree]() -> SplatShowcase* {
    const SplatShowcaseStage* yard = backyard_stage(tree);
    return yard ? yard->showcase() : nullptr;
  };
  n.open_backyard = [&tree] {
    SplatShowcaseStage* yard = backyard_stage(tree);
    return yard ? yard->apply(SplatOp{SplatOp::Action::Open}) : Record();
  };
  n.backyard_may_follow = [&tree] {
    const RehearsalHost* r = RehearsalHost::of(&tree);
    return !r || (!r->ad_loading() && r->ad_stage() == "room" && r->ad_tv_id().empty());
  };
  return n;
}

// What the rehearsal asks of the showcases it directs. The sites and Fun
// Mode take their ops as records: the sites' reading refuses what the cue
// may ask of a stage without content, and Fun Mode's may be watched.
RehearsalStage::Neighbours rehearsal_neighbours(SceneTree& tree) {
  auto find = [&tree](const char* name) -> ShowcaseStage* {
    const StageRegistry* stages = StageRegistry::of(&tree);
    return stages ? stages->find(name) : nullptr;
  };
  auto run = [find](const char* name, const Record& op) {
    ShowcaseStage* stage = find(name);
    return stage ? stage->run(op) : Record{{"ok", false}, {"msg", std::string(name) + " is unavailable."}};
  };
  RehearsalStage::Neighbours r;
  // The quote card's and the rehearsal's questions of the sites and the
  // backyard are the same.
  const QuoteStage::Neighbours shared = quote_neighbours(tree);
  r.sites = shared.sites;
  r.backyard = shared.backyard;
  r.wall_open = [find] {
    const ShowcaseStage* wall = find(stage_name::WALL);
    return wall && wall->node();
  };
  r.open_wall_sites = [&tree] {
    if (SitesShowcaseStage* sites = sites_stage(tree)) sites->open_wall_sites();
  };
  r.select_site = [run](int site) { return run(stage_name::SITES, Record{{"action", "site"}, {"site", site}}); };
  r.plant = [run](const std::string& variant) {
    return run(stage_name::SITES, Record{{"action", "variant"}, {"variant", variant}});
  };
  r.sites_op = [run](const Record& op) { return run(stage_name::SITES, op); };
  r.planting_pending = [&tree] {
    const SitesShowcaseStage* sites = sites_stage(tree);
    return sites && sites->planting_timer_pending();
  };
  r.backyard_op = [&tree](const std::string& action) {
    SplatShowcaseStage* yard = backyard_stage(tree);
    if (!yard) return Record{{"ok", false}, {"msg", "Backyard splat is unavailable."}};
    SplatOp op;
    op.action = action == "toss" ? SplatOp::Action::Toss : action == "close" ? SplatOp::Action::Close : SplatOp::Action::Open;
    return yard->apply(op);
  };
  r.fun_mode_op = [run](const std::string& action) {
    return run(stage_name::MATRIX, Record{{"op", stage_name::MATRIX}, {"action", action}});
  };
  return r;
}

// The stages in the order the hello offers them and the whole-scene closes
// run: the wall, the sites, Fun Mode, the quote card, the backyard.
void add_stages(SceneTree& tree, StageRegistry& stages, Scene& scene) {
  stages.add(std::make_unique<WallShowcase>(scene));
  stages.add(std::make_unique<SitesShowcaseStage>(scene));
  stages.add(std::make_unique<MatrixShowcaseStage>(scene));
  auto quote = std::make_unique<QuoteStage>(tree);
  quote->set_neighbours(quote_neighbours(tree));
  stages.add(std::move(quote));
  stages.add(std::make_unique<SplatShowcaseStage>(scene));
  // The advert rehearsal directs them all; it is the tree's RehearsalHost.
  auto rehearsal = std::make_unique<RehearsalStage>(tree);
  rehearsal->set_neighbours(rehearsal_neighbours(tree));
  tree.register_singleton<RehearsalHost>(rehearsal.get(), *rehearsal);
  stages.add(std::move(rehearsal));
}

}  // namespace

void install_singletons(SceneTree& tree) {
  auto link = std::make_unique<Link>();
  auto room = std::make_unique<Room>();
  auto pointer = std::make_unique<Pointer>();
  auto apps = std::make_unique<Apps>();
  auto scene = std::make_unique<Scene>();
  auto voice = std::make_unique<Voice>();
  auto companion = std::make_unique<Companion>();
  auto stages = std::make_unique<StageRegistry>();
  add_stages(tree, *stages, *scene);
  tree.register_singleton(scene.get());
  tree.register_singleton(link.get());
  tree.register_singleton(room.get());
  tree.register_singleton(pointer.get());
  tree.register_singleton(apps.get());
  tree.register_singleton(voice.get());
  tree.register_singleton(companion.get());
  tree.register_singleton(stages.get());
  // The narrow views that lower parts reach their neighbours through.
  tree.register_singleton<SceneView>(scene.get(), *scene);
  tree.register_singleton<ShowcaseHost>(scene.get(), *scene);
  tree.register_singleton<RoomView>(room.get(), *room);
  tree.register_singleton<AppsView>(apps.get(), *apps);
  tree.register_singleton<PointerView>(pointer.get(), *pointer);
  tree.register_singleton<VoiceView>(voice.get(), *voice);
  tree.register_singleton<VoiceCompanion>(companion.get(), *companion);
  tree.register_singleton<CompanionView>(companion.get(), *companion);
  tree.root()->add_child(std::move(scene));
  tree.root()->add_child(std::move(link));
  tree.root()->add_child(std::move(room));
  tree.root()->add_child(std::move(pointer));
  tree.root()->add_child(std::move(apps));
  tree.root()->add_child(std::move(voice));
  tree.root()->add_child(std::move(companion));
  tree.root()->add_child(std::move(stages));
  // Fun Mode's study opens onto the conservatory, and its microscope dives
  // into the cell.
  register_conservatory_room(tree);
  register_microscope_transition(tree);
}

}  // namespace orv::shell
