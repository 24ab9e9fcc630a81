// The advert rehearsal as the scene directs it: its stage, the cue actions,
// the preload, the hub's rehearsal controls, the TV window and the frame
// match.
#include <algorithm>
#include <functional>

#include "engine/audio/sound_player.h"
#include "engine/core/log.h"
#include "engine/core/process_mode.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/scene/camera.h"
#include "shell/core/user_settings.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/showcase/ad_frame_match.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/study_lab/study_room_link.h"
#include "shell/showcase/quote_card.h"
#include "shell/showcase/sites_showcase.h"
#include "shell/showcase/sample_home.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/showcase/splat/toss.h"
#include "shell/showcase/verith_hologram.h"
#include "shell/showcase/wall_mosaic.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

const Record kOk{{"ok", true}};
Record ok(std::string msg) { return Record{{"ok", true}, {"msg", std::move(msg)}}; }
constexpr const char* PREWARMING = "Prewarming Conservatory and Living Scale.";
constexpr const char* ALREADY_WARM = "Conservatory and Living Scale already warm.";

}  // namespace

// The keys are the actions use_ad_shortcut() accepts, so a new action needs an entry here and a
// branch there. The map is built on first use and then shared by reference.
const std::map<std::string, std::string>& Scene::AD_LABELS() {
  static const std::map<std::string, std::string> labels{
      {"sites", "3D Sites"}, {"garden", "the sample yard"}, {"plants", "Hydrangeas"}, {"draft", "Draft quote"},
      {"open", "Backyard"},  {"toss", "Toss photo"},        {"close", "Close garden"}, {"on", "Creative"},
      {"build-cell", "Cell lesson"}, {"enter-cell", "Enter cell"}, {"off", "End lesson"}};
  return labels;
}

// ---- The stage ------------------------------------------------------------------------

std::string Scene::ad_stage() const {
  // The first match wins, so the order is a priority: the preload hides everything else, giving
  // for example "load_cell" during the cell step. ad_control() and the preload compare the result
  // with "room", so that word must keep meaning that nothing is open.
  if (ad_loading_) return "load_" + ad_load_step_;
  if (Node* mode = matrix_mode()) {
    if (const FunMode* fun = fun_mode(); fun && fun->has_student()) {
      if (fun->student_waiting()) return "rain";
      if (fun->handing_over()) return "matrix";
    }
    ConservatoryPortal* portal = studio_portal(mode);
    if (!portal) return "matrix";
    // Tested from the innermost view outwards. The flight is reached through the study, so asking
    // the gate first could report "study" while the cell is on view.
    if (portal->microscopic_visible()) return "flight";
    if (const MicroscopeDiveLink* dive = portal->microscope_transition(); dive && dive->is_transitioning())
      return "microscope";
    if (const PortalGate* gate = portal->gate(); gate && gate->inside()) return "study";
    return "zipper";
  }
  // Asked before the stages because the card can stand beside an open sites stage; the quote then
  // names the moment, as in "quote_hydrangea" rather than "yard_hydrangea".
  if (const QuoteCard* card = quote_card_.get(); card && card->state() != QuoteCard::State::Closed)
    return "quote_" + card->_variant();
  if (splat_stage_) return "backyard";
  if (const SitesShowcase* stage = sites_stage_.get()) {
    if (stage->_shown == SitesShowcase::GARDEN) return "yard_" + stage->_variant;
    return "sites_" + std::to_string(stage->_shown);
  }
  return wall_mosaic_ ? "wall" : "room";
}

// Gives null when any link is missing: a null mode, a mode that holds no studio, or a studio of
// another kind. Callers test the result and need no checks of their own.
ConservatoryPortal* Scene::studio_portal(Node* mode) {
  const auto* holder = dynamic_cast<const StudioHolder*>(mode);
  auto* study = holder ? dynamic_cast<StudioPortal*>(holder->studio()) : nullptr;
  return study ? study->as_conservatory() : nullptr;
}

bool Scene::splat_open() const { return splat_stage_.valid(); }

std::string Scene::ad_tv_url() const {
  const ARPanel* tv = session_panel(ad_tv_id_);
  if (!tv) return "";
  return tv->web_url().empty() ? tv->content().url : tv->web_url();
}

