// What the scene offers the showcase stages: the voice around a showcase,
// the pieces the advert rehearsal and the quote card hold for the others,
// and the thin calls through the stage registry that the menus use.
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/core/fun_mode.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/core/rehearsal_host.h"
#include "shell/ui/voice_globe.h"
#include "shell/voice/voice.h"
#include "shell/voice/voice_companion.h"

namespace orv::shell {

// Without a tree the answer is false.
bool Scene::advert() const { return tree() && tree()->os().has_feature("pcvr_ad"); }

// Speech is held back only while an enabled companion has a turn in progress, meaning its turn is
// not empty. With no tree or no companion, speaking is allowed.
bool Scene::may_speak() const {
  const VoiceCompanion* companion = tree() ? tree()->singleton<VoiceCompanion>() : nullptr;
  return !(companion && companion->enabled() && !companion->turn().empty());
}

void Scene::close_ad_tv() {
  if (RehearsalHost* r = rehearsal()) r->close_ad_tv();
}

void Scene::clear_voice_globe() {
  if (Voice* v = tree()->singleton<Voice>()) v->_clear_globe();
}

void Scene::hold_globe(const std::string& line, double seconds) {
  if (Voice* v = tree()->singleton<Voice>()) v->hold_ad_globe(line, seconds);
}

void Scene::globe_status(const std::string& line) {
  // Without a globe the line is dropped, not kept for later.
  if (voice_globe_) voice_globe_->update_status(line);
}

bool Scene::holding_talk() const {
  const Pointer* pointer = tree()->singleton<Pointer>();
  // No pointer in the tree counts as not holding talk.
  return pointer && pointer->gestures().holding_talk;
}

// ---- What the quote card and the rehearsal hold for the others ------------------------

// The other stages hear of a stage's close (the quote card waits on the
// sites and the backyard).
void Scene::stage_closing(const std::string& name) {
  // Each registered stage except the one named is told, so a stage does not react to its own
  // closing. stage_closed below uses the same filter for the later notice.
  if (StageRegistry* registry = stages())
    for (ShowcaseStage* stage : registry->stages())
      if (stage->op_name() != name) stage->stage_closing(name);
}

void Scene::stage_closed(const std::string& name) {
  if (StageRegistry* registry = stages())
    for (ShowcaseStage* stage : registry->stages())
      if (stage->op_name() != name) stage->stage_closed(name);
}

RehearsalHost* Scene::rehearsal() const { return RehearsalHost::of(tree()); }

// An empty name means either that there is no rehearsal or that it reports no stage.
std::string Scene::ad_stage() const {
  const RehearsalHost* r = rehearsal();
  return r ? r->ad_stage() : "";
}

Record Scene::prewarm_study() {
  RehearsalHost* r = rehearsal();
  // Unlike the calls around it, this one has a fallback: without a rehearsal, the ShowcaseHost
  // version does the work.
  return r ? r->prewarm_study() : ShowcaseHost::prewarm_study();
}

Node* Scene::prepared_guide() const {
  const RehearsalHost* r = rehearsal();
  return r ? r->prepared_guide() : nullptr;
}

void Scene::forget_prepared_guide() {
  if (RehearsalHost* r = rehearsal()) r->forget_prepared_guide();
}

Node3D* Scene::take_prewarmed_study() {
  RehearsalHost* r = rehearsal();
  // Null tells the caller that there is no prewarmed study to take and that it must manage without
  // one.
  return r ? r->take_prewarmed_study() : nullptr;
}

bool Scene::holds_prewarmed_study() const {
  const RehearsalHost* r = rehearsal();
  // With no rehearsal the answer is true, the opposite of the false or null that the other queries
  // here give. Callers cannot take true as proof that take_prewarmed_study will return a node.
  return !r || r->holds_prewarmed_study();
}

void Scene::hold_prewarmed_study(Node3D* study) {
  // Without a rehearsal nothing takes the study, and the node is left untouched.
  if (RehearsalHost* r = rehearsal()) r->hold_prewarmed_study(study);
}

// ---- The stages by name ------------------------------------------------------------------

Node* Scene::stage_node(const std::string& name) const {
  const StageRegistry* registry = stages();
  // A missing registry and an unknown name both end as null, so callers need only one test.
  const ShowcaseStage* stage = registry ? registry->find(name) : nullptr;
  return stage ? stage->node() : nullptr;
}

// The shared path for the apply calls below. The stage's own result is passed back unchanged, and
// a missing registry or stage becomes a failure record that names the stage instead of a crash.
Record Scene::run_stage(const char* name, const Record& op) {
  StageRegistry* registry = stages();
  if (ShowcaseStage* stage = registry ? registry->find(name) : nullptr) return stage->run(op);
  return fail(std::string(name) + " is unavailable.");
}

Record Scene::apply_sites_showcase(const Record& op) { return run_stage(stage_name::SITES, op); }
Record Scene::apply_matrix_showcase(const Record& op) { return run_stage(stage_name::MATRIX, op); }
Record Scene::apply_splat_showcase(const Record& op) { return run_stage(stage_name::SPLAT, op); }

void Scene::close_wall() {
  // Closing goes by name through the registry and does nothing when there is none. The three
  // closers below work the same way.
  if (StageRegistry* registry = stages()) registry->close(stage_name::WALL);
}
void Scene::close_sites() {
  if (StageRegistry* registry = stages()) registry->close(stage_name::SITES);
}
void Scene::close_splat() {
  if (StageRegistry* registry = stages()) registry->close(stage_name::SPLAT);
}
void Scene::close_matrix_mode() {
  if (StageRegistry* registry = stages()) registry->close(stage_name::MATRIX);
}

FunMode* Scene::fun_mode() const { return FunMode::of(tree()); }

bool Scene::matrix_mode_enabled() const {
  const StageRegistry* registry = stages();
  const ShowcaseStage* stage = registry ? registry->find(stage_name::MATRIX) : nullptr;
  // Being registered is not enough: the stage must also report that it is engaged.
  return stage && stage->engaged();
}

// ---- The frame-match overlay, which the rehearsal holds --------------------------------

bool Scene::ad_match_shown() const {
  const RehearsalHost* r = rehearsal();
  // Without a rehearsal there is no overlay to show, so the answer is false.
  return r && r->ad_match_shown();
}

void Scene::clear_ad_match() {
  // Does nothing without a rehearsal, so callers need not check for one first.
  if (RehearsalHost* r = rehearsal()) r->clear_ad_match();
}

}  // namespace orv::shell
