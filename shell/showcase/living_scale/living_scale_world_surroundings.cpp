// What surrounds the cell's membrane: the glycocalyx and fold tendrils, the
// filopodia, crowns and pleated lamellipodia kept off the approach path,
// the tissue chamber with its collagen and sister cells, and the dye shell
// about the nucleus.
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/math/scalar_float.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/cell_math.h"

namespace orv::shell {
namespace {

using Geometry = LivingScaleWorld::Geometry;

// Points per row in the _glass and _barrel grids: 96 sectors plus one more column at the seam. A
// vertex index is row * 97 + column.
constexpr int kColumns = 97;
// The golden angle in radians. Successive multiples never fall into step, so neighbouring strands
// get well-spread phases.
constexpr float kGolden = 2.399963f;

constexpr auto ss = cell_math::smooth;

// Divides by the length with no zero check, so the argument must be nonzero. cell_math::unit is
// the variant that hands a tiny vector back.
Vec3 norm(const Vec3& v) { return glm::normalize(v); }

using cell_math::hex;
using cell_math::mix;
// Each call advances the generator, so the order and number of draws fix the layout. Adding,
// dropping or moving one changes every later shape drawn from the same generator.
float draw(Rng& rng, double a, double b) { return static_cast<float>(rng.randf_range(a, b)); }

// Goes into the tube argument where gel-rooted strands pass their coefficients or weld, so strands
// given this carry zeros there.
const std::vector<Vec3> kPinned{Vec3(0.0f), Vec3(0.0f)};
const Vec3 kUp(0, 0, 1);

// Length along the path up to point `end`, clamped to the last point. The path must hold at least
// one point, because size() - 1 wraps round on an empty one.
float polyline(const std::vector<Vec3>& path, std::size_t end) {
  float length = 0.0f;
  for (std::size_t i = 1; i <= std::min(end, path.size() - 1); ++i) length += glm::length(path[i] - path[i - 1]);
  return length;
}

// Without a frequency the parameter is left unset, so whatever the shader itself starts with stays
// in force.
void strands(ShaderMaterial& m, std::optional<float> frequency) {
  m.set_parameter("strand_motion", true);
  if (frequency) m.set_parameter("strand_frequency", *frequency);
}

}  // namespace

// Each row holds a centre and then half extents, while Aabb wants a corner and a full size. The
// first body runs from (-2.58, -1.00, 0.25) with size (1.58, 2.36, 0.90). The sister cells are
// lofted from these same boxes.
std::array<Aabb, 5> LivingScaleWorld::extracellular_bodies() {
  static constexpr float kBodies[5][6] = {
      {-1.79f, 0.18f, 0.7f, 0.79f, 1.18f, 0.45f}, {1.91f, 0.79f, 0.16f, 0.96f, 0.91f, 0.7f},
      {1.4f, -1.52f, 0.5f, 1.15f, 0.93f, 0.63f},  {-0.5f, -1.59f, 0.24f, 1.45f, 0.77f, 0.53f},
      {-1.58f, 1.19f, 0.12f, 1.1f, 0.74f, 0.63f},
  };
  std::array<Aabb, 5> boxes;
  for (int i = 0; i < 5; ++i) {
    const Vec3 centre(kBodies[i][0], kBodies[i][1], kBodies[i][2]), half(kBodies[i][3], kBodies[i][4], kBodies[i][5]);
    boxes[i] = Aabb(centre - half, 2.0f * half);
  }
  return boxes;
}

// Spreads `count` directions evenly, then clears the approach path. An upper direction within
// about 17 degrees of _pole[2] (cosine 0.956), or whose surface point lies within 0.25 of the z
// axis, keeps its bearing but moves outward.
Vec3 LivingScaleWorld::_fringe_direction(int i, int count) const {
  const Vec3 u = _fibonacci(i, count);
  const Vec3 s = _surface(u, 1.0f);
  const Vec2 xy(s.x, s.y);
  if (u.z > 0.0f && (glm::dot(u, _pole[2]) >= 0.956f || glm::length(xy) <= 0.25f)) {
    const float l = glm::length(xy);
    // A point exactly on the axis has no bearing, so +X stands in and the division by zero is
    // avoided.
    const Vec2 along = l > 0.0f ? xy / l : Vec2(1.0f, 0.0f);
    // Dividing by the axes turns a sideways distance of 0.52 into direction components. z then
    // follows from unit length, with max() keeping the square root off negative values.
    const Vec2 moved = along * 0.52f / Vec2(AXES.x, AXES.y);
    return Vec3(moved, std::sqrt(std::max(0.0f, 1.0f - glm::dot(moved, moved))));
  }
  return u;
}

// ---- Glycocalyx ---------------------------------------------------------

void LivingScaleWorld::_glycocalyx() {
  // Roots are picked from existing vertices, so _glass and _barrel must be filled before this
  // runs.
  const std::vector<Vec3>& p = _glass.points;
  Geometry gardens;
  for (int i = 0; i < 120; ++i) {
    const float a = _bank_angle(i, 0.42f);
    const Vec3 radial(std::cos(a), std::sin(a), 0.0f), side(-std::sin(a), std::cos(a), 0.0f);
    const float seat = draw(_rng, 0.08, 0.93);
    const long c = std::lround(96.0 * a / kTau);
    // Rounding can give 96 or a negative column, and % keeps the sign in C++, hence the second
    // wrap. For a = -0.1 the rounded value is -2, which becomes column 94.
    const int column = static_cast<int>(((c % 96) + 96) % 96);
    // Squaring crowds the roots toward row 0. A seat of 0.08 gives row 0 and 0.93 gives 4 * 0.86 =
    // 3.46, so row 3 is the last one used.
    const int row = static_cast<int>(std::lround(4.0f * seat * seat));
    const int k = row * kColumns + column;
    const Vec3 root = p[k];
    const float span = draw(_rng, 0.012, 0.028);
    const float w = draw(_rng, -0.6, 0.6);
    const Vec3 tip = root + span * (kUp + 0.3f * radial + w * side);
    const auto path = _curve(root, root + span * (0.4f * kUp + 0.2f * side), tip - 0.23f * span * side, tip, 8);
    const Color tint = mix(hex(0x39949A), hex(0x7561A0), draw(_rng, 0.0, 1.0));
    // The taper needs one radius per path point, and a curve of 8 segments has 9 points. The same
    // pairing holds for the other tubes here.
    gardens.tube(path, _taper(9, 0.046f * span, 0.006f * span), tint, 5, hex(0xACEDDE), false, _gel_coefficients(k),
                 a, 0.28f * span, radial);
    _glycocalyx_roots.push_back(k);
  }
  Geometry tendrils;
  for (int sector : {36, 45, 83, 91})
    for (int i = 0; i < 2; ++i) {
      const float a = kTauF * static_cast<float>(sector) / 96.0f;
      const Vec3 radial(std::cos(a), std::sin(a), 0.0f), side(-std::sin(a), std::cos(a), 0.0f);
      const float phase = 0.8f * sector + 2.3f * i;
      const int s = 9 * kColumns + sector + 2 * i;
      const Vec3 root = _barrel.points[s], normal = _barrel.normals[s];
      const float reach = 0.044f + 0.014f * std::cos(phase);
      // Tendrils lean outward on the +X side alone. Sectors 36 and 45 have a negative radial.x and
      // get 0, sector 83 (0.66) gets about 0.88, and sector 91 (0.95) gets the full 1.
      const float fan = ss(0.0f, 0.84f, radial.x);
      const Vec3 tip = root + reach * kUp + 0.048f * std::sin(phase) * side + 0.037f * fan * radial;
      // The path starts slightly below the surface along its normal, so the open base of the tube
      // is sunk in rather than resting on the skin.
      const auto path = _curve(root - 0.0025f * normal, root + 0.032f * kUp + (0.019f * fan - 0.021f) * radial,
                               tip + 0.017f * radial - 0.022f * side - 0.018f * kUp, tip, 40);
      tendrils.tube(path, _taper(41, 0.0011f, 0.00007f), hex(0x164CBD), 9, hex(0x37EFD5), false, kPinned, phase,
                    0.007f, radial);
    }
  const std::shared_ptr<Shader> shader = _cell_shader("DARKFIELD_ALPHA");
  auto garden_material = _cell_material(14, 0.35f, shader);
  strands(*garden_material, 0.52f);
  auto* garden_node = _geometry_node(*macro_root, "GlycocalyxGardens", gardens, garden_material);
  // The strands are set moving in the shader, after the bounds are taken from the mesh. The margin
  // keeps them from being culled while a swaying tip is still in view.
  garden_node->set_extra_cull_margin(0.018f);
  auto tendril_material = _cell_material(18, 0.68f, shader);
  tendril_material->set_render_priority(7);
  strands(*tendril_material, std::nullopt);
  auto* tendril_node = _geometry_node(*macro_root, "FoldTendrils", tendrils, tendril_material);
  tendril_node->set_extra_cull_margin(0.012f);
}

// ---- Filopodia, crowns and lamellipodia ---------------------------------

void LivingScaleWorld::_fringe() { _fringe_pieces().finish(); }

// Runs the same coroutine as _fringe, but spread over several resumes. The shared pointer keeps
// its state alive between them.
void LivingScaleWorld::_fringe_staged() { _resume_then(std::make_shared<Resumable>(_fringe_pieces()), [] {}); }

// Builds both meshes in pieces and creates the nodes after the last yield, so no half-built
// geometry enters the scene. It draws from the shared _rng across yields: anything else drawing
// from _rng between two resumes would change the layout.
Resumable LivingScaleWorld::_fringe_pieces() {
  Geometry fibres;
  for (int i = 0; i < 262; ++i) {
    // Splits the 262 fibres into two equal steps of 131.
    if (i == 131) co_yield 0;
    const Vec3 u = _fringe_direction(i, 262);
    const GelSeat seat = _gel_seat(_surface(u, 1.0f));
    const Vec3 p = seat.point, n = _normal(u, 1.0f);
    const float phase = kGolden * static_cast<float>(i);
    const float span = draw(_rng, 0.055, 0.29);
    // Takes one axis of a frame built on n and turns it about n by a random angle, so fibres lean
    // every way around their root. The cross product supplies the second tangent.
    const Vec3 side = Basis::from_axis_angle(n, draw(_rng, 0.0, kTau)) * Journey::oriented_y(n, Vec3(0, 1, 0))[0];
    const Vec3 other = glm::cross(n, side);
    const Vec3 tip = p + span * (n + 0.42f * side + 0.18f * other);
    const auto path = _curve(p, p + span * (0.32f * n - 0.26f * side), p + span * (0.65f * n + 0.25f * other), tip, 12);
    const float radius = draw(_rng, 0.004, 0.01);
    // The blend follows height in y: 0 at y = 0.2 and above, 0.5 at y = -0.3, and 1 from y = -0.8
    // down.
    const Color pigment = mix(hex(0x115AC6), hex(0x15BEEB), std::clamp(0.2f - p.y, 0.0f, 1.0f));
    const Color end = hex(i % 3 == 0 ? 0x14FF62 : 0x47D2FF);
    fibres.tube(path, _taper(13, radius, 0.125f * radius), pigment, 5, end, false, seat.weld, phase, 0.17f * span, n);
    const float f = draw(_rng, 0.19, 0.43);
    const auto branch = _curve(path[6], path[6] + 0.11f * span * n, tip + 0.14f * span * other,
                               tip + span * (f * other - 0.15f * n), 8);
    // Share of the trunk's length below path[6], where the branch leaves. It goes to the tube with
    // the trunk's own weld, phase, sway and normal, so the two move as one strand. The floor
    // avoids dividing by a zero length.
    const float fork = polyline(path, 6) / std::max(polyline(path, path.size() - 1), 1e-9f);
    fibres.tube(branch, _taper(9, 0.52f * radius, 0.1f * radius), pigment, 5, end, false, seat.weld, phase,
                0.17f * span, n, fork);
  }
  for (const float a : {2.52f, -0.74f}) {
    const Vec3 root = _collar_seat(a, 1, 0.7f);
    const Vec3 side(-std::sin(a), std::cos(a), 0.0f), radial(std::cos(a), std::sin(a), 0.0f);
    const Vec3 crown = root + 0.014f * side + 0.083f * kUp + 0.029f * radial;
    fibres.tube(_curve(root, root + 0.075f * kUp + 0.026f * radial, crown - 0.049f * side, crown, 12),
                _taper(13, 0.0042f, 0.0015f), hex(0x196FCF), 8, hex(0x04DE7F), false, kPinned, a, 0.009f, radial);
    // Two prongs leave the crown to opposite sides. They start at radius 0.0015, where the stem
    // ends, so the joint shows no step, and the final 1.0 marks their origin as the stem's far
    // end.
    for (const float f : {-1.0f, 1.0f}) {
      const Vec3 tip = crown + 0.042f * f * side + 0.045f * kUp + 0.016f * radial;
      fibres.tube(_curve(crown, crown + 0.044f * side, tip - 0.062f * kUp, tip, 12), _taper(13, 0.0015f, 0.0002f),
                  hex(0x04DE7F), 8, hex(0x08FF57), false, kPinned, a, 0.009f, radial, 1.0f);
    }
  }
  co_yield 0;
  Geometry sheets;
  for (int i = 0; i < 36; ++i) {
    const Vec3 u = _fringe_direction(i, 36);
    const Basis f = Journey::oriented_y(u, Vec3(0, 1, 0));
    const float width = draw(_rng, 0.06, 0.17), height = draw(_rng, 0.012, 0.045);
    // Index of this sheet's first vertex, read before any are added, so grid() can stitch the
    // right 5 by 15 block.
    const int first = sheets.size();
    std::vector<GelSeat> seats;
    std::vector<Vec3> roots;
    for (int column = 0; column <= 14; ++column) {
      const float x = static_cast<float>(column) / 14.0f - 0.5f;
      // The bottom edge is found first, one root and one gel seat per column, because every row
      // above reuses its column's seat.
      roots.push_back(norm(u + x * width * f[0]));
      seats.push_back(_gel_seat(_surface(roots.back(), 1.0f)));
    }
    for (int row = 0; row <= 4; ++row) {
      const float t = static_cast<float>(row) / 4.0f;
      for (int column = 0; column <= 14; ++column) {
        const float x = static_cast<float>(column) / 14.0f - 0.5f;
        const Vec3 d = norm(u + x * width * f[0] + 0.062f * t * f[2]);
        const Vec3 n = _normal(d, 1.0f);
        // Nine ripples across the width under an arch that is 1 at the middle (x = 0) and 0 at
        // both ends. The side edges therefore have no height and lie down on the surface.
        const float pleat = (0.7f + 0.3f * std::cos(18.0f * kPiF * x)) * std::sin(kPiF * (x + 0.5f));
        // Shifts the whole column by the gap between the bare surface and the gel. At t = 0 the
        // sum is exactly seats[column].point, so the sheet's foot has no gap.
        const Vec3 offset = seats[column].point - _surface(roots[column], 1.0f);
        sheets.vertex(_surface(d, 1.0f) + offset + n * t * height * pleat, n,
                      mix(hex(0x0833A3), hex(0x70F4EB), 0.8f * t * pleat));
        // x spans -0.5 to 0.5 and sheets are 2.4 apart, so no two sheets share a u range and a
        // pattern based on it differs from sheet to sheet.
        sheets.uv.emplace_back(2.4f * static_cast<float>(i) + x, t);
        // All five rows take the weld of their column's root, so a column is carried along as one
        // piece.
        sheets.motion(seats[column].weld, 0.26f * height * pleat, roots[column], 0.0f);
      }
    }
    sheets.grid(first, 4, 14);
  }
  co_yield 0;
  auto fibre_material = _cell_material(3, 0.88f, _cell_shader("DARKFIELD_ALPHA"));
  fibre_material->set_render_priority(7);
  strands(*fibre_material, std::nullopt);
  _geometry_node(*macro_root, "Filopodia", fibres, fibre_material)->set_extra_cull_margin(0.12f);
  auto sheet_material = _cell_material(3, 0.62f);
  strands(*sheet_material, 0.27f);
  _geometry_node(*macro_root, "PleatedLamellipodia", sheets, sheet_material)->set_extra_cull_margin(0.05f);
}

// ---- Tissue chamber -----------------------------------------------------

Vec3 LivingScaleWorld::_chamber_direction(float a, float elevation) {
  // Spherical angles with z as the pole: `a` runs around z and elevation rises from the horizon.
  // The result has unit length.
  return Vec3(std::cos(a) * std::cos(elevation), std::sin(a) * std::cos(elevation), std::sin(elevation));
}

Vec3 LivingScaleWorld::_chamber_point(const Vec3& u) const {
  // An ellipsoid with a broad swell and a finer ripple. With noise within -1 to 1 the radius
  // varies by at most 13.5 percent. The wall and the collagen ends both come from here, which is
  // why the bundles meet the wall.
  return CHAMBER_CENTER + u * CHAMBER_AXES * (1.0f + 0.1f * _noise.sample(2.3f * u) + 0.035f * _noise.sample(7.0f * u));
}

void LivingScaleWorld::_tissue() {
  _tissue_wall();
  _extracellular_cells();
  _tissue_collagen();
}

void LivingScaleWorld::_tissue_wall() {
  Geometry wall;
  for (int row = 0; row <= 64; ++row) {
    const float elevation = kPiF / 2.0f - kPiF * static_cast<float>(row) / 64.0f;
    for (int column = 0; column <= 96; ++column) {
      Vec3 u = _chamber_direction(kTauF * static_cast<float>(column) / 96.0f, elevation);
      // The end rows are the poles themselves, so each closes to one point.
      if (row == 0) u = Vec3(0, 0, 1);
      if (row == 64) u = Vec3(0, 0, -1);
      const Basis f = Journey::oriented_y(u, Vec3(0, 1, 0));
      // Central differences along two tangents, taken on the noisy surface so that the normal
      // follows the bumps. The order of b and a in the cross product decides which way it faces.
      const Vec3 a = _chamber_point(norm(u + 0.002f * f[0])) - _chamber_point(norm(u - 0.002f * f[0]));
      const Vec3 b = _chamber_point(norm(u + 0.002f * f[2])) - _chamber_point(norm(u - 0.002f * f[2]));
      wall.vertex(_chamber_point(u), norm(glm::cross(b, a)), Color(1, 1, 1, 1));
    }
  }
  wall.grid(0, 64, 96, true);
  _geometry_node(*macro_root, "ClosedSapphireTissueChamber", wall,
                 _cell_material(11, 0.3f, _cell_shader("TISSUE_CHAMBER")));
}

void LivingScaleWorld::_tissue_collagen() {
  // A fixed seed of its own keeps the bundles identical on each build and leaves the shared _rng
  // sequence untouched.
  Rng local(729811);
  Geometry collagen;
  // The crosslinks below index _collagen from 0 to 31, so paths from an earlier build must go
  // first.
  _collagen.clear();
  for (int i = 0; i < 32; ++i) {
    // The wobble is at most 0.063 radians against a spacing of 0.196, so neighbouring bundles keep
    // their order around the ring.
    const float a = kTauF * static_cast<float>(i) / 32.0f + 0.063f * std::sin(2.64f * i);
    const float turn = draw(local, 0.16, 0.31);
    const Vec3 first = _chamber_point(_chamber_direction(a - turn, draw(local, -0.92, -0.61)));
    const Vec3 last = _chamber_point(_chamber_direction(a + turn, draw(local, 0.62, 0.96)));
    const Vec3 sag = Vec3(std::cos(a), std::sin(a), 0.0f) * draw(local, 0.12, 0.3);
    // Drift is added at one quarter and subtracted at three quarters, giving an S bend, while
    // subtracting sag pulls the middle in toward the axis.
    const Vec3 drift = Vec3(std::sin(a), -std::cos(a), 0.0f) * (0.68f * std::sin(2.97f * i + 0.6f));
    auto path = _curve(first, glm::mix(first, last, 0.25f) + drift - sag, glm::mix(first, last, 0.75f) - drift - sag,
                       last, 14);
    collagen.tube(path, _taper(15, 0.02f, 0.031f), hex(0x28758C), 6, hex(0x5CBCC7), true);
    _collagen.push_back(std::move(path));
  }
  for (int i = 0; i < 32; ++i)
    for (int c = 0; c < 2; ++c) {
      // Links start at points 3 to 5 or 9 to 11 and end two points higher on the next bundle. The
      // highest index is 13, within the 15 points of a path. Bundle 31 links back to bundle 0.
      const int row = 3 + 6 * c + i % 3;
      const Vec3 a = _collagen[i][row], bq = _collagen[(i + 1) % 32][row + 2];
      collagen.tube(_curve(a, glm::mix(a, bq, 0.25f) + 0.08f * kUp, glm::mix(a, bq, 0.75f) - 0.055f * kUp, bq, 7),
                    _taper(8, 0.013f, 0.008f), hex(0x28758C), 5, hex(0xACEEF0));
    }
  _geometry_node(*macro_root, "CollagenBundlesAndCrosslinks", collagen,
                 _cell_material(8, 0.51f, _cell_shader("DARKFIELD_ALPHA")));
}

void LivingScaleWorld::_extracellular_cells() { _extracellular_cells_pieces().finish(); }

void LivingScaleWorld::_extracellular_cells_staged() {
  _resume_then(std::make_shared<Resumable>(_extracellular_cells_pieces()), [] {});
}

// Yields after each of the five cells and adds the nodes at the end. Its generator is local, so
// what runs between resumes cannot alter the shapes.
Resumable LivingScaleWorld::_extracellular_cells_pieces() {
  Rng local(621);
  Geometry sisters, fronds;
  const auto bodies = extracellular_bodies();
  for (int i = 0; i < 5; ++i) {
    const Vec3 centre = bodies[i].center(), size = bodies[i].size;
    const Geometry cell = _loft(centre, 0.5f * size, hex(0x021746), hex(0x1054C7), 4.7f * i, 41, 70);
    // Must be read before the points are appended: it rebases the cell's own indices, which start
    // at 0, onto the merged mesh.
    const auto offset = static_cast<std::uint32_t>(sisters.size());
    sisters.points.insert(sisters.points.end(), cell.points.begin(), cell.points.end());
    sisters.normals.insert(sisters.normals.end(), cell.normals.begin(), cell.normals.end());
    sisters.colors.insert(sisters.colors.end(), cell.colors.begin(), cell.colors.end());
    for (std::uint32_t index : cell.indices) sisters.indices.push_back(offset + index);
    // resize() fills just the new entries, so earlier cells keep their value and each cell carries
    // its own number in u. It has to follow the insertion of the points.
    sisters.uv.resize(sisters.points.size(), Vec2(kGolden * static_cast<float>(i), 1.0f));

    // Points level toward the z axis. This needs a centre off that axis, which holds for all five
    // bodies.
    const Vec3 inward = norm(Vec3(-centre.x, -centre.y, 0.0f));
    const Vec3 side = glm::cross(inward, kUp);
    for (int j = 0; j < 19; ++j) {
      const float across = draw(local, -1.8, 1.8), rise = draw(local, 0.32, 1.12);
      const Vec3 u = norm(inward + across * side + rise * kUp);
      // Uses the same 4.7 * i as the loft, so the root follows that cell's shape. 0.47 of the full
      // size, against a half extent of 0.5, sinks the base a little inside.
      const Vec3 root = centre + 0.47f * (size * u) * _loft_sample(u, 4.7f * i, 0.055f).x;
      const float span = draw(local, 0.31, 0.72);
      const Vec3 tip = root + span * (u + draw(local, -0.7, 0.7) * side);
      const Vec2 sideways = Vec2(tip.x - root.x, tip.y - root.y);
      // Drops fronds that reach less than 0.28 sideways or whose tip comes within 0.65 of the z
      // axis, except the one numbered _frond_kept. The test sits after the frond's four draws, so
      // a skipped one leaves the rest unchanged.
      if (_frond_kept != i * 19 + j && (glm::length(sideways) < 0.28f || glm::length(Vec2(tip.x, tip.y)) < 0.65f)) continue;
      fronds.tube(_curve(root, root + span * (0.4f * u - 0.3f * side), tip - 0.21f * span * u, tip, 16),
                  _taper(17, 0.02f, 0.003f), hex(0x0F5CC5), 6, hex(j % 6 == 0 ? 0x1EF896 : 0x5AC9FF), false, kPinned,
                  kGolden * static_cast<float>(i), 0.17f * span, u);
      // Tips are stored under the same number that _frond_kept is compared with: frond 5 of cell 2
      // is 2 * 19 + 5 = 43.
      _frond_tips.emplace_back(i * 19 + j, tip);
    }
    co_yield 0;
  }
  const std::shared_ptr<Shader> shader = _cell_shader("DARKFIELD_ALPHA");
  auto frond_material = _cell_material(17, 0.66f, shader);
  frond_material->set_render_priority(9);
  strands(*frond_material, 0.19f);
  _geometry_node(*macro_root, "ExtracellularFronds", fronds, frond_material)->set_extra_cull_margin(0.2f);
  auto sister_material = _cell_material(15, 0.55f, shader);
  sister_material->set_render_priority(8);
  _geometry_node(*macro_root, "ExtracellularSistersAndVesicles", sisters, sister_material)->set_extra_cull_margin(0.1f);
}

// ---- Dye shell ----------------------------------------------------------

void LivingScaleWorld::_prophase_dye() {
  Geometry shell;
  for (int i = 0; i <= 30; ++i) {
    const float latitude = kPiF * (0.5f - static_cast<float>(i) / 30.0f);
    for (int j = 0; j <= 54; ++j) {
      const Vec3 radial = _chamber_direction(kTauF * static_cast<float>(j) / 54.0f, latitude);
      // An ellipsoid's normal is the radial divided by the axes, not the radial itself. With axes
      // (2, 1, 1), radial (0.6, 0.8, 0) gives a normal along (0.3, 0.8, 0), tilted away from the
      // long axis.
      shell.vertex(NUCLEUS_CENTER + DYE_AXES * radial, norm(radial / DYE_AXES), Color(1, 1, 1, 1));
    }
  }
  shell.grid(0, 30, 54, true);
  auto material = _cell_material(9, 1.0f, _cell_shader("FLUORESCENCE"));
  _bind_dye(*material);
  _geometry_node(*macro_root, "PerinuclearFluorescence", shell, material);
}

}  // namespace orv::shell
