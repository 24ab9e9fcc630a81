// The membrane's molecules: lipid heads, receptors and tendrils on the
// barrel, towers and cilia on the collar, the bilayer and the receptor
// forest on the film, and the gel that welds whatever sits on the film to
// the film's own slow motion.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "engine/math/scalar_float.h"
#include "engine/math/segment.h"
#include "engine/render/image.h"
#include "engine/render/multimesh.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/cell_math.h"

namespace orv::shell {
namespace {

using Geometry = LivingScaleWorld::Geometry;

// Vertices per row: 96 cells and a repeated seam vertex. Adding 1 to an index moves one column on,
// and adding kColumns moves one row on. It must stay AZIMUTHS + 1.
constexpr int kColumns = 97;

constexpr auto ss = cell_math::smooth;

Vec3 norm(const Vec3& v) { return glm::normalize(v); }

using cell_math::hex;
using cell_math::mix;
float draw(Rng& rng, double a, double b) { return static_cast<float>(rng.randf_range(a, b)); }

// The film column nearest an angle about the channel.
int nearest_column(float a) {
  // Rounds to the nearest of 96 columns and then wraps, also for negative angles: -0.05 gives
  // -0.76, rounds to -1 and becomes column 95, while a full turn gives 96 and becomes 0.
  const long c = std::lround(96.0 * a / kTau);
  return static_cast<int>(((c % 96) + 96) % 96);
}

std::string numbered(const char* label, int k) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%d", label, k);
  return buffer;
}

const Color kWhite(1, 1, 1, 1);

}  // namespace

// ---- Barrel decorations -------------------------------------------------

void LivingScaleWorld::_hydrated_heads() {
  // A generator of its own with a fixed seed, so the heads come out the same whatever _rng has
  // been used for before.
  Rng local(64870);
  _head_rows(local, 2, 63);
  _barrel_receptors();
  _barrel_tendrils();
}

void LivingScaleWorld::_hydrated_heads_staged() {
  // The same over four parts: the heads in two, the receptors, the tendrils.
  auto local = std::make_shared<Rng>(64870);
  _head_rows(*local, 2, 33);
  _more_parts = {[this, local] {
    _head_rows(*local, 33, 63);
    _more_parts = {[this] {
      _barrel_receptors();
      _more_parts = {[this] { _barrel_tendrils(); }};
    }};
  }};
}

void LivingScaleWorld::_head_rows(Rng& local, int first_row, int end_row) {
  // Refers to the vector and not to its elements, so it stays valid while _head appends to the
  // same array. New vertices go to the end, which leaves the indices of the wall's own points
  // unchanged.
  const std::vector<Vec3>& b = _barrel.points;
  for (int row = first_row; row < end_row; ++row)
    for (int j = 0; j < AZIMUTHS; ++j) {
      const float a = kTauF * static_cast<float>(j) / AZIMUTHS, s = static_cast<float>(row) / 64.0f;
      const float patch = std::sin(7.0f * a + 6.0f * s) + 0.56f * std::cos(15.0f * a - 11.0f * s);
      const float belt = std::cos(8.0f * kPiF * s + 1.35f * std::sin(3.0f * a + 4.0f * s));
      // Patch and belt shape the odds of a head: with both at 1 the threshold is 0.55, so about 55
      // percent of such cells get one, and a negative threshold leaves a cell bare. A skipped cell
      // uses one draw and a filled one five, so a change here shifts the heads that follow.
      if (draw(local, 0, 1) > 0.15f + 0.18f * patch + 0.22f * belt) continue;
      const int i = row * kColumns + j;
      const Vec3 along = b[i + 1] - b[i], across = b[i + kColumns] - b[i];
      const float u = draw(local, 0, 1), v = draw(local, 0, 1);
      Vec3 p = b[i] + u * along + v * across;
      Vec3 n = glm::cross(along, across);
      // Past the cell's diagonal the point belongs to the second triangle. The correction grows
      // from 0 at u + v = 1 to the full offset at u = v = 1, where p lands exactly on the far
      // corner. Without it, heads would float off or sink into a bent cell.
      if (u + v > 1.0f) {
        const Vec3 diagonal = b[i + kColumns + 1] - b[i];
        p += (u + v - 1.0f) * (diagonal - along - across);
        n = glm::cross(diagonal - across, diagonal - along);
      }
      n = norm(n);
      const Basis frame = Journey::oriented_y(n, along);
      const float x = draw(local, 0, 1);
      // Squaring the draw favours small heads: x = 0.5 gives 0.00068 in a range from 0.00039 to
      // 0.00155. Only an x above about 0.69 passes the limit at which _head uses its finer dome.
      const float r = 0.00039f + 0.00116f * x * x;
      const Color colour = mix(hex(0x3674BB), hex(0x7ADCCA), draw(local, 0, 1));
      _head(p - 0.13f * r * n, frame, r, colour, (static_cast<float>(row) + v) / 64.0f);
    }
}

