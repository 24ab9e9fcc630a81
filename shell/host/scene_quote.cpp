// The landscaping quote card as the scene hosts it: the "quote" field of the
// toast op, the advert draft delay, the send and what follows it.
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "shell/core/launcher_view.h"
#include "shell/host/scene.h"
#include "shell/showcase/quote_card.h"
#include "shell/showcase/sites_showcase_stage.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/voice/rehearsal_host.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

const Record kOk{{"ok", true}};

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which the bytes of non-ASCII
  // text have wherever char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The planting the quote's text names, first match in this order, or "".
std::string named_variant(const std::string& text) {
  const std::string t = lower(text);
  // List order decides, not position in the text: "Hydrangeas behind woodland" gives "woodland".
  for (const char* v : {"grasses", "woodland", "hydrangea"})
    if (t.find(v) != std::string::npos) return v;
  return "";
}

void drop(Ref<Timer>& timer) {
  if (Timer* t = timer.get()) t->stop();
  timer = nullptr;
}

}  // namespace

// Only a draft in the advert with an open sites stage waits on a timer; other drafts, updates and
// sends go straight to present_quote(). Reads op.quote unchecked, so the caller must have set it.
Record Scene::apply_quote(const ToastOp& op) {
  const std::string& action = *op.quote;
  if (action == "close") {
    // A quiet close succeeds even with nothing to close; otherwise the caller hears that there was
    // no quote. A draft still waiting on its timer counts as something closed.
    if (close_quote() || op.quiet) return kOk;
    return fail("Look at the thing you want to change.");
  }
  if (action != "draft" && action != "update" && action != "send") return fail("Unknown quote action.");
  SitesShowcase* stage = sites_showcase();
  if (action == "draft" && advert() && stage && !stage->is_closing()) {
    if (auto* sites = stages()->find_as<SitesShowcaseStage>(stage_name::SITES)) sites->reveal_pending_planting();
    // A repeated draft request is accepted without restarting the delay or holding the globe
    // again.
    if (draft_timer_) return kOk;
    if (quote_card_) (void)close_quote();
    if (SitesShowcase* s = sites_showcase()) s->set_quote_pending(true);
    if (Voice* v = tree()->singleton<Voice>()) v->hold_ad_globe("Drafting the quote\u2026", AD_DRAFT_SECONDS);
    // The lambda keeps its own copy of op, since the caller's reference need not last until the
    // timer fires.
    draft_timer_ = tree()->create_timer(AD_DRAFT_SECONDS * 1000.0, this,
                                        [this, op](Timer* t) { on_draft_timer(t, op); });
    log::line("ORVANE_AD_DRAFT", "start ms=%lld", static_cast<long long>(tree()->now_ms()));
    return kOk;
  }
  if (action == "send" && draft_timer_) return fail("Wait for the sample draft to open.");
  // Any waiting draft is dropped first, or its timer would later present the older text over this
  // one.
  cancel_draft();
  return present_quote(op);
}

void Scene::on_draft_timer(Timer* timer, ToastOp op) {
  // A timer that was cancelled or replaced no longer matches draft_timer_, so a late call from it
  // does nothing.
  if (draft_timer_.get() != timer) return;
  draft_timer_ = nullptr;
  SitesShowcase* stage = sites_showcase();
  if (!stage || stage->is_closing()) return;
  if (rec::get_bool(present_quote(op), "ok"))
    log::line("ORVANE_AD_DRAFT", "ready ms=%lld", static_cast<long long>(tree()->now_ms()));
}

void Scene::cancel_draft() {
  if (!draft_timer_) return;
  drop(draft_timer_);
  if (SitesShowcase* stage = sites_showcase()) stage->set_quote_pending(false);
}

