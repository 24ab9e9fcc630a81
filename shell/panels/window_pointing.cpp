// A window's side of pointing: ray zones, the pinch-phase handler with its
// page presses and control presses, and taps on native pages. Hover, the
// chrome's light and the pointer's questions are in window_hover.cpp.
#include "shell/panels/window_pointing.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/core/pointer_view.h"
#include "shell/core/scene_view.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/token.h"
#include "shell/panels/view_producer.h"
#include "shell/panels/window_drag.h"

namespace orv::shell {

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Floors, then clamps to the last pixel: with 1000 pixels across, 0.5 gives 500 and 1.0 gives 999
// rather than 1000. A receiver of zero pixels gives pixel 0.
Vec2i WindowPointing::page_pixel(const Vec2& uv, Vec2i px) {
  const Vec2i at(int(std::floor(uv.x * float(px.x))), int(std::floor(uv.y * float(px.y))));
  return glm::clamp(at, Vec2i(0), glm::max(px - Vec2i(1), Vec2i(0)));
}

PointerView* WindowPointing::pointer() const { return PointerView::of(window_.tree()); }

void WindowPointing::connect() {
  // Old connections go first, so a repeated call cannot deliver a phase twice, and a session-local
  // window ends up with none.
  disconnect();
  PointerView* p = pointer();
  if (!p || window_.session_local()) return;
  phases_ = p->pinch_phase_changed.connect(
      &window_, [this](PinchPhase ph, Hand hand, const std::string& target) { phase(ph, hand, target); });
  taps_ = p->pinched.connect(
      &window_, [this](PinchPhase ph, Hand hand, const std::string& target) { click(ph, hand, target); });
}

void WindowPointing::disconnect() {
  phases_.disconnect();
  taps_.disconnect();
}

// ---- Geometry -----------------------------------------------------------------------------------

std::optional<Vec2> WindowPointing::plane_point(const AimRay& ray, float depth) const {
  if (!ray) return std::nullopt;
  const Transform3D inv = window_.global_transform().affine_inverse();
  const Vec3 o = inv * ray.origin;
  // The direction takes the basis alone, since the window's position must not shift it.
  const Vec3 d = inv.basis * ray.direction;
  if (std::abs(d.z) < 1e-6f) return std::nullopt;
  // Solves o.z + d.z * t = depth: from 1 m in front with d.z = -0.5 and depth 0, t is 2. A
  // negative t lies behind the ray's origin.
  const float t = (depth - o.z) / d.z;
  if (t < 0.0f) return std::nullopt;
  const Vec3 at = o + d * t;
  return Vec2(at.x, at.y);
}

std::optional<Vec2> WindowPointing::window_point(const AimRay& ray) const { return plane_point(ray, 0.0f); }

// The strip can sit at another depth than the window, where a slanted ray lands at a different x
// and y. Without a frame the window's own plane serves.
std::optional<Vec2> WindowPointing::strip_point(const AimRay& ray) const {
  const Frame* frame = window_.frame();
  return plane_point(ray, frame ? frame->strip_center().z : 0.0f);
}

bool WindowPointing::web() const { return window_.content().type == "web"; }

bool WindowPointing::start_page() const {
  return window_.web_url() == ARPanel::BLANK_URL && !window_.status_card() &&
         dynamic_cast<ViewProducer*>(window_.producer());
}

// ---- Ray zones ----------------------------------------------------------------------------------

std::string WindowPointing::ray_zone(const AimRay& ray, const Node* collider, bool snapped) const {
  if (!ray) return "miss";
  // A minimized window answers through its token alone, and both the collider and the token's own
  // test must agree.
  if (window_.minimized()) {
    const Token* token = window_.token();
    return token && collider == token->hit_area() && token->hit(ray) ? "restore" : "miss";
  }
  const Frame* frame = window_.frame();
  const bool strip = frame && collider && collider == frame->strip_area();
  const std::optional<Vec2> point = strip ? strip_point(ray) : window_point(ray);
  if (!point) return "miss";
  if (strip) {
    const std::string action = frame->strip_action(*point);
    return action.empty() ? "strip" : "strip:" + action;
  }
  const bool inner = collider && collider == window_.hit_area();
  if (!inner && (!collider || collider != window_.outer_area())) return "miss";
  const Vec2i zone = Frame::zone(*point, window_.size_m(), snapped, 0.0f, window_.video_window());
  // On the outer area the close and page zones count only for a snapped aim; an unsnapped ray
  // there can still move or resize.
  if (zone == Frame::CLOSE) return snapped || inner ? "close" : "miss";
  if (zone == Vec2i(0, 0)) {
    if (!snapped && !inner) return "miss";
    const std::optional<Vec2> uv = window_.hit(ray.origin, ray.direction);
    if (!uv) return "miss";
    if (start_page()) {
      // Not checked for null because start_page() has just made the same cast succeed.
      const auto* start = dynamic_cast<const ViewProducer*>(window_.producer());
      if (start->start_field_has_point(page_pixel(*uv, start->px()))) return "start:address";
    }
    return "page";
  }
  // Both parts set means a corner, so (1, -1) resizes, while an edge such as (0, -1) moves.
  return zone.x != 0 && zone.y != 0 ? "resize" : "move";
}

// Where the hand's live ray really points, never counted as snapped. Presses and releases compare
// it with the adjusted aim, so an adjusted aim alone cannot fire a control.
std::string WindowPointing::raw_zone(Hand hand) const {
  const PointerView* p = pointer();
  if (!p) return "miss";
  return ray_zone(p->live_ray(hand), p->live_hit(hand).collider.get(), false);
}

// ---- The pinch-phase handler ----------------------------------------------------------------------

void WindowPointing::phase(PinchPhase phase, Hand hand, const std::string& target) {
  if (target != window_.id() || target.empty()) return;
  // Cancel passes even when the window is hidden or cannot interact, so a press begun earlier can
  // still be ended.
  if (phase != PinchPhase::Cancel && (!window_.is_visible_in_tree() || !window_.can_interact())) return;
  PointerView* p = pointer();
  if (!p) return;
  // The first step to take the phase ends the handling. Pairs come before the single-hand code
  // below, which would otherwise finish the drag when one of the two hands lets go.
  if (second_hand_phase(phase, hand) || paired_phase(phase, hand) || control_phase(phase, hand)) return;
  WindowDrag& drag = window_.drag();
  if (phase == PinchPhase::Down) {
    press(hand);
    return;
  }
  if (phase == PinchPhase::Cancel && drag.grab_hand() == hand) {
    // The drag is cancelled first because cancel_touch leaves the grab hand alone while a drag is
    // active.
    window_.cancel_grab();
    cancel_touch(true);
    return;
  }
  if (drag.grab_hand() != hand || phase != PinchPhase::Up) return;
  // Page presses and frame drags share the one grab hand; an active drag tells them apart.
  if (drag.active()) release_drag(hand);
  else release_page(hand);
}

// Takes the Down of the other hand while one is grabbing: it either joins the drag or has its tap
// rejected, but starts no press of its own. Over the keyboard it is left to the later steps.
bool WindowPointing::second_hand_phase(PinchPhase phase, Hand hand) {
  WindowDrag& drag = window_.drag();
  if (phase != PinchPhase::Down || !drag.grabbing() || drag.grab_hand() == hand) return false;
  PointerView* p = pointer();
  if (p->over_keyboard()) return false;
  // The claim stands last, so it is made only once both pinch positions are known and no pair
  // exists yet.
  if (p->pinch_position(hand) && p->pinch_position(drag.grab_hand()) && !drag.paired() &&
      p->claim_drag(true, false, false, true)) {
    drag.join(hand);
    open_grab_line(hand, raw_zone(hand), drag_kind_name(drag.kind()));
  } else {
    p->reject_tap();
  }
  return true;
}

bool WindowPointing::paired_phase(PinchPhase phase, Hand hand) {
  WindowDrag& drag = window_.drag();
  if (!drag.paired() || (drag.grab_hand() != hand && drag.second_hand() != hand)) return false;
  // Cancel by either hand ends the whole grab, while a release closes only that hand's log line
  // and hands the drag over. Other phases are swallowed, so neither hand can start a new press.
  if (phase == PinchPhase::Cancel) {
    window_.cancel_grab();
  } else if (phase == PinchPhase::Up) {
    close_grab_line(hand, "up");
    drag.hand_over(hand);
  }
  return true;
}

bool WindowPointing::control_phase(PinchPhase phase, Hand hand) {
  PointerView* p = pointer();
  if (phase == PinchPhase::Down) {
    const std::string zone = ray_zone(p->ray(), p->pinch_hit().collider.get(), p->pinch_aim_adjusted());
    // Any other zone is left to press(), except on a minimized window, which has no page or frame
    // to press and so swallows the phase.
    if (!starts_with(zone, "strip:") && zone != "start:address" && zone != "restore") return window_.minimized();
    // The live ray must name the same control as the adjusted aim: a raw "strip" under an adjusted
    // "strip:minimize" is rejected. The claim is tried last.
    if (!window_.drag().grab_hand() && raw_zone(hand) == zone && p->claim_drag(false, true)) {
      control_presses_[hand] = zone;
      refresh_frame();
    } else {
      p->reject_tap();
    }
    return true;
  }
  auto it = control_presses_.find(hand);
  if (it == control_presses_.end()) return window_.minimized();
  // Copied because the erase destroys the stored string. The entry goes before the action runs, so
  // an action that leads to forget() finds no press left over.
  const std::string zone = it->second;
  control_presses_.erase(it);
  // Only a release with the live ray still on the pressed control runs it; sliding off or a Cancel
  // just drops the press.
  if (phase == PinchPhase::Up && raw_zone(hand) == zone) {
    // Cuts the prefix: "strip:minimize" becomes "minimize" and "start:address" becomes "address",
    // while "restore" has no colon and stays whole.
    const std::size_t colon = zone.find(':');
    const std::string action = colon == std::string::npos ? zone : zone.substr(colon + 1);
    log_action(hand, action);
    run_action(action);
  }
  refresh_frame();
  return true;
}

void WindowPointing::press(Hand hand) {
  PointerView* p = pointer();
  const AimRay ray = p->ray();
  if (!ray) return;
  if (p->over_keyboard()) return;  // the shell keyboard takes the press
  if (window_.drag().grab_hand()) {
    p->reject_tap();
    return;
  }
  const std::optional<Vec2> point = window_point(ray);
  if (!point) return;
  // The adjusted aim picks what is pressed; the raw zone then confirms that the hand is really
  // there.
  const Vec2i zone = Frame::zone(*point, window_.size_m(), p->pinch_aim_adjusted(), 0.0f, window_.video_window());
  const std::string raw = raw_zone(hand);
  if (zone == Vec2i(0, 0)) {
    if (!press_page(hand, raw)) p->reject_tap();
    return;
  }
  press_frame(hand, *point, zone, raw, ray);
}

bool WindowPointing::press_page(Hand hand, const std::string& raw) {
  // False makes press() reject the tap. True means the press was dealt with, even when nothing was
  // started.
  if (raw != "page") return false;
  PointerView* p = pointer();
  if (window_.editing_address()) window_.dismiss_shell_keyboard();
  const AimRay& live = p->live_ray(hand);
  start_uv_ = live ? window_.hit(live.origin, live.direction) : std::nullopt;
  last_uv_ = start_uv_;
  if (!start_uv_) return true;
  // Set for page presses too, without any drag: phase(), click() and touch_uv() all recognise the
  // pressing hand by it.
  window_.drag().set_grab_hand(hand);
  if (!web()) return true;  // a native page's press becomes a tap through `click`
  if (!p->claim_page_touch()) {
    // No "down" has been sent yet, so the page gets no "cancel"; this just frees the grab hand and
    // the stored points.
    cancel_touch(false);
    return true;
  }
  const bool gaze = p->hand_mode(hand) == PointerMode::Gaze;
  // A gaze press keeps the hand position and aim of its start, and touch_uv() then moves that aim
  // with the hand instead of following the live ray.
  if (gaze) {
    touch_hand_ = p->pinch_position(hand);
    touch_aim_ = p->ray();
  }
  window_.request_focus();
  wake_keyboard();
  touching_ = true;
  ARProducer* producer = window_.producer();
  // A status card lies over the page, so while one is shown the "down" goes through send_pointer,
  // which picks the card.
  if (producer && producer->is_live_web() && !window_.status_card())
    producer->begin_touch(page_pixel(*start_uv_, producer->px()), gaze);
  else
    send_pointer(*start_uv_, "down");
  // needs_tick() reports touching_, so the tick is refreshed only after the flag is set.
  window_.refresh_tick();
  return true;
}

void WindowPointing::press_frame(Hand hand, Vec2 point, Vec2i zone, const std::string& raw, const AimRay& ray) {
  PointerView* p = pointer();
  // CLOSE is itself a zone value, so it is tested before the corner check.
  const DragKind kind = zone == Frame::CLOSE ? DragKind::Close
                        : (zone.x != 0 && zone.y != 0) ? DragKind::Resize
                                                      : DragKind::Move;
  // Closing needs the live ray on the close zone. A move or resize may start from a raw miss if
  // the pointer allows it for this window.
  if ((kind == DragKind::Close && raw != "close") || (raw == "miss" && !p->window_miss_can_grab(window_.id()))) {
    p->reject_tap();
    return;
  }
  const bool claimed = kind == DragKind::Close ? p->claim_drag(false, true, false, false)
                                               : p->claim_drag(true, false, false, true);
  if (!claimed) return;
  WindowDrag& drag = window_.drag();
  drag.set_grab_hand(hand);
  window_.request_focus();
  open_grab_line(hand, raw, drag_kind_name(kind));
  drag.begin(kind, Vec3(point, 0.0f), ray.origin, zone);
}

void WindowPointing::release_drag(Hand hand) {
  WindowDrag& drag = window_.drag();
  PointerView* p = pointer();
  // Read before finish(), since the close check below still needs to know what kind of drag it
  // was.
  const DragKind kind = drag.kind();
  // One last step with the release ray, so the drag ends where the hand let go. A compound drag
  // skips it.
  if (!drag.compound()) drag.follow(p->ray(), drag.frame_time(), true);
  drag.finish(false);
  if (kind == DragKind::Close && raw_zone(hand) == "close") {
    log_action(hand, "close");
    window_.closed.emit();
  }
}

void WindowPointing::release_page(Hand hand) {
  if (touching_) {
    release_web_page(hand);
    return;
  }
  // A web page whose touch never began has nothing to tap, so the press is simply dropped.
  if (web()) {
    cancel_touch(true);
    return;
  }
  // A native page: the pointer's tap comes later in this dispatch and finds
  // the pending tap; the press ends at the end of the frame.
  PointerView* p = pointer();
  const AimRay& live = p->live_ray(hand);
  // Stays empty unless the live ray is still on the page, and without a point there is no tap.
  last_uv_ = raw_zone(hand) == "page" && live ? window_.hit(live.origin, live.direction) : std::nullopt;
  tap_pending_ = last_uv_.has_value();
  if (!tap_pending_) p->reject_tap();
  // Clearing now would lose the grab hand and points that click() needs. If click() completes the
  // tap, touching_ is already false and no "cancel" is sent; if only its Down came, the page gets
  // one. The reference is tested before the window is used.
  Ref<ARPanel> self(&window_);
  if (SceneTree* t = window_.tree()) {
    t->call_deferred(&window_, [self, this] {
      if (self) cancel_touch(touching_);
    });
  }
  window_.refresh_tick();
}

void WindowPointing::release_web_page(Hand hand) {
  PointerView* p = pointer();
  // Takes in the last movement first, so a drag's "up" lands where the hand ended.
  if (const std::optional<Vec2> uv = touch_uv()) update_touch(*uv);
  const ARProducer* producer = window_.producer();
  const bool live_gaze =
      touch_aim_ && producer && producer->is_live_web() && !window_.status_card();
  // A touch that moved ends with "up" even off the page. A still one must be on the page, except a
  // gaze touch on a live web page; otherwise it is cancelled.
  if (touch_moved_ || raw_zone(hand) == "page" || live_gaze) {
    if (last_uv_) send_pointer(*last_uv_, "up");
    if (!touch_moved_) {
      log_action(hand, "page");
      p->confirm_page_tap();
    }
    cancel_touch(false);
    return;
  }
  cancel_touch(true);
}

// Plays a native page's whole press after the hand has let go: "down" at the start point, "up" at
// the release point. It works only between release_page() and that method's deferred clean-up.
void WindowPointing::click(PinchPhase phase, Hand hand, const std::string& target) {
  if (target != window_.id() || !window_.is_visible_in_tree() || !tap_pending_) return;
  if (window_.drag().grab_hand() != hand) return;
  if (phase == PinchPhase::Down) {
    window_.request_focus();
    wake_keyboard();
    if (start_uv_) send_pointer(*start_uv_, "down");
    touching_ = true;
  } else if (phase == PinchPhase::Up) {
    if (last_uv_) send_pointer(*last_uv_, "up");
    log_action(hand, "page");
    cancel_touch(false);
  }
}

// ---- Page presses ----------------------------------------------------------------------------------

void WindowPointing::send_pointer(const Vec2& uv, const std::string& phase) {
  // The card comes before the producer, and each gets pixels worked out from its own size.
  if (ViewProducer* card = window_.status_card()) {
    card->pointer(page_pixel(uv, card->px()), phase);
  } else if (ARProducer* producer = window_.producer()) {
    producer->pointer(page_pixel(uv, producer->px()), phase);
  }
}

std::optional<Vec2> WindowPointing::touch_uv() const {
  const PointerView* p = pointer();
  const std::optional<Hand> hand = window_.drag().grab_hand();
  if (!p || !hand) return std::nullopt;
  if (touch_aim_) {
    const std::optional<Vec3> now = p->pinch_position(*hand);
    // The starting aim shifts sideways with the hand and keeps its direction: 5 cm of hand travel
    // moves the ray's origin 5 cm. If the hand position is lost, the travel counts as zero.
    const Vec3 travel = (now && touch_hand_) ? *now - *touch_hand_ : Vec3(0.0f);
    return window_.hit(touch_aim_.origin + travel, touch_aim_.direction, true);
  }
  const AimRay& live = p->live_ray(*hand);
  if (!live) return std::nullopt;
  return window_.hit(live.origin, live.direction, true);
}

void WindowPointing::update_touch(const Vec2& uv) {
  if (!last_uv_) return;
  const Vec2 d = uv - *last_uv_;
  // The first move must pass both the metre and the pixel slop, so a shaky tap stays a tap. After
  // that one pixel is enough.
  if (!touch_moved_ && length(d * window_.content_size()) < ARPanel::TOUCH_SLOP_M) return;
  const ARProducer* receiver = window_.status_card() ? window_.status_card() : window_.producer();
  const Vec2 px = receiver ? Vec2(receiver->px()) : Vec2(0.0f);
  const float pixels = length(d * px);
  if (pixels < (touch_moved_ ? 1.0f : ARPanel::TOUCH_SLOP_PX)) return;
  touch_moved_ = true;
  send_pointer(uv, "move");
  // Advanced only when a move is sent, so slow motion adds up: steps of 0.4 pixels send a move on
  // the third, at 1.2.
  last_uv_ = uv;
}

void WindowPointing::tick() {
  if (!touching_ || !web()) return;
  if (const std::optional<Vec2> uv = touch_uv()) update_touch(*uv);
}

void WindowPointing::cancel_touch(bool send_cancel) {
  // Runs before the resets below, which clear the flag and the point it needs.
  if (touching_ && send_cancel && last_uv_) send_pointer(*last_uv_, "cancel");
  touching_ = false;
  touch_moved_ = false;
  touch_hand_.reset();
  touch_aim_ = AimRay();
  tap_pending_ = false;
  WindowDrag& drag = window_.drag();
  // An active drag keeps its hand, as it would otherwise lose its owner halfway.
  if (!drag.active()) drag.set_grab_hand(std::nullopt);
  start_uv_.reset();
  last_uv_.reset();
  window_.refresh_tick();
}

void WindowPointing::forget() {
  cancel_touch(true);
  control_presses_.clear();
  for (FrameHover& h : hover_) h.targeted = false;
  // Drawn last, when the press, controls and hover targets are all gone.
  refresh_frame();
}

// ---- Actions, focus and logs ------------------------------------------------------------------------

void WindowPointing::run_action(const std::string& action) {
  SceneTree* t = window_.tree();
  SceneView* scene = SceneView::of(t);
  if (action == "minimize" || action == "restore") {
    if (scene) scene->panel_minimized(&window_, action == "minimize");
  } else if (action == "close") {
    window_.closed.emit();
  } else if (action == "address") {
    window_.address_action();
  } else {
    // Every name not handled above goes on to browse(), after the address keyboard is put away.
    window_.request_focus();
    if (window_.editing_address()) window_.dismiss_shell_keyboard();
    window_.browse(action);
  }
}

void WindowPointing::wake_keyboard() {
  // A press on the page undoes an earlier dismissal, so the flag is cleared before the keyboard is
  // refreshed.
  window_.keyboard_dismissed_ = false;
  window_.refresh_keyboard();
}

void WindowPointing::open_grab_line(Hand hand, const std::string& raw, const char* kind) {
  const std::string pick = "raw=" + raw + " adjusted=" + kind;
  // Kept per hand so the closing line repeats the zones from the start of the grab, not those at
  // its end.
  grab_picks_[hand] = pick;
  const PointerView* p = pointer();
  log::line("ORVANE_GRAB", "hand=%s down window=%s %s gap_mm=%.1f", hand_name(hand), log::escape(window_.id()).c_str(),
            pick.c_str(), p ? p->pinch_gap_mm(hand) : 0.0);
}

void WindowPointing::close_grab_line(Hand hand, const std::string& phase) {
  auto it = grab_picks_.find(hand);
  // With no open line nothing is logged, so a grab closes once even if both a release and a cancel
  // reach it.
  if (it == grab_picks_.end()) return;
  const PointerView* p = pointer();
  log::line("ORVANE_GRAB", "hand=%s %s window=%s %s gap_mm=%.1f", hand_name(hand), phase.c_str(),
            log::escape(window_.id()).c_str(), it->second.c_str(), p ? p->pinch_gap_mm(hand) : 0.0);
  grab_picks_.erase(it);
}

void WindowPointing::close_grab_lines(const std::string& phase) {
  for (const Hand hand : HANDS) close_grab_line(hand, phase);
}

// Called before the action runs, so both zones are measured while the window is still as it was
// when pressed.
void WindowPointing::log_action(Hand hand, const std::string& action) const {
  const PointerView* p = pointer();
  std::string adjusted = "miss";
  if (p) adjusted = ray_zone(p->ray(), p->live_hit(hand).collider.get(), p->pinch_aim_adjusted());
  log::line("ORVANE_POINTER", "hand=%s raw=%s adjusted=%s action=%s", hand_name(hand), raw_zone(hand).c_str(),
            adjusted.c_str(), log::escape(action).c_str());
}

}  // namespace orv::shell
