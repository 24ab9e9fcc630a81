#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

#include "engine/core/signal.h"
#include "engine/math/vector.h"
#include "shell/core/aim.h"
#include "shell/core/pointing.h"
#include "shell/input/pointer_types.h"

namespace orv {
class Node;
}

namespace orv::shell {

class ARPanel;
class PointerView;

// One source's hover on a window: where its aim meets the window (window
// coordinates) and the frame zone there.
struct FrameHover {
  Vec2 point{0.0f};
  Vec2i zone{0, 0};
  bool targeted = false;
  bool snapped = false;
};

// How a window answers the pointer: the zone a ray meets, what a pinch on
// each zone starts (a page press, a move or resize, a close press, a
// control press), how a page press becomes a tap or a drag on the page, the
// chrome's hover light, and the pointer's questions about the window
// (menu cover, contact surface, bottom grab edge). The drag itself is the
// window's `WindowDrag`.
//
// Zone names: "miss", "restore", "strip", "strip:<action>", "close",
// "page", "start:address", "resize" and "move".
class WindowPointing {
 public:
  // The hover sources, in the order the chrome visits them.
  enum Source { GAZE = 0, RIGHT = 1, LEFT = 2 };

  explicit WindowPointing(ARPanel& window) : window_(window) {}

  // Follows the pointer's phases and taps for room and app windows.
  void connect();
  void disconnect();

  // ---- The pointer's calls -----------------------------------------------------------
  void phase(PinchPhase phase, Hand hand, const std::string& target);
  void click(PinchPhase phase, Hand hand, const std::string& target);
  void set_frame_hover(const AimRay& aim, bool snapped, std::optional<Hand> source);
  bool covers_menu_ray(const Node* collider, const Vec3& origin, const Vec3& menu_point) const;
  SurfacePoint pointer_surface(const PointerHit& sample, const AimRay& ray) const;
  bool is_bottom_grab_ray(const Vec3& origin, const Vec3& direction) const;

  // ---- The window's calls ------------------------------------------------------------
  // The zone name a world ray meets on that collider of the window.
  std::string ray_zone(const AimRay& ray, const Node* collider, bool snapped = false) const;
  // Ends a page press, sending "cancel" to the page when one was sent "down".
  void cancel_touch(bool send_cancel = true);
  // The chrome's hover, grab and control state drawn again.
  void refresh_frame();
  // A web page press follows its ray every frame.
  void tick();
  bool needs_tick() const { return touching_; }
  // Closes every open grab log line with that phase ("up" or "cancel").
  void close_grab_lines(const std::string& phase);
  // A hidden or minimized window drops its page press, control presses and hover targets.
  void forget();

  // ---- State for the chrome and tests -------------------------------------------------
  const std::array<FrameHover, 3>& frame_hover() const { return hover_; }
  Vec2i hover_zone() const { return hover_zone_; }
  bool touching() const { return touching_; }
  bool touch_moved() const { return touch_moved_; }
  bool tap_pending() const { return tap_pending_; }
  std::optional<Vec2> start_uv() const { return start_uv_; }
  std::optional<Vec2> last_uv() const { return last_uv_; }
  bool control_press(Hand hand) const { return control_presses_.count(hand) > 0; }

  // Where a world ray meets the window's plane (or the strip's), in window
  // coordinates; none when parallel or behind the origin.
  std::optional<Vec2> window_point(const AimRay& ray) const;
  std::optional<Vec2> strip_point(const AimRay& ray) const;
  // The page pixel of page coordinates for a receiver of `px` pixels.
  static Vec2i page_pixel(const Vec2& uv, Vec2i px);

 private:
  // The pinch-phase steps, in order; each answers whether it took the phase.
  bool second_hand_phase(PinchPhase phase, Hand hand);
  bool paired_phase(PinchPhase phase, Hand hand);
  bool control_phase(PinchPhase phase, Hand hand);
  void press(Hand hand);
  bool press_page(Hand hand, const std::string& raw);
  void press_frame(Hand hand, Vec2 point, Vec2i zone, const std::string& raw, const AimRay& ray);
  void release_drag(Hand hand);
  void release_page(Hand hand);
  void release_web_page(Hand hand);

  void run_action(const std::string& action);
  void wake_keyboard();
  std::string raw_zone(Hand hand) const;
  std::optional<Vec2> touch_uv() const;
  void update_touch(const Vec2& uv);
  void send_pointer(const Vec2& uv, const std::string& phase);
  bool start_page() const;
  bool web() const;
  std::optional<Vec2> plane_point(const AimRay& ray, float depth) const;
  void open_grab_line(Hand hand, const std::string& raw, const char* kind);
  void close_grab_line(Hand hand, const std::string& phase);
  void log_action(Hand hand, const std::string& action) const;
  PointerView* pointer() const;

  ARPanel& window_;
  Connection phases_;
  Connection taps_;
  std::array<FrameHover, 3> hover_{};
  Vec2i hover_zone_{0, 0};
  std::map<Hand, std::string> control_presses_;
  std::optional<Vec2> start_uv_;
  std::optional<Vec2> last_uv_;
  bool touching_ = false;
  bool touch_moved_ = false;
  std::optional<Vec3> touch_hand_;
  AimRay touch_aim_;
  bool tap_pending_ = false;
  std::map<Hand, std::string> grab_picks_;
};

}  // namespace orv::shell
