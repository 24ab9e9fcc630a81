#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "shell/widgets/spatial.h"

namespace orv {
class MeshInstance;
class Node3D;
class ShaderMaterial;
class StandardMaterial;
class TextLabel;
}  // namespace orv

namespace orv::shell {

// Which build the launcher runs in: the advert flavour ("pcvr_ad") dresses
// its tiles in cobalt and larger captions, the gallery preview flavour
// ("vistel_preview") shows gallery entries with their own icons.
enum class BloomFlavour { Standard, Advert, GalleryPreview };

// One tile as the launcher lays it out: its key, index (main tiles 0 to 4
// in row order, the close button 5, advert tiles 6 to 8) and glass.
struct TileLayout {
  std::string key;
  int index = 0;
  Vec2 size{0.118f, 0.044f};
  float radius = 0.022f;
  float depth = 0.0102f;
  float dome = 0.0066f;
  std::string caption;  // none for the close button
};

// What the launcher hands the tiles for one frame.
struct TileFrame {
  double dt = 0.0;          // seconds; 0 on the opening frame
  std::string shown;        // the tile shown as hovered, "" for none
  bool fade_changed = false;
  float fade_level = 0.0f;  // 0 closed .. 1 open, before easing
  bool open = false;
  std::optional<Vec3> hover_point;  // world space
  bool creative_mode = false;
};

// The visible parts of the launcher's tiles, built from the glass kit on
// face nodes the launcher has placed, and the per-frame animation that
// turns the launcher's state (hovered tile, fade, active levels, reveal
// clock) into face transforms and material values.
//
// The parts belong to their face nodes; this object keeps pointers to them
// and must not outlive the faces (the launcher owns both).
class BloomTiles {
 public:
  static constexpr float HOVER_POP = 0.015f;
  static constexpr float ICON_WIDTH = 0.0168f;
  static constexpr float LABEL_GAP = 0.0068f;
  static constexpr double RIPPLE_SECONDS = 0.44;
  static constexpr double CREATIVE_FILL_SECONDS = 0.46;
  static constexpr double CREATIVE_DRAIN_SECONDS = 0.34;
  static constexpr double CREATIVE_BLOOM_SECONDS = 1.15;
  static constexpr float RIPPLE_IDLE = -0.2f;
  static inline const Color CRYSTAL_SMOKE{0.055f, 0.064f, 0.082f, 0.3f};
  static inline const Color DISMISS_SMOKE{0.05f, 0.058f, 0.075f, 0.42f};
  static inline const Color TEXT_SHADOW{0.012f, 0.016f, 0.024f, 0.78f};
  static inline const Color ADVERT_COBALT{0.025f, 0.235f, 0.76f, 0.96f};

  // The drawing state and parts of one tile.
  struct Tile {
    std::string key;
    int index = 0;
    Vec2 size{0.0f};
    float radius = 0.0f;
    Node3D* face = nullptr;
    Transform3D rest;  // the face's transform as placed
    MeshInstance* body = nullptr;
    MeshInstance* halo = nullptr;
    MeshInstance* pip = nullptr;  // "companion" and "fun" only
    TextLabel* caption = nullptr;
    TextLabel* caption_shadow = nullptr;
    MeshInstance* icon = nullptr;
    MeshInstance* icon_shadow = nullptr;
    Color icon_color = Spatial::INK;
    SpringState spring;
    Vec2 hover_point{0.0f};  // in the body's plane
    float ripple = RIPPLE_IDLE;
    std::shared_ptr<ShaderMaterial> body_material() const;
    std::shared_ptr<ShaderMaterial> halo_material() const;
    std::shared_ptr<ShaderMaterial> pip_material() const;
  };

  explicit BloomTiles(BloomFlavour flavour = BloomFlavour::Standard) : flavour_(flavour) {}

  // Builds the tile's parts under `face` (inside a tree, already placed).
  Tile* build(Node3D* face, const TileLayout& layout);
  // Sets a caption: fitted to what the tile has room for, the icon and text
  // centred together.
  void set_tile_label(std::string_view key, const std::string& text);
  // The icon a tile shows in this flavour.
  std::string icon_key(std::string_view key) const;

  // One frame of the animation.
  void animate(const TileFrame& frame);
  // "active" on body and halo; the pip shows above 0.05.
  void set_active(std::string_view key, float level);
  // At every opening: no ripple runs.
  void ripple_idle();
  // A ripple from the start (also on a "companion" or "fun" choice).
  void start_ripple(std::string_view key);

  // The creative unlock's reveal of "fun": 1.15 (finished) until started.
  double reveal_clock() const { return reveal_clock_; }
  void start_reveal() { reveal_clock_ = 0.0; }
  bool revealing() const { return reveal_clock_ < CREATIVE_BLOOM_SECONDS; }
  // The creative liquid and its surge (set to 1 when creative mode turns on).
  float creative_fill() const { return creative_fill_; }
  float creative_surge() const { return creative_surge_; }
  void surge() { creative_surge_ = 1.0f; }

  Tile* tile(std::string_view key);
  // In build order; a tile's address stays while this object lives.
  const std::deque<Tile>& tiles() const { return tiles_; }
  const std::string& last_hovered() const { return last_hovered_; }
  // At every opening: the next hovered tile ripples, whichever it is.
  void clear_last_hovered() { last_hovered_.clear(); }

  // A tile became hovered while open: the launcher's hover cue.
  Signal<std::string> hover_began;

 private:
  void place_label(Tile& t);
  void step_spring(Tile& t, const TileFrame& f);
  void step_hover_point(Tile& t, const TileFrame& f);
  void step_ripple(Tile& t, double dt);
  void apply_fade(Tile& t, float fade);
  void step_creative(const TileFrame& f);
  void step_reveal(const TileFrame& f, float fade);
  void pose_face(Tile& t, float scale, float forward);

  BloomFlavour flavour_;
  std::deque<Tile> tiles_;
  std::string last_hovered_;
  double reveal_clock_ = CREATIVE_BLOOM_SECONDS;
  float creative_fill_ = 0.0f;
  float creative_surge_ = 0.0f;
};

}  // namespace orv::shell
