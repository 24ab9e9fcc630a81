/*
 * Sculpts coated vesicles from a seeded generator and animates them: one carrier that buds from
 * the exit site, stretches a neck, snaps free and drifts off, and a set of transports that sway
 * about fixed places. A coat is a lattice of points joined by bridges, with lumpy domains on both
 * and a lipid vesicle inside that is darkened under the bridges. Building is cut into stages that
 * share state and one generator, so they must run once each and in order. After the last stage,
 * animate() computes a pose from the two times alone and writes it to the nodes and to the shader
 * parameters of the neck and the skin.
 */
#include "shell/showcase/living_scale/machines/er_exit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/jobs/ahead.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

constexpr const char* kShader = "showcase/living_scale/carrier";

using cell_math::smooth;
using cell_math::unit;

// The icosphere's faces with reversed winding, offset by `first`.
void reversed(MeshBuilder& st, const FrameMath::Icosphere& ico, int first) {
  // Each face (a, b, c) is emitted as (a, c, b). The indices count from `first`, the builder's
  // vertex count before the sphere's own vertices were added.
  for (std::size_t f = 0; f + 2 < ico.triangles.size(); f += 3)
    for (int i : {ico.triangles[f], ico.triangles[f + 2], ico.triangles[f + 1]})
      st.add_index(static_cast<std::uint32_t>(first + i));
}

// The whole transform from the pose, so that no earlier pose leaves its
// rounding behind.
void place(Node3D* node, const Vec3& position, const Vec3& euler, float scale) {
  node->set_transform(Transform3D(Basis::from_euler(euler) * Basis::from_scale(Vec3(scale)), position));
}

}  // namespace

const Vec3 ExitSite::DRIFT(-0.08f, 0.95f, 0.12f);
// Each row is a resting position and, in w, the drawn radius. The z value also picks the mesh:
// rows beyond 469 get the more detailed shell, which here are the ones at 512, 476, 470 and 518.
const std::array<Vec4, 10> ExitSite::DRIFTERS{{{-30, 24, 512, 5.2f},
                                               {-49, -15, 457, 5.3f},
                                               {-29, -8, 442, 4.9f},
                                               {-47, 10, 435, 6.0f},
                                               {42, 16, 476, 5.6f},
                                               {47, -6, 470, 4.7f},
                                               {31, -27, 448, 5.1f},
                                               {59, 9, 435, 5.4f},
                                               {47, -17, 428, 4.4f},
                                               {3, 35, 518, 5.9f}}};

ExitSite::Coat::Coat(int level, bool immersive)
    : icosphere(FrameMath::_icosphere(level)), detailed(level > 0), live(immersive) {}

void ExitSite::Coat::reserve_for(const FrameMath::Icosphere& base, int level) {
  // A bridge on each side of each base face (some are skipped), a point in
  // the middle of each base edge, and the domains of both.
  const std::size_t face_sides = base.triangles.size(), points = face_sides / 2;
  // `triangles` holds three indices per face, so its size is also the number of face sides. An
  // edge is shared by two faces, which halves it: 20 faces give 60 sides and 30 points.
  const std::size_t domain_vertices = icosphere.directions.size(), domain_indices = icosphere.triangles.size();
  const std::size_t steps = static_cast<std::size_t>(bridge_steps()), sides = static_cast<std::size_t>(bridge_sides());
  // These counts mirror what is sculpted and should change with it: a detailed bridge has three
  // domains at each end and one in the middle, 7 in all, and a lattice point at level 2 has 1 + 2
  // + 12 = 15. The reserve is an upper estimate, as skipped bridges and points leave room unused.
  const std::size_t bridge_domains = detailed ? 7 : 2;
  const std::size_t point_domains = 1 + (level > 0 ? 2 : 0) + (level > 1 ? 12 : 0);
  const std::size_t domains = face_sides * bridge_domains + points * point_domains;
  st.reserve(face_sides * (steps + 1) * sides + domains * domain_vertices,
             face_sides * steps * sides * 6 + domains * domain_indices);
}

