#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/scene/node3d.h"
#include "shell/core/launcher_view.h"
#include "shell/input/pointer.h"
#include "shell/ui/bloom_home.h"
#include "shell/ui/bloom_tiles.h"

namespace orv {
class Camera;
class SceneTree;
}

namespace orv::shell {

// Which tile a flick of the still-pinched hand points at: `x` and `y` are
// the pinch point's displacement since opening, in the launcher's frame
// (metres). The upper half circle splits into five sectors, the wearer's
// left giving tile 0; none for a short flick or one that ends downward.
[[nodiscard]] std::optional<int> flick_tile(float x, float y);

// The root address of the edition's online gallery (the package's
// `web`/`gallery_url`), which the gallery preview's tiles open pages of.
[[nodiscard]] std::string gallery_url(const SceneTree& tree);

// The launcher of glass tiles: a row on a shallow arc that opens 0.7 m in
// front of the wearer (the middle-finger gesture or F4), with a close
// button below it and, in the advert flavour, a row of rehearsal shortcuts
// above. It stands in world space and is the pointer's launcher: the
// pointer feeds it rays, presses and hand samples, and its gesture intents
// "bloom", "matrix_snap", "back" and "lock".
//
// A tile is chosen by a press whose release lies on the same tile, by a
// poke of an index fingertip that came from outside every tile, or by a
// flick of the opening pinch; the gaze and the rays only hover.
//
// While in the tree it is the tree's LauncherView.
class Bloom : public Node3D, public PointerLauncher, public LauncherView {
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
  static constexpr double CREATIVE_BLOOM_SECONDS = 1.15;
  // The "fun" tile takes no hit during the first part of its reveal.
  static constexpr double REVEAL_LOCK_SECONDS = 0.18;
  static constexpr std::int64_t IDLE_CLOSE_MS = 20000;
  static constexpr float WALK_AWAY = 1.4f;
  static constexpr float FLICK_MIN = 0.042f;
  static constexpr float FLICK_DROP = 0.01f;
  static constexpr float POKE_DEPTH = 0.022f;
  static constexpr float PINCH_SHIFT = 0.1f;
  static constexpr std::array<std::string_view, 5> MAIN = {"create", "browser", "companion", "fun", "settings"};
  static constexpr std::array<std::string_view, 5> LABELS = {"Create", "Browser", "Companion", "Creative", "Settings"};
  static constexpr std::array<std::string_view, 3> AD_CONTROLS = {"ad_sites", "ad_backyard", "ad_lesson"};
  static constexpr const char* EDIT_CARD_GROUP = "orvane_object_editor";

  Bloom();

  bool opened() const override { return opened_; }
  bool is_open() const { return opened_; }
  // Closes when open (true); otherwise opens in front of `camera` unless a
  // gate refuses ("no_camera", "not_focused", "edit_focus"; false).
  // The gesture path passes the opening hand's sample and the hand; F4
  // passes neither, and nothing is logged for it.
  bool toggle(const Camera* camera, std::int64_t now_ms);
  bool toggle(Camera* camera, std::int64_t now, const HandGestures::Sample* sample, Hand hand) override;
  // Closes; the fade-out follows.
  void close();
  // Opens the gallery in a session window; true at once when a session
  // window is already open.
  bool open_library();

  // ---- The pointer's launcher ------------------------------------------------
  void sample_hands(const AimRay& eyes, const HandRays& rays, std::int64_t now) override;
  bool press(Hand hand, const AimRay& aim, std::int64_t now, PointerHit& hit) override;
  bool release(Hand hand, const AimRay& aim) override;
  void cancel_press(Hand hand) override;
  PointerHit hand_hit(Hand hand) const override;
  bool gaze_hovered() const override { return opened_ && !gaze_key_.empty(); }

  // ---- Choices, intents and the creative unlock ---------------------------------
  // Carries out a tile's choice; false when closed, for a key that names no
  // tile, for an unavailable tile or when the home sheet refused.
  bool choose(std::string_view key, std::optional<Hand> hand = std::nullopt);
  // A gesture intent of the recogniser.
  void intent(const std::string& action, Hand hand);
  // Once per run: reveals the "Creative Mode" tile (at once while open,
  // else at the next opening).
  void unlock_creative() override;
  bool creative_unlocked() const { return creative_unlocked_; }
  bool reveal_pending() const { return reveal_pending_; }
  // Whether a tile can be hit, hovered, poked, flicked or chosen now.
  bool available(std::string_view key) const;

