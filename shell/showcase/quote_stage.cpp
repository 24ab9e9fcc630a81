/*
 * Turns quote requests into actions on a single quote card and ties that card to the showcases
 * open around it. A request is parsed by read() and carried out by apply(), which either presents
 * the card at once or, in the advert build, holds a draft behind a timer first. The card's two
 * send signals then drive the ending: the first records which showcases the quote was sent from,
 * the second dismisses the card and closes those still open. Timers are held in members, and a
 * callback acts only if its timer is still the held one, so dropping the reference cancels the
 * work.
 */
#include "shell/showcase/quote_stage.h"

#include <cctype>
#include <utility>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/timer.h"
#include "engine/scene/node3d.h"
#include "shell/core/companion_view.h"
#include "shell/core/launcher_view.h"
#include "shell/core/showcase_host.h"
#include "shell/core/voice_view.h"
#include "shell/showcase/quote_card.h"
#include "shell/showcase/sites_showcase.h"
#include "shell/showcase/splat/splat_showcase.h"

namespace orv::shell {

namespace {

const Record kOk{{"ok", true}};
Record fail(const std::string& msg) { return Record{{"ok", false}, {"msg", msg}}; }

std::string lower(std::string s) {
  // tolower is undefined for negative values, which bytes of UTF-8 text can be where char is
  // signed; hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The planting the quote's text names, first match in this order, or "".
std::string named_variant(const std::string& text) {
  const std::string t = lower(text);
  for (const char* v : {"grasses", "woodland", "hydrangea"})
    if (t.find(v) != std::string::npos) return v;
  return "";
}

void drop(Ref<Timer>& timer) {
  if (Timer* t = timer.get()) t->stop();
  timer = nullptr;
}

}  // namespace

QuoteStage::QuoteStage(SceneTree& tree) : tree_(tree) {}
QuoteStage::~QuoteStage() = default;

QuoteStage* QuoteStage::of(const SceneTree* tree) {
  const StageRegistry* stages = StageRegistry::of(tree);
  return stages ? stages->find_as<QuoteStage>(stage_name::QUOTE) : nullptr;
}

StageRead<QuoteOp> QuoteStage::read(const Record& toast) const {
  using Action = QuoteOp::Action;
  static constexpr std::pair<const char*, Action> kWords[] = {
      {"draft", Action::Draft}, {"update", Action::Update}, {"send", Action::Send}, {"close", Action::Close}};
  const std::string word = rec::get_string(toast, stage_name::QUOTE);
  for (const auto& [name, action] : kWords) {
    if (word != name) continue;
    QuoteOp op;
    op.action = action;
    op.text = rec::get_string(toast, "text");
    // Without the key an empty Record is compared, which is not true, so the request is not quiet.
    op.quiet = toast.value("quiet", Record()) == true;
    return StageRead<QuoteOp>::ok(std::move(op));
  }
  return StageRead<QuoteOp>::refuse("Unknown quote action.");
}

// The card once made: a closed card is hidden, and a look shows it fading.
Node* QuoteStage::node() const { return card_.get(); }

ShowcaseHost* QuoteStage::host() const { return tree() ? tree()->singleton<ShowcaseHost>() : nullptr; }

// The provider may be unset, and it is asked anew on each call, so callers must handle null and a
// showcase that has changed since.
SitesShowcase* QuoteStage::sites() const { return neighbours_.sites ? neighbours_.sites() : nullptr; }

bool QuoteStage::advert() const { return tree() && tree()->os().has_feature("pcvr_ad"); }

bool QuoteStage::may_speak() const {
  // Speaking is left to the companion while its turn is open.
  const CompanionView* companion = CompanionView::of(tree());
  return !(companion && companion->enabled() && companion->turn_open());
}

QuoteCard* QuoteStage::card() const { return card_.get(); }
bool QuoteStage::card_open() const { return card_ && card_->state() != QuoteCard::State::Closed; }
bool QuoteStage::draft_pending() const { return draft_timer_.valid(); }
bool QuoteStage::backyard_pending() const { return backyard_timer_.valid(); }

Record QuoteStage::apply(const QuoteOp& op) {
  using Action = QuoteOp::Action;
  if (op.action == Action::Close) {
    // A quiet close succeeds even when there was nothing to close.
    if (close_quote() || op.quiet) return kOk;
    return fail("Look at the thing you want to change.");
  }
  SitesShowcase* stage = sites();
  // Only the advert build with a sites showcase that is not closing gets the drafting delay; other
  // drafts go straight to present().
  if (op.action == Action::Draft && advert() && stage && !stage->is_closing()) {
    if (neighbours_.reveal_planting) neighbours_.reveal_planting();
    // A repeated draft request keeps the first timer and the text it was started with.
    if (draft_timer_) return kOk;
    if (card_) (void)close_quote();
    if (SitesShowcase* s = sites()) s->set_quote_pending(true);
    if (VoiceView* v = VoiceView::of(tree())) v->hold_ad_globe("Drafting the quote\u2026", AD_DRAFT_SECONDS);
    // The operation is captured by value because the caller's reference may be gone when the timer
    // fires.
    draft_timer_ = tree()->create_timer(AD_DRAFT_SECONDS * 1000.0, this,
                                        [this, op](Timer* t) { on_draft_timer(t, op); });
    log::line("ORVANE_AD_DRAFT", "start ms=%lld", static_cast<long long>(tree()->now_ms()));
    return kOk;
  }
  // Sending is refused while a draft waits, since any card from before was closed when the
  // drafting began.
  if (op.action == Action::Send && draft_timer_) return fail("Wait for the sample draft to open.");
  // An update, or a draft shown at once, replaces a waiting draft, whose timer would otherwise
  // present over it later.
  cancel_draft();
  return present(op);
}

void QuoteStage::on_draft_timer(Timer* timer, const QuoteOp& op) {
  if (draft_timer_.get() != timer) return;
  // Cleared before present(), so the draft no longer counts as pending while the card is being
  // shown.
  draft_timer_ = nullptr;
  SitesShowcase* stage = sites();
  if (!stage || stage->is_closing()) return;
  if (rec::get_bool(present(op), "ok"))
    log::line("ORVANE_AD_DRAFT", "ready ms=%lld", static_cast<long long>(tree()->now_ms()));
}

void QuoteStage::cancel_draft() {
  // The showcase's pending mark is lowered only when a draft was really waiting.
  if (!draft_timer_) return;
  drop(draft_timer_);
  if (SitesShowcase* stage = sites()) stage->set_quote_pending(false);
}

void QuoteStage::stage_closing(const std::string& name) {
  if (name == stage_name::SPLAT) {
    drop(backyard_timer_);
  } else if (name == stage_name::SITES) {
    // Closing the sites showcase also ends a waiting draft and forgets links to it, so a later
    // send completion does not try to close it again.
    drop(backyard_timer_);
    cancel_draft();
    if (SitesShowcase* stage = sites()) {
      if (linked_stage_ == stage) linked_stage_ = nullptr;
      if (sent_stage_ == stage) sent_stage_ = nullptr;
    }
  }
}

void QuoteStage::stage_closed(const std::string& name) {
  if (name != stage_name::SITES) return;
  if (QuoteCard* c = card_.get()) c->set_side_by_side(false);
}

Record QuoteStage::present(const QuoteOp& op) {
  using Action = QuoteOp::Action;
  // Sending uses the existing card and needs no head pose; it fails if there is no card or the
  // card declines.
  if (op.action == Action::Send) {
    QuoteCard* c = card_.get();
    if (!c || !c->send(may_speak())) return fail("Draft an email to the client first.");
    return kOk;
  }
  ShowcaseHost* h = host();
  auto* camera = h ? dynamic_cast<Node3D*>(h->view_camera()) : nullptr;
  if (!camera) return fail("Wearer head pose unavailable.");
  QuoteCard* c = card_.get();
  // The card is made once and reused while it exists, so its signals are connected once and each
  // send is handled a single time.
  if (!c) {
    c = h->session_windows()->make_child<QuoteCard>();
    card_ = c;
    c->sent_triggered.connect(this, [this] { on_sent(); });
    c->send_completed.connect(this, [this] { on_send_completed(); });
  }
  // A new presentation must not inherit the showcase marked by an earlier send, or its completion
  // could close the wrong one.
  sent_stage_ = nullptr;
  SitesShowcase* stage = sites();
  const bool beside = stage && stage->is_visible() && !stage->is_closing();
  linked_stage_ = beside ? stage : nullptr;
  std::string variant = named_variant(op.text);
  // A planting named in the text wins; then the one in a visible garden beside the card; then the
  // default. "Update the Woodland quote" gives "woodland" whatever the garden shows.
  if (variant.empty())
    variant = beside && stage->_shown == SitesShowcase::GARDEN ? stage->_variant : QuoteCard::DEFAULT_VARIANT;
  c->set_variant(variant, beside ? stage->extra_hydrangeas() : 0);
  c->set_side_by_side(beside);
  if (beside) stage->split_for_quote(true);
  const bool margin = lower(op.text).find("40% gross margin") != std::string::npos;
  c->present(op.action == Action::Update ? QuoteCard::State::Updated : QuoteCard::State::Ready,
             camera->global_transform(), may_speak(), margin);
  if (op.action == Action::Update)
    if (LauncherView* launcher = LauncherView::of(tree())) launcher->unlock_creative();
  return kOk;
}

// Notes what is open at the moment of sending, so that on_send_completed can tell it from
// something opened in the meantime.
void QuoteStage::on_sent() {
  if (advert()) sent_garden_ = neighbours_.backyard ? neighbours_.backyard() : nullptr;
  if (linked_stage_ && linked_stage_.get() == sites()) sent_stage_ = linked_stage_;
}

void QuoteStage::on_send_completed() {
  StageRegistry* stages = StageRegistry::of(tree());
  SplatShowcase* open_garden = neighbours_.backyard ? neighbours_.backyard() : nullptr;
  // The backyard is closed only if it is the very one that was open when the quote was sent.
  if (SplatShowcase* garden = sent_garden_.get(); garden && garden == open_garden && stages)
    stages->close(stage_name::SPLAT);
  sent_garden_ = nullptr;
  if (QuoteCard* c = card_.get()) (void)c->dismiss();
  // Read into a local before the members are cleared, since the rest of the ending still needs it.
  SitesShowcase* stage = sent_stage_.get();
  sent_stage_ = nullptr;
  linked_stage_ = nullptr;
  if (!stage || stage != sites() || !stages) return;
  if (advert() && stage->is_garden_hero()) {
    stages->close(stage_name::SITES);
    // Started after the close, because stage_closing for the sites showcase drops this timer.
    backyard_timer_ =
        tree()->create_timer(AD_BACKYARD_PAUSE * 1000.0, this, [this](Timer* t) { on_backyard_pause(t); });
    return;
  }
  // The animation may outlast either object, so both are held as Refs and checked at its end; the
  // registry closes the showcase only if it is still the current one.
  Ref<SitesShowcase> closing(stage);
  Ref<QuoteStage> self(this);
  stage->close_animated([self, closing] {
    QuoteStage* s = self.get();
    StageRegistry* registry = s ? StageRegistry::of(s->tree()) : nullptr;
    if (registry && closing && closing.get() == s->sites()) registry->close(stage_name::SITES);
  });
}

void QuoteStage::on_backyard_pause(Timer* timer) {
  if (backyard_timer_.get() != timer) return;
  backyard_timer_ = nullptr;
  // An unset backyard_may_follow counts as permission, while an unset open_backyard ends the
  // sequence.
  if (neighbours_.backyard_may_follow && !neighbours_.backyard_may_follow()) return;
  if (!neighbours_.open_backyard) return;
  if (rec::get_bool(neighbours_.open_backyard(), "ok"))
    log::line("ORVANE_AD_BACKYARD", "after_send ms=%lld", static_cast<long long>(tree()->now_ms()));
}

bool QuoteStage::close_quote() {
  drop(backyard_timer_);
  // Read before cancel_draft() empties the timer, because cancelling a waiting draft also counts
  // as having closed something.
  const bool drafting = draft_timer_.valid();
  cancel_draft();
  QuoteCard* c = card_.get();
  const bool dismissed = c && c->dismiss();
  // The showcase leaves its split layout only if a card was actually dismissed; cancelling a draft
  // alone does not touch it.
  if (dismissed) {
    linked_stage_ = nullptr;
    sent_stage_ = nullptr;
    if (SitesShowcase* stage = sites()) stage->split_for_quote(false);
  }
  return drafting || dismissed;
}

}  // namespace orv::shell