void LivingScaleWorld::_barrel_receptors() {
  const std::vector<Vec3>& b = _barrel.points;
  const std::vector<Vec3>& bn = _barrel.normals;
  for (int kind = 0; kind < 4; ++kind) {
    const std::shared_ptr<Mesh> rounded = _rounded_receptor(RECEPTORS[kind]);
    if (!rounded || !rounded->surface(0)) continue;
    // Refers into the mesh, which rounded keeps alive for the whole pass.
    const SurfaceArrays& surface = rounded->surface(0)->arrays;
    const float height = kit.size_nm(RECEPTORS[kind]).y;
    if (height <= 0.0f) continue;
    for (int j = 0; j < 7; ++j) {
      const float a = kTauF * (static_cast<float>(j) + 0.12f * kind) / 7.0f + 0.28f * std::sin(3.2f * kind + j);
      // Scatters the rows over 8 to 57, clear of both ends: j = 3 and kind = 2 give 79, modulo 50
      // is 29, so row 37.
      const int row = 8 + (19 * j + 11 * kind) % 50;
      const int i = row * kColumns + nearest_column(a);
      const Vec3 n = bn[i];
      const Basis basis = Journey::oriented_y(n, b[i + 1] - b[i])
                              .rotated(n, 1.7f * j + kind)
                              .rotated_local(Vec3(1, 0, 0), 0.49f * std::cos(a + 1.7f * kind));
      const float length = 0.006f + 0.005f * std::abs(std::sin(a + 0.58f)) + 0.002f * std::sin(3.6f * row);
      // Dividing by the kit's height turns the wanted length into a scale. The base is sunk by a
      // tenth of that length, so the foot does not hover over the curved wall.
      _embed_receptor(surface, _put(b[i] - 0.1f * length * n, basis, length / height), row / 64.0f, kind);
    }
  }
}

void LivingScaleWorld::_barrel_tendrils() {
  const std::vector<Vec3>& b = _barrel.points;
  const std::vector<Vec3>& bn = _barrel.normals;
  for (int k = 0; k < 32; ++k) {
    // 37 shares no factor with 96, so the 32 tendrils stand in 32 different columns; k = 1 gives
    // row 39 and column 37.
    const int row = 16 + (23 * k) % 38, column = (37 * k) % 96;
    const int i = row * kColumns + column;
    const Vec3 p = b[i], n = bn[i];
    const Vec3 tangent = norm(b[i + 1] - p), current = norm(b[i + kColumns] - p);
    const float span = 0.012f + 0.004f * std::cos(1.6f * k);
    const Vec3 side = tangent * std::sin(1.7f * k);
    const Vec3 tip = p + span * (0.34f * n + 0.65f * current + side);
    const auto path = _curve(p - 0.0008f * n, p + span * (0.85f * n - 0.5f * side),
                             tip + span * (0.21f * n - 0.51f * current), tip, 18);
    const int first = _barrel.size();
    _barrel.tube(path, _taper(19, 0.038f * span, 0.00004f), hex(0x3452A5), 7, hex(0x73DECC));
    // Without a weld, tube writes no uv, so one is added here for each new vertex to keep the
    // arrays equal. The cube keeps the depth close to the root's for most of the length: halfway
    // it has grown by only 0.0085 of the final 0.068.
    const int count = _barrel.size() - first;
    for (int v = 0; v < count; ++v) {
      const float f = static_cast<float>(v) / static_cast<float>(count);
      _barrel.uv.emplace_back(-2.0f, row / 64.0f + 0.068f * f * f);
    }
  }
}

