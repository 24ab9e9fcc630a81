/*
 * Builds per-vertex tangents in three passes: check the arrays, sum each triangle's uv directions
 * into its vertices, then settle direction and sign per vertex. The sums must be complete before
 * the last pass.
 */
#include "engine/render/tangents.h"

#include <cmath>

namespace orv {

std::optional<std::vector<Vec4>> triangle_tangents(std::span<const Vec3> positions, std::span<const Vec3> normals,
                                                   std::span<const Vec2> uvs, std::span<const std::uint32_t> triangles,
                                                   BinormalDirection binormal) {
  const std::size_t n = positions.size();
  if (normals.size() != n || uvs.size() != n || triangles.size() % 3 != 0) return std::nullopt;
  for (std::uint32_t i : triangles)
    if (i >= n) return std::nullopt;
  std::vector<Vec3> du(n, Vec3(0.0f)), dv(n, Vec3(0.0f));
  for (std::size_t k = 0; k < triangles.size(); k += 3) {
    const std::uint32_t a = triangles[k], b = triangles[k + 1], c = triangles[k + 2];
    const Vec3 e1 = positions[b] - positions[a], e2 = positions[c] - positions[a];
    const Vec2 w1 = uvs[b] - uvs[a], w2 = uvs[c] - uvs[a];
    const float r = w1.x * w2.y - w2.x * w1.y;
    if (std::abs(r) < 1e-20f) continue;  // no uv area: says nothing about the directions
    // Not normalised, so triangles with stretched uvs weigh more: edges (2,0,0) and (0,2,0) with
    // uv edges (1,0) and (0,1) give r = 1 and dP/du = (2,0,0).
    const Vec3 sdir = (e1 * w2.y - e2 * w1.y) / r;  // dP/du
    const Vec3 tdir = (e2 * w1.x - e1 * w2.x) / r;  // dP/dv
    for (std::uint32_t i : {a, b, c}) {
      du[i] += sdir;
      dv[i] += tdir;
    }
  }
  const float along = binormal == BinormalDirection::AlongV ? 1.0f : -1.0f;
  std::vector<Vec4> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 nn = normalized(normals[i]);
    // The next line catches a vanished sum only as a zero vector; a NaN would compare unequal to
    // zero and pass.
    Vec3 t = normalized(du[i] - nn * glm::dot(nn, du[i]));
    if (glm::dot(t, t) == 0.0f) t = any_perpendicular(nn);
    // A dot product of exactly 0, as with no dP/dv, gives +1 for either direction.
    const float w = glm::dot(glm::cross(nn, t), dv[i]) * along < 0.0f ? -1.0f : 1.0f;
    out[i] = Vec4(t, w);
  }
  return out;
}

}  // namespace orv
