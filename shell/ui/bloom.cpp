/*
 * Runs the launcher's life from building its tiles to fading them out. _ready() builds the tiles
 * once and hooks up the pointer; toggle() then either closes or passes gate() and calls open(),
 * which places the launcher, sets its state and starts per-frame processing. While open,
 * _process() checks the reasons to close and draws; after close() it keeps running until the fade
 * reaches zero, then hides the node and stops itself. opened_ and fade_level_ are therefore
 * separate: a closed launcher can still be visible. The hover, gaze and flick keys are shared
 * state that draw() reduces to one highlighted tile.
 */
#include "shell/ui/bloom.h"

#include "engine/core/log.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/math/scalar.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/core/scene_view.h"
#include "shell/core/rehearsal_host.h"

namespace orv::shell {

namespace {

// The gallery preview's entries, in the main row's order.
constexpr std::array<std::string_view, 5> kPreviewLabels = {"Flowers", "Browser", "Library", "Black holes", "Spirals"};

// pcvr_ad is tested first, so a build with both features is the advert flavour.
BloomFlavour flavour_of(const SceneTree* tree) {
  if (!tree) return BloomFlavour::Standard;
  if (tree->os().has_feature("pcvr_ad")) return BloomFlavour::Advert;
  if (tree->os().has_feature("vistel_preview")) return BloomFlavour::GalleryPreview;
  return BloomFlavour::Standard;
}

// A tile on the arc at x: turned to face the arc's centre, its face half its
// depth in front of the tile's centre.
Transform3D on_arc(float x, float y, float depth) {
  // With z pointing at the wearer, a tile right of the middle turns left and one on the left turns
  // right. At x = 0.26 the angle is atan2(0.26, 0.86), about 16.8 degrees.
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), -std::atan2(x, Bloom::ARC_RADIUS));
  // The parabola x * x / 2R stands in for the circle at these small offsets: x = 0.26 gives z of
  // about 0.039, so the outer tiles sit some 4 cm nearer the wearer than the middle one.
  const Vec3 centre(x, y, x * x / (2.0f * Bloom::ARC_RADIUS));
  return Transform3D(turn, centre + turn[2] * (depth * 0.5f));
}

}  // namespace

// Reads the settings file on each call and falls back to about:blank when it does not load.
std::string gallery_url(const SceneTree& tree) {
  Settings s;
  std::string url = "about:blank";
  if (s.load(tree.paths().package("config/local.cfg")) == Error::Ok) url = s.get_string("web", "gallery_url", url);
  return url;
}

std::optional<int> flick_tile(float x, float y) {
  if (std::sqrt(x * x + y * y) <= Bloom::FLICK_MIN || y < -Bloom::FLICK_DROP) return std::nullopt;
  // A flick slightly below the horizontal counts as horizontal on its side.
  const float angle = std::atan2(std::max(y, 0.0f), x);
  // The angle runs from pi on the left to 0 on the right. Straight up gives 0.5 * 5 = 2.5, tile 2;
  // exactly right gives 5, which the clamp brings back to 4. Without the max above, a flick left
  // and slightly down would have an angle near -pi and land on tile 4 instead of 0.
  return std::clamp(int((1.0f - angle / kPiF) * 5.0f), 0, 4);
}

Bloom::Bloom() : Node3D("Bloom") { set_top_level(true); }

// home_ is handed out only while home_node_ still resolves to a node, so a home that is not a Node
// is reported as absent.
BloomHome* Bloom::home() const { return home_node_.get() ? home_ : nullptr; }
void Bloom::set_home(BloomHome* home) {
  home_ = home;
  home_node_ = Ref<Node>(dynamic_cast<Node*>(home));
}

Pointer* Bloom::pointer() const { return tree() ? tree()->singleton<Pointer>() : nullptr; }

Camera* Bloom::camera() const {
  Viewport* vp = Viewport::of(this);
  return vp ? vp->camera() : nullptr;
}

void Bloom::log(std::optional<Hand> hand, const char* result) const {
  if (!hand) return;
  if (Pointer* p = pointer()) p->gestures().log_bloom(*hand, result);
}

void Bloom::_enter_tree() { tree()->register_singleton<LauncherView>(this, *this); }

void Bloom::_exit_tree() { tree()->unregister_singleton<LauncherView>(*this); }

