/*
 * Builds a mitotic spindle once and hands out scene nodes that share its meshes. Candidate rays
 * leave two hubs, stop just inside an ellipsoid and are dropped if they pass too near the z axis;
 * the accepted ones are swept into two tube meshes. A few rays are then chosen as heroes by where
 * they fall in a fixed camera view, and the hubs are covered with instanced blobs. install adds
 * the four parts in a set order with materials of their own, and pose finds them again by that
 * order.
 */
#include "shell/showcase/creative_studio/spindle_anatomy.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/kit/portal_gate.h"

namespace orv::shell {
namespace {

Color linear(const char* hex) { return color_from_hex_or(hex).srgb_to_linear(); }

// The order is shared by install and pose: 0 and 1 are tube meshes, 2 and 3 are hub batches.
constexpr const char* kNames[4] = {"PrimaryMicrotubules", "PeripheralMicrotubules", "PericentriolarCores",
                                   "PericentriolarMantles"};

}  // namespace

const Spindle& Spindle::shared() {
  // Built once for the whole run: every install shares its meshes.
  static const Spindle specimen;
  return specimen;
}

// The heroes are picked from rays_, so the rays have to be built first.
Spindle::Spindle() {
  build_rays();
  _select_heroes();
  _build_hubs();
}

// Distance along the direction to the far wall of an ellipsoid centred on zero. Dividing by the
// axes turns it into a unit sphere, and the larger root of the quadratic is returned. From the
// centre with axes (2, 1, 1) and direction x: a = 0.25, b = 0, disc = 0.25, result 2. A line that
// misses has its discriminant raised to zero, which avoids the root of a negative number.
float Spindle::ellipsoid_exit(const Vec3& origin, const Vec3& direction, const Vec3& axes) {
  const Vec3 o = origin / axes;
  const Vec3 d = direction / axes;
  const float a = glm::dot(d, d);
  const float b = glm::dot(o, d);
  const float disc = b * b - a * (glm::dot(o, o) - 1.0f);
  return (-b + std::sqrt(std::max(0.0f, disc))) / a;
}

// A wavy rim that never drops below 0.327. The smoothstep eases the rim off that floor instead of
// leaving a crease: e = 0.334 gives 0.327 + 0.007 x 0.5 = 0.3305, and from 0.341 upwards e is
// returned as it is. The whole-number factors 3 and 5 make the rim close after a full turn.
float Spindle::aperture_edge(float az) {
  const float e = 0.33f + 0.025f * std::sin(3.0f * az + 0.4f) + 0.015f * std::sin(5.0f * az - 0.8f);
  return 0.327f + std::max(0.0f, e - 0.327f) * smoothstepf(0.327f, 0.341f, e);
}

float Spindle::quintic(float from, float to, float x) { return quintic_stepf(from, to, x); }

// Blends by ratio of magnification, not by difference: between 14 and 55 the midpoint is about
// 27.7. All three arguments must be above zero because of the logarithms.
float Spindle::resolve(float from, float to, float magnification) {
  return quintic(std::log(from), std::log(to), std::log(magnification));
}

float Spindle::clearance(float z) { return 0.25f + smoothstepf(-0.8f, 0.0f, z) * (2.2f + 1.5f * std::max(z, 0.0f)); }

// Spreads candidates evenly over the sphere with no random state, so a given number always yields
// the same unit vector. The 0.37 * hub_id term turns the second hub's set against the first.
// Candidate 0, for example, has z = 2 x 0.3774 - 1 = -0.245.
Vec3 Spindle::_direction(int hub_id, int candidate) {
  const double z = 2.0 * fract((candidate + 0.5) * 0.7548776662466927) - 1.0;
  const double angle = (candidate + 0.37 * hub_id) * GOLDEN_ANGLE;
  const double rho = std::sqrt(1.0 - z * z);
  return Vec3(static_cast<float>(rho * std::cos(angle)), static_cast<float>(rho * std::sin(angle)),
              static_cast<float>(z));
}

// Returns STATIONS + 1 points from the hub to 98.5 percent of the way to the ellipsoid, or an
// empty list if the ray is refused.
std::vector<Vec3> Spindle::_route(int hub_id, int candidate) {
  const Vec3 direction = _direction(hub_id, candidate);
  const Vec3 hub = HUBS[hub_id];
  const float t = ellipsoid_exit(hub + SCALE * FOCUS, direction, SCALE * AXES);
  const Vec3 endpoint = hub + 0.985f * t * direction;
  // Switches to the x axis when the direction is nearly along y, since the cross product would
  // otherwise come close to zero and could not be normalised.
  const Vec3 reference = std::abs(direction.y) <= 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
  const float s = static_cast<float>(std::sin(1.73 * candidate));
  const Vec3 bend = glm::normalize(glm::cross(direction, reference)) * (0.4f + 0.4f * s * s);
  const float keep = clearance(direction.z);
  // Rays aimed steeply away from the viewer may pass the axis.
  const bool guarded = direction.z > -0.8f;
  std::vector<Vec3> points;
  points.reserve(STATIONS + 1);
  for (int station = 0; station <= STATIONS; ++station) {
    const float u = static_cast<float>(station) / STATIONS;
    // The sine is zero at both ends, so the bend of 0.4 to 0.8 leaves the hub and the endpoint
    // where they are. The clearance test runs on the bent path, including the hub at station 0.
    const Vec3 p = hub + (endpoint - hub) * u + bend * std::sin(static_cast<float>(kPi) * u);
    if (guarded && std::sqrt(p.x * p.x + p.y * p.y) < keep) return {};
    points.push_back(p);
  }
  return points;
}

// Offers candidates 0, 1, 2 and so on, once each and in order, until enough are taken or the cap
// is reached. take may therefore store the ray as it accepts it. If nothing is accepted,
// last_candidate keeps its initial value.
Spindle::HubSearch Spindle::search(int wanted, int cap, const std::function<bool(int)>& take) {
  HubSearch result;
  for (int candidate = 0; result.accepted < wanted; ++candidate) {
    if (candidate >= cap) {
      result.capped = true;
      log::warn("spindle: the hub's search stopped after %d candidates with %d of %d rays", cap, result.accepted,
                wanted);
      break;
    }
    if (take(candidate)) {
      ++result.accepted;
      result.last_candidate = candidate;
    } else {
      ++result.rejected;
    }
  }
  return result;
}

void Spindle::build_rays() {
  // Primary tubes are finer: 49 rings of 26 sides against 41 of 12.
  constexpr int kRings[2] = {49, 41};
  constexpr int kSides[2] = {26, 12};
  SurfaceArrays builders[2];
  std::uint32_t bases[2] = {0, 0};
  // Three floats per vertex: _sweep_rail stores the tube's centre point there.
  for (SurfaceArrays& b : builders) b.custom[0].components = 3;
  for (int hub = 0; hub < 2; ++hub) {
    int accepted_here = 0;
    searches_[hub] = search(RAYS_PER_HUB, MAX_CANDIDATES, [&](int candidate) {
      std::vector<Vec3> points = _route(hub, candidate);
      if (points.empty()) return false;
      Ray ray;
      // The id equals the ray's index in rays_, which _select_heroes relies on when it looks a ray
      // up by id.
      ray.id = static_cast<int>(rays_.size());
      ray.hub_id = hub;
      // The arc table has to be made before the points are moved away on the next line.
      ray.arc = DNA::ArcTable(points);
      ray.points = std::move(points);
      // Accepted rays alternate between primary and peripheral. _select_heroes tests id parity
      // instead, which names the same group on the second hub only while the first holds an even
      // number of rays.
      const int group = accepted_here % 2;
      const float sigma = static_cast<float>(fract(ray.id * 0.618034));
      // Primary radii run from 0.16 to 0.20 and peripheral ones from 0.07 to 0.095. Ray 1 has
      // sigma 0.618 and, as a peripheral, a radius of about 0.085.
      ray.radius = group == 0 ? 0.16f + 0.04f * sigma : 0.07f + 0.025f * sigma;
      ray.tint = color_from_hex_or("#A82658").lerp(color_from_hex_or("#D4164C"), sigma).srgb_to_linear();
      bases[group] = _sweep_rail(builders[group], ray, bases[group], kRings[group], kSides[group]);
      rays_.push_back(std::move(ray));
      ++accepted_here;
      return true;
    });
  }
  for (int group = 0; group < 2; ++group) {
    rails_[group] = std::make_shared<Mesh>();
    rails_[group]->add_surface(PrimitiveType::Triangles, std::move(builders[group]));
  }
}

// Appends one open tube and returns the vertex index at which the next one starts. It needs at
// least two rings, since the spacing divides by rings - 1.
std::uint32_t Spindle::_sweep_rail(SurfaceArrays& builder, const Ray& ray, std::uint32_t base, int rings, int sides) {
  // One extra vertex per ring repeats the first position with lane = 1, so the texture does not
  // run backwards across the seam. A primary ray thus adds 49 x 27 = 1323 vertices.
  const std::uint32_t stride = static_cast<std::uint32_t>(sides) + 1;
  const Color root = linear("#FF2454");
  const float length = ray.arc.length;
  for (int r = 0; r < rings; ++r) {
    const float distance = length * static_cast<float>(r) / static_cast<float>(rings - 1);
    const Transform3D frame = ray.arc.sample(distance);
    const Color tint = root.lerp(ray.tint, smoothstepf(0.0f, 2.7f, distance));
    for (int k = 0; k <= sides; ++k) {
      const float lane = static_cast<float>(k) / static_cast<float>(sides);
      const float angle = 2.0f * static_cast<float>(kPi) * lane;
      const Vec3 radial = frame.basis[0] * std::cos(angle) + frame.basis[1] * std::sin(angle);
      builder.positions.push_back(frame.origin + radial * ray.radius);
      builder.normals.push_back(radial);
      builder.tangents.emplace_back(glm::cross(frame.basis[2], radial), 1.0f);
      // The first set holds the position round the tube and the distance in scene units; the
      // second holds the radius and the distance as a share of the length.
      builder.uvs.emplace_back(lane, distance);
      builder.uv2s.emplace_back(ray.radius, length > 0.0f ? distance / length : 0.0f);
      builder.colors.push_back(tint);
      auto& axis = builder.custom[0].data;
      axis.insert(axis.end(), {frame.origin.x, frame.origin.y, frame.origin.z});
    }
  }
  for (int r = 0; r + 1 < rings; ++r)
    for (int k = 0; k < sides; ++k) {
      const std::uint32_t a = base + static_cast<std::uint32_t>(r) * stride + static_cast<std::uint32_t>(k);
      builder.indices.insert(builder.indices.end(), {a, a + stride, a + stride + 1, a, a + stride + 1, a + 1});
    }
  return base + static_cast<std::uint32_t>(rings) * stride;
}

// For each screen target, picks the even-numbered ray that comes closest to it in a 16:9 view with
// a 52 degree vertical field, seen from z = 6.25. A ray already taken is passed over, so the order
// of the targets matters.
void Spindle::_select_heroes() {
  const Vec3 eye(0.0f, 0.0f, 6.25f);
  const float h = std::tan(static_cast<float>(deg_to_rad(26.0)));
  const Vec2 targets[] = {Vec2(-0.66f, -0.58f), Vec2(-0.24f, -0.72f), Vec2(0.48f, -0.46f), Vec2(-0.52f, 0.29f),
                          Vec2(0.45f, 0.4f)};
  for (const Vec2& target : targets) {
    int best = -1;
    int best_station = 0;
    float best_score = 0.0f;
    for (const Ray& ray : rays_) {
      if (ray.id % 2 != 0 || std::find(heroes_.begin(), heroes_.end(), ray.id) != heroes_.end()) continue;
      for (int station = 12; station <= 102; station += 3) {
        const Vec3 q = ray.points[station] - eye;
        if (q.z > -1.2f || q.z < -20.0f) continue;
        // Perspective division to a range of -1 to 1 at the edges of the view. The depth check
        // above keeps -q.z at 1.2 or more, so it never divides by zero.
        const Vec2 projection = Vec2(q.x / (16.0f / 9.0f), q.y) / (-q.z * h);
        const Vec2 off = projection - target;
        // Nearer stations win between similar matches: a depth of 10 adds 0.15 to the score.
        const float score = glm::dot(off, off) + 0.0015f * q.z * q.z;
        if (best < 0 || score < best_score) {
          best = ray.id;
          best_station = station;
          best_score = score;
        }
      }
    }
    // Which rays qualify does not depend on the target, so later targets would find none either.
    // Leaving here also keeps heroes_ and spans_ the same length.
    if (best < 0) break;
    heroes_.push_back(best);
    // The span begins 3.2 units of arc before the best station, but not before 0.48.
    const float from = std::max(0.48f, rays_[best].arc.distances[best_station] - 3.2f);
    // A whole number of pitches; the guard keeps 0.48 from rounding down to two.
    spans_.push_back(std::floor(from / PITCH + 1e-4f) * PITCH);
  }
}

void Spindle::_build_hubs() {
  Node3D holder;  // only the batch data outlives it
  cores_ = Meshes::instances(holder, kNames[2], Meshes::connolly_surface(991, 3, Vec3(0.5f)), nullptr, 2);
  for (int h = 0; h < 2; ++h)
    Meshes::put(cores_, h, HUBS[h], HUB_AXES[h] / 0.5f, static_cast<float>(h), linear("#F5E2B0"));
  mantles_ = Meshes::instances(holder, kNames[3], Meshes::connolly_surface(1377, 2, Vec3(0.065f)), nullptr, 64);
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < 32; ++i) {
      const Vec3 n = Meshes::spiral_point(i, 32);
      const Vec3 size = Vec3(0.08f, 0.14f, 0.08f) * static_cast<float>(0.82 + 0.36 * fract(0.618034 * i));
      const float tone = static_cast<float>(fract(0.75488 * i));
      const Color tint =
          color_from_hex_or("#E6BE7C").lerp(color_from_hex_or("#F5E2B0"), tone).lerp(color_from_hex_or("#D47872"), 0.22f * (1.0f - tone)).srgb_to_linear();
      // Sets each blob between 72 and 96 percent of the way out to the hub's surface, so the coat
      // looks uneven; its long axis points outwards.
      const Vec3 at = HUBS[h] + n * HUB_AXES[h] * (0.84f + 0.12f * std::sin(2.4f * i));
      Meshes::put(mantles_, 32 * h + i, at, size / 0.065f, i / 32.0f, tint, Meshes::along(n));
    }
}

