// The advert rehearsal as the scene directs it: its stage, the cue actions,
// the preload, the hub's rehearsal controls, the TV window and the frame
// match.
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/showcase/ad_frame_match.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/quote_card.h"
#include "shell/showcase/sites_showcase.h"
#include "shell/showcase/verith_hologram.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/showcase/splat/toss.h"
#include "shell/showcase/wall_mosaic.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

const Record kOk{{"ok", true}};
Record ok(std::string msg) { return Record{{"ok", true}, {"msg", std::move(msg)}}; }
constexpr const char* PREWARMING = "Prewarming Conservatory and Living Scale.";
constexpr const char* ALREADY_WARM = "Conservatory and Living Scale already warm.";

}  // namespace

const std::map<std::string, std::string>& Scene::AD_LABELS() {
  static const std::map<std::string, std::string> labels{
      {"sites", "3D Sites"}, {"garden", "the sample yard"}, {"plants", "Hydrangeas"}, {"draft", "Draft quote"},
      {"open", "Backyard"},  {"toss", "Toss photo"},        {"close", "Close garden"}, {"on", "Creative"},
      {"build-cell", "Cell lesson"}, {"enter-cell", "Enter cell"}, {"off", "End lesson"}};
  return labels;
}

// ---- The stage ------------------------------------------------------------------------

std::string Scene::ad_stage() const {
  if (ad_loading_) return "load_" + ad_load_step_;
  // Fun Mode's study (the conservatory and its flight) has no finer stage
  // to report until it mounts one.
  if (matrix_mode()) return "matrix";
  if (const QuoteCard* card = quote_card_.get(); card && card->state() != QuoteCard::State::Closed)
    return "quote_" + card->_variant();
  if (splat_stage_) return "backyard";
  if (const SitesShowcase* stage = sites_stage_.get()) {
    if (stage->_shown == SitesShowcase::GARDEN) return "yard_" + stage->_variant;
    return "sites_" + std::to_string(stage->_shown);
  }
  return wall_mosaic_ ? "wall" : "room";
}

bool Scene::splat_open() const { return splat_stage_.valid(); }

std::string Scene::ad_tv_url() const {
  const ARPanel* tv = session_panel(ad_tv_id_);
  if (!tv) return "";
  return tv->web_url().empty() ? tv->content().url : tv->web_url();
}

ObjectId Scene::sites_stage() const { return sites_stage_.id(); }
std::string Scene::sites_variant() const { return sites_stage_ ? sites_stage_->_variant : ""; }
bool Scene::sites_wants_garden() const { return sites_stage_ && sites_stage_->_wanted == SitesShowcase::GARDEN; }
bool Scene::sites_garden_hero() const { return sites_stage_ && sites_stage_->is_garden_hero(); }
bool Scene::sites_closing() const { return sites_stage_ && sites_stage_->is_closing(); }
bool Scene::planting_pending() const { return plant_timer_.valid() || draft_timer_.valid(); }

// ---- Cue actions ---------------------------------------------------------------------------

Record Scene::ad_shortcuts() const {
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
  if (matrix_mode_enabled()) lesson = "build-cell";
  return Record{{"ad_sites", sites}, {"ad_backyard", backyard}, {"ad_lesson", lesson}};
}

