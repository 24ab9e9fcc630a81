#pragma once

// The pieces the relock solver's fit and its corroboration share.

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/transform.h"
#include "shell/core/room_types.h"

namespace orv::shell::relock {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// An axis-aligned rectangle of plane coordinates; empty until a point is added.
struct Rect {
  Vec2 lo{std::numeric_limits<float>::infinity()};
  Vec2 hi{-std::numeric_limits<float>::infinity()};
  void add(const Vec2& p) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  bool empty() const { return !(lo.x <= hi.x && lo.y <= hi.y); }
  // The shorter side; 0 for an empty rectangle.
  float shorter_side() const { return empty() ? 0.0f : std::min(hi.x - lo.x, hi.y - lo.y); }
  static Rect of(const std::vector<Vec2>& points) {
    Rect r;
    for (const Vec2& p : points) r.add(p);
    return r;
  }
  // The shared part; empty when they do not overlap.
  static Rect overlap(const Rect& a, const Rect& b) {
    Rect r;
    r.lo = glm::max(a.lo, b.lo);
    r.hi = glm::min(a.hi, b.hi);
    return r;
  }
};

// One usable plane: its unit normal (floors and ceilings facing up), its
// offset along the normal, its pose and outline.
struct Row {
  std::string kind;
  Vec3d n{0.0};
  double d = 0.0;
  Transform3D pose;
  Transform3D inverse;
  std::vector<Vec2> outline;
  Rect rect;
  double area = 0.0;
};

struct Structure {
  std::vector<Row> walls;
  std::vector<Row> heights;  // floors and ceilings
};

Structure structure(const std::vector<PlaneRecord>& records);
// The vertical part of the normals' cross product is at least MIN_CROSS.
bool independent(const Vec3d& a, const Vec3d& b);
// The outline's points carried by `transform` and read back as plane x, z.
std::vector<Vec2> carry(const std::vector<Vec2>& outline, const Transform3D& transform);
Vec3d to_d(const Vec3& v);

}  // namespace orv::shell::relock
