// A window's hover and chrome light, and its answers to the pointer's
// questions about covering the home menu, the contact surface and the
// bottom grab edge.
#include <cmath>

#include "engine/core/scene_tree.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/view_producer.h"
#include "shell/panels/window_drag.h"
#include "shell/panels/window_pointing.h"

namespace orv::shell {

// ---- Hover ------------------------------------------------------------------------------------------

void WindowPointing::set_frame_hover(const AimRay& aim, bool snapped, std::optional<Hand> source) {
  const bool gaze = !source;
  FrameHover& sample = hover_[gaze ? GAZE : (*source == Hand::Right ? RIGHT : LEFT)];
  const Frame* frame = window_.frame();
  std::optional<Vec2> point;
  float depth = 0.0f;
  if (aim) {
    if (frame && frame->strip_takes_hits()) {
      const std::optional<Vec2> on_strip = strip_point(aim);
      if (on_strip && !frame->strip_action(*on_strip).empty()) {
        point = on_strip;
        depth = frame->strip_center().z;
      }
    }
    if (!point) point = window_point(aim);
  }
  sample.targeted = point.has_value();
  sample.snapped = snapped;
  if (point) {
    const float gaze_depth = gaze ? length(window_.global_transform() * Vec3(*point, depth) - aim.origin) : 0.0f;
    sample.point = *point;
    sample.zone = Frame::zone(*point, window_.size_m(), snapped, gaze_depth, window_.video_window());
  }
  ARProducer* producer = window_.producer();
  if (gaze && producer && producer->is_live_web()) {
    const bool hoverable = window_.page_visible() && !window_.editing_address() && !window_.status_card();
    std::optional<Vec2i> pixel;
    if (point && !snapped && hoverable &&
        Frame::zone(*point, window_.size_m(), false, 0.0f, window_.video_window()) == Vec2i(0, 0)) {
      if (const std::optional<Vec2> uv = window_.hit(aim.origin, aim.direction))
        pixel = page_pixel(*uv, producer->px());
    }
    producer->gaze_hover(pixel);
  }
  refresh_frame();
}

void WindowPointing::refresh_frame() {
  Frame* frame = window_.frame();
  if (!frame) return;
  const Vec2 size = window_.size_m();
  const FrameHover* best = nullptr;
  for (const FrameHover& s : hover_) {
    if (!s.targeted) continue;
    if (!best || best->zone == Vec2i(0, 0) || s.zone == Frame::CLOSE) best = &s;
    if (s.zone == Frame::CLOSE) break;
  }
  hover_zone_ = best ? best->zone : Vec2i(0, 0);
  const WindowDrag& drag = window_.drag();
  const bool grabbed = drag.grabbing();
  const bool showing = window_.page_visible();
  const bool video = window_.video_window();
  std::optional<Vec2> light;
  float weight = 0.0f;
  if (showing && grabbed) {
    light = Frame::band_point(drag.grab_light(), size);
    weight = 1.0f;
  } else if (showing) {
    for (const FrameHover& s : hover_) {
      if (!s.targeted || s.snapped) continue;
      float score = 0.0f;
      if (video) {
        if (s.zone == Vec2i(0, 0) || s.zone == Frame::CLOSE || !frame->strip_action(s.point).empty()) continue;
        score = 1.0f;
      } else {
        score = Frame::light_weight(s.point, size);
      }
      if (score > weight) {
        weight = score;
        light = Frame::band_point(s.point, size);
      }
    }
  }
  std::string action;
  for (const FrameHover& s : hover_) {
    if (!s.targeted || s.snapped) continue;
    action = frame->strip_action(s.point);
    if (!action.empty()) break;
  }
  const bool aimed = best && (!video || hover_zone_ != Vec2i(0, 0) || !action.empty());
  const Vec2i zone = grabbed ? (video ? drag.zone() : Vec2i(0, 0)) : hover_zone_;
  frame->accent(light, weight, zone, showing && aimed, showing && grabbed,
                showing && (window_.editing_address() || !control_presses_.empty()), action);
}

// ---- The pointer's questions --------------------------------------------------------------------------

bool WindowPointing::covers_menu_ray(const Node* collider, const Vec3& origin, const Vec3& menu_point) const {
  if (!window_.page_visible() || collider == window_.outer_area()) return false;
  const Frame* frame = window_.frame();
  const bool strip = frame && collider && collider == frame->strip_area();
  const Transform3D global = window_.global_transform();
  const float depth = strip ? frame->strip_center().z : 0.0f;
  const Vec3 normal = normalized(global.basis[2]);
  const Vec3 on_plane = global * Vec3(0.0f, 0.0f, depth);
  const Vec3 segment = menu_point - origin;
  const float along = glm::dot(segment, normal);
  if (along >= 0.0f) return false;  // met from behind, or never crossing
  const float t = glm::dot(on_plane - origin, normal) / along;
  if (t < 0.0f || t > 1.0f) return false;
  const Vec3 local = global.affine_inverse() * (origin + segment * t);
  const Vec2 point(local.x, local.y);
  if (strip) return !frame->strip_action(point).empty();
  const Vec2 size = window_.size_m();
  if (frame && frame->controls_alpha() > 0.0f &&
      length(point - Frame::close_center(size)) <= Frame::close_radius(size))
    return true;
  if (!window_.producer() && !window_.status_card()) return false;
  const Vec2 content = window_.content_size();
  const float r = Frame::radius(content);
  return Frame::edge_distance(glm::abs(point) - (content * 0.5f - Vec2(r)), r) <= 0.0f;
}

SurfacePoint WindowPointing::pointer_surface(const PointerHit& sample, const AimRay& ray) const {
  const SurfacePoint unchanged{sample.position, sample.normal, sample.present};
  if (window_.minimized() || !ray || !sample.normal) return unchanged;
  const std::string zone = ray_zone(ray, sample.collider.get(), true);
  if (zone == "miss" || zone == "strip") return SurfacePoint();
  const Frame* frame = window_.frame();
  const bool strip = frame && sample.collider.get() == frame->strip_area();
  const std::optional<Vec2> point = strip ? strip_point(ray) : window_point(ray);
  if (!point) return SurfacePoint();
  const Transform3D global = window_.global_transform();
  const Vec3 position = global * Vec3(*point, strip ? frame->strip_center().z : 0.0f);
  Vec3 normal = normalized(global.basis[2]);
  if (glm::dot(normal, ray.origin - position) < 0.0f) normal = -normal;
  return SurfacePoint{position, normal, true};
}

bool WindowPointing::is_bottom_grab_ray(const Vec3& origin, const Vec3& direction) const {
  const std::optional<Vec2> point = window_point(AimRay::of(origin, direction));
  return point && Frame::zone(*point, window_.size_m(), false, 0.0f, window_.video_window()) == Vec2i(0, -1);
}

}  // namespace orv::shell
