#include "engine/render/lod_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <meshoptimizer.h>

#include "engine/core/log.h"

namespace orv {

namespace {

// Every attribute of vertex i but its normal and tangent, as bytes: vertices
// with equal keys differ at most in how they are shaded.
std::string key_without_normal(const SurfaceArrays& a, int i) {
  std::string k;
  auto put = [&](const void* p, std::size_t n) { k.append(static_cast<const char*>(p), n); };
  put(&a.positions[std::size_t(i)], sizeof(Vec3));
  if (!a.colors.empty()) put(&a.colors[std::size_t(i)], sizeof(Color));
  if (!a.uvs.empty()) put(&a.uvs[std::size_t(i)], sizeof(Vec2));
  if (!a.uv2s.empty()) put(&a.uv2s[std::size_t(i)], sizeof(Vec2));
  for (const CustomChannel& c : a.custom)
    if (c.components) put(&c.data[std::size_t(i) * std::size_t(c.components)], sizeof(float) * std::size_t(c.components));
  if (!a.bones.empty()) {
    put(&a.bones[std::size_t(i) * kBonesPerVertex], sizeof(std::uint32_t) * kBonesPerVertex);
    put(&a.weights[std::size_t(i) * kBonesPerVertex], sizeof(float) * kBonesPerVertex);
  }
  return k;
}

// For each vertex the first vertex it is merged with (itself when none).
std::vector<std::uint32_t> merge_map(const SurfaceArrays& a, float merge_angle) {
  const int n = a.vertex_count();
  const float cos_merge = std::cos(glm::radians(merge_angle));
  std::vector<std::uint32_t> rep(static_cast<std::size_t>(n));
  std::map<std::string, std::vector<std::uint32_t>> groups;  // key -> representatives so far
  for (int i = 0; i < n; ++i) {
    auto& reps = groups[key_without_normal(a, i)];
    rep[std::size_t(i)] = std::uint32_t(i);
    for (std::uint32_t r : reps)
      if (a.normals.empty() || glm::dot(a.normals[r], a.normals[std::size_t(i)]) >= cos_merge) {
        rep[std::size_t(i)] = r;
        break;
      }
    if (rep[std::size_t(i)] == std::uint32_t(i)) reps.push_back(std::uint32_t(i));
  }
  return rep;
}

// Clockwise fronts: (c - a) x (b - a) points out of the front; its length
// weights by area. Zero for a sliver whose corners nearly lie on one line
// (the sine at its first corner under 0.02), as simplifying leaves some:
// its direction is noise, and it covers next to nothing.
Vec3 face_normal(const SurfaceArrays& a, const std::uint32_t* t) {
  const Vec3 &p0 = a.positions[t[0]], &p1 = a.positions[t[1]], &p2 = a.positions[t[2]];
  const Vec3 n = glm::cross(p2 - p0, p1 - p0);
  const float sides = glm::length(p2 - p0) * glm::length(p1 - p0);
  return glm::length(n) <= 0.02f * sides ? Vec3(0.0f) : n;
}

// Copies vertex i (every attribute) with a new normal; its index.
std::uint32_t copy_vertex(SurfaceArrays& a, std::uint32_t i, const Vec3& normal) {
  auto dup = [&](auto& v, std::size_t per) {
    if (v.empty()) return;
    for (std::size_t k = 0; k < per; ++k) v.push_back(v[i * per + k]);
  };
  dup(a.positions, 1);
  dup(a.tangents, 1);
  dup(a.colors, 1);
  dup(a.uvs, 1);
  dup(a.uv2s, 1);
  for (CustomChannel& c : a.custom) dup(c.data, std::size_t(c.components));
  dup(a.bones, kBonesPerVertex);
  dup(a.weights, kBonesPerVertex);
  a.normals.push_back(normal);
  return std::uint32_t(a.positions.size() - 1);
}

// Gives the corners of a level's faces that turn further than the split
// angle from their vertex's normal vertices of their own: the faces around
// a vertex are grouped by direction, each group shaded by its mean normal.
void split_normals(SurfaceArrays& a, std::vector<std::uint32_t>& indices, float split_angle) {
  if (a.normals.empty()) return;
  const float cos_split = std::cos(glm::radians(split_angle));
  std::map<std::uint32_t, std::vector<std::size_t>> corners;  // vertex -> corner positions in `indices`
  for (std::size_t c = 0; c < indices.size(); ++c) corners[indices[c]].push_back(c);
  for (const auto& [v, list] : corners) {
    struct Group {
      Vec3 first;  // unit normal of its first face
      Vec3 sum{0.0f};
      std::vector<std::size_t> corners;
    };
    std::vector<Group> groups;
    for (std::size_t c : list) {
      const Vec3 n = face_normal(a, &indices[c - c % 3]);
      const Vec3 unit = normalized(n);
      if (glm::dot(unit, unit) == 0.0f) continue;  // a degenerate face says nothing
      auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return glm::dot(g.first, unit) >= cos_split; });
      if (g == groups.end()) g = groups.insert(groups.end(), Group{unit});
      g->sum += n;
      g->corners.push_back(c);
    }
    for (const Group& g : groups) {
      const Vec3 mean = normalized(g.sum);
      if (glm::dot(mean, normalized(a.normals[v])) >= cos_split) continue;  // the vertex's own normal serves
      const std::uint32_t copy = copy_vertex(a, v, mean);
      for (std::size_t c : g.corners) indices[c] = copy;
    }
  }
}