void ExitSite::Coat::domain(const Vec3& p, const Basis& frame, const Vec3& radii, const Color& dye, float ao) {
  const int first = count;
  for (const Vec3& n : icosphere.directions) {
    // The ripple is offset by the domain's position, so domains of the same shape still get
    // different lumps. With w between 0 and 1, r stays between 0.695 and 1.275, so the surface
    // never folds through its centre. The same w darkens the hollows through the first texture
    // coordinate.
    const float w = 0.5f + 0.5f * std::sin(10 * n.z + 2.6f * n.x + p.x) * std::cos(7 * n.y + p.y);
    const float r = 0.83f + 0.31f * w + 0.135f * std::cos(15 * n.x + 2 * p.z);
    // The second texture coordinate is 1 on the protein coat and 0 on the lipid vesicle, which
    // keeps the two apart within one mesh.
    vertex(p + frame * (0.83f * r * n * radii), Vec2(ao * (0.82f + 0.18f * w), 1.0f), dye);
  }
  reversed(st, icosphere, first);
}

void ExitSite::Coat::bridge(const Vec3& a, const Vec3& b, float phase) {
  // The ends are measured from the coat's centre, so a + b points outward. The ends must differ
  // and must not be opposite each other, or one of these directions has no length.
  const Vec3 axis = unit(b - a), radial = unit(a + b), third = glm::cross(axis, radial);
  const Basis frame(axis, radial, third);
  const float span = glm::length(b - a);
  // The knee bows the bridge outward and sideways. It is weighted by sin(pi u) below, so it
  // vanishes at both ends and the tube still meets its lattice points.
  const Vec3 knee = radial * (0.54f + 0.25f * std::sin(phase)) + third * (0.29f * std::sin(3.5f * phase));
  const Color gold = pigment(0xFFE17E).lerp(pigment(0xF09632), 0.46f + 0.25f * std::cos(phase));
  const Color tip = pigment(0xFFECAD).lerp(pigment(0xFBC26B), 0.42f + 0.26f * std::sin(2.1f * phase));
  const int steps = bridge_steps(), sides = bridge_sides();
  const int start = count;
  for (int i = 0; i <= steps; ++i) {
    const float u = static_cast<float>(i) / static_cast<float>(steps), v = u * span;
    const Vec3 centre = a + (b - a) * u + knee * std::sin(kPiF * u);
    // The centre line is kept for the lipid's shading, so bridges have to be laid before the
    // vesicle is shaded.
    edges.push_back(centre);
    for (int j = 0; j < sides; ++j) {
      const float angle = kTauF * static_cast<float>(j) / static_cast<float>(sides);
      // The last term thickens the tube at both ends and in the middle, where cos is 1 or -1, and
      // fades at the quarter points. The two ripples take away at most 0.136 from 0.282, so the
      // radius stays above 0.14.
      const float radius = 0.282f + 0.086f * std::sin(9 * v + 2 * angle + phase) +
                           0.05f * std::cos(14.5f * v - 3 * angle) + 0.088f * std::pow(std::cos(kTauF * u), 6.0f);
      vertex(centre + radius * (radial * std::cos(angle) + third * std::sin(angle)),
             Vec2(0.83f + 0.17f * std::cos(angle), 1.0f), gold.lerp(tip, 0.26f + 0.23f * std::sin(3.5f * v + angle)));
    }
    // The first ring has no ring before it to be joined to. From the second on, each side is
    // joined to the ring before, and the modulo closes the tube from the last side back to the
    // first.
    if (i == 0) continue;
    for (int j = 0; j < sides; ++j) {
      const int k = start + (i - 1) * sides + j, m = start + (i - 1) * sides + (j + 1) % sides;
      quad(k, k + sides, m, m + sides);
    }
  }
  for (float sigma : {-1.0f, 1.0f}) {
    // Subtracting sigma times the axis moves inward from either end: with sigma -1 the domain sits
    // 0.52 past a, with sigma 1 it sits 0.52 short of b.
    const Vec3 p = (sigma < 0 ? a : b) - 0.52f * sigma * axis;
    domain(p, frame, Vec3(0.81f, 0.66f, 0.73f), tip, 1.0f);
    if (!detailed) continue;
    domain(p - 0.89f * sigma * axis + 0.17f * sigma * third + 0.46f * knee, frame, Vec3(0.66f, 0.55f, 0.62f), gold,
           0.91f);
    domain(p - 0.06f * sigma * axis - 0.5f * radial, frame, Vec3(0.55f, 0.47f, 0.56f), pigment(0xE77049), 0.72f);
  }
  // At u = 0.5 the centre line is the midpoint plus the whole knee, so this domain sits on the
  // crown of the bridge.
  if (detailed) domain((a + b) * 0.5f + knee, frame, Vec3(0.81f, 0.43f, 0.56f), gold, 0.96f);
}

