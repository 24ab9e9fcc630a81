/*
 * Builds closed surfaces by pushing the directions of a subdivided icosahedron out from the
 * origin, and fills batches of posed, tinted instances. One builder takes the radius from a soft
 * maximum over random lobes, the other from the farthest hit on a set of spheres; both then pass
 * through _accumulate_normals, which also fixes the winding, before they shade and pack. The first
 * texture coordinate carries baked shading and the second a number that tells lobes or atoms
 * apart. put and set_instance_pose keep a batch's optional pose mirror in step with the multimesh.
 */
#include "shell/showcase/creative_studio/molecular_meshes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/core/os.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {
namespace {

// In radians, about 137.5 degrees: successive points turned by it do not line up on a few
// meridians.
constexpr float kGoldenAngle = 2.39996323f;
constexpr int kHemisphereRays = 8;
// Length of an occlusion ray in the cluster's unscaled units. Atom::reach2 is derived from it, so
// the culling and the ray test stay in agreement.
constexpr float kRayReach = 0.32f;

float uniform(Rng& rng, float a, float b) { return static_cast<float>(rng.randf_range(a, b)); }

std::shared_ptr<Mesh> pack_surface(std::vector<Vec3> positions, std::vector<Vec3> normals, std::vector<Vec2> uvs,
                                   std::vector<std::uint32_t> indices) {
  SurfaceArrays arrays;
  arrays.positions = std::move(positions);
  arrays.normals = std::move(normals);
  arrays.uvs = std::move(uvs);
  arrays.indices = std::move(indices);
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(arrays));
  return mesh;
}

// The distinct vertices sharing a triangle with each vertex.
std::vector<std::vector<std::uint32_t>> neighbours(std::size_t vertex_count, const std::vector<std::uint32_t>& tris) {
  // A set drops the repeats: an edge shared by two triangles offers the same neighbour twice,
  // which would count it double in the crevice measure of _surface.
  std::vector<std::set<std::uint32_t>> sets(vertex_count);
  for (std::size_t t = 0; t + 2 < tris.size(); t += 3)
    for (int e = 0; e < 3; ++e)
      for (int f = 0; f < 3; ++f)
        if (e != f) sets[tris[t + e]].insert(tris[t + f]);
  std::vector<std::vector<std::uint32_t>> out(vertex_count);
  for (std::size_t i = 0; i < vertex_count; ++i) out[i].assign(sets[i].begin(), sets[i].end());
  return out;
}

// The eight rays over a hemisphere about +y.
const std::vector<Vec3>& hemisphere_rays() {
  static const std::vector<Vec3> rays = [] {
    std::vector<Vec3> out;
    for (int k = 0; k < kHemisphereRays; ++k) {
      // Takes the middle of eight equal height bands, from 0.0625 to 0.9375. Equal bands of a
      // sphere have equal area, so the rays cover the hemisphere evenly and none lies flat in the
      // surface.
      const float y = (k + 0.5f) / kHemisphereRays;
      const float angle = kGoldenAngle * k;
      const float rho = std::sqrt(1.0f - y * y);
      out.emplace_back(rho * std::cos(angle), y, rho * std::sin(angle));
    }
    return out;
  }();
  return rays;
}

// A sphere with the squares its tests need worked out once. `c_term` is the part of the
// discriminant that does not depend on direction, for rays from the origin; `reach2` is the
// squared distance beyond which an occlusion ray cannot touch the atom.
struct Atom {
  Vec3 centre;
  float radius2;
  float c_term;
  float reach2;
};