void Bloom::_ready() {
  // A second _ready() would otherwise build the tiles and connect the signals again.
  if (built_) return;
  built_ = true;
  // The flavour has to be known before the tiles are made, since BloomTiles, build_tiles() and
  // show_advert_row() all depend on it.
  flavour_ = flavour_of(tree());
  tiles_ = std::make_unique<BloomTiles>(flavour_);
  tiles_->hover_began.connect(this, [this](const std::string&) { hover_cue(); });
  build_tiles();
  show_advert_row();
  hide();
  set_process(false);
  if (Pointer* p = pointer()) {
    p->set_bloom(this);
    p->gestures().intent.connect(this, [this](const std::string& action, Hand hand) { intent(action, hand); });
    p->gestures().interrupted.connect(this, [this] { interrupted(); });
  }
}

// Slots 0 to 4 are the main row, 5 is the close button and 6 to 8 are the advert row.
void Bloom::build_tiles() {
  auto add = [this](const TileLayout& layout, const Transform3D& at) {
    auto* face = make_child<Node3D>("Tile_" + layout.key);
    face->set_transform(at);
    tiles_->build(face, layout);
  };
  for (int i = 0; i < int(MAIN.size()); ++i) {
    std::string key(MAIN[std::size_t(i)]);
    std::string caption(flavour_ == BloomFlavour::GalleryPreview ? kPreviewLabels[std::size_t(i)]
                                                                  : LABELS[std::size_t(i)]);
    // The advert flavour swaps the companion tile for a sites tile in the same slot; code that
    // looks up "companion" finds no tile there.
    if (flavour_ == BloomFlavour::Advert && key == "companion") {
      key = "sites";
      caption = "3D Sites";
      ad_actions_[key] = "sites";
    }
    // i - 2 centres the five tiles, from x = -0.26 to 0.26.
    add({key, i, Vec2(TILE_WIDTH, TILE_HEIGHT), TILE_RADIUS, TILE_DEPTH, TILE_DOME, caption},
        on_arc(float(i - 2) * SPACING, 0.0f, TILE_DEPTH));
  }
  add({"close", 5, Vec2(DISMISS_SIZE), DISMISS_RADIUS, DISMISS_DEPTH, DISMISS_DOME, ""},
      Transform3D(Basis(), Vec3(0.0f, -CLOSE_DROP, DISMISS_DEPTH * 0.5f)));
  if (flavour_ != BloomFlavour::Advert) return;
  // The rehearsal shortcuts stay hidden until the cue tiles are shown; their
  // captions follow the actions the scene proposes.
  for (int i = 0; i < int(AD_CONTROLS.size()); ++i) {
    const std::string key(AD_CONTROLS[std::size_t(i)]);
    add({key, 6 + i, Vec2(TILE_WIDTH, TILE_HEIGHT), TILE_RADIUS, TILE_DEPTH, TILE_DOME, ""},
        on_arc(float(i - 1) * SPACING, AD_ROW_HEIGHT, TILE_DEPTH));
    face(key)->hide();
  }
}

// The cue tiles show only while the scene asks for them; "ad_sites" also
// hides while it would offer "sites", which the main row already holds.
void Bloom::show_advert_row() {
  if (flavour_ != BloomFlavour::Advert) return;
  const RehearsalHost* rehearsal = RehearsalHost::of(tree());
  const bool cues = rehearsal && rehearsal->ad_cue_buttons();
  const Record proposed = rehearsal ? rehearsal->ad_shortcuts() : Record::object();
  for (std::string_view key : AD_CONTROLS) {
    Node3D* tile = face(key);
    if (!tile) continue;
    const std::string k(key);
    const std::string next = proposed.is_object() ? rec::get_string(proposed, k) : "";
    // An empty proposal keeps the tile's last action and caption. It also guards the rehearsal
    // pointer: without a rehearsal the proposal is an empty object, so this block is not entered.
    if (!next.empty() && (!ad_actions_.count(k) || ad_actions_[k] != next)) {
      ad_actions_[k] = next;
      const auto& labels = rehearsal->ad_labels();
      const auto label = labels.find(next);
      ad_captions_[k] = label == labels.end() ? "" : label->second;
      tiles_->set_tile_label(key, ad_captions_[k]);
    }
    const auto action = ad_actions_.find(std::string(key));
    const bool sites = action != ad_actions_.end() && action->second == "sites";
    tile->set_visible(cues && !(key == "ad_sites" && sites));
  }
}