void ExitSite::Coat::lipid() { lipid(lipid_shade(detailed, live, edges)); }

void ExitSite::Coat::lipid(const LipidShade& shade) {
  const int first = count;
  for (std::size_t i = 0; i < shade.points.size(); ++i)
    vertex(shade.points[i], Vec2(shade.shadows[i], 0.0f), pigment(0xFFFFFF));
  reversed(st, shade.ico, first);
}

// Takes its builder and shade as arguments and touches no coat, so a worker can run it after the
// coat's builder has been moved away. `first` must equal the number of vertices already in that
// builder.
void ExitSite::Coat::lipid_into(MeshBuilder& st, int first, const LipidShade& shade) {
  // As `lipid` adds them through `Sculpt::vertex`.
  const Color white = pigment(0xFFFFFF).srgb_to_linear();
  for (std::size_t i = 0; i < shade.points.size(); ++i) {
    st.set_uv(Vec2(shade.shadows[i], 0.0f));
    st.set_color(white);
    st.add_vertex(shade.points[i]);
  }
  reversed(st, shade.ico, first);
}

ExitSite::Coat::LipidShade ExitSite::Coat::lipid_shade(bool detailed, bool live, const std::vector<Vec3>& edges) {
  LipidShade out;
  // The vesicle is one surface, so it is cut finer than the domains: level 5 with detail and 3
  // without, each one lower when immersive.
  out.ico = FrameMath::_icosphere((detailed ? 5 : 3) - (live ? 1 : 0));
  const FrameMath::Icosphere& ico = out.ico;
  // The shade only sees centre-line points nearer than sqrt(6) (beyond, the
  // smoothstep is 1), so each surface point looks in the cells beside its
  // own, the cells wider than that reach, not along every centre line.
  constexpr float kCell = 2.5f;
  const auto cell_of = [](const Vec3& p) {
    return std::array<int, 3>{static_cast<int>(std::floor(p.x / kCell)), static_cast<int>(std::floor(p.y / kCell)),
                              static_cast<int>(std::floor(p.z / kCell))};
  };
  // Hashed by the packed cell (the coat spans a few cells each way): a
  // tree map's lookups, 27 a surface point, were most of the coat's time.
  const auto key_of = [](const std::array<int, 3>& c) {
    // Each coordinate keeps its low 21 bits, so three fit in 64 bits. Negative cells wrap instead
    // of colliding: -1 becomes 0x1FFFFF, which stays distinct from the small positive cells.
    const auto bits = [](int v) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v) & 0x1FFFFFu); };
    return (bits(c[0]) << 42) | (bits(c[1]) << 21) | bits(c[2]);
  };
  std::unordered_map<std::uint64_t, std::vector<Vec3>> cells;
  if (detailed)
    for (const Vec3& e : edges) cells[key_of(cell_of(e))].push_back(e);
  for (const Vec3& n : ico.directions) {
    const float h = 1.0f + 0.078f * std::sin(4.1f * n.z - n.y) * std::cos(4 * n.x + 2.5f * n.y) + 0.045f * n.x * n.y;
    float shadow = 1.0f;
    if (detailed) {
      // Squared distance, starting beyond the upper bound of 6, so a point with no bridge nearby
      // comes out fully lit. A centre line at distance 1 gives d = 1 and a shadow of about 0.52.
      float d = 7.0f;
      // Distance is taken at the lattice's radius rather than on the vesicle's own surface, so the
      // shade falls straight inward beneath each bridge.
      const Vec3 q = n * RADIUS;
      const std::array<int, 3> at = cell_of(q);
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz) {
            const auto near = cells.find(key_of({at[0] + dx, at[1] + dy, at[2] + dz}));
            if (near == cells.end()) continue;
            for (const Vec3& e : near->second) d = std::min(d, glm::dot(q - e, q - e));
          }
      shadow = 0.48f + 0.52f * smooth(0.0f, 6.0f, d);
    }
    out.points.push_back(n * SKIN * h);
    out.shadows.push_back(shadow);
  }
  return out;
}