// Whether the first kRayReach of the ray from `start` along `w` touches an atom.
bool occluded(const Vec3& start, const Vec3& w, const std::vector<const Atom*>& candidates) {
  for (const Atom* atom : candidates) {
    const Vec3 o = atom->centre - start;
    const float d0 = glm::dot(o, o) - atom->radius2;
    const float wo = glm::dot(w, o);
    // The point of the ray segment nearest the centre; `w` must have unit length for this to hold.
    const float t = std::clamp(wo, 0.0f, kRayReach);
    // The squared distance at `t` less the squared radius, expanded. A centre 0.5 straight ahead
    // with radius 0.3 gives d0 = 0.16 and t = 0.32, so 0.16 - 0.32 * 0.68 = -0.058 and the ray is
    // blocked. A start inside an atom also counts as blocked.
    if (d0 - t * (2.0f * wo - t) <= 0.0f) return true;
  }
  return false;
}

}  // namespace

// The direction has to be set before the kinesin head is built, since _surface reads it to carve
// the pocket and to place `atp_pocket`.
Meshes::Meshes() : pocket_direction(glm::normalize(POCKET_DIR)) {
  tubulin_hero = _surface(2, 14, Vec3(0.185f, 0.165f, 0.175f), 1064);
  tubulin_bg = _surface(1, 10, Vec3(0.185f, 0.165f, 0.175f), 2064);
  kinesin_head = _surface(3, 18, HEAD_SCALE, 9137, true);
  peptide_bead = _surface(1, 8, Vec3(1.0f), 419, false, 0.34f);
  protein_raft = connolly_surface(5031, 3, Vec3(0.16f, 0.22f, 0.16f));
  cluster_hero = connolly_surface(2701, 3);
  cluster_mid = connolly_surface(3068, 2);
  cluster_far = connolly_surface(3435, 1);
}

Meshes::Sphere Meshes::_icosphere(int subdiv) {
  const float phi = (1.0f + std::sqrt(5.0f)) / 2.0f;
  Sphere s;
  for (const Vec3& v : {Vec3(-1, phi, 0), Vec3(1, phi, 0), Vec3(-1, -phi, 0), Vec3(1, -phi, 0), Vec3(0, -1, phi),
                        Vec3(0, 1, phi), Vec3(0, -1, -phi), Vec3(0, 1, -phi), Vec3(phi, 0, -1), Vec3(phi, 0, 1),
                        Vec3(-phi, 0, -1), Vec3(-phi, 0, 1)})
    s.directions.push_back(glm::normalize(v));
  s.triangles = {0, 11, 5, 0, 5, 1,  0, 1, 7,  0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,  11, 10, 2,  10, 7, 6, 7, 1, 8,
                 3, 9,  4, 3, 4, 2,  3, 2, 6, 3, 6, 8,  3, 8,  9,  4, 9, 5, 2, 4,  11, 6,  2,  10, 8,  6, 7, 9, 8, 1};
  for (int level = 0; level < subdiv; ++level) {
    // Keyed by the sorted pair, so two triangles sharing an edge get one midpoint vertex. Separate
    // copies would split the normals and the neighbour lists along that edge.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> midpoints;
    auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
      // The pair holds references to the lambda's own parameters, which live until it returns.
      const auto key = std::minmax(a, b);
      auto it = midpoints.find(key);
      if (it != midpoints.end()) return it->second;
      const auto index = static_cast<std::uint32_t>(s.directions.size());
      // Normalizing lifts the midpoint of the chord back onto the unit sphere.
      s.directions.push_back(glm::normalize(s.directions[a] + s.directions[b]));
      midpoints.emplace(key, index);
      return index;
    };
    std::vector<std::uint32_t> next;
    next.reserve(s.triangles.size() * 4);
    for (std::size_t t = 0; t < s.triangles.size(); t += 3) {
      const std::uint32_t a = s.triangles[t], b = s.triangles[t + 1], c = s.triangles[t + 2];
      const std::uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      // Three corner triangles and the middle one, each listed in the turning sense of its parent.
      // One level takes 20 triangles to 80 and 12 directions to 42.
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    s.triangles = std::move(next);
  }
  return s;
}