ObjectId Scene::sites_stage() const { return sites_stage_.id(); }
SitesStage* Scene::sites_stage_view() const { return sites_stage_.get(); }
std::string Scene::sites_variant() const { return sites_stage_ ? sites_stage_->_variant : ""; }
bool Scene::sites_wants_garden() const { return sites_stage_ && sites_stage_->_wanted == SitesShowcase::GARDEN; }
bool Scene::sites_garden_hero() const { return sites_stage_ && sites_stage_->is_garden_hero(); }
bool Scene::sites_closing() const { return sites_stage_ && sites_stage_->is_closing(); }
// Covers a draft still waiting on its timer as well as a planting, so both count as a change on
// its way.
bool Scene::planting_pending() const { return plant_timer_.valid() || draft_timer_.valid(); }

// ---- Cue actions ---------------------------------------------------------------------------

Record Scene::ad_shortcuts() const {
  // Each of the three buttons offers the next step of its own sequence. For sites that runs
  // "sites", "garden", "plants", "draft": with the garden as hero and the variant still
  // QuoteCard::BEFORE it gives "plants", and after any other variant "draft". A closing stage
  // counts as none, so the button returns to "sites".
  std::string sites = "sites";
  if (const SitesShowcase* stage = sites_stage_.get(); stage && !stage->is_closing()) {
    sites = "garden";
    if (stage->_shown == SitesShowcase::GARDEN && stage->is_garden_hero())
      sites = stage->_variant == QuoteCard::BEFORE ? "plants" : "draft";
  }
  std::string backyard = "open";
  if (const SplatShowcase* yard = splat_stage_.get())
    backyard = yard->toss() && yard->toss()->stage() == Toss::Stage::Open ? "close" : "toss";
  std::string lesson = advert() ? "build-cell" : "on";
  if (matrix_mode_enabled()) {
    // With the mode on, the lesson moves from "build-cell" to "enter-cell" once the study is
    // attached, and to "off" while the microscopic view shows.
    lesson = "build-cell";
    const FunMode* fun = fun_mode();
    if (const ConservatoryPortal* portal = studio_portal(matrix_mode()); portal && fun && fun->study_attached())
      lesson = portal->microscopic_visible() ? "off" : "enter-cell";
  }
  return Record{{"ad_sites", sites}, {"ad_backyard", backyard}, {"ad_lesson", lesson}};
}

Record Scene::use_ad_shortcut(const std::string& action) {
  if (ad_loading_) return fail("Still preparing the rehearsal.");
  if (action == "sites") {
    // A stage that is closing is treated as absent and opened again. The reply then depends on
    // whether a stage exists after the call, not on what the call returned.
    if (!sites_stage_ || sites_stage_->is_closing()) open_wall_sites();
    return sites_stage_ ? kOk : fail("Sites are unavailable.");
  }
  if (action == "garden") {
    if (!sites_stage_) return fail("Open 3D Sites first.");
    return apply_sites_showcase(Record{{"action", "site"}, {"site", SitesShowcase::GARDEN}});
  }
  if (action == "plants") return apply_sites_showcase(Record{{"action", "variant"}, {"variant", "hydrangea"}});
  if (action == "draft") {
    ToastOp draft;
    draft.quote = "draft";
    return apply_quote(draft);
  }
  if (action == "open" || action == "toss" || action == "close")
    return apply_splat_showcase(Record{{"op", "showcase.splat"}, {"action", action}});
  if (action == "on" || action == "build-cell" || action == "enter-cell" || action == "off")
    return apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", action}});
  return fail("Unknown rehearsal action.");
}

// ---- The preload ----------------------------------------------------------------------------