Record Scene::present_quote(const ToastOp& op) {
  const std::string& action = *op.quote;
  if (action == "send") {
    QuoteCard* card = quote_card_.get();
    if (!card || !card->send(may_speak())) return fail("Draft an email to the client first.");
    return kOk;
  }
  auto* camera = dynamic_cast<Node3D*>(view_camera());
  if (!camera) return fail("Wearer head pose unavailable.");
  QuoteCard* card = quote_card_.get();
  if (!card) {
    // The card is made once and reused while it lives. Connecting its signals here, not on every
    // present, keeps each handler from running twice for one send.
    card = session_windows_->make_child<QuoteCard>();
    quote_card_ = card;
    card->sent_triggered.connect(this, [this] { on_quote_sent(); });
    card->send_completed.connect(this, [this] { on_quote_send_completed(); });
  }
  quote_sent_stage_ = nullptr;
  SitesShowcase* stage = sites_showcase();
  // The card goes side by side only with a stage that is visible and not closing. That same stage
  // is remembered as the linked one, which on_quote_sent() checks later.
  const bool beside = stage && stage->is_visible() && !stage->is_closing();
  quote_linked_stage_ = beside ? stage : nullptr;
  std::string variant = named_variant(op.text);
  // When the text names no planting, the card follows the garden shown beside it, and without one
  // falls back to the default variant.
  if (variant.empty())
    variant = beside && stage->_shown == SitesShowcase::GARDEN ? stage->_variant : QuoteCard::DEFAULT_VARIANT;
  card->set_variant(variant, beside ? stage->extra_hydrangeas() : 0);
  card->set_side_by_side(beside);
  if (beside) stage->split_for_quote(true);
  const bool margin = lower(op.text).find("40% gross margin") != std::string::npos;
  card->present(action == "update" ? QuoteCard::State::Updated : QuoteCard::State::Ready, camera->global_transform(),
                may_speak(), margin);
  if (action == "update")
    if (LauncherView* launcher = LauncherView::of(tree())) launcher->unlock_creative();
  return kOk;
}

// Notes which stages were up at the moment of sending. on_quote_send_completed() closes those and
// leaves alone one opened in between.
void Scene::on_quote_sent() {
  if (advert()) quote_sent_garden_ = splat_stage();
  if (quote_linked_stage_ && quote_linked_stage_.get() == sites_showcase()) quote_sent_stage_ = quote_linked_stage_;
}

void Scene::on_quote_send_completed() {
  if (SplatShowcase* garden = quote_sent_garden_.get(); garden && garden == splat_stage()) close_splat();
  quote_sent_garden_ = nullptr;
  if (QuoteCard* card = quote_card_.get()) (void)card->dismiss();
  // Both refs are cleared before the stage is used, so the early returns below leave nothing
  // behind for the next quote.
  SitesShowcase* stage = quote_sent_stage_.get();
  quote_sent_stage_ = nullptr;
  quote_linked_stage_ = nullptr;
  if (!stage || stage != sites_showcase()) return;
  if (advert() && stage->is_garden_hero()) {
    close_sites();
    backyard_timer_ = tree()->create_timer(AD_BACKYARD_PAUSE * 1000.0, this, [this](Timer* t) { on_backyard_pause(t); });
    return;
  }
  // The animation ends later, when this stage may be gone or replaced, so the callback checks that
  // it is still the current one before closing.
  Ref<SitesShowcase> closing(stage);
  stage->close_animated([this, closing] {
    if (closing && closing.get() == sites_showcase()) close_sites();
  });
}

void Scene::on_backyard_pause(Timer* timer) {
  if (backyard_timer_.get() != timer) return;
  backyard_timer_ = nullptr;
  const RehearsalHost* host = tree()->singleton<RehearsalHost>();
  // The backyard opens only if the room is still free after the pause: no preload running, no
  // other stage reported by the host, and no TV window id held.
  if (ad_loading_ || (host && host->ad_stage() != "room") || !ad_tv_id_.empty()) return;
  if (rec::get_bool(apply_splat_showcase(Record{{"op", "showcase.splat"}, {"action", "open"}}), "ok"))
    log::line("ORVANE_AD_BACKYARD", "after_send ms=%lld", static_cast<long long>(tree()->now_ms()));
}

bool Scene::close_quote() {
  drop(backyard_timer_);
  // Read before cancel_draft() clears the timer; afterwards there would be no sign that a draft
  // had been waiting.
  const bool drafting = draft_timer_.valid();
  cancel_draft();
  QuoteCard* card = quote_card_.get();
  const bool dismissed = card && card->dismiss();
  if (dismissed) {
    quote_linked_stage_ = nullptr;
    quote_sent_stage_ = nullptr;
    if (SitesShowcase* stage = sites_showcase()) stage->split_for_quote(false);
  }
  return drafting || dismissed;
}

}  // namespace orv::shell