std::vector<Vec3> Meshes::_accumulate_normals(const std::vector<Vec3>& points, std::vector<std::uint32_t>& triangles) {
  std::vector<Vec3> normals(points.size(), Vec3(0.0f));
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const Vec3& pa = points[triangles[t]];
    const Vec3& pb = points[triangles[t + 1]];
    const Vec3& pc = points[triangles[t + 2]];
    // Left unnormalized: its length is twice the triangle's area, which is what weights the sums
    // below.
    Vec3 w = glm::cross(pc - pa, pb - pa);
    // The corner sum points from the origin to the centroid, so a negative product means the
    // triangle faces inward. This test suits shapes where each direction from the origin meets the
    // surface once, as with the radial surfaces here. The swap and the negation belong together.
    if (glm::dot(w, pa + pb + pc) < 0.0f) {
      std::swap(triangles[t + 1], triangles[t + 2]);
      w = -w;
    }
    for (int k = 0; k < 3; ++k) normals[triangles[t + k]] += w;
  }
  // Needs a non-zero sum, so each point has to belong to a triangle that has area.
  for (Vec3& n : normals) n = glm::normalize(n);
  return normals;
}

std::shared_ptr<Mesh> Meshes::_surface(int subdiv, int count, const Vec3& size, int seed, bool pocket, float relief) {
  Sphere sphere = _icosphere(subdiv);
  Rng rng(static_cast<std::uint64_t>(seed));
  std::vector<Vec3> axes(count);
  std::vector<float> base(count), height(count), sharpness(count);
  for (int i = 0; i < count; ++i) {
    // Six draws per lobe in a fixed order: reordering them, or adding one, changes the shape that
    // belongs to a seed.
    Vec3 jitter;
    jitter.x = uniform(rng, -0.18f, 0.18f);
    jitter.y = uniform(rng, -0.18f, 0.18f);
    jitter.z = uniform(rng, -0.18f, 0.18f);
    base[i] = uniform(rng, 0.61f, 0.75f);
    height[i] = uniform(rng, 0.23f, 0.38f);
    sharpness[i] = uniform(rng, 5.4f, 12.0f);
    axes[i] = glm::normalize(spiral_point(i, count) + jitter);
  }
  const std::size_t n = sphere.directions.size();
  std::vector<Vec3> positions(n);
  std::vector<Vec2> uvs(n);
  // Below any product of two unit vectors, so the first vertex already sets the pocket.
  float best_pocket = -2.0f;
  for (std::size_t vi = 0; vi < n; ++vi) {
    const Vec3& d = sphere.directions[vi];
    int lobe = 0;
    float top = -1e30f;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
      // A lobe peaks at base + height on its axis and falls off exponentially with the angle away
      // from it. The inner maximum absorbs a product that rounds to just over 1.
      const float v = base[i] + height[i] * std::exp(-sharpness[i] * std::max(0.0f, 1.0f - glm::dot(d, axes[i])));
      if (v > top) {
        top = v;
        lobe = i;
      }
      sum += std::exp(static_cast<double>(SMOOTH_MAX) * v);
    }
    // The log of summed exponentials follows the highest lobe but rounds the valleys between
    // lobes, where a plain maximum would leave a crease. Two equal lobes come out ln(2) / 11,
    // about 0.063, above either one.
    const float m = static_cast<float>(std::log(sum) / SMOOTH_MAX);
    const float contour = 0.07f * (d.x * d.x - d.z * d.z) + 0.035f * d.x * d.y;
    // `relief` scales the departure from a radius of 0.98. With 0.34, a raw height of 1.10 becomes
    // about 1.021.
    float r = 0.98f + relief * (m + contour - 0.98f);
    // The 1.0 holds the place of the shading, which has to wait for the normals. Steps of 0.618034
    // keep neighbouring lobe numbers far apart: 0, 0.618, 0.236 before the seed's shift.
    uvs[vi] = Vec2(1.0f, fractf(lobe * 0.618034f + seed * 0.0137f));
    if (pocket) {
      const float facing = glm::dot(d, pocket_direction);
      // Carves a dent 0.25 deep at its centre and about 0.073 where `facing` is 0.8. The maximum
      // matters, as a negative base with a fractional exponent gives NaN.
      r -= 0.25f * std::pow(std::max(0.0f, facing), 5.5f);
      positions[vi] = Vec3(d.x + 0.11f * d.y * d.y, d.y * (0.95f + 0.14f * d.x), d.z * (1.0f - 0.2f * d.x)) * size * r;
      if (facing > best_pocket) {
        best_pocket = facing;
        atp_pocket = positions[vi];
      }
    } else {
      positions[vi] = d * size * r;
    }
  }
  // Lifts the point from the dented vertex nearest the pocket direction to slightly outside the
  // surface.
  if (pocket) atp_pocket += 0.024f * pocket_direction;
  std::vector<Vec3> normals = _accumulate_normals(positions, sphere.triangles);
  const auto around = neighbours(n, sphere.triangles);
  for (std::size_t vi = 0; vi < n; ++vi) {
    Vec3 laplace(0.0f);
    float edges = 0.0f;
    for (std::uint32_t j : around[vi]) {
      laplace += positions[j] - positions[vi];
      edges += glm::length(positions[j] - positions[vi]);
    }
    // The summed edge vectors point outward in a hollow and inward on a bump, so bumps clamp to
    // zero. Dividing by the total edge length makes the result independent of mesh scale and
    // density of neighbours.
    const float crevice = std::max(0.0f, glm::dot(laplace, normals[vi])) / std::max(0.0001f, edges);
    // A crevice of 0.1 gives 0.75; the floor is reached at 0.272.
    uvs[vi].x = std::clamp(1.0f - 2.5f * crevice, 0.32f, 1.0f);
  }
  return pack_surface(std::move(positions), std::move(normals), std::move(uvs), std::move(sphere.triangles));
}