// Builds an open dome that starts a little below its equator and is closed by a fan. The uv holds
// -1 and the depth along the barrel, where receptors and tendrils write -2. A large head takes 66
// vertices, a small one 28.
void LivingScaleWorld::_head(const Vec3& p, const Basis& frame, float r, const Color& colour, float depth) {
  const bool large = r > 0.00095f;
  const int sides = large ? 12 : 8, rings = large ? 5 : 3;
  const int first = _barrel.size();
  for (int ring = 0; ring < rings; ++ring) {
    // Dividing by rings, not rings - 1, stops short of the pole, which gets a single vertex of its
    // own below. Three rings stand at about -0.37, 0.28 and 0.92 radians.
    const float tilt = -0.37f + (kPiF / 2.0f + 0.37f) * static_cast<float>(ring) / rings;
    for (int side = 0; side <= sides; ++side) {
      const float az = kTauF * static_cast<float>(side) / static_cast<float>(sides);
      const Vec3 radial = std::cos(az) * frame[0] + std::sin(az) * frame[2];
      const Vec3 normal = radial * std::cos(tilt) + frame[1] * std::sin(tilt);
      Color c = colour;
      c.a = std::clamp(0.34f + 0.66f * std::sin(tilt), 0.08f, 1.0f);
      _barrel.vertex(p + r * normal, normal, c);
      _barrel.uv.emplace_back(-1.0f, depth);
    }
  }
  _barrel.grid(first, rings - 1, sides, true);
  const int t = _barrel.size();
  _barrel.vertex(p + r * frame[1], frame[1], colour);
  _barrel.uv.emplace_back(-1.0f, depth);
  // The last ring takes the sides + 1 vertices just before t, so the fan starts at t - sides - 1.
  // The pole must be added directly after the rings for this to hold.
  for (int k = 0; k < sides; ++k)
    _barrel.indices.insert(_barrel.indices.end(), {static_cast<std::uint32_t>(t - sides - 1 + k),
                                                   static_cast<std::uint32_t>(t - sides + k),
                                                   static_cast<std::uint32_t>(t)});
}

void LivingScaleWorld::_embed_receptor(const SurfaceArrays& surface, const Transform3D& pose, float depth, int kind) {
  static constexpr std::uint32_t kColours[] = {0x5CAED5, 0xAE87D9, 0x56C5C8, 0x6A91EC};
  const Color tint = hex(kColours[kind]);
  const auto first = static_cast<std::uint32_t>(_barrel.size());
  // Streams that are too short are filled in: a missing normal points up and a missing uv counts
  // as fully open. The cavity value scales the tint between 0.33 and 1, and alpha follows the
  // height in the mesh's own space, before the pose is applied.
  for (std::size_t v = 0; v < surface.positions.size(); ++v) {
    const Vec3& q = surface.positions[v];
    const Vec3 m = v < surface.normals.size() ? surface.normals[v] : Vec3(0, 1, 0);
    const float cavity = v < surface.uvs.size() ? surface.uvs[v].x : 1.0f;
    const float shade = 0.33f + 0.67f * cavity;
    const Color c(tint.r * shade, tint.g * shade, tint.b * shade, ss(-1.5f, 4.0f, q.y));
    _barrel.vertex(pose.xform(q), norm(pose.basis * m), c);
    _barrel.uv.emplace_back(-2.0f, depth);
  }
  // A mesh without indices lists its corners in order, so a running index is made up for it.
  // Either way the indices are shifted by first, the barrel's size before this receptor.
  if (surface.indices.empty()) {
    for (std::uint32_t v = 0; v < surface.positions.size(); ++v) _barrel.indices.push_back(first + v);
  } else {
    for (std::uint32_t index : surface.indices) _barrel.indices.push_back(first + index);
  }
}

// ---- Towers and cilia ---------------------------------------------------