Node3D* Bloom::face(std::string_view key) {
  BloomTiles::Tile* t = tiles_ ? tiles_->tile(key) : nullptr;
  return t ? t->face : nullptr;
}

// Does not look at opened_, so callers must check that themselves.
bool Bloom::available(std::string_view key) const {
  if (!tiles_) return false;
  const BloomTiles::Tile* t = const_cast<BloomTiles&>(*tiles_).tile(key);
  if (!t) return false;
  if (key.rfind("ad_", 0) == 0) return t->face && t->face->is_visible();
  // Refuses the tile while its reveal waits for the next opening and during the first 0.18 s after
  // it starts.
  if (key == "fun") return !reveal_pending_ && tiles_->reveal_clock() >= REVEAL_LOCK_SECONDS;
  return true;
}

// ---- Opening and closing ------------------------------------------------------------------

bool Bloom::toggle(const Camera* camera, std::int64_t now_ms) {
  // Closing comes before the gate, so an open launcher can be closed even when opening would be
  // refused.
  if (opened_) {
    close();
    return true;
  }
  if (const char* refused = gate(camera)) {
    (void)refused;  // F4 toggles are not logged
    return false;
  }
  open(*camera, now_ms, nullptr, std::nullopt);
  return true;
}

bool Bloom::toggle(Camera* camera, std::int64_t now, const HandGestures::Sample* sample, Hand hand) {
  if (opened_) {
    close();
    log(hand, "closed");
    return true;
  }
  if (const char* refused = gate(camera)) {
    log(hand, refused);
    return false;
  }
  open(*camera, now, sample, hand);
  log(hand, "opened");
  return true;
}

// Returns the reason for refusal, which the gesture path logs as it stands, or null to allow
// opening. A missing pointer or home sheet skips its own test.
const char* Bloom::gate(const Camera* camera) const {
  if (!camera || !tiles_) return "no_camera";
  if (const Pointer* p = pointer(); p && (!p->focused() || p->paused() || p->gestures().locked)) return "not_focused";
  if (const BloomHome* sheet = home(); sheet && sheet->typing()) return "edit_focus";
  return nullptr;
}

// Expects gate() to have passed, since it uses tiles_ unchecked. The advert row is updated before
// the log line because that line lists only visible tiles.
void Bloom::open(const Camera& camera, std::int64_t now, const HandGestures::Sample* sample, std::optional<Hand> hand) {
  if (BloomHome* sheet = home()) {
    sheet->dismiss();
    (void)sheet->cancel_table();
  }
  place(camera, sample);
  show_advert_row();
  if (flavour_ == BloomFlavour::Advert) {
    // The rehearsal's operator sees which cues the wearer is offered.
    std::string shown;
    for (std::string_view key : AD_CONTROLS) {
      const Node3D* tile = face(key);
      if (!tile || !tile->is_visible()) continue;
      const auto caption = ad_captions_.find(std::string(key));
      shown += (shown.empty() ? "" : "; ") + std::string(key) + "=" +
               (caption == ad_captions_.end() ? std::string() : caption->second);
    }
    log::line("ORVANE_BLOOM_ADS", "shown=%s", log::escape(shown).c_str());
  }
  if (sample && hand)
    if (Pointer* p = pointer()) p->menu_invoked(*hand);
  // Set before draw() below, which passes on the hovered tile only while opened_ is true.
  opened_ = true;
  tiles_->clear_last_hovered();
  tiles_->ripple_idle();
  hover_point_.reset();
  if (reveal_pending_) {
    reveal_pending_ = false;
    tiles_->start_reveal();
    cue("bloom");
  }
  // Starts the idle period; with an old time here the first step_open() could close the launcher
  // at once.
  last_activity_ms_ = now;
  // The sample is borrowed, not copied, so it must outlive the hold; the pinch point is copied as
  // the position at opening.
  held_ = sample;
  held_hand_ = sample ? hand : std::nullopt;
  opening_pinch_ = sample ? sample->pinch_point : Vec3(0.0f);
  refresh_active();
  // Applies the current fade level before the node is shown. The level is not reset, so reopening
  // halfway through a fade-out continues from there.
  draw(0.0, true);
  show();
  set_process(true);
}

// Only ends the interaction; hiding is left to _process() once the fade is done.
void Bloom::close() {
  if (!opened_) return;
  opened_ = false;
  held_ = nullptr;
  held_hand_.reset();
  hand_hits_.clear();
  flick_key_.clear();
  hover_.clear();
  gaze_key_.clear();
  tiles_->clear_last_hovered();
  pressed_.clear();
  pokes_.clear();
}