// Adds a new subtree owned by parent, with meshes shared between installs but fresh materials, so
// posing one spindle leaves others alone. The parent should already be in a tree, since the shader
// is found through it. The portal may be null.
Node3D* Spindle::install(Node& parent, PortalGate* portal) {
  const Spindle& specimen = shared();
  auto* root = parent.add_child(std::make_unique<Node3D>("PermanentSpindle"));
  std::shared_ptr<Shader> shader;
  if (const SceneTree* tree = parent.tree()) shader = Geometry::package_shader(*tree, RailShader);
  for (int i = 0; i < 4; ++i) {
    const bool rail = i < 2;
    auto material = Geometry::material(shader, rail ? Geometry::Parameters{{"resolved", 0.0f}}
                                                    : Geometry::Parameters{{"pole_grain", true}});
    GeometryInstance* node = nullptr;
    if (rail) {
      auto* mesh = root->add_child(std::make_unique<MeshInstance>(specimen.rails_[i], kNames[i]));
      mesh->set_extra_cull_margin(7.0f);
      node = mesh;
    } else {
      const Batch& batch = i == 2 ? specimen.cores_ : specimen.mantles_;
      node = root->add_child(std::make_unique<MultiMeshInstance>(batch->multimesh, kNames[i]));
    }
    node->set_material_override(material);
    node->set_cast_shadow(ShadowCasting::Off);
    if (portal) portal->register_material(material);
  }
  return root;
}