Record Scene::prewarm_conservatory() {
  if (prewarm_pending_) return ok(PREWARMING);
  const Link* l = link();
  // A link without sites support, or no link at all, counts as warm; otherwise the advert could
  // never be complete there.
  const bool sites_warm = !(l && l->sites_showcase_supported()) || SitesShowcase::is_prewarmed(*tree());
  const bool complete = !advert() || (ad_prepared_ && sites_warm);
  if (complete && prewarmed_portal_ && flight_warm_) {
    // Everything else is ready but the guide is gone, so it alone is made again, in the background
    // and without the drawing pass.
    if (advert() && !ad_guide_) (void)tree()->spawn(this, prepare_ad_guide(false));
    return ok(ALREADY_WARM);
  }
  // Set before the deferred call, so a second request in the same frame is answered with
  // PREWARMING instead of starting a second preload.
  prewarm_pending_ = true;
  ad_prepared_ = false;
  ad_loading_ = advert();
  const std::int64_t generation = room_generation_;
  const std::string session = l ? l->session() : "";
  Ref<Scene> self(this);
  // The deferred call holds a Ref, not this, because the scene may be gone by the time it runs.
  // Generation and session are the values at the time of asking, which lets preload() notice a
  // change that comes before it starts.
  call_deferred([self, generation, session] {
    if (Scene* s = self.get()) (void)s->tree()->spawn(s, s->preload(generation, session));
  });
  return ok(PREWARMING);
}

// True while the run that captured these values is still the wanted one. Clearing
// prewarm_pending_, a new room generation or another link session each makes it false, and that is
// how a running preload is told to stop.
bool Scene::preload_current(std::int64_t generation, const std::string& session) const {
  const Link* l = link();
  return prewarm_pending_ && room_generation_ == generation && (l ? l->session() : "") == session;
}

// Returns false when the preload was overtaken during the wait, and the caller must then stop. The
// strings are taken by value because the coroutine outlives the call expression that passed them.
Task<bool> Scene::announce_step(std::string step, std::string message, std::int64_t generation, std::string session) {
  ad_load_step_ = step;
  ad_progress.emit(Record(message));
  log::line("ORVANE_AD_LOAD", "step=%s ms=%lld", step.c_str(), static_cast<long long>(tree()->now_ms()));
  // Two frames pass between the message and the heavy work that follows, which leaves room for the
  // message to be drawn before a long step holds up the frame.
  for (int i = 0; i < 2; ++i) {
    co_await next_frame();
    if (!preload_current(generation, session)) co_return false;
  }
  co_return true;
}