void LivingScaleWorld::_channel_pillars() {
  for (int kind = 0; kind < 4; ++kind) {
    const std::string id = RECEPTORS[kind];
    // The floor keeps the scale below finite when the kit reports no height for the receptor.
    const float height = std::max(kit.size_nm(id).y, 1e-6f);
    auto material = kit.material(id, hex(0x579FEF), 0.52f, false, false);
    if (material) {
      if (_surface_shader) material->set_shader(_surface_shader);
      material->set_parameter("portal_pillar", true);
      material->set_parameter("velvet_receptor", true);
    }
    MultiMeshInstance* towers = _batch(*macro_root, numbered("VestibuleReceptorTowers", kind),
                                       _rounded_receptor(id), material, 2);
    towers->set_extra_cull_margin(0.04f);
    for (int gate = 0; gate < 2; ++gate) {
      // Places the eight towers 45 degrees apart, front and back in turn: kind 1 stands at 101.25
      // degrees for gate 0 and at 146.25 for gate 1.
      const float a = kTauF * (static_cast<float>(kind) + 0.125f + 0.5f * gate) / 4.0f;
      const Vec3 radial(std::cos(a), std::sin(a), 0.0f);
      const Vec3 facing(0.0f, 0.0f, gate == 0 ? 1.0f : -1.0f);
      const Vec3 base = _collar_seat(a, gate == 0 ? 1 : 5, 0.48f);
      const Vec3 axis = norm(facing + 0.3f * radial);
      const Transform3D rest =
          _put(base, Journey::oriented_y(axis, radial), (gate == 0 ? 0.034f : 0.024f) / height);
      towers->multimesh()->set_instance_transform(gate, rest);
      _tower_rests[kind][gate] = rest;
    }
    // The moving frames start as a copy, so the rest poses stay available unchanged.
    _tower_frames[kind] = _tower_rests[kind];
    _towers[kind] = towers;
  }

  Geometry cilia;
  // Two zero vectors are enough for tube to write the uv and gel channels. The cilia thus carry
  // their phase, amplitude and bend direction but take no motion from the gel.
  const std::vector<Vec3> pinned{Vec3(0.0f), Vec3(0.0f)};
  for (int i = 0; i < 72; ++i) {
    const bool outer = i < 48;
    float a;
    Vec3 forward, root;
    if (outer) {
      const float a0 = kTauF * static_cast<float>(i) / 48.0f;
      a = a0 + 0.085f * std::sin(6.0f * a0 + 0.7f) + 0.032f * std::cos(11.0f * a0);
      forward = Vec3(0, 0, 1);
      root = _collar_seat(a, 2, 0.31f);
    } else {
      a = kTauF * static_cast<float>(i - 48) / 24.0f;
      forward = Vec3(0, 0, -1);
      root = _collar_seat(a, 5, 0.06f);
    }
    const Vec3 radial(std::cos(a), std::sin(a), 0.0f);
    float span = draw(_rng, 0.01, 0.02);
    // Varies the length of the outer cilia around the rim by a factor between 0.43 and 0.99. The
    // inner ones keep the drawn length.
    if (outer) span *= 0.71f + 0.28f * std::sin(7.0f * a + 0.9f);
    const Vec3 tip = root + span * (0.55f * radial + forward);
    const auto path = _curve(root, root + 0.4f * span * forward, tip - 0.45f * span * radial, tip, 7);
    const float width = outer ? 0.075f * span : 0.0018f;
    cilia.tube(path, _taper(8, width, width / 6.0f), hex(0x568C9C), 5, hex(outer ? 0x58BCCA : 0xB5DFCF), false,
               pinned, a, 0.25f * span, radial);
  }
  auto material = _cell_material(12, 0.45f);
  material->set_parameter("strand_motion", true);
  material->set_parameter("strand_frequency", 0.93f);
  _rim_cilia = _geometry_node(*macro_root, "RimCilia", cilia, material);
  // The strands are moved in the shader, beyond the bounds computed from the mesh at rest, so
  // culling needs some room.
  _rim_cilia->set_extra_cull_margin(0.008f);
}

Vec3 LivingScaleWorld::_collar_seat(float angle, int row, float across) const {
  const std::vector<Vec3>& c = _collar.points;
  // Brings the angle into one turn, as fmod keeps the sign: -90 degrees becomes 270 and sector 72.
  // The limit of 95 below catches a rounding up to 96, which would read past the last sector. The
  // row must leave room for row + 1 within the eight points of a sector.
  double wrapped = std::fmod(static_cast<double>(angle), kTau);
  if (wrapped < 0.0) wrapped += kTau;
  const double sector = wrapped * 96.0 / kTau;
  const int i = std::min(static_cast<int>(std::floor(sector)), 95);
  const float along = static_cast<float>(sector - i);
  const Vec3 a = c[8 * i + row], bp = c[8 * i + row + 1], cp = c[8 * (i + 1) + row];
  // Interpolates on one of the cell's two triangles, so the seat lies on the collar's flat faces.
  // Beyond the diagonal it measures back from the far corner: along 0.75 and across 0.5 give e +
  // 0.25 (bp - e) + 0.5 (cp - e).
  if (along + across <= 1.0f) return a + across * (bp - a) + along * (cp - a);
  const Vec3 e = c[8 * (i + 1) + row + 1];
  return e + (1.0f - along) * (bp - e) + (1.0f - across) * (cp - e);
}