// Runs the stages at once, for callers that need the mesh immediately. The result travels through
// `made`, which only the last stage fills.
std::shared_ptr<Mesh> ExitSite::_shell(int level, bool attached, Layout* layout) {
  auto made = std::make_shared<std::shared_ptr<Mesh>>();
  for (const std::function<void()>& stage : _shell_stages(level, attached, made, layout)) stage();
  return *made;
}

// Level sets the detail of the coat, and `attached` leaves out what lies below the floor, where
// the bud joins its membrane. The stages keep their state alive through a shared pointer, but a
// caller's `layout` is held by plain address and must outlive them. The level of immersion is read
// when the stages are made, not when they run.
std::vector<std::function<void()>> ExitSite::_shell_stages(int level, bool attached,
                                                            std::shared_ptr<std::shared_ptr<Mesh>> made,
                                                            Layout* layout) {
  // The lattice and bridges, the domains, the vesicle, then the mesh: the
  // generator is drawn in the first two, in this order.
  struct Held {
    Held(int level, bool immersive) : coat(level, immersive) {}
    Layout local;
    Coat coat;
    std::vector<Vec3> points;
    // The base the lattice stands on, and its points made so far by edge.
    FrameMath::Icosphere base = FrameMath::_icosphere(0);
    std::map<std::pair<int, int>, int> made_points;
    int bridge_parts_done = 0;
    int domain_parts_done = 0;
    Ahead<std::shared_ptr<Mesh>> mesh;
  };
  auto held = std::make_shared<Held>(level, immersive_);
  Layout& start = layout ? *layout : held->local;
  // Cleared when the stages are created, as the parts only append to it.
  start = Layout();
  const auto below = [](const Vec3& p) { return p.y < FLOOR; };
  // Run DOMAIN_PARTS times: each a share of the domains, in one order.
  const std::function<void()> domains = [this, held, level, attached, layout, below] {
    Layout& out = layout ? *layout : held->local;
    Coat& coat = held->coat;
    const std::size_t n = held->points.size(), part = static_cast<std::size_t>(held->domain_parts_done);
    // Integer shares that meet exactly: the end of one part is the start of the next, so no point
    // is lost or done twice. The point count is final only after the last bridge part, so the
    // domains must come after it.
    const std::size_t from = n * part / DOMAIN_PARTS, to = n * (part + 1) / DOMAIN_PARTS;
    ++held->domain_parts_done;
    for (std::size_t at = from; at < to; ++at) {
      const Vec3& point = held->points[at];
      // A skipped point draws nothing from the generator, so changing the floor also changes the
      // random turns of the points after it.
      if (attached && below(point)) continue;
      out.domains.push_back(point);
      const Vec3 n = unit(point);
      const Basis frame = FrameMath::along(n).rotated(n, static_cast<float>(rng_.randf()) * kTauF);
      const Vec3 q = n * (SKIN + 0.27f);
      coat.domain(q, frame, Vec3(1.95f, 0.93f, 1.36f), pigment(0xD2482F), 0.77f);
      if (level > 0) {
        coat.domain(q + 1.19f * frame[2], frame, Vec3(1.55f, 0.89f, 1.0f), pigment(0xFAAD69), 0.66f);
        coat.domain(q + 1.21f * frame[0], frame, Vec3(0.77f, 1.12f, 1.55f), pigment(0xE05634), 0.64f);
      }
      if (level > 1) {
        for (int i = 0; i < 11; ++i) {
          // The small domains circle the point at 1.98 radians apart. Those with v = 0 sit close
          // in and high, 1 out and 0.91 up; those with v = 1 sit 1.63 out and 0.52 below, which
          // makes a ragged skirt.
          const Vec3 ray = Basis::from_axis_angle(n, 1.98f * static_cast<float>(i) + point.y) * frame[0];
          const float v = 0.5f + 0.5f * std::sin(point.z + 2.9f * static_cast<float>(i));
          coat.domain(q + ray * (1 + 0.63f * v) + n * (0.91f - 1.43f * v), frame, Vec3(0.65f, 0.5f, 0.42f),
                      pigment(0xFF9248), 0.81f);
        }
        coat.domain(q + 0.95f * n, frame, Vec3(0.85f, 1.1f, 0.72f), pigment(0xE88541), 0.84f);
      }
    }
  };
  // Run BRIDGE_PARTS times: each a share of the base faces, in one order,
  // laying the lattice points they reach and their bridges.
  const std::function<void()> bridges = [this, held, level, attached, layout, below] {
    Layout& out = layout ? *layout : held->local;
    Coat& coat = held->coat;
    std::vector<Vec3>& points = held->points;
    const FrameMath::Icosphere& base = held->base;
    if (held->bridge_parts_done == 0) coat.reserve_for(base, level);
    const std::size_t faces = base.triangles.size() / 3, part = static_cast<std::size_t>(held->bridge_parts_done);
    ++held->bridge_parts_done;
    const Basis turn = Basis::from_euler(Vec3(0.42f, -0.74f, 0.13f));
    for (std::size_t f = 3 * (faces * part / BRIDGE_PARTS); f < 3 * (faces * (part + 1) / BRIDGE_PARTS); f += 3) {
      std::array<int, 3> face{};
      for (int k = 0; k < 3; ++k) {
        const int v0 = base.triangles[f + k], v1 = base.triangles[f + (k + 1) % 3];
        // Ordering the two ends gives an edge the same key from both of its faces, so the
        // neighbours share one lattice point and their bridges meet there.
        const std::pair<int, int> key(std::min(v0, v1), std::max(v0, v1));
        auto found = held->made_points.find(key);
        if (found == held->made_points.end()) {
          const Vec3 mid = unit(base.directions[v0] + base.directions[v1]);
          // Drawn into named values one after another, because the order in which function
          // arguments are evaluated is not fixed and would make the shape depend on the compiler.
          const float nx = static_cast<float>(rng_.randfn()), ny = static_cast<float>(rng_.randfn()),
                      nz = static_cast<float>(rng_.randfn());
          const Vec3 dir = unit(turn * mid + 0.071f * Vec3(nx, ny, nz));
          const float radius = static_cast<float>(rng_.randf_range(RADIUS - 0.34f, RADIUS + 0.27f));
          points.push_back(dir * radius);
          found = held->made_points.emplace(key, static_cast<int>(points.size()) - 1).first;
        }
        face[k] = found->second;
      }
      for (int k = 0; k < 3; ++k) {
        const Vec3 a = points[face[k]], b = points[face[(k + 1) % 3]];
        // The floor test comes before the draw, so bridges cut away by it use no random numbers.
        if (attached && (below(a) || below(b))) continue;
        // Leaves gaps in the lattice: about one bridge in twenty on an attached coat, and more
        // than one in five on a free one.
        if (rng_.randf() <= (attached ? 0.048 : 0.22)) continue;
        coat.bridge(a, b, static_cast<float>(rng_.randf()) * kTauF);
        out.bridges.emplace_back(a, b);
      }
    }
  };
  std::vector<std::function<void()>> stages;
  for (int k = 0; k < BRIDGE_PARTS; ++k) stages.push_back(bridges);
  for (int k = 0; k < DOMAIN_PARTS; ++k) stages.push_back(domains);
  stages.insert(stages.end(), {
      [this, held] {
        // The coat is sculpted: the lipid vesicle inside it (shaded under
        // the bridges), the normals and the arrays are made on a worker.
        Coat& coat = held->coat;
        // The worker gets the builder by move and the rest by copy, so it shares nothing with the
        // coat. The generator is not used past this point, so the next shell's draws do not depend
        // on when the worker finishes.
        auto builder = std::make_shared<MeshBuilder>(std::move(coat.st));
        coat.st = MeshBuilder();
        held->mesh = Ahead<std::shared_ptr<Mesh>>(
            tree(), "exit-coat",
            [builder, first = coat.count, detailed = coat.detailed, live = coat.live, edges = coat.edges] {
              Coat::lipid_into(*builder, first, Coat::lipid_shade(detailed, live, edges));
              return Sculpt::mesh_of(*builder);
            });
      },
      [held, layout, made] {
        // The lattice lists every point, also those below the floor, whereas `domains` lists only
        // the points that were given domains.
        Layout& out = layout ? *layout : held->local;
        out.lattice = held->points;
        *made = *held->mesh.take();
      },
  });
  return stages;
}

