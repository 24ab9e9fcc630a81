// The backyard and the 3D sites as the scene hosts them: which opening
// closes which, the advert planting delays and every showcase's close.
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/showcase/quote_stage.h"
#include "shell/showcase/sites_showcase.h"
#include "shell/showcase/sample_home.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/ui/voice_globe.h"
#include "shell/core/rehearsal_host.h"
#include "shell/voice/voice.h"
#include "shell/voice/voice_companion.h"

namespace orv::shell {

namespace {

void drop(Ref<Timer>& timer) {
  if (Timer* t = timer.get()) t->stop();
  timer = nullptr;
}

Record ok(std::string msg = "") {
  Record r{{"ok", true}};
  if (!msg.empty()) r["msg"] = std::move(msg);
  return r;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The quote's advert draft is pending.
bool quote_drafting(const SceneTree* tree) {
  const QuoteStage* quote = QuoteStage::of(tree);
  return quote && quote->draft_pending();
}

}  // namespace

bool Scene::advert() const { return tree() && tree()->os().has_feature("pcvr_ad"); }

bool Scene::may_speak() const {
  const VoiceCompanion* companion = tree() ? tree()->singleton<VoiceCompanion>() : nullptr;
  return !(companion && companion->enabled() && !companion->turn().empty());
}

void Scene::close_ad_tv() {
  if (RehearsalHost* r = rehearsal()) r->close_ad_tv();
}

std::string Scene::splat_phone_dir() const {
  const Os& os = tree()->os();
  if (auto dir = os.env("SPLAT_PHONE_DIR"); dir && !dir->empty()) return *dir;
  if (auto home = os.env("HOME"); home && !home->empty())
    return fs::join(*home, "orvane-reality/docs/site/showcase/toss/phone");
  return "";
}

// ---- The backyard -----------------------------------------------------------------

Record Scene::apply_splat_showcase(const Record& op) {
  const std::string action = rec::get_string(op, "action");
  if (action == "close") {
    close_splat();
    return ok("Backyard closed.");
  }
  if (action != "open" && action != "toss") return fail("Unknown backyard command.");
  if (matrix_mode()) {
    if (matrix_mode_enabled()) return fail("Exit Fun Mode to open the backyard.");
    close_matrix_mode();  // a receding Fun Mode gives way at once
  }
  close_wall();
  close_ad_tv();
  close_sites();
  (void)close_quote();
  Record answer = ok("Backyard is open.");
  if (!splat_stage_) {
    auto* camera = dynamic_cast<Camera*>(view_camera());
    SplatShowcase* stage = session_windows_->make_child<SplatShowcase>();
    const std::string dir = splat_phone_dir();
    const std::string state = !dir.empty() && fs::is_dir(dir) ? fs::join(dir, "state.json") : "";
    const Record opened = stage->open(camera, SplatShowcase::garden_directories(tree()->os(), sample_home(tree()->paths())), state, may_speak());
    if (!rec::get_bool(opened, "ok")) {
      stage->close();
      return opened;
    }
    splat_stage_ = stage;
    answer = opened;
    if (advert())
      if (Voice* v = tree()->singleton<Voice>()) v->cancel();
    Ref<SplatShowcase> shown(stage);
    stage->unavailable.connect(this, [this, shown](const std::string& message) {
      if (!shown || splat_stage_ != shown.get()) return;
      close_splat();
      toast(message, 3);
    });
  } else if (!splat_stage_->toss()) {
    answer["msg"] = "Getting the backyard photo ready.";
  }
  if (action == "toss") {
    splat_stage_->trigger_toss();
    if (splat_stage_->toss()) answer["msg"] = "Backyard tossed.";
  }
  return answer;
}

void Scene::close_splat() {
  if (QuoteStage* quote = QuoteStage::of(tree())) quote->drop_backyard_pause();
  SplatShowcase* stage = splat_stage_.get();
  splat_stage_ = nullptr;
  if (stage) stage->close();
}

// ---- The 3D sites -------------------------------------------------------------------

Record Scene::apply_sites_showcase(const Record& op) {
  const std::string action = rec::get_string(op, "action");
  SitesShowcase* stage = sites_stage_.get();
  if (action == "close") {
    close_sites();
    return ok("Sites closed.");
  }
  if (action == "step") {
    if (!stage || stage->is_closing()) return fail("Open today's sites first.");
    const Record& d = op.contains("direction") ? op["direction"] : Record();
    if (!(d.is_number() && (d.get<double>() == 1.0 || d.get<double>() == -1.0))) return fail("Unknown site direction.");
    cancel_planting();
    stage->step(d.get<double>() > 0 ? 1 : -1);
    return ok();
  }
  int site = -1;
  std::string variant;
  if (action == "site") {
    const Record& v = op.contains("site") ? op["site"] : Record();
    const double index = v.is_number() ? v.get<double>() : NAN;
    if (!std::isfinite(index) || index != std::floor(index) || index < 0 ||
        index >= double(SitesShowcase::TITLES.size()))
      return fail("Unknown site.");
    site = static_cast<int>(index);
  } else if (action == "variant") {
    variant = rec::get_string(op, "variant");
    if (!SitesShowcase::PLANTS.count(variant)) return fail("Unknown planting variant.");
  } else if (action != "open") {
    return fail("Unknown sites command.");
  }
  if (QuoteStage* quote = QuoteStage::of(tree())) quote->cancel_draft();
  if (stage && stage->is_closing()) {
    close_sites();
    stage = nullptr;
  }
  const Record assets = op.contains("assets") ? op["assets"] : Record();
  if (!stage) {
    auto* camera = dynamic_cast<Node3D*>(view_camera());
    if (!camera) return fail("Wearer head pose unavailable.");
    std::unique_ptr<SitesShowcase> made;
    if (sites_stage_maker_) made = sites_stage_maker_(assets);
    else if (SitesShowcase::asset_paths_valid(assets)) made = std::make_unique<SitesShowcase>();
    if (!made) return fail("Sites pack is unavailable.");
    const auto* wall = dynamic_cast<const Node3D*>(wall_mosaic());
    const Vec3 wall_center = wall ? wall->global_position() : Vec3(INFINITY);
    close_ad_tv();
    close_wall();
    close_splat();
    close_matrix_mode();
    stage = session_windows_->add_child(std::move(made));
    stage->setup(assets, camera->global_transform().orthonormalized(), wall_center);
    sites_stage_ = stage;
  } else if (action == "open") {
    close_wall();
    close_splat();
    close_matrix_mode();
  }
  if (action == "open") {
    cancel_planting();
    if (voice_globe_) voice_globe_->update_status("Opening today\u2019s sites\u2026");
    stage->select_site(stage->_wanted);
    return ok("Sites open.");
  }
  if (action == "site") {
    cancel_planting();
    stage->select_site(site);
  } else {
    request_planting(variant);
  }
  return ok();
}

SitesStage* Scene::sites_stage_view() const { return sites_stage_.get(); }

void Scene::close_sites() {
  QuoteStage* quote = QuoteStage::of(tree());
  if (quote) quote->drop_backyard_pause();
  cancel_planting();
  if (quote) quote->cancel_draft();
  SitesShowcase* stage = sites_stage_.get();
  sites_stage_ = nullptr;
  if (stage) {
    stage->hide();
    stage->set_process(false);
    stage->set_physics_process(false);
    stage->queue_free();
  }
  if (quote) quote->forget_sites(stage);
}

// ---- Planting ---------------------------------------------------------------------------

void Scene::request_planting(const std::string& variant) {
  SitesShowcase* stage = sites_stage_.get();
  if (!stage) return;
  const bool delayed = advert() && stage->_wanted == SitesShowcase::GARDEN && stage->is_garden_hero() &&
                       (variant == "grasses" || variant == "hydrangea");
  if (!delayed) {
    cancel_planting();
    stage->select_variant(variant);
    return;
  }
  if (plant_timer_ && pending_plant_ == variant) return;
  if (stage->_variant == variant) {
    cancel_planting();
    return;
  }
  pending_plant_ = variant;
  auto name = SitesShowcase::PLANTS.find(variant);
  const std::string shown = name == SitesShowcase::PLANTS.end() ? variant : name->second;
  if (Voice* v = tree()->singleton<Voice>()) v->hold_ad_globe("Placing " + lower(shown) + "\u2026", AD_PLANT_SECONDS);
  plant_timer_ = tree()->create_timer(AD_PLANT_SECONDS * 1000.0, this, [this](Timer* t) { on_plant_timer(t); });
}

void Scene::on_plant_timer(Timer* timer) {
  if (plant_timer_.get() != timer) return;
  const std::string variant = std::move(pending_plant_);
  cancel_planting();
  SitesShowcase* stage = sites_stage_.get();
  if (!stage || stage->is_closing() || stage->_wanted != SitesShowcase::GARDEN) return;
  stage->select_variant(variant);
  if (variant == "grasses" && advert())
    flower_backup_ = tree()->create_timer(AD_FLOWER_BACKUP_SECONDS * 1000.0, this, [this](Timer* t) { on_flower_backup(t); });
}

void Scene::on_flower_backup(Timer* timer) {
  if (flower_backup_.get() != timer) return;
  flower_backup_ = nullptr;
  SitesShowcase* stage = sites_stage_.get();
  const RehearsalHost* host = tree()->singleton<RehearsalHost>();
  if (!host || host->ad_stage() != "yard_grasses" || !stage || stage->_wanted != SitesShowcase::GARDEN ||
      !stage->is_garden_hero() || stage->is_closing() || plant_timer_ || quote_drafting(tree()))
    return;
  const Pointer* pointer = tree()->singleton<Pointer>();
  if (pointer && pointer->gestures().holding_talk) {
    flower_backup_ =
        tree()->create_timer(AD_FLOWER_RETRY_SECONDS * 1000.0, this, [this](Timer* t) { on_flower_backup(t); });
    return;
  }
  log::line("ORVANE_AD_YARD", "backup=hydrangea");
  request_planting("hydrangea");
}

void Scene::cancel_planting() {
  drop(plant_timer_);
  drop(flower_backup_);
  pending_plant_.clear();
}

void Scene::reveal_pending_planting() {
  if (Timer* t = plant_timer_.get()) on_plant_timer(t);
}

// ---- The advert rehearsal ------------------------------------------------------------

RehearsalHost* Scene::rehearsal() const { return RehearsalHost::of(tree()); }

bool Scene::ad_match_shown() const {
  const RehearsalHost* r = rehearsal();
  return r && r->ad_match_shown();
}

void Scene::clear_ad_match() {
  if (RehearsalHost* r = rehearsal()) r->clear_ad_match();
}

// ---- Whole-scene closes ---------------------------------------------------------------

bool Scene::close_quote() {
  QuoteStage* quote = QuoteStage::of(tree());
  return quote && quote->close_quote();
}

void Scene::close_matrix_mode() {
  if (FunMode* fun = fun_mode()) fun->cancel();
}

}  // namespace orv::shell