std::shared_ptr<Mesh> LivingScaleWorld::_rounded_receptor(const std::string& id) {
  const std::shared_ptr<Mesh> source = kit.mesh(id, 0);
  if (!source || !source->surface(0)) return nullptr;
  SurfaceArrays a = source->surface(0)->arrays;
  const std::vector<Vec3>& q = a.positions;
  std::vector<Vec3> sums(q.size(), Vec3(0.0f));
  const auto corner = [&](std::size_t k) -> std::size_t { return a.indices.empty() ? k : a.indices[k]; };
  const std::size_t corners = a.indices.empty() ? q.size() : a.indices.size();
  for (std::size_t t = 0; t + 2 < corners; t += 3) {
    const std::size_t i0 = corner(t), i1 = corner(t + 1), i2 = corner(t + 2);
    // Left unnormalised, so that larger triangles weigh more in a vertex's sum. The order of the
    // factors sets which side counts as outward and has to match the mesh's winding.
    const Vec3 face = glm::cross(q[i2] - q[i0], q[i1] - q[i0]);
    for (std::size_t v : {i0, i1, i2}) sums[v] += face;
  }
  // Adds zeros only where normals are missing. Existing normals are kept and blended with the
  // summed faces; where the two cancel, the old one stays.
  a.normals.resize(q.size(), Vec3(0.0f));
  for (std::size_t v = 0; v < q.size(); ++v) {
    const float l = glm::length(sums[v]);
    const Vec3 sum = l > 0.0f ? sums[v] / l : Vec3(0.0f);
    const Vec3 blended = a.normals[v] + sum;
    if (glm::length(blended) > 0.0f) a.normals[v] = norm(blended);
  }
  // The old tangents no longer fit the changed normals.
  a.tangents.clear();
  auto mesh = std::make_shared<Mesh>();
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)) != Error::Ok) return nullptr;
  return mesh;
}

// ---- The gel ------------------------------------------------------------

std::vector<Vec3> LivingScaleWorld::_gel_coefficients(int i) const {
  const Vec3& p = _glass.points[i];
  const Vec3 q(glm::dot(p, Vec3(2, 1, 2)), glm::dot(p, Vec3(-4, 5, 2)), glm::dot(p, Vec3(8, 3, -7)));
  const float m = _gel_mobility(i);
  // A wave of any phase can be rebuilt from its two parts, since sin(q + t) = sin q cos t + cos q
  // sin t. Both vectors enter linearly, which is what lets _gel_seat blend them with a triangle's
  // weights.
  return {GEL_AMPLITUDES * Vec3(std::cos(q.x), std::cos(q.y), std::cos(q.z)) * m,
          GEL_AMPLITUDES * Vec3(std::sin(q.x), std::sin(q.y), std::sin(q.z)) * m};
}

// Casts a ray from the origin through target onto the film and returns the point hit with the
// blended coefficients of its three corners. Without a hit, or for a target at the origin, it
// returns the target itself with zero motion.
LivingScaleWorld::GelSeat LivingScaleWorld::_gel_seat(const Vec3& target) const {
  const GelSeat miss{target, {Vec3(0.0f), Vec3(0.0f)}};
  if (glm::length(target) <= 0.0f) return miss;
  const double sector = _meridian(target) * 96.0 / kTau;
  const int column = std::min(static_cast<int>(std::floor(sector)), AZIMUTHS - 1);
  const Vec3 dir = norm(target);
  const std::vector<std::uint32_t>& idx = _glass.indices;
  const std::vector<Vec3>& p = _glass.points;
  const auto cross_column = [&](int c) -> std::optional<GelSeat> {
    for (int row = 0; row < 62; ++row)
      for (int half = 0; half < 2; ++half) {
        // Same layout as Geometry::grid: six indices per cell, three for each half. The first
        // triangle hit is taken without a search for a nearer one.
        const std::size_t at = 6 * static_cast<std::size_t>(row * AZIMUTHS + c) + 3 * half;
        if (at + 2 >= idx.size()) return std::nullopt;
        const std::uint32_t a = idx[at], b = idx[at + 1], cc = idx[at + 2];
        const auto hit = ray_triangle(Vec3(0.0f), dir, p[a], p[b], p[cc]);
        if (!hit) continue;
        const auto wa = _gel_coefficients(static_cast<int>(a)), wb = _gel_coefficients(static_cast<int>(b)),
                   wc = _gel_coefficients(static_cast<int>(cc));
        const Vec3 w = hit->weights;
        return GelSeat{dir * hit->distance,
                       {w.x * wa[0] + w.y * wb[0] + w.z * wc[0], w.x * wa[1] + w.y * wb[1] + w.z * wc[1]}};
      }
    return std::nullopt;
  };
  if (auto seat = cross_column(column)) return *seat;
  // A ray along a column's edge can slip between the two columns' triangles
  // by rounding; the neighbour across that edge then holds the seat.
  const double along = sector - column;
  if (along < 1e-3) {
    if (auto seat = cross_column((column + AZIMUTHS - 1) % AZIMUTHS)) return *seat;
  } else if (along > 1.0 - 1e-3) {
    if (auto seat = cross_column((column + 1) % AZIMUTHS)) return *seat;
  }
  return miss;
}