void Bloom::place(const Camera& camera, const HandGestures::Sample* sample) {
  const Transform3D eye = camera.global_transform();
  const Vec3 view = normalized(-eye.basis[2]);
  const Vec3 up(0.0f, 1.0f, 0.0f);
  Vec3 forward = normalized(Vec3(view.x, 0.0f, view.z));
  // Looking straight up or down: the camera's right axis tells which way is ahead.
  if (forward == Vec3(0.0f)) forward = normalized(glm::cross(up, normalized(eye.basis[0])));
  // At most about 9.2 degrees above and 19.9 below eye level.
  const float pitch = std::clamp(view.y - 0.14f, -0.34f, 0.16f);
  // The two parts form a unit vector, so the centre lies exactly 0.7 m from the eye before the
  // sideways shift. A level gaze gives pitch -0.14, about 0.1 m below eye level.
  Vec3 centre = eye.origin + (forward * std::sqrt(1.0f - pitch * pitch) + up * pitch) * DISTANCE;
  const Vec3 z = -forward;
  const Vec3 x = glm::cross(up, z);
  // The launcher leans toward the pinching hand, a little.
  if (sample) centre += x * std::clamp(glm::dot(sample->pinch_point - eye.origin, x), -PINCH_SHIFT, PINCH_SHIFT);
  set_global_transform(Transform3D(Basis(x, up, z), centre));
}

// ---- Per frame ---------------------------------------------------------------------------

void Bloom::_process(double delta) {
  const float before = fade_level_;
  // At 0.016 s a frame, opening adds about 0.13 and closing removes 0.1.
  const float step = float(delta / (opened_ ? FADE_IN_SECONDS : FADE_OUT_SECONDS));
  fade_level_ = opened_ ? std::min(1.0f, fade_level_ + step) : std::max(0.0f, fade_level_ - step);
  if (!opened_) {
    draw(delta, fade_level_ != before);
    if (fade_level_ <= 0.0f) {
      hide();
      set_process(false);
    }
    return;
  }
  step_open(delta, tree()->now_ms());
  draw(delta, fade_level_ != before);
}

void Bloom::step_open(double /*delta*/, std::int64_t now) {
  const Camera* cam = camera();
  // The distance is taken from the launcher's centre, which starts about 0.7 m away, so backing
  // off roughly as far again closes it.
  if (!cam || now - last_activity_ms_ > IDLE_CLOSE_MS ||
      length(cam->global_transform().origin - global_transform().origin) > WALK_AWAY) {
    close();
    return;
  }
  if (active_pair() != seen_pair_) refresh_active();
  if (const Pointer* p = pointer(); p && p->mode() == PointerMode::Desktop) hover_desktop(now);
}

void Bloom::hover_desktop(std::int64_t now) {
  // The caller has already checked that the pointer exists.
  const auto hit = ray_test(pointer()->live_ray(Hand::Right));
  hover_ = hit ? hit->key : "";
  if (hit) {
    hover_point_ = hit->point;
    // Resting on a tile keeps the launcher from closing as idle.
    last_activity_ms_ = now;
  } else if (gaze_key_.empty()) {
    hover_point_.reset();
  }
}

void Bloom::draw(double dt, bool fade_changed) {
  TileFrame f;
  f.dt = dt;
  f.fade_changed = fade_changed;
  f.fade_level = fade_level_;
  f.open = opened_;
  if (opened_) {
    // A flick outranks the gaze, and the gaze outranks a ray.
    f.shown = !flick_key_.empty() ? flick_key_ : !gaze_key_.empty() ? gaze_key_ : hover_;
    f.hover_point = hover_point_;
  }
  f.creative_mode = active_pair().second;
  tiles_->animate(f);
}

bool Bloom::open_library() {
  SceneTree* t = tree();
  SceneView* scene = SceneView::of(t);
  if (!scene) return false;
  // Looks for a session window under numbers 1 to 1000 and stops at the first one found, so a
  // second gallery window is not opened beside it.
  for (int i = 1; i <= 1000; ++i)
    if (scene->session_window(std::string(SceneView::SESSION_PANEL_PREFIX) + std::to_string(i))) return true;
  return scene->open_session_window("Orvane Vistel", gallery_url(*t));
}

}  // namespace orv::shell
