/*
 * Computes a surface's deformed positions and normals on the CPU, and reduces a vertex's bone
 * influences to the fixed number a surface stores. deform_surface() works on copies and applies
 * blend shapes before skinning, because the shape offsets are relative to the unposed vertices.
 * fold_influences() stands apart and yields weights in the layout that skin() reads.
 */
#include "engine/render/mesh_deform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orv {

namespace {

void add_blend_shapes(const SurfaceArrays& a, std::span<const float> weights, DeformedVertices& out) {
  const std::size_t shapes = std::min(a.blend_shapes.size(), weights.size());
  for (std::size_t s = 0; s < shapes; ++s) {
    const float w = weights[s];
    // A NaN or infinite weight would spoil each vertex the shape moves, so it is skipped like 0.
    // Negative weights do apply.
    if (w == 0.0f || !std::isfinite(w)) continue;
    const BlendShapeArrays& shape = a.blend_shapes[s];
    for (std::size_t v = 0; v < shape.positions.size(); ++v) out.positions[v] += shape.positions[v] * w;
    if (out.normals.empty()) continue;
    // The sums are not brought back to unit length here; skin() does that for the vertices it
    // moves.
    for (std::size_t v = 0; v < shape.normals.size(); ++v) out.normals[v] += shape.normals[v] * w;
  }
}

void skin(const SurfaceArrays& a, std::span<const Transform3D> binds, DeformedVertices& out) {
  const std::size_t n = out.positions.size();
  for (std::size_t v = 0; v < n; ++v) {
    Vec3 p(0.0f), nrm(0.0f);
    float total = 0.0f;
    for (int k = 0; k < kBonesPerVertex; ++k) {
      const float w = a.weights[v * kBonesPerVertex + k];
      if (w <= 0.0f) continue;
      const std::uint32_t bone = a.bones[v * kBonesPerVertex + k];
      const Transform3D t = bone < binds.size() ? binds[bone] : Transform3D();
      p += (t * out.positions[v]) * w;
      // Each bone reads the same blended vertex, which is replaced only after the loop. Normals
      // take the basis alone, since translation must not turn them.
      if (!out.normals.empty()) nrm += (t.basis * out.normals[v]) * w;
      total += w;
    }
    if (total <= 0.0f) continue;
    // Weights 0.5 and 0.25 total 0.75; without the division the vertex would be drawn a quarter of
    // the way to the origin.
    out.positions[v] = p / total;
    if (!out.normals.empty()) {
      const float len = glm::length(nrm);
      // Opposing bones can cancel the normal to zero; the blended one is then kept.
      out.normals[v] = len > 0.0f ? nrm / len : out.normals[v];
    }
  }
}

}  // namespace

DeformedVertices deform_surface(const SurfaceArrays& arrays, std::span<const float> blend_weights,
                                std::span<const Transform3D> binds) {
  DeformedVertices out;
  out.positions = arrays.positions;
  out.normals = arrays.normals;
  add_blend_shapes(arrays, blend_weights, out);
  if (!arrays.bones.empty() && !binds.empty()) skin(arrays, binds, out);
  return out;
}

void fold_influences(std::span<const std::uint32_t> bones, std::span<const float> weights,
                     std::uint32_t out_bones[kBonesPerVertex], float out_weights[kBonesPerVertex]) {
  std::vector<std::pair<std::uint32_t, float>> sums;
  const std::size_t n = std::min(bones.size(), weights.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float w = weights[i];
    // Written as !(w > 0) so that NaN is rejected too.
    if (!(w > 0.0f) || !std::isfinite(w)) continue;
    // Repeated bones are summed before the cut, so a bone split over several small entries is
    // ranked by its full share.
    auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == bones[i]; });
    if (it == sums.end()) sums.emplace_back(bones[i], w);
    else it->second += w;
  }
  // Ties go to the lower bone number, so the input order does not decide which bone is kept.
  std::stable_sort(sums.begin(), sums.end(), [](const auto& a, const auto& b) {
    return a.second > b.second || (a.second == b.second && a.first < b.first);
  });
  if (sums.size() > std::size_t(kBonesPerVertex)) sums.resize(kBonesPerVertex);
  // Totalled after the cut, so the kept weights sum to 1: bones 4, 7, 4 with 0.3, 0.4, 0.2 give
  // 0.5 / 0.9 and 0.4 / 0.9.
  float total = 0.0f;
  for (const auto& s : sums) total += s.second;
  for (int k = 0; k < kBonesPerVertex; ++k) {
    // Finite weights can still overflow when summed; the result is then all zeros, as for no
    // influences.
    const bool used = std::size_t(k) < sums.size() && total > 0.0f && std::isfinite(total);
    out_bones[k] = used ? sums[std::size_t(k)].first : 0u;
    out_weights[k] = used ? sums[std::size_t(k)].second / total : 0.0f;
  }
}

}  // namespace orv
