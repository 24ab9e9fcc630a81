#include "shell/host/shell_start.h"

#include <memory>

#include "engine/core/scene_tree.h"
#include "shell/apps/apps.h"
#include "shell/companion/companion.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/core/showcase_stage.h"
#include "shell/showcase/matrix_showcase_stage.h"
#include "shell/showcase/microscope_transition.h"
#include "shell/showcase/quote_card.h"
#include "shell/showcase/sites_showcase_stage.h"
#include "shell/showcase/splat/splat_showcase_stage.h"
#include "shell/showcase/wall_showcase.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

// The quote card as a stage the others close; the card itself is still the
// scene's, driven by the "quote" field of the toast op.
class SceneQuoteStage : public ShowcaseStage {
 public:
  explicit SceneQuoteStage(Scene& scene) : scene_(scene) {}
  std::string op_name() const override { return stage_name::QUOTE; }
  bool offered() const override { return false; }
  std::string unavailable_text() const override { return "Unknown quote action."; }
  Record run(const Record&) override { return Record{{"ok", false}, {"msg", "Unknown quote action."}}; }
  void close() override { (void)scene_.close_quote(); }
  bool is_open() const override {
    const QuoteCard* card = scene_.quote_card();
    return card && card->state() != QuoteCard::State::Closed;
  }

 private:
  Scene& scene_;
};

// The stages in the order the hello offers them and the whole-scene closes
// run: the wall, the sites, Fun Mode, the quote card, the backyard.
void add_stages(StageRegistry& stages, Scene& scene) {
  stages.add(std::make_unique<WallShowcase>(scene));
  stages.add(std::make_unique<SitesShowcaseStage>(scene));
  stages.add(std::make_unique<MatrixShowcaseStage>(scene));
  stages.add(std::make_unique<SceneQuoteStage>(scene));
  stages.add(std::make_unique<SplatShowcaseStage>(scene));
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
  add_stages(*stages, *scene);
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