// Expects the root that install returned and goes by child position. m must be above zero, as it
// enters a logarithm.
void Spindle::pose(Node& spindle, float m, const Basis& entry_basis, float opening, const Vec3& key,
                   float retirement) {
  for (int i = 0; i < 4 && i < spindle.child_count(); ++i) {
    auto* node = dynamic_cast<GeometryInstance*>(spindle.child(i));
    if (!node) continue;
    const bool rail = i < 2;
    // The hubs vanish once retirement reaches 1, while the rails stay visible.
    node->set_visible(rail || retirement < 1.0f);
    auto material = std::dynamic_pointer_cast<ShaderMaterial>(node->material_override());
    if (!material) continue;
    Geometry::set_uniform(*material, "key_world", key);
    Geometry::set_uniform(*material, "retirement", retirement);
    Geometry::set_uniform(*material, "desk_radiance", (1.0f - resolve(14.0f, 55.0f, m)) * (rail ? 1.3f : 1.0f));
    if (!rail) continue;
    // Primary rails resolve fully between magnifications 12 and 90; peripheral ones start at 30
    // and stop at 0.55.
    Geometry::set_uniform(*material, "resolved",
                          i == 0 ? resolve(12.0f, 90.0f, m) : 0.55f * resolve(30.0f, 140.0f, m));
    Geometry::set_uniform(*material, "entry_from_anatomy", Transform3D(entry_basis, Vec3(0.0f)));
    Geometry::set_uniform(*material, "corridor_open", opening);
    // The fold in anatomy units: the lipid tier is a tenth of this scale.
    Geometry::set_uniform(*material, "tip_fold", APERTURE_FOLD * 10.0f);
  }
}

// Counts mesh surfaces below root, leaving out root itself. A batch counts its mesh once, however
// many instances it draws.
int Spindle::visible_surfaces(const Node& root) {
  int total = 0;
  for (Node* child : root.children()) {
    if (auto* mesh = dynamic_cast<MeshInstance*>(child)) {
      if (mesh->is_visible_in_tree() && mesh->mesh()) total += mesh->mesh()->surface_count();
    } else if (auto* batch = dynamic_cast<MultiMeshInstance*>(child)) {
      if (batch->is_visible_in_tree() && batch->multimesh() && batch->multimesh()->mesh())
        total += batch->multimesh()->mesh()->surface_count();
    }
    total += visible_surfaces(*child);
  }
  return total;
}

}  // namespace orv::shell