// A face turned against all three of its corners' normals: the simplifier
// folded it over (it can, where a collapse runs along a seam). A sliver
// that merely stands across the surface is no fold.
bool has_flipped_face(const SurfaceArrays& a, const std::uint32_t* indices, std::size_t count) {
  if (a.normals.empty()) return false;
  for (std::size_t t = 0; t + 2 < count; t += 3) {
    const Vec3 n = normalized(face_normal(a, indices + t));
    if (glm::dot(n, n) == 0.0f) continue;
    bool folded = true;
    for (std::size_t k = 0; k < 3 && folded; ++k) folded = glm::dot(n, normalized(a.normals[indices[t + k]])) < -0.5f;
    if (folded) return true;
  }
  return false;
}

// One level at about `target` indices: the simplifier's result for the
// target, or for a target a little off it when that one folds a face over.
// 0 when every try folds.
std::size_t simplify_level(const SurfaceArrays& a, const std::vector<std::uint32_t>& merged, std::size_t target,
                           std::vector<std::uint32_t>& out, float& error) {
  const float* positions = &a.positions[0].x;
  const std::size_t vcount = std::size_t(a.vertex_count());
  for (float nudge : {1.0f, 0.95f, 1.05f, 0.9f, 1.1f, 0.85f}) {
    const std::size_t t = std::max<std::size_t>(3, std::size_t(float(target) * nudge) / 3 * 3);
    const std::size_t count =
        meshopt_simplify(out.data(), merged.data(), merged.size(), positions, vcount, sizeof(Vec3), t, 1.0f, 0, &error);
    if (count > 0 && !has_flipped_face(a, out.data(), count)) return count;
  }
  return 0;
}

}  // namespace

Error generate_lods(const SurfaceArrays& source, const LodOptions& options, LodChain& out) {
  out = LodChain();
  std::string why;
  if (source.validate(PrimitiveType::Triangles, &why) != Error::Ok || source.vertex_count() == 0) {
    log::warn("LOD: the surface cannot be simplified: %s", why.empty() ? "it is empty" : why.c_str());
    return Error::InvalidParameter;
  }
  out.arrays = source;
  if (out.arrays.indices.empty())
    for (int i = 0; i < source.vertex_count(); ++i) out.arrays.indices.push_back(std::uint32_t(i));
  const std::vector<std::uint32_t> rep = merge_map(source, options.normal_merge_angle);
  std::vector<std::uint32_t> merged = out.arrays.indices;
  for (auto& i : merged) i = rep[i];

  const float scale = meshopt_simplifyScale(&source.positions[0].x, std::size_t(source.vertex_count()), sizeof(Vec3));
  const std::size_t min_indices = std::size_t(std::max(1, options.min_triangles)) * 3;
  std::size_t previous = merged.size();
  std::vector<std::uint32_t> level(merged.size());
  // Targets fall by the ratio each step; a target whose every try folds a
  // face is passed over for the next one down rather than ending the chain.
  float aim = float(merged.size());
  for (int k = 0; int(out.lods.size()) < options.max_levels && k < 4 * options.max_levels; ++k) {
    aim *= options.ratio;
    const std::size_t target = std::max(min_indices, std::size_t(aim) / 3 * 3);
    if (target >= previous) break;
    float error = 0.0f;
    // Always from the full surface, so errors do not pile up level on level.
    const std::size_t count = simplify_level(source, merged, target, level, error);
    if (count == 0) {
      if (target == min_indices) break;
      continue;
    }
    if (float(count) > 0.9f * float(previous)) break;
    SurfaceLod lod;
    lod.indices.assign(level.begin(), level.begin() + std::ptrdiff_t(count));
    lod.threshold = error * scale;
    split_normals(out.arrays, lod.indices, options.normal_split_angle);
    out.lods.push_back(std::move(lod));
    previous = count;
  }
  if (source.indices.empty() && out.lods.empty()) out.arrays.indices.clear();
  return Error::Ok;
}

Error generate_lods(Mesh& mesh, const LodOptions& options) {
  for (int s = 0; s < mesh.surface_count(); ++s) {
    if (mesh.surface(s)->primitive != PrimitiveType::Triangles) continue;
    LodChain chain;
    if (Error e = generate_lods(mesh.surface(s)->arrays, options, chain); e != Error::Ok) return e;
    if (Error e = mesh.surface_set_arrays(s, std::move(chain.arrays)); e != Error::Ok) return e;
    if (!chain.lods.empty())
      if (Error e = mesh.surface_set_lods(s, std::move(chain.lods)); e != Error::Ok) return e;
  }
  return Error::Ok;
}

int lod_for_triangle_target(const std::vector<SurfaceLod>& lods, int target_triangles) {
  if (lods.empty()) return -1;
  const std::size_t most = std::size_t(std::max(0, target_triangles)) * 3;
  for (std::size_t i = 0; i < lods.size(); ++i)
    if (lods[i].indices.size() <= most) return int(i);
  return int(lods.size()) - 1;
}

}  // namespace orv