// Every wait lets other code run, and that code may clear the room or take the portal. So each one
// is followed by a check of preload_current(), and an overtaken run returns without writing its
// results over the newer state. Keep that pairing when adding a step.
Task<> Scene::preload(std::int64_t generation, std::string session) {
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
    if (!preload_current(generation, session)) co_return;
    flight_warm_ = warm;
    prewarm_pending_ = false;
    co_return;
  }
  const Link* l = link();
  // Starts true so that a link without sites support does not count as a failure; only an
  // attempted prewarm can turn it false. The garden flag below works the same way, while study and
  // flight start false and must be earned.
  bool sites = true;
  if (!co_await announce_step("sites", "Preparing sites and planting designs\u2026", generation, session)) co_return;
  if (l && l->sites_showcase_supported() && !SitesShowcase::is_prewarmed(*tree())) {
    (void)SitesShowcase::prewarm_cache(this, true);
    sites = SitesShowcase::is_prewarmed(*tree());
  }
  if (!co_await announce_step("study", "Preparing the Conservatory\u2026", generation, session)) co_return;
  if (!prewarmed_portal_) (void)make_prewarmed_portal();
  // The Ref is tested again on each pass, so a portal freed during a frame ends the loop instead
  // of being used.
  for (Ref<ConservatoryPortal> portal = prewarmed_portal_; portal && portal->building();) {
    co_await next_frame();
    if (!preload_current(generation, session)) co_return;
  }
  if (!co_await announce_step("cell", "Preparing the cell lesson\u2026", generation, session)) co_return;
  // One build step a frame, so the headset keeps its frame rate; each
  // step's line reaches whoever shows the preload's progress.
  bool flight = false;
  if (Ref<ConservatoryPortal> portal = prewarmed_portal_; portal) {
    Ref<Scene> self(this);
    // The build may still report after this run was overtaken. The same check as after a wait
    // keeps its lines out of a newer preload's progress.
    std::function<void(const std::string&)> progress = [self, generation, session](const std::string& line) {
      Scene* s = self.get();
      if (s && s->preload_current(generation, session)) s->ad_progress.emit(Record(line));
    };
    // Named: a temporary's arguments inside a co_await are destroyed twice.
    Task<bool> build = portal->prewarm_ad_flight(std::move(progress));
    flight = co_await build;
    if (!preload_current(generation, session)) co_return;
  }
  // Records the build alone. The drawing pass further down can still turn flight false, which
  // makes the advert incomplete but leaves flight_warm_ as it is set here.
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
  // Skipped when a backyard is already open or waiting hidden, so that a repeated preload does not
  // make a second one.
  if (!splat_stage_ && !ad_backyard_ && SplatShowcase::supported(*tree())) {
    SplatShowcase* yard = session_windows_->make_child<SplatShowcase>();
    yard->hide();
    ad_backyard_ = yard;
    Ref<SplatShowcase> held(yard);
    garden = co_await yard->prewarm_bake(SplatShowcase::garden_directories(tree()->os(), sample_home(tree()->paths())));
    if (!preload_current(generation, session)) co_return;
    // A yard whose bake failed is thrown away, so the next preload tries again with a fresh one.
    // The Ref guards against the yard having been freed during the bake.
    if (!garden && held) {
      held->queue_free();
      ad_backyard_ = nullptr;
    }
  }
  for (int i = 0; i < 4; ++i) {
    co_await next_frame();
    if (!preload_current(generation, session)) co_return;
  }
  // Must come before ad_stage() is asked below: while it is set the answer begins with "load_",
  // never "room", and the news window would not open.
  ad_loading_ = false;
  log::line("ORVANE_AD_LOAD", "step=complete ms=%lld sites=%s study=%s flight=%s garden=%s",
            static_cast<long long>(tree()->now_ms()), sites ? "true" : "false", study ? "true" : "false",
            flight ? "true" : "false", garden ? "true" : "false");
  ad_progress.emit(Record(""));
  if (!session.empty() && session != ad_tv_session_) {
    // Noted before the attempt, so the news opens by itself at most once in a row for a session,
    // even if opening fails or the wearer closes it before another preload.
    ad_tv_session_ = session;
    if (!session_panel(ad_tv_id_) && ad_stage() == "room") {
      const Record news = ad_control("open-news");
      if (!rec::get_bool(news, "ok")) log::warn("%s", log::escape(rec::get_string(news, "msg")).c_str());
    }
  }
  ad_prepared_ = sites && study && flight && garden;
  if (ad_prepared_)
    log::raw_line("Orvane ad ready for rehearsal.");
  else
    log::warn("Orvane ad preload incomplete. See ORVANE_AD_LOAD for the affected scene.");
  prewarm_pending_ = false;
}

void Scene::clear_prewarmed_conservatory() {
  end_rain_preview();
  // A clear that cuts a preload short leaves nothing blocked: the rehearsal
  // is usable and the next request runs the whole preload again.
  if (prewarm_pending_ && advert()) {
    ad_loading_ = false;
    ad_prepared_ = false;
  }
  // This also stops a running preload, which finds itself no longer current after its next wait.
  prewarm_pending_ = false;
  if (SplatShowcase* yard = ad_backyard_.get()) yard->queue_free();
  ad_backyard_ = nullptr;
  if (VerithHologram* guide = ad_guide_.get()) guide->queue_free();
  ad_guide_ = nullptr;
  if (ConservatoryPortal* portal = prewarmed_portal_.get()) portal->queue_free();
  prewarmed_portal_ = nullptr;
  flight_warm_ = false;
}

ConservatoryPortal* Scene::make_prewarmed_portal() {
  auto made = std::make_unique<ConservatoryPortal>();
  made->show_zipper_frame = false;
  made->live_portal = true;
  made->hide();
  // Built a stage a frame from entering; nothing of it runs until a study
  // takes it (and finishes its build, if it is not yet).
  made->build_in_steps = true;
  made->run_once_built = false;
  ConservatoryPortal* portal = session_windows_->add_child(std::move(made));
  portal->set_process(false);
  prewarmed_portal_ = portal;
  // The flight belongs to the portal it was built in, so a new portal starts without one.
  flight_warm_ = false;
  return portal;
}