std::shared_ptr<Mesh> ExitSite::_throat() {
  Sculpt neck;
  neck.grid(
      48, 18,
      [](float u, float v) {
        // A tube open at both ends that rises from y = 2 to y = 8 while its radius widens from 2.3
        // to 3.3.
        return Vec3(std::cos(kTauF * u), 0.0f, std::sin(kTauF * u)) * (2.3f + v * v) + Vec3(0.0f, 2.0f + 6.0f * v, 0.0f);
      },
      pigment(0xFFFFFF));
  return neck.mesh();
}

MeshInstance* ExitSite::_add(const std::string& label, std::shared_ptr<Mesh> mesh, const Vec3& p, float radius,
                             float gain) {
  // Outside a tree the package folder is empty. A shader that fails to load is logged, and the
  // instance is added all the same.
  const std::string package = tree() ? tree()->paths().package_dir() : std::string();
  std::shared_ptr<Shader> shader;
  if (Shader::load(package, kShader, shader) != Error::Ok || !shader || !shader->ok())
    log::warn("ExitSite: the shader %s is missing or does not parse", kShader);
  // A material per instance, so that gain, stain and throat can be set on one node without
  // changing the others.
  auto material = std::make_shared<ShaderMaterial>(shader);
  material->set_parameter("gain", gain);
  auto instance = std::make_unique<MeshInstance>(std::move(mesh), label);
  instance->set_position(p);
  // Shells are modelled at RADIUS, so the scale is the wanted radius over it.
  instance->set_scale(Vec3(radius / RADIUS));
  instance->set_material_override(std::move(material));
  instance->set_cast_shadow(ShadowCasting::Off);
  return add_child(std::move(instance));
}

