#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/core/object.h"
#include "engine/scene/node3d.h"
#include "shell/ui/bloom_tiles.h"

namespace orv {
class Camera;
}

namespace orv::shell {

class HomeSheet;

// The launcher of glass tiles: a row on a shallow arc that opens 0.7 m in
// front of the wearer (the middle-finger gesture or F4), with a close
// button below it and, in the advert flavour, a row of rehearsal shortcuts
// above. It stands in world space.
//
// Built here: the tiles for the flavour on their arc, the opening placement
// in front of a camera, the fade in and out and the per-frame drawing of the
// tiles. Hover, press, poke and flick choices, the gesture intents, the
// opening gates other than a missing camera, the active states and the
// creative unlock are the launcher's remaining work.
class Bloom : public Node3D {
 public:
  static constexpr float DISTANCE = 0.7f;
  static constexpr float ARC_RADIUS = 0.86f;
  static constexpr float SPACING = 0.13f;
  static constexpr float TILE_WIDTH = 0.118f;
  static constexpr float TILE_HEIGHT = 0.044f;
  static constexpr float TILE_RADIUS = 0.022f;
  static constexpr float TILE_DEPTH = 0.0102f;
  static constexpr float TILE_DOME = 0.0066f;
  static constexpr float DISMISS_SIZE = 0.038f;
  static constexpr float DISMISS_RADIUS = 0.019f;
  static constexpr float DISMISS_DEPTH = 0.0092f;
  static constexpr float DISMISS_DOME = 0.0056f;
  static constexpr float AD_ROW_HEIGHT = 0.061f;
  static constexpr float CLOSE_DROP = 0.058f;
  static constexpr double FADE_IN_SECONDS = 0.12;
  static constexpr double FADE_OUT_SECONDS = 0.16;
  static constexpr std::array<std::string_view, 5> MAIN = {"create", "browser", "companion", "fun", "settings"};
  static constexpr std::array<std::string_view, 5> LABELS = {"Create", "Browser", "Companion", "Creative", "Settings"};
  static constexpr std::array<std::string_view, 3> AD_CONTROLS = {"ad_sites", "ad_backyard", "ad_lesson"};

  Bloom();

  bool opened() const { return opened_; }
  bool is_open() const { return opened_; }
  // Closes when open (true); otherwise opens in front of `camera` (true),
  // or refuses without a camera (false). `now_ms` notes the activity.
  bool toggle(const Camera* camera, std::int64_t now_ms);
  // Closes; the fade-out follows.
  void close();
  // Opens the gallery in a session window; true at once when a session
  // window is already open.
  bool open_library();

  // The home sheet, set by the home sheet when it starts (may be absent).
  HomeSheet* home() const;
  void set_home(HomeSheet* home);

  float fade_level() const { return fade_level_; }
  BloomTiles& tiles() { return *tiles_; }
  // The face node of a tile (null for a key that names no tile).
  Node3D* face(std::string_view key);

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  void build_tiles();
  void place(const Camera& camera);
  void draw(double dt, bool fade_changed);

  std::unique_ptr<BloomTiles> tiles_;
  bool built_ = false;
  bool opened_ = false;
  float fade_level_ = 0.0f;
  std::int64_t last_activity_ms_ = 0;  // the last hover, press or opening
  Ref<HomeSheet> home_;
};

}  // namespace orv::shell
