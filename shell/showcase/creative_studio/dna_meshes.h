#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/mesh.h"

namespace orv::shell {

// The curve and mesh tools the molecular strands, fibres and rays are built
// with. Triangles (a, b, c) face the side (c - a) x (b - a) points to.
class DNA {
 public:
  // The replication fork at the centre of the cell interior
  // (replisome.h).
  class Replisome;

  // A growable triangle-mesh builder baked into one mesh at the end. The
  // arrays are public: callers read the size of `vertices` for the index the
  // next vertex gets, and may append to `indices` themselves.
  struct Surface {
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    std::vector<Vec2> uv;
    std::vector<Vec2> uv2;  // always (weight, 0)
    std::vector<Color> colors;
    std::vector<std::uint32_t> indices;

    std::uint32_t next_index() const { return static_cast<std::uint32_t>(vertices.size()); }
    void vertex(const Vec3& point, const Vec3& normal, const Vec2& texcoord, const Color& color = Color(1, 1, 1, 1),
                float weight = 0.0f);
    // (a, b, c) and (a, c, d), or with `reverse` (a, c, b) and (a, d, c).
    void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, bool reverse = false);
    // A whole mesh surface moved by `pose` (normals by its inverse
    // transpose) and coloured `tint`; a source without texture coordinates
    // gets (0, 0).
    void append_mesh(const SurfaceArrays& source, const Transform3D& pose, const Color& tint);
    // A flat convex polygon of at least three points facing `outward`,
    // whichever way round its points are listed; texture (seam, 0).
    void facet(const std::vector<Vec3>& points, const Vec3& outward, const Color& tint, float seam = 0.0f);
    // One triangle surface of the six arrays; a mesh without surfaces when
    // nothing was appended.
    std::shared_ptr<Mesh> bake() const;
  };

  // A polyline with its cumulative arc lengths and a rotation-minimising
  // frame at every point (columns normal, binormal, tangent; origin the
  // point). Consecutive repeated points are dropped; with fewer than two
  // distinct points the table is empty (no frames, length 0).
  class ArcTable {
   public:
    ArcTable() = default;
    // `first_normal` zero: the axis along which the first tangent is smallest.
    explicit ArcTable(const std::vector<Vec3>& points, const Vec3& first_normal = Vec3(0.0f));

    std::vector<Transform3D> frames;
    std::vector<float> distances;
    float length = 0.0f;
    // For each frame, the index of the input point it stands on.
    std::vector<int> source;

    bool empty() const { return frames.empty(); }
    // The frame at that arc length, clamped to the ends; exact at stored
    // distances. The identity for an empty table.
    Transform3D sample(float distance) const;
  };

  struct FrameMath {
    static constexpr float PATH_STEP = 0.004f;

    // The unit normal `n` carried from unit tangent `a` to unit tangent `b`
    // by the smallest rotation between them, kept perpendicular to `b`.
    static Vec3 transported_normal(const Vec3& n, const Vec3& a, const Vec3& b);
    // Appends samples of the cubic Bezier p, a, b, q, about PATH_STEP / 3 of
    // the longest control leg apart, continuing from the last point when
    // `points` is not empty (p is then not repeated) and never repeating one.
    static void _cubic(std::vector<Vec3>& points, const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& q);
    // An eight-sided tube of elliptical section along `points`: half widths
    // `widths[i]` along the frame's normal and binormal, open ends, facing
    // outward. With `deform` each ring's weight (uv2.x) is sin^2 of pi times
    // its share of the length. Nothing for a path of fewer than two distinct
    // points.
    static void _sweep(Surface& out, const std::vector<Vec3>& points, const std::vector<Vec2>& widths,
                       const Color& tint, bool deform = false);
  };
};

}  // namespace orv::shell
