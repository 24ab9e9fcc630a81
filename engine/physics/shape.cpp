/*
 * Builds Shape values and checks that their numbers are usable. Each factory fills in the kind and
 * the fields that kind reads, leaving the others at their defaults, and accepts its arguments
 * without checking them. is_valid is the separate test for bad input, and it looks at the fields
 * of the current kind alone.
 */
#include "engine/physics/shape.h"

#include <algorithm>
#include <cmath>

namespace orv {

const char* shape_kind_name(ShapeKind kind) {
  switch (kind) {
    case ShapeKind::Box: return "box";
    case ShapeKind::Sphere: return "sphere";
    case ShapeKind::Cylinder: return "cylinder";
    case ShapeKind::Capsule: return "capsule";
    case ShapeKind::Plane: return "plane";
    case ShapeKind::ConvexHull: return "convex_hull";
    case ShapeKind::ConcaveMesh: return "concave";
  }
  // Reached when the value matches no enumerator, such as an integer cast to ShapeKind.
  return "unknown";
}

Shape Shape::box(const Vec3& size) {
  Shape s;
  s.kind = ShapeKind::Box;
  s.size = size;
  return s;
}

Shape Shape::sphere(float radius) {
  Shape s;
  s.kind = ShapeKind::Sphere;
  s.radius = radius;
  return s;
}

Shape Shape::cylinder(float radius, float height) {
  Shape s;
  s.kind = ShapeKind::Cylinder;
  s.radius = radius;
  s.height = height;
  return s;
}

Shape Shape::capsule(float radius, float height) {
  Shape s;
  s.kind = ShapeKind::Capsule;
  s.radius = radius;
  // The two caps alone take up 2 * radius, so radius 0.8 with height 1 is stored as height 1.6.
  s.height = std::max(height, 2.0f * radius);
  return s;
}

Shape Shape::infinite_plane(const Plane& plane) {
  Shape s;
  s.kind = ShapeKind::Plane;
  s.plane = plane;
  return s;
}

Shape Shape::convex_hull(std::vector<Vec3> points) {
  Shape s;
  s.kind = ShapeKind::ConvexHull;
  s.points = std::move(points);
  return s;
}

Shape Shape::concave(std::vector<Vec3> faces, bool back_faces) {
  Shape s;
  s.kind = ShapeKind::ConcaveMesh;
  s.points = std::move(faces);
  s.back_faces = back_faces;
  return s;
}

namespace {
// The finite test is needed because infinity would pass v > 0.
bool positive(float v) { return std::isfinite(v) && v > 0.0f; }
bool all_finite(const std::vector<Vec3>& pts) {
  return std::all_of(pts.begin(), pts.end(), [](const Vec3& p) { return is_finite(p); });
}
}  // namespace

bool Shape::is_valid() const {
  switch (kind) {
    case ShapeKind::Box: return positive(size.x) && positive(size.y) && positive(size.z);
    case ShapeKind::Sphere: return positive(radius);
    case ShapeKind::Cylinder:
    case ShapeKind::Capsule: return positive(radius) && positive(height);
    case ShapeKind::Plane:
      // The normal need not be unit length, but it must be longer than about 1e-6 to give a
      // direction.
      return is_finite(plane.normal) && std::isfinite(plane.d) && length_squared(plane.normal) > 1e-12f;
    case ShapeKind::ConvexHull: return !points.empty() && all_finite(points);
    // Six points make two faces; seven leave a partial face and fail.
    case ShapeKind::ConcaveMesh: return !points.empty() && points.size() % 3 == 0 && all_finite(points);
  }
  return false;
}

}  // namespace orv
