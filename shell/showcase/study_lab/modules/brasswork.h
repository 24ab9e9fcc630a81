#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"

namespace orv {
class Material;
class MeshInstance;
class Node;
}  // namespace orv

namespace orv::shell {

// The builder of the conservatory's procedural brass instruments: turned
// pieces, swept tubes, a cast web, facets and thin marks accumulate into one
// triangle mesh whose vertices carry, beside position and normal, a finish
// slot, a turned flag and an amount of wear. The finish shader paints every
// finish of an instrument on that one surface, so a builder costs one draw.
//
// A plain value: created empty, filled, installed once, dropped. It keeps no
// node; the installed mesh owns copies of the buffers. Vertices are never
// shared between pieces. Winding is the builder's business: every triangle is
// turned so its front (clockwise corners) faces the side its normals point
// to, and a triangle of (almost) zero area is dropped.
//
// Lengths in metres, angles in radians; a pose is a rigid transform from an
// operation's local frame into the frame of the node the mesh goes under.
class Brasswork {
 public:
  // One row of a lathe profile: height along the turning axis, radius, wear.
  struct Row {
    float y = 0.0f;
    float radius = 0.0f;
    float wear = 0.0f;
  };

  // Face vectors with |F|^2 below this are degenerate (a lathe row of radius
  // 0 collapsing to a point).
  static constexpr float kDegenerate = 1e-22f;
  static constexpr int kSweepSides = 24;
  static constexpr int kSweepSamplesPerSpan = 8;
  static constexpr int kWebSamples = 96;
  static constexpr int kWebRows = 16;

  // Parallel per vertex.
  std::vector<Vec3> points;
  std::vector<Vec3> normals;     // unit for lathe, sweep and web; the caller's for facets and marks
  std::vector<Vec2> uv;          // surface coordinates (see each operation)
  std::vector<Vec2> finish_uv;   // x the finish slot as given, y the turned flag (1 on lathe vertices)
  std::vector<Color> colors;     // red the wear clamped to 0..1; green 0, blue 0, alpha 1
  std::vector<std::uint32_t> indices;  // three per triangle

  // A surface of revolution about the pose's y axis. With `flutes` > 0 the
  // piece has 6 columns per flute and `resolution` is ignored; the first and
  // last rows stay plain. `outline` (aspect, exponent) turns the circle into
  // a superellipse; with an exponent above 4 radii below 0.031 m stay round.
  // A profile climbing in y faces outward, one descending faces inward.
  void lathe(const Transform3D& pose, const std::vector<Row>& profile, int material, int resolution = 72,
             int flutes = 0, float flute_depth = 0.0f, const Vec2& outline = Vec2(1.0f, 1.0f));
  // A tube along the Catmull-Rom curve through `knots`, 8 rings per span of
  // 24 sides; `sections` are the (across, upright-side) half-extents per knot,
  // interpolated like the knots; `upright` fixes the roll and must cross the
  // path; `exponent` shapes the superellipse section (1 an ellipse). `cap`
  // closes both ends with flat fans facing along the outward chords.
  void sweep(const Transform3D& pose, const std::vector<Vec3>& knots, const std::vector<Vec2>& sections,
             const Vec3& upright, int material, float exponent, bool cap = false);
  // A flat casting 0.06 m thick along x between two closed (y, z) outlines,
  // with rounded rims; always `ENAMEL`.
  void cast_web(const std::vector<Vec2>& outer, const std::vector<Vec2>& inner);
  // One flat triangle with the caller's normal and wear.
  void facet(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& normal, int material, float wear);
  // A flat strip `width` wide from a to b, across `normal`, not extended
  // beyond its ends; wear 0.25.
  void mark(const Vec3& a, const Vec3& b, const Vec3& normal, float width, int material);
  // Commits the buffers (left as they are) as one surface without tangents
  // drawn with `material`, as a new mesh instance `label` on `layers`, out of
  // global illumination, added as the last child of `parent`.
  MeshInstance* install(Node& parent, const std::string& label, std::shared_ptr<Material> material,
                        std::uint32_t layers) const;

  int vertex_count() const { return static_cast<int>(points.size()); }
  int triangle_count() const { return static_cast<int>(indices.size() / 3); }

  // Uniform Catmull-Rom through the knots (end knots repeated), t in 0..1.
  static Vec3 _curve(const std::vector<Vec3>& knots, float t);
  static Vec2 _curve(const std::vector<Vec2>& knots, float t);
  // The same over a closed loop of knots, t taken modulo 1.
  static Vec2 _closed_curve(const std::vector<Vec2>& knots, float t);

  // Appends one vertex to all five buffers; its index.
  std::uint32_t _vertex(const Vec3& p, const Vec3& normal, const Vec2& tex, int material, float wear, bool turned);
  // Appends the triangle facing its normals, or nothing when degenerate.
  void _triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c);
  void _quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
};

}  // namespace orv::shell
