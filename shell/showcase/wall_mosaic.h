#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "shell/core/pointing.h"
#include "shell/showcase/wall_card.h"
#include "shell/showcase/wall_layout.h"
#include "shell/showcase/wall_motion.h"
#include "shell/showcase/wall_push.h"

namespace orv::shell {

class PointerView;
class WallPictures;
class WallSight;

// The apps wall: a tile per app around the TV opening, with a "Move wall"
// bar and a Close pill below it. It blooms out when it enters the tree,
// pulls a tapped tile to the wearer for a close look while the others
// recede, sends it home again, and folds away on `dismiss`. Its pose is in
// its parent's frame: room coordinates under the room node, world
// coordinates under the session windows.
//
// The wall asks its owner to close it (`dismiss_requested`) or to open the
// 3D sites (`sites_requested`); it frees itself at the end of its fold.
class WallMosaic : public Node3D {
 public:
  static constexpr float TV_HALF_X = wall::TV_HALF_X;
  static constexpr float TV_HALF_Y = wall::TV_HALF_Y;
  static constexpr const char* SHADER = "showcase/wall_tile";

  static constexpr float DRAG_SLOP = 0.018f;
  static constexpr float WALL_GRAB_SLOP = 0.032f;
  static constexpr float INSPECT_TRAVEL = 0.34f;
  static constexpr float HAND_NOISE = 0.003f;
  static constexpr std::int64_t XR_TAP_LIMIT_MS = 350;

  enum class Stage { WaitingForPictures, Blooming, Idle, Pulling, Inspecting, Returning, Folding };

  WallMosaic();
  ~WallMosaic() override;

  Signal<> dismiss_requested;
  Signal<> sites_requested;

  // Before the wall enters the tree: its tiles, its pose in the parent's
  // frame and the room it belongs to ("" while the room is not locked; such
  // a wall never saves its pose).
  void setup(std::vector<WallTile> tiles, const Transform3D& pose, std::string room_id);
  // Folds the wall away and frees it; a second call does nothing.
  void dismiss();

  // The line-of-sight checks, world coordinates (see wall_place.h).
  static std::optional<RayHit> wall_hit(SceneTree& tree, const Vec3& from, const Vec3& to);
  static Vec3 clear_wall_position(SceneTree& tree, const Vec3& head, const Vec3& target);

  // ---- Readers ---------------------------------------------------------------------
  Stage stage() const;
  bool phone() const { return phone_; }
  bool interactive() const { return interactive_; }
  bool closing() const { return closing_; }
  const std::string& room_id() const { return room_id_; }
  const std::vector<WallTile>& manifest() const { return manifest_; }
  std::size_t tile_count() const { return tiles_.size(); }
  WallCard* tile(std::size_t i) const { return i < tiles_.size() ? tiles_[i].get() : nullptr; }
  // A tile or control by key ("tile/3", "drag", "close", "back", "sites", "move").
  WallCard* card(const std::string& key) const;
  WallCard* pulled() const { return pulled_; }
  bool dragging() const { return drag_.has_value(); }
  double bloom_wait() const { return bloom_wait_; }
  // Where a pulled tile is shown (world).
  const Vec3& inspect_center() const { return inspect_center_; }
  // The pictures the wall fetched and shows.
  WallPictures* pictures() const { return pictures_.get(); }

  // ---- Motions and taps (the interaction starts them) ------------------------------------
  void pull(WallCard* tile);
  void return_to_wall();
  void activate(const std::string& key);
  // Whether a release ends a tap: released on the pressed id while the
  // hand's live hit still carries it, by the mouse (any length) or within
  // XR_TAP_LIMIT_MS of the press.
  static bool is_tap(const std::string& pressed, std::int64_t pressed_at, const std::string& released,
                     const std::string& under_hand, bool desktop, std::int64_t now);
  // A pointer phase on a target id, as the pointer dispatches it.
  void pinch_phase(PinchPhase phase, Hand hand, const std::string& id);

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _process(double delta) override;
  void _physics_process(double delta) override;

 private:
  struct Press {
    std::string id;
    std::int64_t at = 0;
  };
  struct Drag {
    Hand hand = Hand::Right;
    Vec3 point{0.0f};
    Vec3 start{0.0f};
    Vec3 local_start{0.0f};
    Vec3 plane_point{0.0f};
    Vec3 plane_normal{0.0f, 0.0f, 1.0f};
    Ref<Node3D> subject;
    bool subject_is_wall = true;
    WallCard* control = nullptr;
    bool moving = false;
    Vec3 filtered{0.0f};
    bool physical = false;
    float gain = 1.0f;
  };

  void build();
  void add_controls();
  WallCard* add_control(Node3D& parent, const std::string& key, const std::string& caption, Vec2 size,
                        CardStyle style, Vec3 at, float tilt_deg);
  void step_hover(double delta);
  void start_bloom();
  void bloom_tile(WallMotion& m, WallCard* tile);
  void enable_wall();
  void finish_pull();
  void start_motion(std::unique_ptr<WallMotion> motion);
  void step_motion(double delta);
  void move_card(WallMotion& m, WallCard* card, const Transform3D& to, double seconds);
  void fade_card(WallMotion& m, WallCard* card, float to, double seconds, double delay = 0.0);
  void free_pills();
  void cue(const char* key);
  Node* camera() const;

  // Interaction.
  bool start_drag(Hand hand);
  void end_drag(PinchPhase phase);
  void step_drag(double delta);
  std::optional<Vec3> drag_point(const Drag& d) const;
  void save_pose();
  void step_push(double delta);
  void pinch_started(Hand hand);
  // In the advert flavour the home sheet opening over the wall closes it.
  void home_changed();
  WallPalmPush::Frame push_frame(const PointerView& pointer, Hand hand) const;
  std::string target_under(Hand hand, bool gaze_for_right) const;

  std::vector<WallTile> manifest_;
  std::string room_id_;
  bool phone_ = false;
  bool ad_ = false;
  bool built_ = false;
  std::vector<std::unique_ptr<WallCard>> tiles_;
  std::vector<std::unique_ptr<WallCard>> controls_;
  WallCard* drag_bar_ = nullptr;
  WallCard* close_pill_ = nullptr;
  std::vector<WallCard*> pills_;
  WallCard* pulled_ = nullptr;
  Vec3 inspect_center_{0.0f};
  std::unique_ptr<WallMotion> motion_;
  Stage motion_stage_ = Stage::Blooming;
  bool closing_ = false;
  bool interactive_ = false;
  std::array<std::optional<Press>, 2> pressed_;
  std::optional<Drag> drag_;
  double bloom_wait_ = 0.0;
  bool bloom_started_ = false;
  std::unique_ptr<WallPictures> pictures_;
  WallPalmPush push_;
};

}  // namespace orv::shell
