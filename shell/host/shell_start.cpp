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
#include "shell/showcase/microscope_transition.h"
#include "shell/showcase/quote_stage.h"
#include "shell/showcase/rehearsal_stage.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

// The showcase stages the scene hosts, and what each asks of the others.
void install_stages(SceneTree& tree, Scene& scene) {
  tree.register_singleton<ShowcaseHost>(&scene, scene);
  auto registry = std::make_unique<StageRegistry>();
  StageRegistry& stages = *registry;
  tree.register_singleton(registry.get());
  tree.root()->add_child(std::move(registry));
  auto quote = std::make_unique<QuoteStage>(tree);
  Ref<Scene> host(&scene);
  QuoteStage::Neighbours n;
  n.sites = [host] { return host ? host->sites_showcase() : nullptr; };
  n.reveal_planting = [host] {
    if (Scene* s = host.get()) s->reveal_pending_planting();
  };
  n.backyard = [host] { return host ? host->splat_stage() : nullptr; };
  n.open_backyard = [host] {
    return host ? host->apply_splat_showcase(Record{{"op", "showcase.splat"}, {"action", "open"}}) : Record();
  };
  n.backyard_may_follow = [&tree] {
    const RehearsalHost* r = RehearsalHost::of(&tree);
    return !r || (!r->ad_loading() && r->ad_stage() == "room" && r->ad_tv_id().empty());
  };
  quote->set_neighbours(std::move(n));
  stages.add(std::move(quote));

  auto rehearsal = std::make_unique<RehearsalStage>(tree);
  RehearsalStage::Neighbours r;
  r.sites = [host] { return host ? host->sites_showcase() : nullptr; };
  r.backyard = [host] { return host ? host->splat_stage() : nullptr; };
  r.wall_open = [host] { return host && host->wall_mosaic(); };
  r.open_wall_sites = [host] {
    if (Scene* s = host.get()) s->open_wall_sites();
  };
  r.select_site = [host](int site) {
    return host ? host->apply_sites_showcase(Record{{"action", "site"}, {"site", site}}) : Record();
  };
  r.plant = [host](const std::string& variant) {
    return host ? host->apply_sites_showcase(Record{{"action", "variant"}, {"variant", variant}}) : Record();
  };
  r.sites_op = [host](const Record& op) { return host ? host->apply_sites_showcase(op) : Record(); };
  r.planting_pending = [host] { return host && host->planting_timer_pending(); };
  r.backyard_op = [host](const std::string& action) {
    return host ? host->apply_splat_showcase(Record{{"op", "showcase.splat"}, {"action", action}}) : Record();
  };
  r.fun_mode_op = [host](const std::string& action) {
    return host ? host->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", action}}) : Record();
  };
  rehearsal->set_neighbours(std::move(r));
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
  tree.register_singleton(scene.get());
  tree.register_singleton(link.get());
  tree.register_singleton(room.get());
  tree.register_singleton(pointer.get());
  tree.register_singleton(apps.get());
  tree.register_singleton(voice.get());
  tree.register_singleton(companion.get());
  // The narrow views that lower parts reach their neighbours through.
  tree.register_singleton<SceneView>(scene.get(), *scene);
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
  install_stages(tree, *tree.singleton<Scene>());
  // Fun Mode's study opens onto the conservatory, and its microscope dives
  // into the cell.
  register_conservatory_room(tree);
  register_microscope_transition(tree);
}

}  // namespace orv::shell
