#pragma once

#include <optional>
#include <string>

#include "engine/core/node.h"
#include "engine/math/vector.h"
#include "engine/physics/physics_types.h"
#include "shell/core/aim.h"
#include "shell/core/pointing.h"

namespace orv::shell {

// Where an aim meets a pointable surface.
struct SurfacePoint {
  Vec3 position{0.0f};
  std::optional<Vec3> normal;
  bool present = false;

  explicit operator bool() const { return present; }
};

// What the pointer asks of a window: the node that parents the window's
// frame colliders (metadata `window_frame`) implements it. Every member has
// the answer of a plain window that does nothing of its own.
class PointerWindow {
 public:
  virtual ~PointerWindow() = default;
  // A press phase or a tap on this window; the window compares the target
  // with its own id.
  virtual void phase(PinchPhase /*phase*/, Hand /*hand*/, const std::string& /*target*/) {}
  virtual void click(PinchPhase /*phase*/, Hand /*hand*/, const std::string& /*target*/) {}
  // Where the aim meets the window's page or strip; the hit itself by default.
  virtual SurfacePoint pointer_surface(const PointerHit& hit, const AimRay& /*aim*/) const {
    if (!hit) return SurfacePoint();
    return SurfacePoint{hit.position, hit.normal, true};
  }
  // The ray is in the window's bottom-edge grab zone.
  virtual bool is_bottom_grab_ray(const Vec3& /*origin*/, const Vec3& /*direction*/) const { return false; }
  // This frame collider stands between `from` and a menu button at `point`.
  virtual bool covers_menu_ray(const Node* /*collider*/, const Vec3& /*from*/, const Vec3& /*point*/) const {
    return true;
  }
  // Fed every tick by each source that points at the window's frame: a
  // hand, or (none) the gaze; an empty aim withdraws that source.
  virtual void set_frame_hover(const AimRay& /*aim*/, bool /*snapped*/, std::optional<Hand> /*hand*/) {}
  // The factors a press contact is divided by, so that it keeps its place
  // on the window when the window is resized.
  virtual Vec3 contact_scale() const { return Vec3(1.0f); }
};

// The holder named by a collider's `window_strip` metadata (its object id):
// a strip gives way to what lies behind it unless its holder takes hits.
class StripHolder {
 public:
  virtual ~StripHolder() = default;
  virtual bool strip_takes_hits() const = 0;
};

// A keyboard: the parent of keyboard-class colliders that lets rays pass
// between its keys.
class PointerKeyboard {
 public:
  virtual ~PointerKeyboard() = default;
  virtual bool has_key(const AimRay& aim) const = 0;
};

// The home sheet as the pointer reaches it.
class PointerHome {
 public:
  virtual ~PointerHome() = default;
  // The nearest button or move-bar hit while the sheet is open and faces the ray.
  virtual PointerHit hit(const AimRay& aim) = 0;
  virtual void phase(PinchPhase phase, Hand hand, const std::string& target) = 0;
  virtual bool is_open() const = 0;
};

}  // namespace orv::shell
