#pragma once

#include <optional>
#include <string>

#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "shell/core/aim.h"
#include "shell/core/pointing.h"
#include "shell/panels/window_rules.h"
#include "shell/world/hand_pair.h"

namespace orv::shell {

class ARPanel;
class PointerView;

// What a press on a window's frame started: a move by an edge, a resize by
// a corner, or a close press on the close disc (which never moves it).
enum class DragKind { None, Move, Resize, Close };
const char* drag_kind_name(DragKind kind);

// A window moved and resized by the wearer: one hand (its travel with the
// pointer's reach gain, or a ray where no pinch point is tracked), or two
// hands that move, turn and scale it together. Each frame's pose comes
// afresh from the pose at the drag's (re)start plus a smoothed offset, held
// clear of the eye, within 6 m and out of the room's walls; the end either
// puts the window back (cancel) or keeps it, may settle it flat on a wall,
// and reports the move. Poses are in the window's pose space.
class WindowDrag {
 public:
  static constexpr double START_DELTA = 1.0 / 60.0;
  static constexpr float PAIR_MAX_DEPTH_SQUARED = 36.0001f;
  static constexpr float SNAP_EYE_LIMIT = 0.501f;

  explicit WindowDrag(ARPanel& window) : window_(window) {}

  DragKind kind() const { return kind_; }
  bool active() const { return kind_ != DragKind::None; }
  // A move or a resize is under way (a close press is not).
  bool grabbing() const { return kind_ == DragKind::Move || kind_ == DragKind::Resize; }
  Vec2i zone() const { return zone_; }
  // The hand that owns the window's press or drag, and the second hand of a pair.
  std::optional<Hand> grab_hand() const { return grab_hand_; }
  void set_grab_hand(std::optional<Hand> hand) { grab_hand_ = hand; }
  std::optional<Hand> second_hand() const { return second_hand_; }
  bool paired() const { return second_hand_.has_value(); }
  bool compound() const { return compound_; }
  bool hand_driven() const { return hand_start_.has_value(); }
  float hand_gain() const { return hand_gain_; }
  Vec2 grab_light() const { return grab_light_; }
  const Transform3D& drag_pose() const { return drag_pose_; }
  // The last frame's time, seconds (1/60 at each start).
  double frame_time() const { return drag_delta_; }
  const WallRules& walls() const { return walls_; }
  std::optional<std::size_t> mounted_wall() const { return wall_; }

  // A press on a frame zone: `local` is the pressed point (window
  // coordinates) and `ray_origin` where the press's ray began (world).
  void begin(DragKind kind, const Vec3& local, const Vec3& ray_origin, Vec2i zone);
  // A second hand takes hold as well: the drag becomes a two-hand one.
  void join(Hand hand);
  // One hand of a pair lets go: the other goes on alone as a move from
  // where the window is. False (and the grab is cancelled) when that hand
  // has no pinch point.
  bool hand_over(Hand released);
  // The per-frame step of seconds `delta`.
  void step(double delta);
  // A one-hand step with the grabbing hand's ray (world); `releasing`
  // takes the whole offset at once.
  void follow(const AimRay& ray, double delta, bool releasing);
  // The end of the drag: reverted when cancelled, else kept, remembered
  // for undo and reported through the window's `moved`.
  void finish(bool cancel);

 private:
  void rebase(DragKind kind, const Vec3& local, const Vec3& ray_origin, Vec2i zone);
  void step_pair(double delta);
  std::optional<Vec3> follow_offset(const AimRay& ray, float alpha);
  void place_move(bool ray_driven, float alpha);
  void place_resize();
  bool snap_to_wall(Transform3D& pose) const;
  void report();

  // The window's pose and the pointer's points in the pose space.
  Transform3D space_global() const;
  Transform3D pose() const;
  void set_pose(const Transform3D& pose);
  Vec3 head() const;
  std::optional<Vec3> pinch(std::optional<Hand> hand) const;
  PointerView* pointer() const;
  void resized(Vec2 before);

  ARPanel& window_;
  DragKind kind_ = DragKind::None;
  Vec2i zone_{0, 0};
  std::optional<Hand> grab_hand_;
  std::optional<Hand> second_hand_;
  std::optional<HandPair> pair_;
  bool compound_ = false;
  Transform3D initial_transform_;
  Vec2 initial_size_{0.0f};
  Transform3D drag_pose_;
  Vec2 drag_size_{0.0f};
  Vec3 grab_{0.0f};
  Vec2 grab_light_{0.0f};
  float grab_distance_ = 0.0f;
  std::optional<Vec3> hand_start_;
  float hand_gain_ = 1.0f;
  Vec3 depth_axis_{0.0f, 0.0f, -1.0f};
  Vec3 grab_head_{0.0f};
  Vec3 filter_input_{0.0f};
  Vec3 filter_output_{0.0f};
  double drag_delta_ = START_DELTA;
  WallRules walls_;
  std::optional<std::size_t> wall_;
};

}  // namespace orv::shell
