// The 3D sites as the scene hosts them: which opening closes which and the
// advert planting delays.
#include "shell/showcase/sites_showcase_stage.h"

#include <cctype>
#include <cmath>
#include <optional>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/node3d.h"
#include "shell/core/link.h"
#include "shell/core/scene_view.h"
#include "shell/showcase/quote_stage.h"

namespace orv::shell {

namespace {

Record ok(std::string msg = "") {
  Record r{{"ok", true}};
  if (!msg.empty()) r["msg"] = std::move(msg);
  return r;
}

Record fail(const std::string& msg) { return Record{{"ok", false}, {"msg", msg}}; }

// Clearing the reference matters as much as the stop: the timer handlers compare the timer they
// are given with the held one, so a callback that still arrives finds no match and does nothing.
void drop(Ref<Timer>& timer) {
  if (Timer* t = timer.get()) t->stop();
  timer = nullptr;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// which the bytes of UTF-8 text can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A site index of the stage's title list: finite, whole and in range.
std::optional<int> site_index(double index) {
  // The range is settled before the cast, since converting a double that an int cannot hold is
  // undefined. 1.5 fails the floor test and -1 the sign test; with an empty title list even 0 is
  // refused, as 0 >= 0.
  if (!std::isfinite(index) || index != std::floor(index) || index < 0 || index >= double(SitesShowcase::TITLES.size()))
    return std::nullopt;
  return static_cast<int>(index);
}

}  // namespace

bool SitesShowcaseStage::quote_drafting() const {
  const QuoteStage* quote = QuoteStage::of(host_.host_node().tree());
  return quote && quote->draft_pending();
}

bool SitesShowcaseStage::advert() const {
  const SceneTree* tree = host_.host_node().tree();
  return tree && tree->os().has_feature("pcvr_ad");
}

// Close and step return early and carry no assets. Open, site and variant fall through to the end
// and take "assets" along, because apply may have to make a stage for them.
StageRead<SitesOp> SitesShowcaseStage::read(const Record& op) const {
  using Read = StageRead<SitesOp>;
  const std::string action = rec::get_string(op, "action");
  SitesOp out;
  if (action == "close") {
    out.action = SitesOp::Action::Close;
    return Read::ok(std::move(out));
  }
  if (action == "step") {
    out.action = SitesOp::Action::Step;
    const Record& d = op.contains("direction") ? op["direction"] : Record();
    if (d.is_number() && (d.get<double>() == 1.0 || d.get<double>() == -1.0)) out.direction = d.get<double>() > 0 ? 1 : -1;
    return Read::ok(std::move(out));
  }
  if (action == "site") {
    const Record& v = op.contains("site") ? op["site"] : Record();
    // A missing or non-numeric "site" becomes NAN, which site_index refuses by its finite test, so
    // one refusal covers every bad form.
    const std::optional<int> site = site_index(v.is_number() ? v.get<double>() : NAN);
    if (!site) return Read::refuse("Unknown site.");
    out.action = SitesOp::Action::Site;
    out.site = *site;
  } else if (action == "variant") {
    out.action = SitesOp::Action::Variant;
    out.variant = rec::get_string(op, "variant");
    if (!SitesShowcase::PLANTS.count(out.variant)) return Read::refuse("Unknown planting variant.");
  } else if (action == "open") {
    out.action = SitesOp::Action::Open;
  } else {
    return Read::refuse("Unknown sites command.");
  }
  out.assets = op.contains("assets") ? op["assets"] : Record();
  return Read::ok(std::move(out));
}

// Close and step never make a stage; open, site and variant make one when none stands and then act
// on it.
Record SitesShowcaseStage::apply(const SitesOp& op) {
  using Action = SitesOp::Action;
  SitesShowcase* stage = stage_.get();
  if (op.action == Action::Close) {
    close();
    return ok("Sites closed.");
  }
  if (op.action == Action::Step) {
    if (!stage || stage->is_closing()) return fail("Open today's sites first.");
    if (op.direction == 0) return fail("Unknown site direction.");
    cancel_planting();
    stage->step(op.direction);
    return ok();
  }
  // A draft waiting beside the sites gives way to what the wearer asks now.
  if (QuoteStage* quote = QuoteStage::of(host_.host_node().tree())) quote->cancel_draft();
  // A stage on its way out is not reused: close() drops it at once and the code below makes a new
  // one. The base SitesShowcase always reports closing, so only a derived stage can be kept from
  // one request to the next.
  if (stage && stage->is_closing()) {
    close();
    stage = nullptr;
  }
  StageRegistry* stages = StageRegistry::of(host_.host_node().tree());
  if (!stage) {
    auto* camera = dynamic_cast<Node3D*>(host_.view_camera());
    if (!camera) return fail("Wearer head pose unavailable.");
    std::unique_ptr<SitesShowcase> made;
    if (maker_) made = maker_(op.assets);
    else if (SitesShowcase::asset_paths_valid(op.assets)) made = std::make_unique<SitesShowcase>();
    // The camera and the new stage are both secured before the TV window is closed and the
    // registry is told, so a request refused here leaves those as they were.
    if (!made) return fail("Sites pack is unavailable.");
    // The wall's position is taken before the registry's open below, so it does not depend on what
    // that call does to the wall. Without a wall node, setup receives an infinite centre instead
    // of a position.
    const ShowcaseStage* wall_stage = stages ? stages->find(stage_name::WALL) : nullptr;
    const auto* wall = wall_stage ? dynamic_cast<const Node3D*>(wall_stage->node()) : nullptr;
    const Vec3 wall_center = wall ? wall->global_position() : Vec3(INFINITY);
    host_.close_ad_tv();
    if (stages) (void)stages->open(*this);
    // The session windows take ownership of the node; stage_ only refers to it, which is why
    // close() asks the node to free itself.
    stage = host_.session_windows()->add_child(std::move(made));
    stage->setup(op.assets, camera->global_transform().orthonormalized(), wall_center);
    stage_ = stage;
  } else if (op.action == Action::Open) {
    if (stages) (void)stages->open(*this);
  }
  if (op.action == Action::Open) {
    cancel_planting();
    host_.globe_status("Opening today\u2019s sites\u2026");
    // Selecting `_wanted` again lets a repeated open keep the site last asked for.
    stage->select_site(stage->_wanted);
    return ok("Sites open.");
  }
  if (op.action == Action::Site) {
    cancel_planting();
    stage->select_site(op.site);
  } else {
    // No cancel_planting here: request_planting must still see which variant is waiting. The reply
    // is ok even when the planting is only scheduled.
    request_planting(op.variant);
  }
  return ok();
}

// The host is told before and after, even when no stage stands. stage_ is cleared before the
// second call, so is_open() is already false when the host hears stage_closed.
void SitesShowcaseStage::close() {
  host_.stage_closing(CAP);
  cancel_planting();
  if (SitesShowcase* stage = stage_.get()) {
    stage->hide();
    stage->set_process(false);
    stage->set_physics_process(false);
    stage->queue_free();
  }
  stage_ = nullptr;
  host_.stage_closed(CAP);
}

void SitesShowcaseStage::open_wall_sites() {
  SceneTree* tree = host_.host_node().tree();
  const Link* l = tree ? tree->singleton<Link>() : nullptr;
  SceneView* scene = SceneView::of(tree);
  if (!l || !l->sites_showcase_supported()) {
    if (scene) scene->toast("Sites showcase is unavailable.", 2);
    return;
  }
  Record sites = Record::array();
  for (std::string_view file : SitesShowcase::FILES) sites.push_back(std::string(SitesShowcase::PACK) + std::string(file));
  Record plants = Record::object();
  for (const auto& [variant, name] : SitesShowcase::PLANTS) plants[variant] = SitesShowcase::_plant_path(variant);
  // The first site, with the pack the build carries.
  SitesOp first;
  first.action = SitesOp::Action::Site;
  first.assets = Record{{"sites", std::move(sites)}, {"plants", std::move(plants)}};
  // This path skips read(), so the index check is made here. With no titles, 0 is out of range and
  // the toast says "Unknown site.".
  const std::optional<int> site = site_index(0.0);
  if (site) first.site = *site;
  const Record r = site ? apply(first) : fail("Unknown site.");
  if (!rec::get_bool(r, "ok") && scene) scene->toast(rec::get_string(r, "msg"), 2);
}

void SitesShowcaseStage::prewarm(Node* owner) {
  if (prewarm_) prewarm_(owner);
  else (void)SitesShowcase::prewarm_cache(owner, false);
}

// ---- Planting ---------------------------------------------------------------------------

void SitesShowcaseStage::request_planting(const std::string& variant) {
  SitesShowcase* stage = stage_.get();
  if (!stage) return;
  // Only these two variants wait, and only in the advert with the garden wanted and shown as hero;
  // anything else is planted at once and ends a pending wait.
  const bool delayed = advert() && stage->_wanted == SitesShowcase::GARDEN && stage->is_garden_hero() &&
                       (variant == "grasses" || variant == "hydrangea");
  if (!delayed) {
    cancel_planting();
    stage->select_variant(variant);
    return;
  }
  // Asking again for the waiting variant leaves its timer running, so repeated requests cannot
  // push the planting back.
  if (plant_timer_ && pending_plant_ == variant) return;
  // The wanted planting already shows, so a different one still waiting is dropped: with grasses
  // shown and hydrangea pending, a request for grasses cancels the hydrangea.
  if (stage->_variant == variant) {
    cancel_planting();
    return;
  }
  pending_plant_ = variant;
  auto name = SitesShowcase::PLANTS.find(variant);
  const std::string shown = name == SitesShowcase::PLANTS.end() ? variant : name->second;
  host_.hold_globe("Placing " + lower(shown) + "\u2026", AD_PLANT_SECONDS);
  Node& owner = host_.host_node();
  // This may replace a running timer without stopping it; when the old one fires, on_plant_timer
  // sees it is not the held one and returns. The globe takes the delay as 0.68, the timer as 680.
  plant_timer_ = owner.tree()->create_timer(AD_PLANT_SECONDS * 1000.0, &owner, [this](Timer* t) { on_plant_timer(t); });
}

void SitesShowcaseStage::on_plant_timer(Timer* timer) {
  if (plant_timer_.get() != timer) return;
  // The name is moved out first because cancel_planting clears pending_plant_.
  const std::string variant = std::move(pending_plant_);
  cancel_planting();
  SitesShowcase* stage = stage_.get();
  // The stage may have gone or changed during the wait, so it is checked afresh.
  if (!stage || stage->is_closing() || stage->_wanted != SitesShowcase::GARDEN) return;
  stage->select_variant(variant);
  if (variant == "grasses" && advert()) {
    Node& owner = host_.host_node();
    flower_backup_ = owner.tree()->create_timer(AD_FLOWER_BACKUP_SECONDS * 1000.0, &owner,
                                                [this](Timer* t) { on_flower_backup(t); });
  }
}

void SitesShowcaseStage::on_flower_backup(Timer* timer) {
  // The reference is cleared once the timer matches, so when a condition below fails the backup is
  // given up for good; only held talk sets a new timer, every 0.25 seconds until the talk ends.
  if (flower_backup_.get() != timer) return;
  flower_backup_ = nullptr;
  SitesShowcase* stage = stage_.get();
  if (host_.ad_stage() != "yard_grasses" || !stage || stage->_wanted != SitesShowcase::GARDEN ||
      !stage->is_garden_hero() || stage->is_closing() || quote_drafting() || plant_timer_)
    return;
  if (host_.holding_talk()) {
    Node& owner = host_.host_node();
    flower_backup_ = owner.tree()->create_timer(AD_FLOWER_RETRY_SECONDS * 1000.0, &owner,
                                                [this](Timer* t) { on_flower_backup(t); });
    return;
  }
  log::line("ORVANE_AD_YARD", "backup=hydrangea");
  // The backup takes the ordinary delayed route, so hydrangea appears at the earliest about 6.68
  // seconds after the grasses: 6 for the backup and 0.68 for the planting.
  request_planting("hydrangea");
}

void SitesShowcaseStage::cancel_planting() {
  drop(plant_timer_);
  drop(flower_backup_);
  pending_plant_.clear();
}

void SitesShowcaseStage::reveal_pending_planting() {
  // Passing the held timer satisfies the handler's identity check, and the handler then stops it,
  // so the planting cannot run twice. Grasses revealed early start their 6 second backup from this
  // moment.
  if (Timer* t = plant_timer_.get()) on_plant_timer(t);
}

}  // namespace orv::shell