// Hands the portal over and forgets it here, so a later clear will not free it under its new
// owner. During an advert's preload it gives null and changes nothing. Outside that, clearing
// prewarm_pending_ ends the preload, and the portal may be handed over still building.
ConservatoryPortal* Scene::take_prewarmed_conservatory() {
  if (advert() && ad_loading_ && prewarm_pending_) return nullptr;
  prewarm_pending_ = false;
  ConservatoryPortal* portal = prewarmed_portal_.get();
  prewarmed_portal_ = nullptr;
  if (!portal) flight_warm_ = false;
  return portal;
}

// Makes the guide if there is none, hidden and with processing disabled, then prewarms its
// rendering. With draw set it also waits one frame; without it the task ends without waiting.
Task<> Scene::prepare_ad_guide(bool draw) {
  if (!ad_guide_) {
    auto made = std::make_unique<VerithHologram>();
    made->hide();
    made->set_process_mode(ProcessMode::Disabled);
    ad_guide_ = session_windows_->add_child(std::move(made));
  }
  if (VerithHologram* guide = ad_guide_.get()) MatrixMode::prewarm_render(*guide, draw);
  // The drawing shows in the frame after; the guide goes back by itself.
  if (draw) co_await next_frame();
}

// ---- The roof-rain preview -------------------------------------------------------------------

void Scene::preview_roof() {
  // Ends any earlier preview first, so two samples never sound together.
  end_rain_preview();
  const ConservatoryPortal* portal = prewarmed_portal_.get();
  Node* room = portal ? portal->conservatory() : nullptr;
  const auto* rain = room ? dynamic_cast<const SoundPlayer3D*>(room->get_node(ROOF_RAIN_PATH)) : nullptr;
  // The sample borrows the stream of the prepared room's own rain. Without a portal, a room or a
  // stream there is nothing to play, and the preview is silently skipped.
  if (!rain || !rain->stream()) return;
  auto made = std::make_unique<SoundPlayer>("RoofPreview");
  made->set_stream(rain->stream());
  made->set_volume_db(ROOF_QUIET_DB);
  SoundPlayer* player = add_child(std::move(made));
  player->play();
  rain_sample_ = player;
  log::line("ORVANE_AD_ROOF", "preview ms=%lld", static_cast<long long>(tree()->now_ms()));
  (void)tree()->spawn(this, run_rain_preview(Ref<SoundPlayer>(player)));
}