std::shared_ptr<Mesh> Meshes::_atomic_cluster_surface(int subdiv, const Vec3& size, const std::vector<Vec3>& centres,
                                                      const std::vector<float>& radii) {
  Sphere sphere = _icosphere(subdiv);
  std::vector<Atom> atoms;
  for (std::size_t a = 0; a < centres.size(); ++a) {
    const float r = radii[a];
    // `radii` must hold an entry for each centre.
    atoms.push_back({centres[a], r * r, r * r - glm::dot(centres[a], centres[a]), (r + kRayReach) * (r + kRayReach)});
  }
  const std::size_t n = sphere.directions.size();
  std::vector<Vec3> positions(n);
  std::vector<Vec2> uvs(n);
  std::vector<float> creases(n);
  for (std::size_t vi = 0; vi < n; ++vi) {
    const Vec3& d = sphere.directions[vi];
    // Starting from zero ignores hits behind the origin. Both callers place an atom at the origin,
    // so each direction finds a hit; without one the vertex would stay at the origin and have no
    // usable direction.
    float first = 0.0f, second = 0.0f;
    std::size_t winner = 0;
    for (std::size_t a = 0; a < atoms.size(); ++a) {
      const float b = glm::dot(d, atoms[a].centre);
      const float disc = b * b + atoms[a].c_term;
      if (disc < 0.0f) continue;
      // The far root of the ray from the origin. A centre 0.5 along `d` with radius 0.3 has b =
      // 0.5 and disc = 0.25 - 0.16 = 0.09, so the hit is at 0.8.
      const float hit = b + std::sqrt(disc);
      if (hit > first) {
        second = first;
        first = hit;
        winner = a;
      } else if (hit > second) {
        second = hit;
      }
    }
    positions[vi] = d * first;
    // Where the two farthest hits nearly coincide, two atoms meet in a seam: a gap up to 0.004 is
    // fully dark, one from 0.075 up is unshaded.
    creases[vi] = second > 0.0f ? smoothstepf(0.004f, 0.075f, first - second) : 1.0f;
    uvs[vi] = Vec2(creases[vi], fractf(static_cast<float>(winner) * 0.618034f));
  }
  std::vector<Vec3> normals = _accumulate_normals(positions, sphere.triangles);
  std::vector<const Atom*> candidates;
  for (std::size_t vi = 0; vi < n; ++vi) {
    // Starts a little off the surface; on it, the vertex's own atom would count as touched by the
    // rays.
    const Vec3 start = positions[vi] + 0.008f * normals[vi];
    // Turns +y onto the normal, so the shared hemisphere rays stand on the surface.
    const Basis frame = along(normals[vi]);
    candidates.clear();
    for (const Atom& atom : atoms) {
      const Vec3 o = atom.centre - start;
      // Drops atoms no ray of this length can reach, which leaves the count unchanged. The
      // pointers stay valid because `atoms` no longer grows.
      if (glm::dot(o, o) <= atom.reach2) candidates.push_back(&atom);
    }
    int open = 0;
    for (const Vec3& h : hemisphere_rays())
      if (!occluded(start, frame * h, candidates)) ++open;
    // The product with 0.65f comes first, so the division is not an integer one. With no crease
    // and 4 of 8 rays open: 0.25 + 0.75 * 0.675, about 0.756.
    uvs[vi].x = std::clamp(0.25f + 0.75f * creases[vi] * (0.35f + 0.65f * open / kHemisphereRays), 0.25f, 1.0f);
  }
  // Scaling comes last because the hit and occlusion tests need round atoms. Normals are divided
  // by the size to stay perpendicular to the stretched surface, so no component of `size` may be
  // zero.
  for (std::size_t vi = 0; vi < n; ++vi) {
    positions[vi] *= size;
    normals[vi] = glm::normalize(normals[vi] / size);
  }
  return pack_surface(std::move(positions), std::move(normals), std::move(uvs), std::move(sphere.triangles));
}

