/*
 * Runs the rehearsal: it names the stage on show, turns cue actions into calls on the neighbouring
 * stages, and prepares the heavy scenes ahead of use. prewarm_conservatory() raises the loading
 * flags and defers preload(), a coroutine that works a step at a time and after its waits asks
 * preload_current() whether its run still counts. ad_loading_ blocks the shortcuts and, in an
 * advert run, the hand-over of the portal, while ad_stage() reports the load step instead of a
 * scene. The prepared portal, guide and backyard live in the scene tree and are held here by
 * references that can go empty, so they are looked up again after a wait. The rain preview, the TV
 * window and the frame overlay hang off apply(), and opening the TV first clears the overlay.
 */
#include "shell/showcase/rehearsal_stage.h"

#include <string>
#include <utility>

#include "engine/audio/sound_player.h"
#include "engine/core/log.h"
#include "engine/core/process_mode.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/core/timer.h"
#include "engine/net/url.h"
#include "engine/scene/node3d.h"
#include "shell/core/fun_mode.h"
#include "shell/core/link.h"
#include "shell/core/pointer_view.h"
#include "shell/core/scene_view.h"
#include "shell/core/scene_window.h"
#include "shell/core/showcase_host.h"
#include "shell/core/user_settings.h"
#include "shell/core/voice_view.h"
#include "shell/showcase/ad_frame_match.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/quote_card.h"
#include "shell/showcase/quote_stage.h"
#include "shell/showcase/sample_home.h"
#include "shell/showcase/sites_showcase.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/showcase/splat/toss.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/study_lab/study_room_link.h"
#include "shell/showcase/verith_hologram.h"