void LivingScaleWorld::_bind_gel_instances(MultiMeshInstance& batch, const std::vector<Transform3D>& rest,
                                           float gap) {
  const int count = static_cast<int>(rest.size());
  // One row per instance, with the cosine part at x = 0 and the sine part at x = 1. An empty batch
  // still gets one row, so the image never has zero height.
  Image image(2, std::max(count, 1), ImageFormat::RGBA32F);
  MultiMesh& instances = *batch.multimesh();
  for (int i = 0; i < count; ++i) {
    const GelSeat seat = _gel_seat(rest[i].origin);
    const Vec3 away = rest[i].origin - seat.point;
    const float l = glm::length(away);
    Transform3D pose = rest[i];
    // Keeps the side of the film but replaces the distance by gap. A shell lipid resting outside
    // the film ends 0.007 from it, and a gap of 0 puts the instance right on it. After a miss the
    // seat is the origin itself, so the pose does not change.
    pose.origin = seat.point + (l > 0.0f ? gap * away / l : Vec3(0.0f));
    instances.set_instance_transform(i, pose);
    (void)image.set_pixel(0, i, Color(seat.weld[0].x, seat.weld[0].y, seat.weld[0].z, 1.0f));
    (void)image.set_pixel(1, i, Color(seat.weld[1].x, seat.weld[1].y, seat.weld[1].z, 1.0f));
  }
  if (auto* material = dynamic_cast<ShaderMaterial*>(batch.material_override().get())) {
    material->set_parameter("welded_gel",
                                  std::static_pointer_cast<Texture>(Texture2D::from_image(std::move(image))));
    material->set_parameter("gel_attached", true);
  }
  batch.set_extra_cull_margin(0.04f);
}

// ---- Lipids and receptors on the film -----------------------------------

Transform3D LivingScaleWorld::_lipid_transform(const Vec3& p, const Vec3& n, float size) {
  // Takes three draws in a fixed order: turn, tilt of up to 14 degrees, and size. Reordering them
  // changes this lipid and what is drawn from _rng after it.
  const float turn = draw(_rng, 0.0, kTau);
  const float tilt = draw(_rng, -14.0 * kPi / 180.0, 14.0 * kPi / 180.0);
  const Basis basis = Journey::oriented_y(n, Vec3(1, 0, 0)).rotated(n, turn).rotated_local(Vec3(1, 0, 0), tilt);
  return _put(p, basis, size * draw(_rng, 0.85, 1.25));
}