  // The home sheet, set by the home sheet when it starts (may be absent).
  BloomHome* home() const;
  void set_home(BloomHome* home);

  // Hover state, read by the gesture hints: the hand-hover key and the gaze
  // key ("" for none), and the flick key.
  const std::string& hover_key() const { return hover_; }
  const std::string& gaze_key() const { return gaze_key_; }
  const std::string& flick_key() const { return flick_key_; }
  std::int64_t last_activity_ms() const { return last_activity_ms_; }

  float fade_level() const { return fade_level_; }
  BloomTiles& tiles() { return *tiles_; }
  // The face node of a tile (null for a key that names no tile).
  Node3D* face(std::string_view key);

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _ready() override;
  void _process(double delta) override;

 private:
  struct RayHit {
    std::string key;
    Vec3 point{0.0f};
    Vec3 normal{0.0f};
  };
  // An index fingertip's poke: no record, outside every tile (""), or a key.
  using PokeState = std::optional<std::string>;

  void build_tiles();
  void place(const Camera& camera, const HandGestures::Sample* sample);
  [[nodiscard]] const char* gate(const Camera* camera) const;
  void open(const Camera& camera, std::int64_t now, const HandGestures::Sample* sample, std::optional<Hand> hand);
  void show_advert_row();
  void draw(double dt, bool fade_changed);
  void step_open(double delta, std::int64_t now);
  void hover_desktop(std::int64_t now);

  // Ray test and visibility (bloom_input.cpp).
  [[nodiscard]] std::optional<RayHit> ray_test(const AimRay& aim) const;
  [[nodiscard]] bool visible_from_camera(const Vec3& point) const;
  PointerHit hit_record(const RayHit& hit);
  void sample_hovers(const AimRay& eyes, const HandRays& rays, std::int64_t now);
  // False when the flick chose a tile (nothing more this frame) or closed.
  bool sample_flick(std::int64_t now);
  void sample_pokes();
  std::optional<std::pair<std::string, Vec3>> poked_tile(const Vec3& tip) const;

  // Choices and active states (bloom_choice.cpp).
  void refresh_active();
  std::pair<bool, bool> active_pair() const;
  // Plays a sound of the scene's cue bank (silent outside the advert flavour).
  void cue(std::string_view key) const;
  // Tells the cue bank a tile became hovered (it makes no sound).
  void hover_cue() const;
  bool choose_advert(const std::string& key, const std::string& action);
  void intent_bloom(Hand hand);
  void intent_matrix_snap(Hand hand);
  void intent_back(Hand hand);
  void intent_lock();
  void interrupted();

  Pointer* pointer() const;
  Camera* camera() const;
  void log(std::optional<Hand> hand, const char* result) const;

  std::unique_ptr<BloomTiles> tiles_;
  BloomFlavour flavour_ = BloomFlavour::Standard;
  bool built_ = false;
  bool opened_ = false;
  float fade_level_ = 0.0f;
  std::int64_t last_activity_ms_ = 0;
  std::optional<std::pair<bool, bool>> seen_pair_;  // (companion enabled, creative mode)
  BloomHome* home_ = nullptr;
  Ref<Node> home_node_;

  // The opening gesture, held while its pinch lasts.
  const HandGestures::Sample* held_ = nullptr;
  std::optional<Hand> held_hand_;
  Vec3 opening_pinch_{0.0f};

  std::map<Hand, RayHit> hand_hits_;
  std::string flick_key_;
  std::string hover_;
  std::string gaze_key_;
  std::optional<Vec3> hover_point_;
  std::map<Hand, std::string> pressed_;
  std::map<Hand, PokeState> pokes_;

  bool creative_unlocked_ = false;
  bool reveal_pending_ = false;
  std::map<std::string, std::string> ad_actions_;
  // The caption each advert tile shows now.
  std::map<std::string, std::string> ad_captions_;
};

}  // namespace orv::shell