namespace orv::shell {

namespace {

const Record kOk{{"ok", true}};
Record ok(std::string msg) { return Record{{"ok", true}, {"msg", std::move(msg)}}; }
Record fail(const std::string& msg) { return Record{{"ok", false}, {"msg", msg}}; }
constexpr const char* PREWARMING = "Prewarming Conservatory and Living Scale.";
// apply() compares a reply's msg with this text to tell a finished preload from one just started
// or still running, so no other outcome may answer with it.
constexpr const char* ALREADY_WARM = "Conservatory and Living Scale already warm.";

// Fun Mode's study when it is the conservatory portal, else null.
ConservatoryPortal* studio_portal(Node* mode) {
  // A dynamic_cast of null gives null, so callers may pass fun_node() unchecked. No mode, a mode
  // that holds no studio, and a study that is not a conservatory all end as null.
  const auto* holder = dynamic_cast<const StudioHolder*>(mode);
  auto* study = holder ? dynamic_cast<StudioPortal*>(holder->studio()) : nullptr;
  return study ? study->as_conservatory() : nullptr;
}

}  // namespace

// Captions keyed by the action words that ad_shortcuts() offers and use_ad_shortcut() accepts, so
// a new action needs an entry in all three. The map is built on the first call, which keeps it
// independent of the order in which globals are initialised.
const std::map<std::string, std::string>& RehearsalStage::AD_LABELS() {
  static const std::map<std::string, std::string> labels{
      {"sites", "3D Sites"}, {"garden", "the sample yard"}, {"plants", "Hydrangeas"}, {"draft", "Draft quote"},
      {"open", "Backyard"},  {"toss", "Toss photo"},        {"close", "Close garden"}, {"on", "Creative"},
      {"build-cell", "Cell lesson"}, {"enter-cell", "Enter cell"}, {"off", "End lesson"}};
  return labels;
}

RehearsalStage::RehearsalStage(SceneTree& tree) : tree_(tree) {
  // The rehearsal is not prepared until its first preload completes.
  ad_loading_ = tree.os().has_feature("pcvr_ad");
}

RehearsalStage::~RehearsalStage() = default;

RehearsalStage* RehearsalStage::of(const SceneTree* tree) {
  const StageRegistry* stages = StageRegistry::of(tree);
  return stages ? stages->find_as<RehearsalStage>(stage_name::REHEARSAL) : nullptr;
}

ShowcaseHost* RehearsalStage::host() const { return tree_.singleton<ShowcaseHost>(); }
bool RehearsalStage::advert() const { return tree_.os().has_feature("pcvr_ad"); }

Node* RehearsalStage::fun_node() const {
  const SceneView* scene = SceneView::of(&tree_);
  return scene ? scene->matrix_mode() : nullptr;
}

StageRead<AdControlOp> RehearsalStage::read(const Record& toast) const {
  using Action = AdControlOp::Action;
  // The word must match an entry exactly, otherwise the control is refused. A new entry also needs
  // its own branch in apply(), because an action that reaches the end there is taken as showing or
  // hiding the cues.
  static constexpr std::pair<const char*, Action> kWords[] = {
      {"match", Action::Match},
      {"clear-match", Action::ClearMatch},
      {"snap", Action::Snap},
      {"prepare-lesson", Action::PrepareLesson},
      {"preview-rain", Action::PreviewRain},
      {"open-news", Action::OpenNews},
      {"open-video", Action::OpenVideo},
      {"close-video", Action::CloseVideo},
      {"show-cues", Action::ShowCues},
      {"hide-cues", Action::HideCues},
  };
  const std::string word = rec::get_string(toast, stage_name::REHEARSAL);
  for (const auto& [name, action] : kWords)
    if (word == name) return StageRead<AdControlOp>::ok(AdControlOp{action});
  return StageRead<AdControlOp>::refuse("Unknown rehearsal control.");
}

// ---- The stage ------------------------------------------------------------------------

std::string RehearsalStage::ad_stage() const {
  // The first match wins, from the most covering state down: loading, Fun Mode, an open quote
  // card, the backyard, the sites, the wall, the bare room. With a card open over the garden the
  // answer is therefore "quote_" plus the card's variant, not "yard_". Other code here compares
  // the result with "room" to learn that nothing else is open.
  if (ad_loading_) return "load_" + ad_load_step_;
  if (Node* mode = fun_node()) {
    // The student's states are asked before the portal's, so a waiting student reads as "rain"
    // whatever the study behind is doing.
    if (const FunMode* fun = dynamic_cast<const FunMode*>(mode); fun && fun->has_student()) {
      if (fun->student_waiting()) return "rain";
      if (fun->handing_over()) return "matrix";
    }
    ConservatoryPortal* portal = studio_portal(mode);
    if (!portal) return "matrix";
    // The flight is tested before the dive, and the dive before the gate: a visible microscopic
    // world reads as "flight" even while the transition is still running. "zipper" is what remains
    // when the portal exists but nobody is inside.
    if (portal->microscopic_visible()) return "flight";
    if (const MicroscopeDiveLink* dive = portal->microscope_transition(); dive && dive->is_transitioning())
      return "microscope";
    if (const PortalGate* gate = portal->gate(); gate && gate->inside()) return "study";
    return "zipper";
  }
  if (const QuoteStage* quote = QuoteStage::of(&tree_); quote && quote->card_open())
    return "quote_" + quote->card()->_variant();
  if (splat_open()) return "backyard";
  if (const SitesShowcase* stage = neighbours_.sites ? neighbours_.sites() : nullptr) {
    if (stage->_shown == SitesShowcase::GARDEN) return "yard_" + stage->_variant;
    return "sites_" + std::to_string(stage->_shown);
  }
  return neighbours_.wall_open && neighbours_.wall_open() ? "wall" : "room";
}

// An unset callback counts as a closed backyard.
bool RehearsalStage::splat_open() const { return neighbours_.backyard && neighbours_.backyard(); }

bool RehearsalStage::shell_window_open() const {
  const ShowcaseHost* h = host();
  return h && !ad_tv_id_.empty() && h->shell_window(ad_tv_id_);
}

// Empty when there is no host or the TV window is no longer among its shell windows, even if
// ad_tv_id_ still holds an id.
std::string RehearsalStage::ad_tv_url() const {
  const ShowcaseHost* h = host();
  const std::optional<ShownWindow> tv = h ? h->shell_window(ad_tv_id_) : std::nullopt;
  return tv ? tv->url : "";
}

std::string RehearsalStage::ad_news_url() const {
  const Link* l = tree_.singleton<Link>();
  const std::optional<Url> hub = l ? Url::parse(l->hub_url()) : std::nullopt;
  // News is served only from a hub on this machine, so any host other than the three loopback
  // spellings gives an empty address. open_ad_tv() turns that into its message about the local
  // hub.
  if (!hub || (hub->host != "127.0.0.1" && hub->host != "localhost" && hub->host != "::1")) return "";
  const std::optional<std::string> base = hub_http_base(l->hub_url());
  return base ? *base + AD_NEWS_PATH : "";
}

ObjectId RehearsalStage::sites_stage() const {
  SitesShowcase* stage = neighbours_.sites ? neighbours_.sites() : nullptr;
  return stage ? stage->id() : kNoObject;
}

std::string RehearsalStage::sites_variant() const {
  const SitesShowcase* stage = neighbours_.sites ? neighbours_.sites() : nullptr;
  return stage ? stage->_variant : "";
}

bool RehearsalStage::sites_wants_garden() const {
  const SitesShowcase* stage = neighbours_.sites ? neighbours_.sites() : nullptr;
  // Goes by _wanted, not by the _shown that ad_stage() and ad_shortcuts() read.
  return stage && stage->_wanted == SitesShowcase::GARDEN;
}

bool RehearsalStage::sites_garden_hero() const {
  const SitesShowcase* stage = neighbours_.sites ? neighbours_.sites() : nullptr;
  return stage && stage->is_garden_hero();
}

bool RehearsalStage::sites_closing() const {
  const SitesShowcase* stage = neighbours_.sites ? neighbours_.sites() : nullptr;
  return stage && stage->is_closing();
}

bool RehearsalStage::planting_pending() const {
  const QuoteStage* quote = QuoteStage::of(&tree_);
  // Two sources count: planting under way with the neighbour, and a draft the quote stage has yet
  // to finish.
  return (neighbours_.planting_pending && neighbours_.planting_pending()) || (quote && quote->draft_pending());
}

// ---- Cue actions ---------------------------------------------------------------------------

Record RehearsalStage::ad_shortcuts() const {
  // Each of the three tiles offers the next step from where its scene stands. For the sites: no
  // stage, or one that is closing, gives "sites"; an open stage gives "garden"; the garden as hero
  // gives "plants" while its variant is BEFORE and "draft" for any other variant.
  std::string sites = "sites";
  if (const SitesShowcase* stage = neighbours_.sites ? neighbours_.sites() : nullptr; stage && !stage->is_closing()) {
    sites = "garden";
    if (stage->_shown == SitesShowcase::GARDEN && stage->is_garden_hero())
      sites = stage->_variant == QuoteCard::BEFORE ? "plants" : "draft";
  }
  // No backyard gives "open". With one, "close" is offered only when its toss has reached Open; a
  // yard without a toss yet gives "toss".
  std::string backyard = "open";
  if (const SplatShowcase* yard = neighbours_.backyard ? neighbours_.backyard() : nullptr)
    backyard = yard->toss() && yard->toss()->stage() == Toss::Stage::Open ? "close" : "toss";
  // With Fun Mode off the tile starts the lesson, by "build-cell" in an advert run and "on"
  // otherwise. Once enabled it stays at "build-cell" until the study is attached, then goes to
  // "enter-cell", and to "off" while the microscopic world is visible.
  std::string lesson = advert() ? "build-cell" : "on";
  const auto* fun = dynamic_cast<const FunMode*>(fun_node());
  if (fun && fun->enabled()) {
    lesson = "build-cell";
    if (const ConservatoryPortal* portal = studio_portal(fun_node()); portal && fun->study_attached())
      lesson = portal->microscopic_visible() ? "off" : "enter-cell";
  }
  return Record{{"ad_sites", sites}, {"ad_backyard", backyard}, {"ad_lesson", lesson}};
}

Record RehearsalStage::use_ad_shortcut(const std::string& action) {
  // The scenes are still being built, so every action is refused, including those that would only
  // close something.
  if (ad_loading_) return fail("Still preparing the rehearsal.");
  auto open_sites = [this]() -> SitesShowcase* { return neighbours_.sites ? neighbours_.sites() : nullptr; };
  if (action == "sites") {
    // A stage that is closing is treated like none and the wall is asked to open again. Success is
    // then judged by whether a stage exists now, not by the callback itself.
    if (SitesShowcase* stage = open_sites(); (!stage || stage->is_closing()) && neighbours_.open_wall_sites)
      neighbours_.open_wall_sites();
    return open_sites() ? kOk : fail("Sites are unavailable.");
  }
  if (action == "garden") {
    if (!open_sites()) return fail("Open 3D Sites first.");
    return neighbours_.select_site(SitesShowcase::GARDEN);
  }
  if (action == "plants") return neighbours_.plant ? neighbours_.plant("hydrangea") : fail("Unknown planting variant.");
  if (action == "draft") {
    QuoteStage* quote = QuoteStage::of(&tree_);
    return quote ? quote->apply(QuoteOp{QuoteOp::Action::Draft, "", false}) : fail("Unknown quote action.");
  }
  if (action == "open" || action == "toss" || action == "close")
    return neighbours_.backyard_op ? neighbours_.backyard_op(action) : fail("Backyard splat is unavailable.");
  if (action == "on" || action == "build-cell" || action == "enter-cell" || action == "off")
    return neighbours_.fun_mode_op ? neighbours_.fun_mode_op(action) : fail("Fun Mode is unavailable.");
  return fail("Unknown rehearsal action.");
}

Record RehearsalStage::apply_sites_showcase(const Record& op) {
  return neighbours_.sites_op ? neighbours_.sites_op(op) : fail("Sites showcase is unavailable.");
}

// ---- The preload ----------------------------------------------------------------------------

Record RehearsalStage::prewarm_conservatory() {
  // One preload at a time: a request made during a run gets the same answer as the one that
  // started it.
  if (prewarm_pending_) return ok(PREWARMING);
  const Link* l = tree_.singleton<Link>();
  // Sites count as warm when there is no link or the link does not support them, since there is
  // then nothing to prepare and waiting for them would never end.
  const bool sites_warm = !(l && l->sites_showcase_supported()) || SitesShowcase::is_prewarmed(tree_);
  const bool complete = !advert() || (ad_prepared_ && sites_warm);
  if (complete && prewarmed_portal_ && flight_warm_) {
    // Everything else is ready but the guide has been handed over or is gone, so a new one is made
    // without drawing it and the reply is still "already warm".
    if (advert() && !ad_guide_) (void)tree_.spawn(this, prepare_ad_guide(false));
    return ok(ALREADY_WARM);
  }
  // The flags go up before the work is deferred. A second call in the same frame then sees the
  // pending preload, and an advert run reports "load_" at once.
  prewarm_pending_ = true;
  ad_prepared_ = false;
  ad_loading_ = advert();
  const SceneView* scene = SceneView::of(&tree_);
  // Room generation and session are taken now and carried through the run; preload_current()
  // compares them with the live values to notice a change of either.
  const std::int64_t generation = scene ? scene->room_generation() : 0;
  const std::string session = l ? l->session() : "";
  Ref<RehearsalStage> self(this);
  tree_.call_deferred(this, [self, generation, session] {
    // The stage may be gone by the time the deferred call runs, so it is reached through the
    // reference and the preload is dropped if that is empty.
    if (RehearsalStage* s = self.get()) (void)s->tree_.spawn(s, s->preload(generation, session));
  });
  return ok(PREWARMING);
}

// False as soon as the pending flag is cleared, the scene is gone, the room generation has moved
// on or the session differs. preload() must ask this after a wait and before it writes any state,
// or it would overwrite what a clear or a hand-over has just set.
bool RehearsalStage::preload_current(std::int64_t generation, const std::string& session) const {
  const Link* l = tree_.singleton<Link>();
  const SceneView* scene = SceneView::of(&tree_);
  return prewarm_pending_ && scene && scene->room_generation() == generation && (l ? l->session() : "") == session;
}

// Publishes the step, then lets two frames pass so the progress line can appear before the step's
// own work begins. False means the preload is no longer current and the caller must return without
// touching anything. The strings are taken by value because the coroutine keeps using them after
// it has suspended.
Task<bool> RehearsalStage::announce_step(std::string step, std::string message, std::int64_t generation,
                                         std::string session) {
  ad_load_step_ = step;
  ad_progress.emit(Record(message));
  log::line("ORVANE_AD_LOAD", "step=%s ms=%lld", step.c_str(), static_cast<long long>(tree_.now_ms()));
  for (int i = 0; i < 2; ++i) {
    co_await next_frame();
    if (!preload_current(generation, session)) co_return false;
  }
  co_return true;
}

// Outside an advert run only the portal and its flight are built. An advert run goes through
// sites, study, cell, lighting and backyard, and keeps one result for each of sites, flight, study
// and garden. A failed part does not stop the later ones; it only keeps ad_prepared_ false at the
// end, so the next request runs the preload again.
Task<> RehearsalStage::preload(std::int64_t generation, std::string session) {
  if (!preload_current(generation, session)) co_return;
  if (!advert()) {
    Ref<ConservatoryPortal> portal = prewarmed_portal_ ? prewarmed_portal_.get() : make_prewarmed_portal();
    // A step a frame: the room keeps its frame rate while the study, then
    // the flight, builds.
    while (portal && portal->building()) {
      co_await next_frame();
      if (!preload_current(generation, session)) co_return;
    }
    if (!portal) co_return;
    Task<bool> build = portal->build_living_scale_stepped();
    const bool warm = co_await build;
    // Taking the portal clears the pending flag, so a run whose portal was taken during the build
    // ends here and leaves flight_warm_ alone.
    if (!preload_current(generation, session)) co_return;
    flight_warm_ = warm;
    // Cleared even when the flight did not become warm. flight_warm_ is then false, so the next
    // request starts a new run instead of answering "already warm".
    prewarm_pending_ = false;
    co_return;
  }
  const Link* l = tree_.singleton<Link>();
  bool sites = true;
  if (!co_await announce_step("sites", "Preparing sites and planting designs\u2026", generation, session)) co_return;
  // With sites unsupported or already warm, `sites` stays true: nothing to do counts as success.
  // Otherwise the cache is asked again after the work, and that answer decides.
  if (l && l->sites_showcase_supported() && !SitesShowcase::is_prewarmed(tree_)) {
    ShowcaseHost* h = host();
    (void)SitesShowcase::prewarm_cache(h ? &h->host_node() : nullptr, true);
    sites = SitesShowcase::is_prewarmed(tree_);
  }
  if (!co_await announce_step("study", "Preparing the Conservatory\u2026", generation, session)) co_return;
  if (!prewarmed_portal_) (void)make_prewarmed_portal();
  for (Ref<ConservatoryPortal> portal = prewarmed_portal_; portal && portal->building();) {
    co_await next_frame();
    if (!preload_current(generation, session)) co_return;
  }
  if (!co_await announce_step("cell", "Preparing the cell lesson\u2026", generation, session)) co_return;
  // One build step a frame, so the headset keeps its frame rate; each
  // step's line reaches whoever shows the preload's progress.
  bool flight = false;
  if (Ref<ConservatoryPortal> portal = prewarmed_portal_; portal) {
    Ref<RehearsalStage> self(this);
    std::function<void(const std::string&)> progress = [self, generation, session](const std::string& line) {
      RehearsalStage* s = self.get();
      // Lines from a build whose preload has been replaced or cancelled are dropped, so they
      // cannot appear under a later run's progress.
      if (s && s->preload_current(generation, session)) s->ad_progress.emit(Record(line));
    };
    // Named: a temporary's arguments inside a co_await are destroyed twice.
    Task<bool> build = portal->prewarm_ad_flight(std::move(progress));
    flight = co_await build;
    if (!preload_current(generation, session)) co_return;
  }
  // Records that the flight is built. The drawing further down may still turn the local `flight`
  // false; that leaves flight_warm_ set but ad_prepared_ false, which is enough for the next
  // request to run again.
  flight_warm_ = flight;
  if (!co_await announce_step("lighting", "Preparing lighting and the microscope\u2026", generation, session)) co_return;
  bool study = false;
  if (Ref<ConservatoryPortal> portal = prewarmed_portal_; portal) {
    study = co_await portal->prewarm_study_render();
    if (!preload_current(generation, session)) co_return;
  }
  // The flight's key frames are drawn once, so nothing of it compiles on
  // camera; a world that could not be built has none to draw.
  if (Ref<ConservatoryPortal> portal = prewarmed_portal_; portal && flight) {
    Task<bool> draw = portal->prewarm_flight_render();
    flight = co_await draw;
    if (!preload_current(generation, session)) co_return;
  }
  if (!co_await announce_step("backyard", "Preparing the garden photo and guide\u2026", generation, session)) co_return;
  co_await prepare_ad_guide(true);
  if (!preload_current(generation, session)) co_return;
  bool garden = true;
  ShowcaseHost* h = host();
  // Only made when no backyard is open and none is already prepared. If this is skipped, `garden`
  // stays true and does not hold back the final result.
  if (!splat_open() && !ad_backyard_ && SplatShowcase::supported(tree_) && h && h->session_windows()) {
    SplatShowcase* yard = h->session_windows()->make_child<SplatShowcase>();
    yard->hide();
    ad_backyard_ = yard;
    // The bake spans frames in which the yard can be freed, so afterwards it is reached through
    // this reference and not through the raw pointer.
    Ref<SplatShowcase> held(yard);
    garden = co_await yard->prewarm_bake(SplatShowcase::garden_directories(tree_.os(), sample_home(tree_.paths())));
    if (!preload_current(generation, session)) co_return;
    // A yard whose bake failed is removed and forgotten; if it stayed in ad_backyard_, the next
    // preload would skip the bake and report the garden as ready.
    if (!garden && held) {
      held->queue_free();
      ad_backyard_ = nullptr;
    }
  }
  for (int i = 0; i < 4; ++i) {
    co_await next_frame();
    if (!preload_current(generation, session)) co_return;
  }
  // Must come before the news is opened below: while this flag is set ad_stage() answers "load_"
  // and never "room".
  ad_loading_ = false;
  log::line("ORVANE_AD_LOAD", "step=complete ms=%lld sites=%s study=%s flight=%s garden=%s",
            static_cast<long long>(tree_.now_ms()), sites ? "true" : "false", study ? "true" : "false",
            flight ? "true" : "false", garden ? "true" : "false");
  ad_progress.emit(Record(""));
  if (!session.empty() && session != ad_tv_session_) {
    // Noted before the attempt, so the news opens by itself at most once in a row for a session.
    // If the room is occupied or the window fails to open, a later preload in the same session
    // does not try again.
    ad_tv_session_ = session;
    if (!shell_window_open() && ad_stage() == "room") {
      const Record news = apply(AdControlOp{AdControlOp::Action::OpenNews});
      if (!rec::get_bool(news, "ok")) log::warn("%s", log::escape(rec::get_string(news, "msg")).c_str());
    }
  }
  ad_prepared_ = sites && study && flight && garden;
  if (ad_prepared_)
    log::raw_line("Orvane ad ready for rehearsal.");
  else
    log::warn("Orvane ad preload incomplete. See ORVANE_AD_LOAD for the affected scene.");
  // Lowered last, because preload_current() is false without it and the checks above would end the
  // run early.
  prewarm_pending_ = false;
}

void RehearsalStage::clear_prewarmed_conservatory() {
  end_rain_preview();
  // A clear that cuts a preload short leaves nothing blocked: the rehearsal
  // is usable and the next request runs the whole preload again.
  if (prewarm_pending_ && advert()) {
    ad_loading_ = false;
    ad_prepared_ = false;
  }
  // A preload still in flight finds this at its next check and ends by itself; nothing here waits
  // for it.
  prewarm_pending_ = false;
  if (SplatShowcase* yard = ad_backyard_.get()) yard->queue_free();
  ad_backyard_ = nullptr;
  if (VerithHologram* guide = ad_guide_.get()) guide->queue_free();
  ad_guide_ = nullptr;
  if (ConservatoryPortal* portal = prewarmed_portal_.get()) portal->queue_free();
  prewarmed_portal_ = nullptr;
  flight_warm_ = false;
}

// Makes a hidden portal owned by the session windows; only a reference stays here. The options are
// set before add_child because entering the tree starts the stepped build. A new portal has no
// flight yet, hence the reset of flight_warm_. Needs a live host.
ConservatoryPortal* RehearsalStage::make_prewarmed_portal() {
  auto made = std::make_unique<ConservatoryPortal>();
  made->show_zipper_frame = false;
  made->live_portal = true;
  made->hide();
  // Built a stage a frame from entering; nothing of it runs until a study
  // takes it (and finishes its build, if it is not yet).
  made->build_in_steps = true;
  made->run_once_built = false;
  ConservatoryPortal* portal = host()->session_windows()->add_child(std::move(made));
  portal->set_process(false);
  prewarmed_portal_ = portal;
  flight_warm_ = false;
  return portal;
}

// Hands the portal to the caller and forgets it. An advert preload still works on the portal, so
// it is refused until loading ends; any other preload is cut short and the caller gets the portal
// as far as it is built. flight_warm_ is kept when a portal is handed out, so it still holds if
// hold_prewarmed_study() brings the same one back.
ConservatoryPortal* RehearsalStage::take_prewarmed_conservatory() {
  if (advert() && ad_loading_ && prewarm_pending_) return nullptr;
  prewarm_pending_ = false;
  ConservatoryPortal* portal = prewarmed_portal_.get();
  prewarmed_portal_ = nullptr;
  if (!portal) flight_warm_ = false;
  return portal;
}

Node3D* RehearsalStage::take_prewarmed_study() { return take_prewarmed_conservatory(); }

// The way back for a study that is no longer shown: hidden and not processing, the state
// make_prewarmed_portal() leaves it in. A study of another type, or null, is ignored and keeps its
// state.
void RehearsalStage::hold_prewarmed_study(Node3D* study) {
  auto* portal = dynamic_cast<ConservatoryPortal*>(study);
  if (!portal) return;
  portal->hide();
  portal->set_process(false);
  prewarmed_portal_ = portal;
}

ConservatoryPortal* RehearsalStage::prewarmed_conservatory() const { return prewarmed_portal_.get(); }
VerithHologram* RehearsalStage::ad_guide() const { return ad_guide_.get(); }
Node* RehearsalStage::prepared_guide() const { return ad_guide_.get(); }
// Drops the reference without freeing the guide, for when someone else has taken it over.
// clear_prewarmed_conservatory() then no longer removes it, and the next advert request makes
// another.
void RehearsalStage::forget_prepared_guide() { ad_guide_ = nullptr; }

// Reuses the guide if there is one, so repeated calls do not add more. A new one is hidden and its
// processing disabled before it enters the tree, so it does not run while it waits.
Task<> RehearsalStage::prepare_ad_guide(bool draw) {
  if (!ad_guide_) {
    auto made = std::make_unique<VerithHologram>();
    made->hide();
    made->set_process_mode(ProcessMode::Disabled);
    ad_guide_ = host()->session_windows()->add_child(std::move(made));
  }
  if (VerithHologram* guide = ad_guide_.get()) MatrixMode::prewarm_render(*guide, draw);
  // The drawing shows in the frame after; the guide goes back by itself.
  if (draw) co_await next_frame();
}

// ---- The roof-rain preview -------------------------------------------------------------------

void RehearsalStage::preview_roof() {
  // Any earlier preview ends first, so at most one sounds. Without a prepared portal, its rain
  // player, a stream or a host the call then ends silently.
  end_rain_preview();
  const ConservatoryPortal* portal = prewarmed_portal_.get();
  Node* room = portal ? portal->conservatory() : nullptr;
  const auto* rain = room ? dynamic_cast<const SoundPlayer3D*>(room->get_node(ROOF_RAIN_PATH)) : nullptr;
  ShowcaseHost* h = host();
  if (!rain || !rain->stream() || !h) return;
  auto made = std::make_unique<SoundPlayer>("RoofPreview");
  made->set_stream(rain->stream());
  // Starts at the level from which the ramp rises, so the first frame makes no jump.
  made->set_volume_db(ROOF_QUIET_DB);
  SoundPlayer* player = h->host_node().add_child(std::move(made));
  player->play();
  // Set before the coroutine is spawned, because run_rain_preview() stops as soon as this is not
  // its own player.
  rain_sample_ = player;
  log::line("ORVANE_AD_ROOF", "preview ms=%lld", static_cast<long long>(tree_.now_ms()));
  (void)tree_.spawn(this, run_rain_preview(Ref<SoundPlayer>(player)));
}

Task<> RehearsalStage::run_rain_preview(Ref<SoundPlayer> player) {
  const std::int64_t start = tree_.now_ms();
  // The signed distance from loud to quiet. Halfway through the rise the level is ROOF_QUIET_DB -
  // span * 0.5, the midpoint of the two; at the end of the rise it is exactly ROOF_LOUD_DB, so the
  // hold joins without a step. The fall adds the same span back and ends at quiet.
  constexpr double span = ROOF_QUIET_DB - ROOF_LOUD_DB;
  for (;;) {
    co_await next_frame();
    SoundPlayer* p = player.get();
    // The player is gone or a newer preview has replaced it. Returning here, not through
    // end_rain_preview(), keeps the old run from stopping the new player.
    if (!p || rain_sample_.get() != p) co_return;
    const double t = static_cast<double>(tree_.now_ms() - start) / 1000.0;
    if (t >= ROOF_RISE + ROOF_HOLD + ROOF_FALL) break;
    double db = ROOF_LOUD_DB;
    if (t < ROOF_RISE)
      db = ROOF_QUIET_DB - span * (t / ROOF_RISE);
    else if (t > ROOF_RISE + ROOF_HOLD)
      db = ROOF_LOUD_DB + span * ((t - ROOF_RISE - ROOF_HOLD) / ROOF_FALL);
    p->set_volume_db(static_cast<float>(db));
  }
  end_rain_preview();
}

void RehearsalStage::end_rain_preview() {
  if (SoundPlayer* p = rain_sample_.get()) {
    p->stop();
    p->queue_free();
  }
  rain_sample_ = nullptr;
}

SoundPlayer* RehearsalStage::rain_sample() const { return rain_sample_.get(); }

// ---- Rehearsal controls --------------------------------------------------------------------

Record RehearsalStage::apply(const AdControlOp& op) {
  using Action = AdControlOp::Action;
  const Action action = op.action;
  ShowcaseHost* h = host();
  if (action == Action::Match) {
    Node* view = h ? h->view_camera() : nullptr;
    if (!view || ad_stage() != "room") return fail("Return to the prepared room before matching a frame.");
    auto* camera = dynamic_cast<Node3D*>(view);
    // The overlay is prepared before anything is taken down, so a missing frame leaves the current
    // overlay and the TV window as they were.
    auto overlay = std::make_unique<AdFrameMatch>();
    if (!camera || !overlay->prepare(tree_.paths().user_dir(), tree_.paths().package_dir()))
      return fail("Missing local rehearsal frame.");
    clear_ad_match();
    close_ad_tv();
    if (PointerView* pointer = PointerView::of(&tree_)) pointer->tracking_interrupted();
    ad_match_ = camera->add_child(std::move(overlay));
    log::line("ORVANE_AD_MATCH", "visible ms=%lld", static_cast<long long>(tree_.now_ms()));
    return kOk;
  }
  if (action == Action::ClearMatch) {
    clear_ad_match();
    return kOk;
  }
  // Refused whatever the state: apply() has no snap of its own.
  if (action == Action::Snap) return fail("Wait for the student's rain question before snapping.");
  if (action == Action::PrepareLesson || action == Action::PreviewRain) {
    if (fun_node()) return fail("The lesson is already open.");
    const Record r = prewarm_conservatory();
    // Only a preload that had already finished leads on to the globe and the rain. The request
    // that starts the preload, or arrives during it, just returns the progress reply, and the
    // preview has to be asked for again.
    if (!ad_loading_ && rec::get_string(r, "msg") == ALREADY_WARM) {
      if (VoiceView* v = VoiceView::of(&tree_))
        v->hold_ad_globe(action == Action::PreviewRain ? "Setting the rain\u2026" : "Preparing the glasshouse\u2026",
                         2.0);
      if (action == Action::PreviewRain) preview_roof();
    }
    return r;
  }
  if (action == Action::OpenNews) return open_ad_tv("News", ad_news_url());
  if (action == Action::OpenVideo) return open_ad_tv("Video", ad_video_url());
  if (action == Action::CloseVideo) {
    clear_ad_match();
    close_ad_tv();
    return kOk;
  }
  // Show or hide the cue tiles.
  ad_cue_buttons_ = action == Action::ShowCues;
  return kOk;
}

std::string RehearsalStage::ad_video_url() const {
  // The environment comes first, then the user's setting, then the built-in address. An empty
  // variable counts as unset.
  if (std::optional<std::string> over = tree_.os().env("ORVANE_AD_VIDEO_URL"); over && !over->empty()) return *over;
  Settings s;
  if (s.load(tree_.paths().user(USER_SETTINGS)) == Error::Ok) {
    // Only a secure address: the TV window shows nothing else from outside.
    const std::string set = s.get_string("advert", AD_VIDEO_SETTING, "");
    if (set.rfind("https://", 0) == 0 && set.size() > 8) return set;
  }
  return AD_VIDEO_URL;
}

Record RehearsalStage::open_ad_tv(const std::string& title, const std::string& address) {
  // The overlay goes first, so it is cleared even when the request is refused below.
  clear_ad_match();
  if (address.empty()) return fail("News requires the local rehearsal hub.");
  if (fun_node() || (neighbours_.sites && neighbours_.sites()) || splat_open())
    return fail("Return to the room to open " + title + ".");
  ShowcaseHost* h = host();
  if (!h) return fail("Couldn\u2019t open " + title + ".");
  if (std::optional<ShownWindow> tv = h->shell_window(ad_tv_id_)) {
    // A window with this title already has the right page and is only brought into focus, so its
    // page is not loaded again. Otherwise the same window loads the new address and takes the new
    // title, which the next call compares.
    if (tv->title != title) {
      SceneWindow* window = h->shell_scene_window(ad_tv_id_);
      if (!window || !window->browse("load", address)) return fail("Couldn\u2019t open " + title + ".");
      ThingFields retitle;
      retitle.title = title;
      (void)window->patch(retitle);
    }
    if (SceneView* scene = SceneView::of(&tree_)) scene->focus_panel(ad_tv_id_);
  } else {
    const std::string id = h->open_shell_window(title, address, true);
    if (id.empty()) return fail("Couldn\u2019t open " + title + ".");
    ad_tv_id_ = id;
  }
  // Where the TV window stands, for a rehearsal run without the headset on.
  if (const std::optional<ShownWindow> tv = h->shell_window(ad_tv_id_)) {
    const Vec3 p = tv->pose.origin;
    log::line("ORVANE_AD_TV", "source=%s size=%.3fx%.3f p=(%.3f, %.3f, %.3f)", title.c_str(), double(tv->size.x),
              double(tv->size.y), double(p.x), double(p.y), double(p.z));
  } else {
    log::line("ORVANE_AD_TV", "source=%s", title.c_str());
  }
  return kOk;
}

void RehearsalStage::close_ad_tv() {
  if (ad_tv_id_.empty()) return;
  // The id is taken out before the window closes, so code reached through the close already sees
  // no TV. The explicit clear is needed because a moved-from string has no guaranteed content.
  const std::string id = std::move(ad_tv_id_);
  ad_tv_id_.clear();
  if (ShowcaseHost* h = host()) h->close_shell_window(id);
}

// ---- The frame-match overlay ---------------------------------------------------------

AdFrameMatch* RehearsalStage::ad_match() const { return ad_match_.get(); }
bool RehearsalStage::ad_match_shown() const { return ad_match_.valid(); }

bool RehearsalStage::ad_match_held(Hand hand, float gap, std::int64_t now_ms) {
  AdFrameMatch* match = ad_match_.get();
  // Without an overlay nothing can be held, so the answer is false.
  return match && match->held(hand, gap, now_ms);
}

void RehearsalStage::ad_match_reset_hold() {
  if (AdFrameMatch* match = ad_match_.get()) match->reset_hold();
}

void RehearsalStage::clear_ad_match() {
  AdFrameMatch* match = ad_match_.get();
  // With no overlay the call ends here, so callers may clear freely without interrupting the
  // pointer's tracking each time.
  if (!match) return;
  // Forgotten before it is hidden and queued for deletion: the node lives on until the queue is
  // processed, but ad_match_shown() is false from here.
  ad_match_ = nullptr;
  match->hide();
  match->queue_free();
  if (PointerView* pointer = PointerView::of(&tree_)) pointer->tracking_interrupted();
  log::line("ORVANE_AD_MATCH", "hidden ms=%lld", static_cast<long long>(tree_.now_ms()));
}

}  // namespace orv::shell