// Sets the volume each frame from the time elapsed, not by adding steps, so a slow frame does not
// stretch the curve: rise, hold, fall.
Task<> Scene::run_rain_preview(Ref<SoundPlayer> player) {
  const std::int64_t start = tree()->now_ms();
  // Quiet minus loud, hence the minus sign in the rise and the plus in the fall. Halfway through
  // ROOF_RISE the level is quiet - span / 2, midway between the two; at the end of the rise it is
  // exactly ROOF_LOUD_DB.
  constexpr double span = ROOF_QUIET_DB - ROOF_LOUD_DB;
  for (;;) {
    co_await next_frame();
    SoundPlayer* p = player.get();
    // Ends without touching anything when the player is gone or another preview has taken its
    // place, since calling end_rain_preview() here would stop the newer sample.
    if (!p || rain_sample_.get() != p) co_return;
    const double t = static_cast<double>(tree()->now_ms() - start) / 1000.0;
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

void Scene::end_rain_preview() {
  if (SoundPlayer* p = rain_sample_.get()) {
    p->stop();
    p->queue_free();
  }
  rain_sample_ = nullptr;
}

// ---- Rehearsal controls --------------------------------------------------------------------

Record Scene::ad_control(const std::string& action) {
  if (action == "match") {
    if (!view_camera() || ad_stage() != "room") return fail("Return to the prepared room before matching a frame.");
    auto* camera = dynamic_cast<Node3D*>(view_camera());
    auto overlay = std::make_unique<AdFrameMatch>();
    // The overlay is prepared before anything is closed, so a missing frame leaves the TV window
    // and any earlier match as they were.
    if (!camera || !overlay->prepare(tree()->paths().user_dir(), tree()->paths().package_dir()))
      return fail("Missing local rehearsal frame.");
    clear_ad_match();
    close_ad_tv();
    if (Pointer* pointer = tree()->singleton<Pointer>()) pointer->tracking_interrupted();
    ad_match_ = camera->add_child(std::move(overlay));
    log::line("ORVANE_AD_MATCH", "visible ms=%lld", static_cast<long long>(tree()->now_ms()));
    return kOk;
  }
  if (action == "clear-match") {
    clear_ad_match();
    return kOk;
  }
  if (action == "snap") return fail("Wait for the student's rain question before snapping.");
  if (action == "prepare-lesson" || action == "preview-rain") {
    if (matrix_mode()) return fail("The lesson is already open.");
    const Record r = prewarm_conservatory();
    // Both replies of prewarm_conservatory() are ok, so the message is what tells a warm portal
    // from one still loading. Changing that text means changing the shared constant, not a copy.
    // The rain preview needs the warm portal, because it plays the sound found in its room.
    if (!ad_loading_ && rec::get_string(r, "msg") == ALREADY_WARM) {
      if (Voice* v = tree()->singleton<Voice>())
        v->hold_ad_globe(action == "preview-rain" ? "Setting the rain\u2026" : "Preparing the glasshouse\u2026", 2.0);
      if (action == "preview-rain") preview_roof();
    }
    return r;
  }
  if (action == "open-news") return open_ad_tv("News", ad_news_url());
  if (action == "open-video") return open_ad_tv("Video", ad_video_url());
  if (action == "close-video") {
    clear_ad_match();
    close_ad_tv();
    return kOk;
  }
  if (action == "show-cues" || action == "hide-cues") {
    ad_cue_buttons_ = action == "show-cues";
    return kOk;
  }
  return fail("Unknown rehearsal control.");
}

// The environment comes first, then the user's setting, then the built-in address. An empty or
// unusable value falls through to the next. The environment value is returned as given, without
// the check applied to the setting.
std::string Scene::ad_video_url() const {
  if (std::optional<std::string> over = tree()->os().env("ORVANE_AD_VIDEO_URL"); over && !over->empty()) return *over;
  Settings s;
  if (s.load(tree()->paths().user(USER_SETTINGS)) == Error::Ok) {
    // Only a secure address: the TV window shows nothing else from outside.
    const std::string set = s.get_string("advert", AD_VIDEO_SETTING, "");
    if (set.rfind("https://", 0) == 0 && set.size() > 8) return set;
  }
  return AD_VIDEO_URL;
}

// Keeps one TV window for both news and video: an open one is loaded with the new address and
// retitled, otherwise a new one is made. It refuses while the lesson, the sites or the backyard is
// open.
Record Scene::open_ad_tv(const std::string& title, const std::string& address) {
  clear_ad_match();
  if (address.empty()) return fail("News requires the local rehearsal hub.");
  if (matrix_mode() || sites_stage_ || splat_stage_) return fail("Return to the room to open " + title + ".");
  if (ARPanel* tv = session_panel(ad_tv_id_)) {
    // The title stands for the source. Asking again for the same one only brings the window
    // forward and does not reload the page, even if the address differs.
    if (tv->title() != title) {
      if (!tv->browse("load", address)) return fail("Couldn\u2019t open " + title + ".");
      ThingFields retitle;
      retitle.title = title;
      (void)tv->patch(retitle);
    }
    focus_panel(ad_tv_id_);
  } else {
    // Works out the new panel's id before opening it, counting on the open to take the next
    // serial: with session_serial_ at 4, the id is the prefix followed by 5. It is stored only
    // after the open succeeds, so a failure leaves ad_tv_id_ unchanged.
    const std::int64_t serial = session_serial_ + 1;
    if (!open_session_window(title, address, true)) return fail("Couldn\u2019t open " + title + ".");
    ad_tv_id_ = std::string(SESSION_PANEL_PREFIX) + std::to_string(serial);
  }
  // Where the TV window stands, for a rehearsal run without the headset on.
  if (const ARPanel* tv = session_panel(ad_tv_id_)) {
    const Vec3 p = tv->global_position();
    log::line("ORVANE_AD_TV", "source=%s size=%.3fx%.3f p=(%.3f, %.3f, %.3f)", title.c_str(), double(tv->size_m().x),
              double(tv->size_m().y), double(p.x), double(p.y), double(p.z));
  } else {
    log::line("ORVANE_AD_TV", "source=%s", title.c_str());
  }
  return kOk;
}

}  // namespace orv::shell