void LivingScaleWorld::_bilayer() {
  const Vec3 extent = kit.size_nm(LIPID);
  const float h = extent.y, d = std::max(glm::length(extent), 1e-6f);
  const std::vector<Vec3>& p = _glass.points;
  const std::vector<Vec3>& nn = _glass.normals;

  std::vector<Transform3D> shell;
  for (int i = 0; i < 768; ++i) {
    Vec3 u = _fibonacci(i, 768);
    const Vec3 c = _pole.xform_inv(u);
    // Directions too close to the pole are moved to a ring around it. Radius 0.2 and height
    // sqrt(0.96) still make a unit vector, since 0.04 + 0.96 = 1.
    if (c.z > 0.98f) u = _pole * (0.2f * norm(Vec3(c.x, c.y, 0.0f)) + Vec3(0.0f, 0.0f, std::sqrt(0.96f)));
    const Vec3 at = _surface(u, 1.0f);
    // Alternate lipids face outwards and inwards, which gives the film its two layers.
    const Vec3 n = (i % 2 == 0 ? 1.0f : -1.0f) * _normal(u, 1.0f);
    const float size = draw(_rng, 0.045, 0.065);
    shell.push_back(_lipid_transform(at + 0.009f * n, n, size / d));
  }
  std::vector<Transform3D> collar;
  for (int i = 0; i < 96; ++i) {
    const float a = kTauF * static_cast<float>(i) / 96.0f;
    Vec3 seat = _collar_seat(a, 1, 0.5f);
    Vec3 n(0.0f, 0.0f, i % 2 == 0 ? 1.0f : -1.0f);
    // Two of three seats move from the collar to a film vertex in row 1 or 2: i = 4 takes index 97
    // + 4 = 101, which is row 1, column 4.
    if (i % 3 != 0) {
      const int k = (1 + i % 2) * kColumns + i;
      seat = p[k];
      n = nn[k];
    }
    const float size = draw(_rng, 0.009, 0.018);
    Transform3D pose = _lipid_transform(seat, n, size / d);
    // The length of the second basis column is the pose's scale, so this sinks the lipid by 15
    // percent of its scaled height. The 64 inner ones below, which face -Z, move along +Z to the
    // same effect.
    pose.origin -= 0.15f * glm::length(pose.basis[1]) * h * n;
    collar.push_back(pose);
  }
  for (int i = 0; i < 64; ++i) {
    const float a = kTauF * static_cast<float>(i) / 64.0f;
    const float size = draw(_rng, 0.007, 0.011);
    Transform3D pose = _lipid_transform(_collar_seat(a, 5, 0.5f), Vec3(0, 0, -1), size / d);
    pose.origin += 0.15f * glm::length(pose.basis[1]) * h * Vec3(0, 0, 1);
    collar.push_back(pose);
  }

  auto shell_material = kit.material(LIPID, kWhite, 0.0f, false, false);
  if (shell_material) {
    shell_material->set_parameter("lipid", true);
    shell_material->set_parameter("local_emission", 0.18f);
  }
  auto collar_material = kit.material(LIPID, hex(0x5172C5), 0.18f, false, false);
  if (collar_material) {
    if (_surface_shader) collar_material->set_shader(_surface_shader);
    collar_material->set_parameter("lipid", true);
    collar_material->set_parameter("local_emission", 0.17f);
    collar_material->set_parameter("velvet_receptor", true);
  }
  _shell_lipids = _batch(*_cortical_detail, "MembraneLipidClusters", kit.mesh(LIPID, 96), shell_material,
                         static_cast<int>(shell.size()));
  _collar_lipids = _batch(*_cortical_detail, "CollarLipidClusters", kit.mesh(LIPID, 540), collar_material,
                          static_cast<int>(collar.size()));
  for (auto [batch, poses] : {std::pair{_shell_lipids, &shell}, std::pair{_collar_lipids, &collar}})
    for (int i = 0; i < static_cast<int>(poses->size()); ++i) {
      const Vec3 o = (*poses)[i].origin;
      const float colony = 0.5f + 0.47f * _noise.sample(19.0f * o) + 0.21f * _noise.sample(57.0f * o) +
                           draw(_rng, -0.075, 0.075);
      batch->multimesh()->set_instance_transform(i, (*poses)[i]);
      batch->multimesh()->set_instance_custom_data(i, Vec4(0.0f, 0.0f, std::clamp(colony, 0.0f, 1.0f), 0.0f));
    }
  // Runs after the loop because it replaces the shell transforms set there. The collar's lipids
  // are not bound and keep theirs.
  _bind_gel_instances(*_shell_lipids, shell, 0.007f);
}

