/*
 * Turns flat outlines into extruded meshes and supplies the outlines and placement for beams and
 * arch stones. `prism` triangulates an outline for its faces, then walks its edges for the side
 * walls, giving each surface its own vertices and normals so that edges stay sharp.
 * `timber_outline` and `arch_outline` return point lists in the form `prism` accepts, and
 * `timber_frame` places a mesh extruded along z so that it spans two points.
 */
#include "shell/showcase/creative_studio/study_shapes.h"

#include <algorithm>
#include <cmath>

#include "engine/math/polygon.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"

namespace orv::shell::study_shapes {

namespace {

float cross2(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }

Vertex vertex(const Vec3& p, const Vec3& n, const Vec2& uv) {
  Vertex v;
  v.position = p;
  v.normal = n;
  v.uv = Vec2(uv.x, 1.0f - uv.y);
  return v;
}

// One triangle wound so that it is a front face seen from its normal's side
// (front faces wind clockwise seen from the front).
void add_facing(MeshBuilder& b, Vertex p, Vertex q, Vertex r, const Vec3& normal) {
  // A positive product means counterclockwise seen from the normal's side, so two corners swap.
  // For example (0,0), (1,0), (0,1) with normal +z is turned round.
  if (dot(cross(q.position - p.position, r.position - p.position), normal) > 0.0f) std::swap(q, r);
  b.add_triangle(p, q, r);
}

}  // namespace

std::shared_ptr<Mesh> prism(const std::vector<Vec2>& outline, float depth) {
  if (outline.size() < 3) return nullptr;
  const std::vector<int> tris = triangulate_polygon(outline);
  if (tris.empty()) return nullptr;
  Vec2 lo = outline[0], hi = outline[0];
  for (const Vec2& p : outline) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  // The tiny minimum prevents a division by zero in `face_uv` when an outline has no width or
  // height.
  const Vec2 size = glm::max(hi - lo, Vec2(1e-6f));
  auto face_uv = [&](const Vec2& p) { return (p - lo) / size; };
  const float half = depth * 0.5f;
  MeshBuilder b;
  for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
    Vec2 pa = outline[std::size_t(tris[t])], pb = outline[std::size_t(tris[t + 1])], pc = outline[std::size_t(tris[t + 2])];
    if (cross2(pb - pa, pc - pa) > 0.0f) std::swap(pb, pc);  // clockwise seen from +z
    const float front = depth > 0.0f ? half : 0.0f;
    auto at = [&](const Vec2& p, float z, const Vec3& n) { return vertex(Vec3(p.x, p.y, z), n, face_uv(p)); };
    b.add_triangle(at(pa, front, Vec3(0, 0, 1)), at(pb, front, Vec3(0, 0, 1)), at(pc, front, Vec3(0, 0, 1)));
    if (depth > 0.0f)
      b.add_triangle(at(pa, -half, Vec3(0, 0, -1)), at(pc, -half, Vec3(0, 0, -1)), at(pb, -half, Vec3(0, 0, -1)));
  }
  if (depth > 0.0f) {
    float area = 0.0f;
    // Twice the signed area; only the sign is used, positive for a counterclockwise outline.
    for (std::size_t i = 0; i < outline.size(); ++i) area += cross2(outline[i], outline[(i + 1) % outline.size()]);
    for (std::size_t i = 0; i < outline.size(); ++i) {
      Vec2 p = outline[i], q = outline[(i + 1) % outline.size()];
      // After this swap each edge runs counterclockwise, which makes (edge.y, -edge.x) point
      // outward: the bottom edge (1, 0) gives (0, -1). Without it a clockwise outline would have
      // its walls facing inward.
      if (area < 0.0f) std::swap(p, q);
      const Vec2 edge = q - p;
      const float length = glm::length(edge);
      // A repeated point makes an edge with no direction, and so no normal to compute.
      if (length <= 0.0f) continue;
      const Vec3 n = normalized(Vec3(edge.y, -edge.x, 0.0f));
      auto at = [&](float t, float s) {
        const Vec2 e = p + edge * t;
        return vertex(Vec3(e.x, e.y, -half + s * depth), n, Vec2(t * length, s * depth));
      };
      add_facing(b, at(0, 0), at(0, 1), at(1, 0), n);
      add_facing(b, at(1, 0), at(0, 1), at(1, 1), n);
    }
  }
  (void)b.generate_tangents();
  return b.commit();
}

std::vector<Vec2> timber_outline(const Vec2& section) {
  const float hx = section.x * 0.5f, hy = section.y * 0.5f;
  // A 0.1 x 0.2 section gets 0.34 x 0.05 = 0.017, while 0.2 x 0.2 reaches the cap of 0.02. Staying
  // below half of either side keeps the octagon from crossing itself.
  const float c = std::min(0.02f, 0.34f * std::min(hx, hy));
  return {Vec2(-hx, -hy + c), Vec2(-hx + c, -hy), Vec2(hx - c, -hy), Vec2(hx, -hy + c),
          Vec2(hx, hy - c),   Vec2(hx - c, hy),   Vec2(-hx + c, hy), Vec2(-hx, hy - c)};
}

Transform3D timber_frame(const Vec3& a, const Vec3& b) {
  const Vec3 d = b - a;
  // Coinciding end points have no direction, so z stands in and the frame stays valid.
  const Vec3 axis = glm::length(d) > 0.0f ? normalized(d) : Vec3(0, 0, 1);
  // The cross product with +y shrinks to nothing as the beam nears vertical, so within about 11
  // degrees of it another up vector takes over. A post going straight up then gets width +x and
  // height -z.
  const Vec3 up = std::abs(axis.y) > 0.98f ? Vec3(0, 0, -1) : Vec3(0, 1, 0);
  const Vec3 width = normalized(cross(up, axis));
  const Vec3 height = cross(axis, width);
  return Transform3D(Basis(width, height, axis), (a + b) * 0.5f);
}

std::vector<Vec2> arch_outline(float a, float b, float spring, const Vec2& inner, const Vec2& outer) {
  const Vec2 centre(0.0f, spring);
  auto e = [](float t) { return Vec2(std::cos(t), std::sin(t)); };
  // Corners go round the stone in order, which the neighbour lookup below relies on. They are
  // joined by straight lines, so a wide angle cuts across the curve.
  const Vec2 corners[4] = {centre + e(a) * inner, centre + e(a) * outer, centre + e(b) * outer, centre + e(b) * inner};
  std::vector<Vec2> out;
  for (int i = 0; i < 4; ++i) {
    const Vec2 c = corners[i], prev = corners[(i + 3) % 4], next = corners[(i + 1) % 4];
    out.push_back(c + (prev - c) * 0.065f);
    out.push_back(c + (next - c) * 0.065f);
  }
  return out;
}

}  // namespace orv::shell::study_shapes