std::shared_ptr<Mesh> Meshes::connolly_surface(int seed_value, int subdiv, const Vec3& size) {
  Rng rng(static_cast<std::uint64_t>(seed_value));
  // The core reaches 0.755, while an outer atom reaches at least 0.69 + 0.275 = 0.965, so each one
  // bulges out of it.
  std::vector<Vec3> centres{Vec3(0.0f)};
  std::vector<float> radii{0.755f};
  for (int i = 0; i < 28; ++i) {
    const float scale = uniform(rng, 0.69f, 0.76f);
    radii.push_back(uniform(rng, 0.275f, 0.34f));
    centres.push_back(spiral_point(i, 28) * scale);
  }
  return _atomic_cluster_surface(subdiv, size, centres, radii);
}

std::shared_ptr<Mesh> Meshes::connolly_tower_surface(int prototype) {
  // Kept for the whole run: scenes rebuilt later take the same meshes.
  static std::map<int, std::shared_ptr<Mesh>> tower_cache;
  // The lookup takes no lock, so calls must not overlap between threads.
  auto it = tower_cache.find(prototype);
  if (it != tower_cache.end()) return it->second;
  std::vector<Vec3> centres;
  std::vector<float> radii;
  // Seven levels from -0.315 to 0.315, each with a core atom and three around it, 120 degrees
  // apart and turned 0.72 radians from the level below. Level 3 puts its core at the origin, as
  // the radial envelope needs.
  for (int r = 0; r < 7; ++r) {
    const Vec3 core(0.0f, (r - 3) * 0.105f, 0.0f);
    centres.push_back(core);
    radii.push_back(0.16f + 0.022f * std::cos(1.7f * r + prototype));
    for (int s = 0; s < 3; ++s) {
      const float angle = 2.0f * kPi * s / 3.0f + 0.72f * r + 0.91f * prototype;
      centres.push_back(core + Vec3(0.158f * std::cos(angle), 0.04f * std::sin(2.0f * angle), 0.158f * std::sin(angle)));
      radii.push_back(0.105f + 0.028f * (0.5f + 0.5f * std::cos(angle + r)));
    }
  }
  auto mesh = _atomic_cluster_surface(3, Vec3(1.0f), centres, radii);
  tower_cache.emplace(prototype, mesh);
  return mesh;
}

