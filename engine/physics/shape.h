#pragma once

#include <vector>

#include "engine/math/plane.h"
#include "engine/math/vector.h"

namespace orv {

enum class ShapeKind { Box, Sphere, Cylinder, Capsule, Plane, ConvexHull, ConcaveMesh };

const char* shape_kind_name(ShapeKind kind);

// The geometry of one collider, as a plain value: what was set is what reads
// back. Sizes are full sizes in the shape's own frame, before the scale of
// the transform it sits under. Cylinders and capsules stand along y.
struct Shape {
  ShapeKind kind = ShapeKind::Box;
  Vec3 size{1.0f};     // box: full extent on each axis
  float radius = 0.5f;  // sphere, cylinder, capsule
  float height = 1.0f;  // cylinder; capsule: total height, caps included
  Plane plane;          // infinite plane: its front (the normal's side) is outside
  // Convex hull: the points it wraps. Concave mesh: three corners per face,
  // each face winding clockwise seen from its front.
  std::vector<Vec3> points;
  // Concave mesh: every ray meets its faces from behind as well, not only
  // rays that ask for back faces.
  bool back_faces = false;

  static Shape box(const Vec3& size);
  static Shape sphere(float radius);
  static Shape cylinder(float radius, float height);
  // A capsule never comes out shorter than its diameter.
  static Shape capsule(float radius, float height);
  static Shape infinite_plane(const Plane& plane = Plane(Vec3(0, 1, 0), 0.0f));
  static Shape convex_hull(std::vector<Vec3> points);
  static Shape concave(std::vector<Vec3> faces, bool back_faces = false);

  // Shapes that move and sweep: everything except planes and concave meshes.
  bool is_convex() const { return kind != ShapeKind::Plane && kind != ShapeKind::ConcaveMesh; }
  // Finite, positive sizes; a hull with at least one point; a mesh with whole
  // faces. A shape that is not valid collides with nothing.
  bool is_valid() const;
};

}  // namespace orv
