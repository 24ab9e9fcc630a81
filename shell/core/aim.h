#pragma once

#include <optional>
#include <string>

#include "engine/core/node.h"
#include "engine/math/vector.h"
#include "engine/physics/physics_types.h"

namespace orv::shell {

// An aim ray in world space: an origin and a unit direction, or none.
struct AimRay {
  Vec3 origin{0.0f};
  Vec3 direction{0.0f};
  bool present = false;

  static AimRay of(const Vec3& origin, const Vec3& direction) { return AimRay{origin, direction, true}; }
  bool empty() const { return !present; }
  explicit operator bool() const { return present; }
  friend bool operator==(const AimRay& a, const AimRay& b) {
    if (a.present != b.present) return false;
    return !a.present || (a.origin == b.origin && a.direction == b.direction);
  }
};

// What a ray hit, or nothing. Physics hits fill every field but `orb`;
// launcher tiles carry their key in `orb`; a reach hit has no normal.
struct PointerHit {
  Ref<Node> collider;
  Vec3 position{0.0f};
  std::optional<Vec3> normal;
  BodyId rid;
  int shape = -1;
  std::string orb;
  bool present = false;

  bool empty() const { return !present; }
  explicit operator bool() const { return present; }
};

}  // namespace orv::shell