void ExitSite::build(const Vec3& origin, std::shared_ptr<ShaderMaterial> skin, bool immersive) {
  for (const std::function<void()>& stage : build_stages(origin, std::move(skin), immersive)) stage();
}

std::vector<std::function<void()>> ExitSite::build_stages(const Vec3& origin, std::shared_ptr<ShaderMaterial> skin,
                                                          bool immersive) {
  // `begun_` is set when the stages are handed out, not when they run, so a second call returns
  // nothing even while the first set is still waiting.
  if (built_ || begun_) return {};
  begun_ = true;
  // The meshes share the site's generator, so the stages keep its order.
  auto small = std::make_shared<std::shared_ptr<Mesh>>();
  auto carrier_mesh = std::make_shared<std::shared_ptr<Mesh>>();
  // The shell's stages are made inside the first stage, after `immersive_` is set, and are reached
  // through this shared list by the later ones.
  auto carrier_stages = std::make_shared<std::vector<std::function<void()>>>();
  auto close = std::make_shared<std::shared_ptr<Mesh>>();
  auto shell_stages = std::make_shared<std::vector<std::function<void()>>>();
  std::vector<std::function<void()>> stages{
      [this, origin, skin = std::move(skin), immersive, carrier_stages, carrier_mesh] {
        origin_ = origin;
        skin_ = skin;
        immersive_ = immersive;
        if (skin_) skin_->set_parameter("exit_site", origin_);
        rng_.seed_with(SEED);
        *carrier_stages = _shell_stages(immersive_ ? 1 : 2, true, carrier_mesh);
        (*carrier_stages)[0]();
      },
  };
  // The lists are indexed up to SHELL_STAGES, so it has to equal the number of stages a shell
  // returns: BRIDGE_PARTS + DOMAIN_PARTS + 2.
  for (int k = 1; k < SHELL_STAGES; ++k)
    stages.push_back([this, carrier_stages, carrier_mesh, k] {
      (*carrier_stages)[static_cast<std::size_t>(k)]();
      if (k + 1 < SHELL_STAGES) return;
      // Dropping the stages frees the sculpting state they hold, which is no longer needed once
      // the mesh is out.
      carrier_stages->clear();
      carrier_ = _add("BuddingCarrier", std::move(*carrier_mesh), origin_, RADIUS, 0.91f);
    });
  stages.push_back([this, small, shell_stages] {
    neck_ = _add("ERNeck", _throat(), origin_, RADIUS, 0.91f);
    if (auto* m = dynamic_cast<ShaderMaterial*>(neck_->material_override().get())) m->set_parameter("neck", true);
    *shell_stages = _shell_stages(0, false, small);
    (*shell_stages)[0]();
  });
  for (int k = 1; k < SHELL_STAGES; ++k)
    stages.push_back([shell_stages, k] { (*shell_stages)[static_cast<std::size_t>(k)](); });
  // The close transports' shell (the headset reuses the small one).
  stages.push_back([this, shell_stages, close] {
    shell_stages->clear();
    // Leaves the list empty, which turns the stages after this one into no-ops.
    if (immersive_) return;
    *shell_stages = _shell_stages(1, false, close);
    (*shell_stages)[0]();
  });
  for (int k = 1; k < SHELL_STAGES; ++k)
    stages.push_back([shell_stages, k] {
      if (!shell_stages->empty()) (*shell_stages)[static_cast<std::size_t>(k)]();
    });
  stages.push_back(
      [this, small, close, shell_stages] {
        shell_stages->clear();
        // The copy is taken before the handles are reset, so the mesh lives on in the transports
        // that use it.
        const std::shared_ptr<Mesh> kept_close = immersive_ ? *small : *close;
        close->reset();
        for (const Vec4& row : DRIFTERS) {
          const Vec3 rest(row.x, row.y, row.z);
          // Gain, stain and phase are drawn in this order for each transport; reordering them
          // changes the look of all that follow.
          const float gain = static_cast<float>(rng_.randf_range(0.22, 0.36));
          MeshInstance* node = _add("Transport", row.z > 469 ? kept_close : *small, rest, row.w, gain);
          if (auto* m = dynamic_cast<ShaderMaterial*>(node->material_override().get()))
            m->set_parameter("coat_stain", static_cast<float>(rng_.randf_range(0.36, 0.76)));
          const float phase = static_cast<float>(rng_.randf()) * kTauF;
          transports_.push_back(node);
          drifters_.push_back({node, rest, phase, row.w / RADIUS});
        }
        small->reset();
        // Must be set before the first pose, since animate() returns early until then.
        built_ = true;
        animate(0.0f, 0.0f);
      });
  return stages;
}

