#pragma once

#include <memory>

#include "engine/render/mesh.h"

namespace orv {

// Builders of the basic shapes, each one indexed triangle surface with
// positions, normals, tangents (with sign) and uvs, centred on the origin.
// Triangles wind clockwise seen from outside. Counts follow the parameters
// exactly (segment counts below their minimum are raised to it):
//
//   box       6 faces of (a+1)(b+1) quads, a and b the face's two subdivisions:
//             no subdivision gives 12 triangles and 24 vertices (hard edges)
//   quad      facing +z: 2 triangles, 4 vertices
//   plane     facing +y: 2(sw+1)(sd+1) triangles, (sw+2)(sd+2) vertices
//   sphere    `rings` latitude lines between the poles, so rings+1 bands:
//             2 * radial * (rings+1) triangles (the pole bands keep their
//             degenerate halves), (rings+2)(radial+1) vertices
//   cylinder  rings+1 side bands: 2 * radial * (rings+1) side triangles, plus
//             `radial` triangles per cap that is switched on and has a radius
//   capsule   `rings` latitude lines inside each half sphere, then one band
//             between the two equators: 2 * radial * (2 rings + 3) triangles
//   torus     2 * rings * ring_segments triangles
// Texture v runs down the shape (v = 0 at the top), u around it or to the right.
namespace primitives {

struct BoxShape {
  Vec3 size{1.0f, 1.0f, 1.0f};
  int subdivide_width = 0;
  int subdivide_height = 0;
  int subdivide_depth = 0;
};

struct QuadShape {
  Vec2 size{1.0f, 1.0f};
  Vec3 center_offset{0.0f};
};

struct PlaneShape {
  Vec2 size{2.0f, 2.0f};  // along x and z
  int subdivide_width = 0;
  int subdivide_depth = 0;
  Vec3 center_offset{0.0f};
};

struct SphereShape {
  float radius = 0.5f;
  float height = 1.0f;  // pole to pole; 2 * radius for a round sphere
  int radial_segments = 64;  // at least 3
  int rings = 32;            // at least 1
};

struct CylinderShape {
  float top_radius = 0.5f;
  float bottom_radius = 0.5f;
  float height = 2.0f;
  int radial_segments = 64;  // at least 3
  int rings = 4;             // at least 0
  bool cap_top = true;
  bool cap_bottom = true;
};

struct CapsuleShape {
  float radius = 0.5f;
  float height = 2.0f;  // end to end, at least 2 * radius
  int radial_segments = 64;  // at least 3
  int rings = 8;             // at least 0
};

struct TorusShape {
  float inner_radius = 0.5f;
  float outer_radius = 1.0f;
  int rings = 64;          // around the main axis, at least 3
  int ring_segments = 32;  // around the tube, at least 3
};

SurfaceArrays box_arrays(const BoxShape& shape);
SurfaceArrays quad_arrays(const QuadShape& shape);
SurfaceArrays plane_arrays(const PlaneShape& shape);
SurfaceArrays sphere_arrays(const SphereShape& shape);
// Coarser levels of a round sphere over the vertices sphere_arrays gives:
// every second, then every third meridian and latitude of them (each level
// keeps the poles, the seam and the last line), while a level keeps at
// least six meridians and three bands. Each level's threshold is how far
// its facets come inside the sphere.
std::vector<SurfaceLod> sphere_lods(const SphereShape& shape);
SurfaceArrays cylinder_arrays(const CylinderShape& shape);
SurfaceArrays capsule_arrays(const CapsuleShape& shape);
SurfaceArrays torus_arrays(const TorusShape& shape);

// The same as one-surface meshes.
std::shared_ptr<Mesh> box(const BoxShape& shape = {}, std::shared_ptr<Material> material = nullptr);
std::shared_ptr<Mesh> quad(const QuadShape& shape = {}, std::shared_ptr<Material> material = nullptr);
std::shared_ptr<Mesh> plane(const PlaneShape& shape = {}, std::shared_ptr<Material> material = nullptr);
std::shared_ptr<Mesh> sphere(const SphereShape& shape = {}, std::shared_ptr<Material> material = nullptr);
std::shared_ptr<Mesh> cylinder(const CylinderShape& shape = {}, std::shared_ptr<Material> material = nullptr);
std::shared_ptr<Mesh> capsule(const CapsuleShape& shape = {}, std::shared_ptr<Material> material = nullptr);
std::shared_ptr<Mesh> torus(const TorusShape& shape = {}, std::shared_ptr<Material> material = nullptr);

}  // namespace primitives
}  // namespace orv