Vec3 Meshes::spiral_point(int i, int count) {
  const float y = 1.0f - 2.0f * (i + 0.5f) / static_cast<float>(count);
  // Guards the root against a value rounded below zero.
  const float rho = std::sqrt(std::max(0.0f, 1.0f - y * y));
  const float a = kGoldenAngle * i;
  return Vec3(rho * std::cos(a), y, rho * std::sin(a));
}

std::shared_ptr<Mesh> Meshes::plasma_dome(float radius) {
  return primitives::sphere(primitives::SphereShape{radius, 2.0f * radius, 112, 56});
}

Basis Meshes::along(const Vec3& axis) {
  const Vec3 y = glm::dot(axis, axis) <= 1e-12f ? Vec3(0, 1, 0) : glm::normalize(axis);
  // Switches reference when the axis is nearly vertical, where the cross product would shrink
  // towards zero. An axis of +y therefore yields x = -z and z = +x, a quarter turn and not the
  // identity.
  const Vec3 reference = std::abs(y.y) > 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  const Vec3 x = glm::normalize(glm::cross(y, reference));
  const Vec3 z = glm::cross(x, y);
  return Basis(x, y, z);
}

Batch Meshes::instances(Node& parent, const std::string& label, std::shared_ptr<Mesh> shape,
                        std::shared_ptr<Material> material, int count) {
  auto batch = std::make_shared<InstanceBatch>();
  batch->multimesh = std::make_shared<MultiMesh>();
  batch->multimesh->set_use_colors(true);
  batch->multimesh->set_use_custom_data(true);
  batch->multimesh->set_mesh(std::move(shape));
  batch->multimesh->set_instance_count(std::max(0, count));
  const SceneTree* tree = parent.tree();
  const bool displayed = tree != nullptr && !tree->os().headless();
  // Sized like the multimesh, so both accept the same indices.
  if (!displayed) batch->instance_poses = std::vector<Transform3D>(std::max(0, count));
  auto* node = parent.add_child(std::make_unique<MultiMeshInstance>(batch->multimesh, label));
  node->set_material_override(std::move(material));
  node->set_extra_cull_margin(2.0f);
  node->set_cast_shadow(ShadowCasting::Off);
  return batch;
}

Transform3D Meshes::put(const Batch& data, int index, const Vec3& p, const Vec3& size, float seed_value,
                        const Color& tint, const Basis& frame, float flash) {
  // The floor keeps an axis from collapsing, so an instance given size 0 keeps a basis that can be
  // inverted. Negative sizes are raised to it as well.
  const Basis basis(frame[0] * std::max(size.x, MIN_AXIS), frame[1] * std::max(size.y, MIN_AXIS),
                    frame[2] * std::max(size.z, MIN_AXIS));
  const Transform3D pose(basis, p);
  set_instance_pose(data, index, pose);
  data->multimesh->set_instance_color(index, tint);
  data->multimesh->set_instance_custom_data(index, Vec4(seed_value, flash, 0.0f, 0.0f));
  return pose;
}

Transform3D Meshes::instance_pose(const Batch& data, int index) {
  if (data->instance_poses) {
    const auto& poses = *data->instance_poses;
    // With a mirror, an index out of range yields a default transform.
    return index >= 0 && index < static_cast<int>(poses.size()) ? poses[index] : Transform3D();
  }
  return data->multimesh->instance_transform(index);
}

void Meshes::set_instance_pose(const Batch& data, int index, const Transform3D& pose) {
  data->multimesh->set_instance_transform(index, pose);
  // An index outside the mirror is skipped here, though the multimesh has already been given it.
  if (data->instance_poses && index >= 0 && index < static_cast<int>(data->instance_poses->size()))
    (*data->instance_poses)[index] = pose;
}

}  // namespace orv::shell
