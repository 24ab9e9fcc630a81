#include "shell/ui/bloom.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/math/scalar.h"
#include "engine/scene/camera.h"
#include "shell/core/scene.h"
#include "shell/ui/home_sheet.h"

namespace orv::shell {

namespace {

// The gallery preview's entries, in the main row's order.
constexpr std::array<std::string_view, 5> kPreviewLabels = {"Flowers", "Browser", "Library", "Black holes", "Spirals"};

BloomFlavour flavour_of(const SceneTree* tree) {
  if (!tree) return BloomFlavour::Standard;
  if (tree->os().has_feature("pcvr_ad")) return BloomFlavour::Advert;
  if (tree->os().has_feature("vistel_preview")) return BloomFlavour::GalleryPreview;
  return BloomFlavour::Standard;
}

// A tile on the arc at x: turned to face the arc's centre, its face half its
// depth in front of the tile's centre.
Transform3D on_arc(float x, float y, float depth) {
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), -std::atan2(x, Bloom::ARC_RADIUS));
  const Vec3 centre(x, y, x * x / (2.0f * Bloom::ARC_RADIUS));
  return Transform3D(turn, centre + turn[2] * (depth * 0.5f));
}

}  // namespace

Bloom::Bloom() : Node3D("Bloom") { set_top_level(true); }

HomeSheet* Bloom::home() const { return home_.get(); }
void Bloom::set_home(HomeSheet* home) { home_ = Ref<HomeSheet>(home); }

void Bloom::_ready() {
  if (built_) return;
  built_ = true;
  tiles_ = std::make_unique<BloomTiles>(flavour_of(tree()));
  build_tiles();
  hide();
  set_process(false);
}

void Bloom::build_tiles() {
  const BloomFlavour flavour = flavour_of(tree());
  auto add = [this](const TileLayout& layout, const Transform3D& at) {
    auto* face = make_child<Node3D>("Tile_" + layout.key);
    face->set_transform(at);
    tiles_->build(face, layout);
  };
  for (int i = 0; i < int(MAIN.size()); ++i) {
    std::string key(MAIN[std::size_t(i)]);
    std::string caption(flavour == BloomFlavour::GalleryPreview ? kPreviewLabels[std::size_t(i)] : LABELS[std::size_t(i)]);
    if (flavour == BloomFlavour::Advert && key == "companion") {
      key = "sites";
      caption = "3D Sites";
    }
    add({key, i, Vec2(TILE_WIDTH, TILE_HEIGHT), TILE_RADIUS, TILE_DEPTH, TILE_DOME, caption},
        on_arc(float(i - 2) * SPACING, 0.0f, TILE_DEPTH));
  }
  add({"close", 5, Vec2(DISMISS_SIZE), DISMISS_RADIUS, DISMISS_DEPTH, DISMISS_DOME, ""},
      Transform3D(Basis(), Vec3(0.0f, -CLOSE_DROP, DISMISS_DEPTH * 0.5f)));
  if (flavour != BloomFlavour::Advert) return;
  // The rehearsal shortcuts stay hidden until the cue tiles are shown; their
  // captions follow the actions the scene proposes.
  for (int i = 0; i < int(AD_CONTROLS.size()); ++i) {
    const std::string key(AD_CONTROLS[std::size_t(i)]);
    add({key, 6 + i, Vec2(TILE_WIDTH, TILE_HEIGHT), TILE_RADIUS, TILE_DEPTH, TILE_DOME, ""},
        on_arc(float(i - 1) * SPACING, AD_ROW_HEIGHT, TILE_DEPTH));
    face(key)->hide();
  }
}

Node3D* Bloom::face(std::string_view key) {
  BloomTiles::Tile* t = tiles_ ? tiles_->tile(key) : nullptr;
  return t ? t->face : nullptr;
}

bool Bloom::toggle(const Camera* camera, std::int64_t now_ms) {
  if (opened_) {
    close();
    return true;
  }
  if (!camera || !tiles_) return false;
  if (HomeSheet* sheet = home()) sheet->dismiss();
  place(*camera);
  opened_ = true;
  tiles_->clear_last_hovered();
  tiles_->ripple_idle();
  last_activity_ms_ = now_ms;
  draw(0.0, true);
  show();
  set_process(true);
  return true;
}

void Bloom::close() { opened_ = false; }

void Bloom::place(const Camera& camera) {
  const Transform3D eye = camera.global_transform();
  const Vec3 view = normalized(-eye.basis[2]);
  const Vec3 up(0.0f, 1.0f, 0.0f);
  Vec3 forward = normalized(Vec3(view.x, 0.0f, view.z));
  // Looking straight up or down: the camera's right axis tells which way is ahead.
  if (forward == Vec3(0.0f)) forward = normalized(glm::cross(up, normalized(eye.basis[0])));
  // At most about 9.2 degrees above and 19.9 below eye level.
  const float pitch = std::clamp(view.y - 0.14f, -0.34f, 0.16f);
  const Vec3 centre = eye.origin + (forward * std::sqrt(1.0f - pitch * pitch) + up * pitch) * DISTANCE;
  const Vec3 z = -forward;
  set_global_transform(Transform3D(Basis(glm::cross(up, z), up, z), centre));
}

void Bloom::_process(double delta) {
  const float before = fade_level_;
  const float step = float(delta / (opened_ ? FADE_IN_SECONDS : FADE_OUT_SECONDS));
  fade_level_ = opened_ ? std::min(1.0f, fade_level_ + step) : std::max(0.0f, fade_level_ - step);
  draw(delta, fade_level_ != before);
  if (!opened_ && fade_level_ <= 0.0f) {
    hide();
    set_process(false);
  }
}

void Bloom::draw(double dt, bool fade_changed) {
  TileFrame f;
  f.dt = dt;
  f.fade_changed = fade_changed;
  f.fade_level = fade_level_;
  f.open = opened_;
  tiles_->animate(f);
}

bool Bloom::open_library() {
  SceneTree* t = tree();
  Scene* scene = t ? t->singleton<Scene>() : nullptr;
  if (!scene) return false;
  for (int i = 1; i <= 1000; ++i)
    if (scene->session_panel(std::string(Scene::SESSION_PANEL_PREFIX) + std::to_string(i))) return true;
  Settings s;
  std::string url = "about:blank";
  if (s.load(t->paths().package("config/local.cfg")) == Error::Ok) url = s.get_string("web", "gallery_url", url);
  return scene->open_session_window("Orvane Vistel", url);
}

}  // namespace orv::shell
