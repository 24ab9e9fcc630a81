/*
 * Holds one tree's stages in a list and settles which of them must yield when another opens. A
 * stage about to show passes through open, which looks up the clash table by the stage's name and
 * either hands back a refusal or closes the clashing stages. The constructor fills that table and
 * set_clashes replaces or adds one opener's entry. Lookups compare op_name and walk the lists in
 * order.
 */
#include "shell/core/showcase_stage.h"

#include <algorithm>

#include "engine/core/scene_tree.h"

namespace orv::shell {

namespace {
// clashes returns a reference, so an opener without an entry needs an empty list that outlives the
// call.
const std::vector<StageRegistry::Clash> kNone;
}

StageRegistry::StageRegistry() : Node("Stages") {
  using namespace stage_name;
  // Only one hub-driven stage shows at a time, but not every pair clashes:
  // the quote card stays beside newly opened sites, and Fun Mode while it
  // is switched on keeps the backyard out rather than giving way to it.
  clashes_ = {
      {MATRIX, {{WALL, ""}, {SITES, ""}, {QUOTE, ""}, {SPLAT, ""}}},
      {SPLAT, {{MATRIX, "Exit Fun Mode to open the backyard."}, {WALL, ""}, {SITES, ""}, {QUOTE, ""}}},
      {SITES, {{WALL, ""}, {SPLAT, ""}, {MATRIX, ""}}},
      {WALL, {{SITES, ""}, {QUOTE, ""}, {SPLAT, ""}, {MATRIX, ""}, {WALL, ""}}},
  };
}

StageRegistry* StageRegistry::of(const SceneTree* tree) { return tree ? tree->singleton<StageRegistry>() : nullptr; }

ShowcaseStage& StageRegistry::add(std::unique_ptr<ShowcaseStage> stage) {
  ShowcaseStage& held = *stage;
  const std::string name = stage->op_name();
  auto same = std::find_if(stages_.begin(), stages_.end(), [&](const auto& s) { return s->op_name() == name; });
  // The new stage takes the old one's slot, so the order seen by stages and voice_commands does
  // not change.
  if (same != stages_.end()) *same = std::move(stage);
  else stages_.push_back(std::move(stage));
  return held;
}

ShowcaseStage* StageRegistry::find(const std::string& name) const {
  for (const auto& s : stages_)
    if (s->op_name() == name) return s.get();
  return nullptr;
}

std::vector<ShowcaseStage*> StageRegistry::stages() const {
  std::vector<ShowcaseStage*> out;
  for (const auto& s : stages_) out.push_back(s.get());
  return out;
}

const std::vector<StageRegistry::Clash>& StageRegistry::clashes(const std::string& opener) const {
  for (const auto& [name, list] : clashes_)
    if (name == opener) return list;
  return kNone;
}

void StageRegistry::set_clashes(const std::string& opener, std::vector<Clash> clashes) {
  for (auto& [name, list] : clashes_)
    if (name == opener) {
      list = std::move(clashes);
      return;
    }
  clashes_.emplace_back(opener, std::move(clashes));
}

// Refusals are checked in a pass of their own before the first close. When SPLAT opens, an engaged
// MATRIX returns its text and WALL stays open; a MATRIX that is open but not engaged is closed,
// followed by WALL, SITES and QUOTE.
std::string StageRegistry::open(const ShowcaseStage& stage) {
  const std::vector<Clash>& list = clashes(stage.op_name());
  for (const Clash& c : list) {
    if (c.refusal.empty()) continue;
    const ShowcaseStage* other = find(c.name);
    if (other && other != &stage && other->engaged()) return c.refusal;
  }
  // A clash may be the opener itself: a new wall replaces the open one.
  for (const Clash& c : list) close(c.name);
  return "";
}

void StageRegistry::close(const std::string& name) {
  if (ShowcaseStage* s = find(name)) s->close();
}

void StageRegistry::close_all(const std::vector<std::string>& first) {
  for (const std::string& name : first) close(name);
  for (ShowcaseStage* s : stages()) {
    // These had their turn above and are not closed again here.
    if (std::find(first.begin(), first.end(), s->op_name()) != first.end()) continue;
    s->close();
  }
}

std::vector<VoiceCommands*> StageRegistry::voice_commands() const {
  std::vector<VoiceCommands*> out;
  for (const auto& s : stages_)
    if (s->is_open())
      if (VoiceCommands* v = s->voice_commands()) out.push_back(v);
  return out;
}

}  // namespace orv::shell
