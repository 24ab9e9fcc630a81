// What the scene offers the showcase stages: the advert TV window, the voice
// around a showcase, the frame-match overlay, and the thin calls through
// the stage registry that the menus and the rehearsal use.
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/core/fun_mode.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/showcase/ad_frame_match.h"
#include "shell/showcase/quote_card.h"
#include "shell/ui/voice_globe.h"
#include "shell/voice/voice.h"
#include "shell/voice/voice_companion.h"

namespace orv::shell {

namespace {

void drop(Ref<Timer>& timer) {
  if (Timer* t = timer.get()) t->stop();
  timer = nullptr;
}

}  // namespace

bool Scene::advert() const { return tree() && tree()->os().has_feature("pcvr_ad"); }

bool Scene::may_speak() const {
  const VoiceCompanion* companion = tree() ? tree()->singleton<VoiceCompanion>() : nullptr;
  return !(companion && companion->enabled() && !companion->turn().empty());
}

void Scene::close_ad_tv() {
  if (ad_tv_id_.empty()) return;
  const std::string id = std::move(ad_tv_id_);
  ad_tv_id_.clear();
  close_session_window(id);
}

void Scene::clear_voice_globe() {
  if (Voice* v = tree()->singleton<Voice>()) v->_clear_globe();
}

void Scene::hold_globe(const std::string& line, double seconds) {
  if (Voice* v = tree()->singleton<Voice>()) v->hold_ad_globe(line, seconds);
}

void Scene::globe_status(const std::string& line) {
  if (voice_globe_) voice_globe_->update_status(line);
}

bool Scene::holding_talk() const {
  const Pointer* pointer = tree()->singleton<Pointer>();
  return pointer && pointer->gestures().holding_talk;
}

// ---- What the quote card hears of the stages' closes -----------------------------------

void Scene::stage_closing(const std::string& name) {
  if (name == stage_name::SPLAT) {
    drop(backyard_timer_);
  } else if (name == stage_name::SITES) {
    drop(backyard_timer_);
    cancel_draft();
    if (SitesShowcase* stage = sites_showcase()) {
      if (quote_linked_stage_ == stage) quote_linked_stage_ = nullptr;
      if (quote_sent_stage_ == stage) quote_sent_stage_ = nullptr;
    }
  }
}

void Scene::stage_closed(const std::string& name) {
  if (name != stage_name::SITES) return;
  if (QuoteCard* card = quote_card_.get()) card->set_side_by_side(false);
}

// ---- The stages by name ------------------------------------------------------------------

Node* Scene::stage_node(const std::string& name) const {
  const StageRegistry* registry = stages();
  const ShowcaseStage* stage = registry ? registry->find(name) : nullptr;
  return stage ? stage->node() : nullptr;
}

Record Scene::run_stage(const char* name, const Record& op) {
  StageRegistry* registry = stages();
  if (ShowcaseStage* stage = registry ? registry->find(name) : nullptr) return stage->run(op);
  return fail(std::string(name) + " is unavailable.");
}

Record Scene::apply_sites_showcase(const Record& op) { return run_stage(stage_name::SITES, op); }
Record Scene::apply_matrix_showcase(const Record& op) { return run_stage(stage_name::MATRIX, op); }
Record Scene::apply_splat_showcase(const Record& op) { return run_stage(stage_name::SPLAT, op); }

void Scene::close_wall() {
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
  return stage && stage->engaged();
}

// ---- The frame-match overlay ---------------------------------------------------------

bool Scene::ad_match_held(Hand hand, float gap, std::int64_t now_ms) {
  AdFrameMatch* match = ad_match_.get();
  return match && match->held(hand, gap, now_ms);
}

void Scene::ad_match_reset_hold() {
  if (AdFrameMatch* match = ad_match_.get()) match->reset_hold();
}

void Scene::clear_ad_match() {
  AdFrameMatch* match = ad_match_.get();
  if (!match) return;
  ad_match_ = nullptr;
  match->hide();
  match->queue_free();
  if (Pointer* pointer = tree()->singleton<Pointer>()) pointer->tracking_interrupted();
  log::line("ORVANE_AD_MATCH", "hidden ms=%lld", static_cast<long long>(tree()->now_ms()));
}

}  // namespace orv::shell