void LivingScaleWorld::_receptor_forest() {
  const std::vector<Vec3>& p = _glass.points;
  const std::vector<Vec3>& nn = _glass.normals;
  const Vec3 pole_axis = _pole[2];
  for (int k = 0; k < 4; ++k) {
    const std::string id = RECEPTORS[k];
    const float h = std::max(kit.size_nm(id).y, 1e-6f);
    // Every fourth of the 168 directions, 42 per kind, so that each kind
    // keeps 32 once its ten throat slots are taken out.
    std::vector<Transform3D> forest;
    for (int m = 0; m < 42; ++m) {
      Vec3 u = _fibonacci(k + 4 * m, 168);
      // Directions near the pole are pushed sideways along X, away from the side of the axis they
      // are already on, so the receptors clear the opening.
      if (glm::dot(u, pole_axis) > 0.962f) u = norm(u + (u.x > pole_axis.x ? 1.0f : -1.0f) * Vec3(0.34f, 0, 0));
      const Vec3 at = _surface(u, 1.0f), n = _normal(u, 1.0f);
      const Vec3 tilt = norm(n + 0.22f * glm::cross(u, Vec3(0, 1, 0)));
      const float size = draw(_rng, 0.032, 0.055);
      forest.push_back(_put(at, Journey::oriented_y(tilt, Vec3(0, 1, 0)), size / h));
    }
    std::vector<Transform3D> throat;
    // Counts down so that each erase leaves the lower slots where they were. For k = 3 the slots
    // are 39, 35 and so on to 3, and the first must still lie inside the 42 entries.
    for (int j = 9; j >= 0; --j) {
      const int slot = 4 * j + k;
      const float a = _bank_angle(slot, 0.3f);
      const Vec3 radial(std::cos(a), std::sin(a), 0.0f);
      Vec3 base = _collar_seat(a, 1, 0.5f);
      Vec3 axis = norm(Vec3(0, 0, 1) + (0.28f + 0.16f * std::sin(2.1f * slot)) * radial);
      const float height = 0.016f + 0.009f * std::cos(1.8f * slot);
      // Two of three slots stand on a film vertex and take its normal; the others keep the collar
      // seat and the leaning axis.
      if (slot % 3 != 1) {
        const int seat = (1 + slot % 2) * kColumns + nearest_column(a);
        base = p[seat];
        axis = nn[seat];
      }
      throat.push_back(_put(base, Journey::oriented_y(axis, radial).rotated(axis, 1.7f * slot), height / h));
      forest.erase(forest.begin() + slot);
    }
    // Restores the rising slot order after the backward loop, so that entry j belongs to slot 4j +
    // k.
    std::reverse(throat.begin(), throat.end());

    auto forest_material = kit.material(id, hex(0x417CBD), 0.18f, true, false);
    if (forest_material) {
      if (_surface_shader) forest_material->set_shader(_surface_shader);
      forest_material->set_parameter("velvet_receptor", true);
    }
    _forest[k] = _molecules(*_cortical_detail, numbered("ReceptorForest", k), id, forest_material, forest, 600);
    _bind_gel_instances(*_forest[k], forest, 0.0f);

    auto throat_material = kit.material(id, hex(0x439CBE), 0.18f, true, false);
    if (throat_material) {
      if (_surface_shader) throat_material->set_shader(_surface_shader);
      throat_material->set_parameter("ocean", true);
      throat_material->set_parameter("velvet_receptor", true);
    }
    MultiMeshInstance* banks =
        _molecules(*_cortical_detail, numbered("ThroatReceptor", k), id, throat_material, throat, 0);
    // The mesh and the resting frames are kept apart from the node, the frames in the order of the
    // instances.
    _throat_meshes[k] = banks->multimesh()->mesh();
    _throat_frames[k] = throat;
  }
}

float LivingScaleWorld::_bank_angle(int slot, float spread) {
  // Slots repeat in groups of 40, negative ones included, and are dealt out to the banks by
  // weight. The sine below takes the unwrapped slot, so slots 3 and 43 share a place but differ
  // slightly in angle.
  int in_bank = ((slot % 40) + 40) % 40;
  int bank = 0;
  while (bank < 5 && in_bank >= BANK_WEIGHTS[bank]) in_bank -= BANK_WEIGHTS[bank++];
  // Centres the slot within its bank on a scale from -1 to 1: the second of four gives 2 * 1.5 / 4
  // - 1 = -0.25, and a bank with a single slot gives 0.
  const float offset = 2.0f * (static_cast<float>(in_bank) + 0.5f) / static_cast<float>(BANK_WEIGHTS[bank]) - 1.0f;
  return BANKS[bank] + spread * offset + 0.065f * std::sin(2.7f * static_cast<float>(slot));
}

}  // namespace orv::shell