Record Scene::use_ad_shortcut(const std::string& action) {
  if (ad_loading_) return fail("Still preparing the rehearsal.");
  if (action == "sites") {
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
  const bool sites_warm = !(l && l->sites_showcase_supported()) || SitesShowcase::is_prewarmed(*tree());
  // The study portal and its flight are what a complete preload leaves
  // warm; this build mounts none, so only the advert preload's own record
  // can say it is complete.
  if (advert() && ad_prepared_ && sites_warm) {
    prepare_ad_guide(false);
    return ok(ALREADY_WARM);
  }
  prewarm_pending_ = true;
  ad_prepared_ = false;
  ad_loading_ = advert();
  const std::int64_t generation = room_generation_;
  const std::string session = l ? l->session() : "";
  Ref<Scene> self(this);
  call_deferred([self, generation, session] {
    if (Scene* s = self.get()) (void)s->tree()->spawn(s, s->preload(generation, session));
  });
  return ok(PREWARMING);
}

bool Scene::preload_current(std::int64_t generation, const std::string& session) const {
  const Link* l = link();
  return prewarm_pending_ && room_generation_ == generation && (l ? l->session() : "") == session;
}

Task<bool> Scene::announce_step(std::string step, std::string message, std::int64_t generation, std::string session) {
  ad_load_step_ = step;
  ad_progress.emit(Record(message));
  log::line("ORVANE_AD_LOAD", "step=%s ms=%lld", step.c_str(), static_cast<long long>(tree()->now_ms()));
  for (int i = 0; i < 2; ++i) {
    co_await next_frame();
    if (!preload_current(generation, session)) co_return false;
  }
  co_return true;
}

Task<> Scene::preload(std::int64_t generation, std::string session) {
  if (!preload_current(generation, session)) co_return;
  if (!advert()) {
    // Without a study portal to build there is nothing to warm.
    prewarm_pending_ = false;
    co_return;
  }
  const Link* l = link();
  bool sites = true;
  if (!co_await announce_step("sites", "Preparing sites and planting designs\u2026", generation, session)) co_return;
  if (l && l->sites_showcase_supported() && !SitesShowcase::is_prewarmed(*tree())) {
    (void)SitesShowcase::prewarm_cache(this, true);
    sites = SitesShowcase::is_prewarmed(*tree());
  }
  if (!co_await announce_step("study", "Preparing the Conservatory\u2026", generation, session)) co_return;
  const bool study = false;  // no conservatory portal in this build
  if (!co_await announce_step("cell", "Preparing the cell lesson\u2026", generation, session)) co_return;
  bool flight = false;
  if (!co_await announce_step("lighting", "Preparing lighting and the microscope\u2026", generation, session)) co_return;
  if (!co_await announce_step("backyard", "Preparing the garden photo and guide\u2026", generation, session)) co_return;
  prepare_ad_guide(true);
  bool garden = true;
  if (!splat_stage_ && !ad_backyard_ && SplatShowcase::supported(*tree())) {
    SplatShowcase* yard = session_windows_->make_child<SplatShowcase>();
    yard->hide();
    ad_backyard_ = yard;
    Ref<SplatShowcase> held(yard);
    garden = co_await yard->prewarm_bake(SplatShowcase::garden_directories(tree()->os()));
    if (!preload_current(generation, session)) co_return;
    if (!garden && held) {
      held->queue_free();
      ad_backyard_ = nullptr;
    }
  }
  for (int i = 0; i < 4; ++i) {
    co_await next_frame();
    if (!preload_current(generation, session)) co_return;
  }
  ad_loading_ = false;
  log::line("ORVANE_AD_LOAD", "step=complete ms=%lld sites=%s study=%s flight=%s garden=%s",
            static_cast<long long>(tree()->now_ms()), sites ? "true" : "false", study ? "true" : "false",
            flight ? "true" : "false", garden ? "true" : "false");
  ad_progress.emit(Record(""));
  if (!session.empty() && session != ad_tv_session_) {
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

void Scene::prepare_ad_guide(bool draw) {
  if (!advert() || ad_guide_.valid()) return;
  auto* guide = session_windows_->make_child<VerithHologram>();
  guide->hide();
  guide->set_process_mode(ProcessMode::Disabled);
  ad_guide_ = Ref<Node>(guide);
  MatrixMode::prewarm_render(*guide, draw);
}

void Scene::clear_prewarmed_conservatory() {
  // A clear that cuts a preload short leaves nothing blocked: the rehearsal
  // is usable and the next request runs the whole preload again.
  if (prewarm_pending_ && advert()) {
    ad_loading_ = false;
    ad_prepared_ = false;
  }
  prewarm_pending_ = false;
  if (SplatShowcase* yard = ad_backyard_.get()) yard->queue_free();
  ad_backyard_ = nullptr;
}

// ---- Rehearsal controls --------------------------------------------------------------------

Record Scene::ad_control(const std::string& action) {
  if (action == "match") {
    if (!view_camera() || ad_stage() != "room") return fail("Return to the prepared room before matching a frame.");
    auto* camera = dynamic_cast<Node3D*>(view_camera());
    auto overlay = std::make_unique<AdFrameMatch>();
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
    if (!ad_loading_ && rec::get_string(r, "msg") == ALREADY_WARM)
      if (Voice* v = tree()->singleton<Voice>())
        v->hold_ad_globe(action == "preview-rain" ? "Setting the rain\u2026" : "Preparing the glasshouse\u2026", 2.0);
    return r;
  }
  if (action == "open-news") return open_ad_tv("News", ad_news_url());
  if (action == "open-video") return open_ad_tv("Video", tree()->os().env("ORVANE_AD_VIDEO_URL").value_or(AD_VIDEO_URL));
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

Record Scene::open_ad_tv(const std::string& title, const std::string& address) {
  clear_ad_match();
  if (address.empty()) return fail("News requires the local rehearsal hub.");
  if (matrix_mode() || sites_stage_ || splat_stage_) return fail("Return to the room to open " + title + ".");
  if (ARPanel* tv = session_panel(ad_tv_id_)) {
    if (tv->title() != title) {
      if (!tv->browse("load", address)) return fail("Couldn\u2019t open " + title + ".");
      ThingFields retitle;
      retitle.title = title;
      (void)tv->patch(retitle);
    }
    focus_panel(ad_tv_id_);
  } else {
    const std::int64_t serial = session_serial_ + 1;
    if (!open_session_window(title, address, true)) return fail("Couldn\u2019t open " + title + ".");
    ad_tv_id_ = std::string(SESSION_PANEL_PREFIX) + std::to_string(serial);
  }
  log::line("ORVANE_AD_TV", "source=%s", title.c_str());
  return kOk;
}

}  // namespace orv::shell