// Sculpts its shell in one go, without stages. It draws from the site's generator, so a call
// between build stages would alter the shapes still to come. The offset scales HEIGHT to the bud's
// size and then sinks it by 0.55 of its radius.
void ExitSite::sprout(const Vec3& base, float radius, float gain) {
  std::shared_ptr<Mesh> shell = _shell(immersive_ ? 0 : 1, true);
  MeshInstance* bud =
      _add("Bud", std::move(shell), base + Vec3(0.0f, radius * (HEIGHT / RADIUS - 0.55f), 0.0f), radius, gain);
  bud->set_rotation(Vec3(0.0f, static_cast<float>(rng_.randf()) * kTauF, 0.0f));
  buds_.push_back(bud);
}

// Depends only on the two times and on what the build stored, so a moment can be shown again or
// out of order with the same result. `t` drives the idle swaying, and `elapsed` drives the
// budding.
ExitSite::Pose ExitSite::pose(float t, float elapsed) const {
  Pose out;
  for (const Drifter& d : drifters_) {
    const float phi = d.phase;
    const Vec3 h(std::cos(phi), std::sin(phi), std::cos(2.6f * phi));
    out.drifters.push_back(d.rest + 4.1f * h * std::sin((0.84f + 0.037f * phi) * t + phi) +
                           Vec3(0.0f, 4.0f * std::sin((1.41f - 0.1f * phi) * t - phi), 0.0f));
    out.drifter_rotations.push_back(h * (0.62f * t + phi));
  }
  // Negative until the release. The neck narrows over the last 0.64 before it and is closed at age
  // 0, just as the carrier starts to drift.
  const float age = elapsed - RELEASE;
  const float pinch = smooth(-0.64f, 0.0f, age), rise = smooth(-0.57f, 0.165f, age);
  // The travel starts from rest and approaches a steady speed of 19.7: at 0.6 after release it is
  // 5.91, at 3 it is 49.25. A plain product would set off with a jerk.
  const float drift = std::max(0.0f, age), travel = 19.7f * drift * drift / (0.6f + drift);
  const Vec3 wobble(0.43f * std::sin(2.75f * t), 0.23f * std::cos(2.24f * t), 0.54f * std::cos(2.7f * t));
  out.carrier = origin_ + Vec3(0.0f, HEIGHT + 3.16f * rise, 0.0f) + wobble + DRIFT * travel;
  out.carrier_rotation = Vec3(0.064f * std::cos(3.3f * t) + 0.53f * drift,
                              0.55f + 0.53f * std::sin(1.78f * t) - 0.45f * drift, 0.39f * drift);
  const float snap = smooth(0.0f, 0.29f, age), width = 2.5f * (1.0f - pinch);
  const float height = out.carrier.y - origin_.y, split = 0.5f * (height - SKIN);
  // Until the snap both halves end at the same height, so the neck looks whole. Then the lower end
  // sinks to 0 and the upper end withdraws to 5.4 below the carrier's centre.
  const float lower = split * (1.0f - snap), upper = split + (height - 5.4f - split) * snap;
  out.waist = Vec2(width, lower);
  out.throat = Vec3(width, upper, height);
  // Hidden once the snap is complete, 0.29 after the release.
  out.neck_visible = snap < 1.0f;
  return out;
}

void ExitSite::animate(float t, float elapsed) {
  // The carrier and the neck exist only after their stages have run, so earlier calls do nothing.
  if (!built_) return;
  const Pose p = pose(t, elapsed);
  for (std::size_t i = 0; i < drifters_.size(); ++i) {
    place(drifters_[i].node, p.drifters[i], p.drifter_rotations[i], drifters_[i].scale);
  }
  place(carrier_, p.carrier, p.carrier_rotation, 1.0f);
  if (skin_) {
    // The skin gets the lower half of the neck and the neck's own material the upper half. Both
    // come from one pose, so the two surfaces part at the same height.
    skin_->set_parameter("waist", p.waist);
    skin_->set_parameter("carrier", p.carrier);
  }
  if (auto* m = dynamic_cast<ShaderMaterial*>(neck_->material_override().get()))
    m->set_parameter("throat", p.throat);
  neck_->set_visible(p.neck_visible);
}

}  // namespace orv::shell
