// The Golgi stack with its carriers, the dorsal polysome ridges with their
// Sec61 mounds, and the ribosome factories with their translation cycle.
#include <algorithm>
#include <cmath>
#include <set>

#include "engine/core/log.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"

namespace orv::shell {
namespace {

const Vec3 kZ(0.0f, 0.0f, 1.0f);
const Vec3 kY(0.0f, 1.0f, 0.0f);

using cell_math::smooth;

// Fractional part by floor, so negative input wraps upward instead of mirroring: -0.25 gives 0.75.
float wrap(float x) { return x - std::floor(x); }
// Maps a position from the macro frame into vault units. It subtracts a centre, so offsets and
// directions must not go through it. default_golgi_anchors applies the inverse, VAULT_CENTER +
// VAULT_UNIT * p.
Vec3 vault(const Vec3& macro) { return (macro - OrganelleCanyon::VAULT_CENTER) / OrganelleCanyon::VAULT_UNIT; }
// Turns about the z axis through origin, not about the parent's zero point. factory_cycle relies
// on this to tilt a part in place after multiplying by the factory pose.
Transform3D turned_at(const Vec3& origin, float angle) {
  return Transform3D(Basis::from_axis_angle(kZ, angle), origin);
}

// A torus about z through p.
void ring(const Vec3& p, float r, float width, const Color& colour, Sculpt& builder, bool lean = false) {
  builder.grid(
      lean ? 16 : 32, lean ? 5 : 8,
      [&](float u, float v) {
        // rho is the distance from the z axis and runs from r - width to r + width, so r = 0.158
        // with width 0.047 leaves a hole of radius 0.111.
        const float rho = r + width * std::cos(kTauF * v);
        // The minus sign on z sets which way v runs round the tube, and with it the winding of the
        // grid's triangles. Flipping it turns the surface inside out.
        return p + Vec3(rho * std::cos(kTauF * u), rho * std::sin(kTauF * u), -width * std::sin(kTauF * v));
      },
      colour);
}

// The factory parts in factory units; the dorsal ones lean.
std::unique_ptr<Sculpt> large_subunit(bool lean) {
  auto s = std::make_unique<Sculpt>();
  ring(Vec3(0.0f), 0.158f, 0.047f, OrganelleCanyon::GOLD, *s, lean);
  // This upper ring has to stay in step with crater(), whose fourth tier lands at radius 0.156 and
  // height 0.055. That is inside this tube, so the mound's skin ends hidden in the ring.
  ring(Vec3(0.0f, 0.0f, 0.057f), 0.145f, 0.03f, OrganelleCanyon::TEAL, *s, lean);
  s->oval(Vec3(0.0f, -0.16f, -0.02f), Vec3(0.71f, 0.1f, 0.29f), 1, OrganelleCanyon::TEAL, 0.12f);
  s->oval(Vec3(0.015f, -0.016f, 0.3f), Vec3(0.32f, 0.202f, 0.22f), lean ? 2 : 3, OrganelleCanyon::BLUE, 0.2f, true);
  s->oval(Vec3(-0.26f, 0.045f, 0.3f), Vec3(0.16f, 0.17f, 0.16f), 2, OrganelleCanyon::TEAL, 0.11f, true);
  s->oval(Vec3(0.26f, 0.055f, 0.28f), Vec3(0.14f, 0.13f, 0.13f), 2,
          OrganelleCanyon::BLUE.lerp(OrganelleCanyon::TEAL, 0.38f), -0.16f, true);
  s->oval(Vec3(-0.07f, 0.09f, 0.48f), Vec3(0.14f, 0.105f, 0.1f), lean ? 1 : 2, OrganelleCanyon::TEAL, 0.2f, true);
  s->oval(Vec3(0.13f, -0.09f, 0.47f), Vec3(0.13f, 0.12f, 0.1f), lean ? 1 : 2, OrganelleCanyon::BLUE.lightened(0.12f),
          0.26f, true);
  return s;
}

std::unique_ptr<Sculpt> small_crown(bool lean) {
  auto s = std::make_unique<Sculpt>();
  s->oval(Vec3(0.0f), Vec3(0.27f, 0.11f, 0.155f), lean ? 2 : 3, OrganelleCanyon::ROSE, 0.24f, true);
  s->oval(Vec3(0.18f, 0.07f, -0.054f), Vec3(0.15f, 0.12f, 0.13f), 2,
          OrganelleCanyon::ROSE.lerp(OrganelleCanyon::GOLD, 0.39f), 0.11f, true);
  s->oval(Vec3(-0.18f, 0.014f, 0.064f), Vec3(0.18f, 0.092f, 0.15f), 2, OrganelleCanyon::ROSE.darkened(0.18f), -0.14f,
          true);
  s->oval(Vec3(0.052f, 0.07f, 0.132f), Vec3(0.12f, 0.082f, 0.087f), lean ? 1 : 2,
          OrganelleCanyon::ROSE.lerp(OrganelleCanyon::GOLD, 0.25f), 0.16f, true);
  return s;
}

void codon_triplets(Sculpt& codon) {
  for (int k = 0; k < 3; ++k) {
    // Indices are absolute within the sculpt, so the vertex count is taken before each bead adds
    // its six corners.
    const int first = codon.count;
    // Bead centres sit 0.032 apart and each reaches 0.011 to either side, which leaves a gap of
    // 0.01 between neighbours.
    const Vec3 c(-0.032f + 0.032f * k, 0.0f, 0.0f);
    const Color tint = OrganelleCanyon::RNA.lerp(OrganelleCanyon::ROSE, 0.27f * k);
    for (const Vec3& d : {Vec3(0.011f, 0, 0), Vec3(0, 0.021f, 0), Vec3(0, 0, 0.016f), Vec3(-0.011f, 0, 0),
                          Vec3(0, -0.021f, 0), Vec3(0, 0, -0.016f)})
      codon.vertex(c + d, Vec2(0.0f), tint);
    // Eight triangles close the octahedron: four round corner 1 (+y), then four round corner 4
    // (-y). All share one winding, so reordering the corner list above means rewriting this list
    // too.
    for (int i : {1, 0, 2, 1, 2, 3, 1, 3, 5, 1, 5, 0, 4, 2, 0, 4, 3, 2, 4, 5, 3, 4, 0, 5})
      codon.st.add_index(static_cast<std::uint32_t>(first + i));
  }
}
}  // namespace

// --- Golgi stack ---

Vec3 OrganelleCanyon::golgi(int k, float a, float w, float h) {
  const float kf = static_cast<float>(k);
  // w moves across the cisterna from the inner rim at -1 (0.29) to the outer rim at 1 (1.27).
  // Higher layers shrink by 4.5% each, so k = 4 keeps 82%, and the cosine gives three lobes that
  // shift a little from layer to layer.
  const float r = (0.78f + 0.49f * w) * (1.0f - 0.045f * kf) * (1.0f + 0.09f * std::cos(3.0f * a + 0.25f * kf));
  // Layers are centred on k = 2, which puts their base heights from -0.45 to 0.45. h is added to
  // the height before the tilt, so it thickens the sheet along the stack's own axis.
  const Vec3 p(1.31f * r * std::cos(a),
               (kf - 2.0f) * 0.225f + 0.12f * std::cos(2.0f * a + 0.21f * kf) + 0.075f * w * w + h, r * std::sin(a));
  // Tilts the whole stack by 0.39 radians about x. Everything that sits on a cisterna gets its
  // position through this function, so pores, carriers and anchors follow the same tilt.
  const float c = std::cos(0.39f), s = std::sin(0.39f);
  return STACK_CENTER + Vec3(p.x, p.y * c - p.z * s, p.y * s + p.z * c);
}

// Pushes a point outward along its ray until it meets the border of the square from -1 to 1: (0.5,
// 0.25) becomes (1, 0.5). The zero vector has no such ray; the callers pass points of the unit
// circle.
Vec2 OrganelleCanyon::square_edge(const Vec2& p) { return p / std::max(std::abs(p.x), std::abs(p.y)); }

Vec3 OrganelleCanyon::pore(int k, int tile, float u, int row) {
  // u runs clockwise here. Square border and round hole use the same v, so a column of the grid
  // goes straight outward from hole to border.
  const Vec2 v(std::cos(-kTauF * u), std::sin(-kTauF * u));
  Vec2 e;
  float h = 0.0f;
  // The five rows form one profile through the pore: upper square border, upper lip, throat, lower
  // lip, lower border. The throat keeps h = 0 and is the narrowest row, which rounds the wall of
  // the hole.
  switch (row) {
    case 0:
    case 4:
      e = square_edge(v);
      h = 0.059f;
      break;
    case 1:
    case 3:
      e = v * Vec2(0.44f, 0.4f);
      h = 0.043f;
      break;
    default:
      e = v * Vec2(0.35f, 0.32f);
      break;
  }
  // Rows 3 and 4 reuse the outlines of rows 1 and 0 and are mirrored below the sheet's middle
  // surface.
  if (row > 2) h = -h;
  // e.x from -1 to 1 spans exactly one eighth of the turn, so the right border of a tile lies on
  // the left border of the next and the tiles meet without a gap. e.y serves directly as golgi()'s
  // w.
  return golgi(k, kTauF * (static_cast<float>(tile) + 0.5f + 0.5f * e.x) / 8.0f, e.y, h);
}

// Seats lie on the outer rim (w = 1). Carriers i and i + 5 share a cisterna but sit 2.8 radians
// apart along it.
Vec3 OrganelleCanyon::carrier_seat(int i) { return golgi(i % 5, 0.27f + 0.56f * static_cast<float>(i), 1.0f, 0.0f); }

Transform3D OrganelleCanyon::carrier_pose(int i, float t) {
  const Vec3 seat = carrier_seat(i);
  // One round trip takes 11 units of t. The 0.271 offset per carrier spreads the departures, so
  // the carriers don't leave together.
  const float a = kTauF * wrap(t / 11.0f + 0.271f * static_cast<float>(i));
  // lift goes 0, 2, 0 over a trip and starts and ends with zero speed. The moving terms below are
  // all multiplied by it, so the jump of a from a full turn back to 0 can't be seen.
  const float lift = 1.0f - std::cos(a);
  // y is dropped, so a carrier leaves horizontally away from the stack's centre whatever the tilt
  // of its seat.
  const Vec3 outward = normalized(Vec3(seat.x - STACK_CENTER.x, 0.0f, seat.z - STACK_CENTER.z));
  // At rest the carrier sits 0.06 inside its seat, sunk into the rim. Halfway, with lift = 2, it
  // is 0.70 outward and 0.42 up; the cross product adds a sideways swing, so it returns by another
  // path.
  const Vec3 p = seat + outward * (0.38f * lift - 0.06f) + kY * (0.21f * lift + 0.13f * std::sin(a) * lift) +
                 glm::cross(outward, kY) * 0.55f * std::sin(a) * lift;
  // The spin angle is a itself plus a constant, so the carrier has made one whole turn when the
  // trip closes. The sizes cycle through four steps from 0.145 to 0.181.
  const Basis basis = Basis::from_axis_angle(normalized(Vec3(0.3f, 1.0f, 0.2f)), a + static_cast<float>(i))
                          .scaled_local(Vec3(0.145f + 0.012f * static_cast<float>(i % 4)));
  return Transform3D(basis, p);
}

void OrganelleCanyon::stack() {
  Sculpt s;
  for (int k = 0; k < 5; ++k) {
    const Color tint = ROSE.lerp(k % 2 == 0 ? GOLD : TEAL, 0.42f);
    for (int tile = 0; tile < 8; ++tile) {
      // The rim quads below address this tile's grid directly: 25 vertices per row, so first + i +
      // 100 is the vertex of row 4 straight under vertex i of row 0.
      const int first = s.count;
      s.grid(
          24, 4, [&](float u, float v) { return pore(k, tile, u, static_cast<int>(std::round(4.0f * v))); }, tint);
      // The inner and outer rims close from the upper border to the lower one.
      for (int i = 0; i < 24; ++i) {
        // A segment of the square border lies on an inner or outer rim when both its ends have y
        // near 1 or both near -1. The 15 degree steps land on the corners, so 12 of the 24
        // segments qualify. The others adjoin the next tile and must stay open, or walls would
        // appear inside the cisterna.
        const float y1 = square_edge(Vec2(std::cos(kTauF * i / 24.0f), std::sin(kTauF * i / 24.0f))).y;
        const float y2 = square_edge(Vec2(std::cos(kTauF * (i + 1) / 24.0f), std::sin(kTauF * (i + 1) / 24.0f))).y;
        if (std::abs(y1 + y2) > 1.999f) s.quad(first + i + 1, first + i, first + i + 101, first + i + 100);
      }
    }
  }
  auto film = cyto_material(CanyonShaders::Variant::GolgiFilm);
  film->set_parameter("opacity", 0.76f);
  surface("FiveFenestratedCisternae", s, film);
}

void OrganelleCanyon::carriers() {
  Sculpt cage;
  cage.oval(Vec3(0.0f), Vec3(0.81f), 1, BLUE);
  const FrameMath::Icosphere ico = FrameMath::_icosphere(0);
  const auto& d = ico.directions;
  // Edges already built, keyed with the smaller vertex first, so that the two triangles sharing an
  // edge agree on its key.
  std::set<std::pair<int, int>> met;
  for (std::size_t f = 0; f < ico.triangles.size(); f += 3) {
    const int v[3] = {ico.triangles[f], ico.triangles[f + 1], ico.triangles[f + 2]};
    for (int corner = 0; corner < 3; ++corner) {
      const int a = v[corner], b = v[(corner + 1) % 3], c = v[(corner + 2) % 3];
      // Cutting every edge at its thirds truncates the icosahedron: a corner of a triangle becomes
      // one side of a pentagon, and the middle third of an edge joins two pentagons. Normalizing
      // puts the cut points back on the sphere, outside the 0.81 vesicle.
      const Vec3 ab = normalized(d[a] + (d[b] - d[a]) / 3.0f);
      const Vec3 ac = normalized(d[a] + (d[c] - d[a]) / 3.0f);
      cage.tube({ab, ac}, 0.043f, 4, GOLD);
      // insert reports true just the first time an edge is met. Without this test each rose strut
      // would be built twice, once from either side. The gold struts need no test, as each belongs
      // to a single triangle corner.
      if (met.insert({std::min(a, b), std::max(a, b)}).second)
        cage.tube({ab, normalized(d[b] + (d[a] - d[b]) / 3.0f)}, 0.043f, 4, ROSE);
    }
  }
  vesicles_ = batch("ClathrinCarriers", cage, jewel_, 10);
  for (int i = 0; i < 10; ++i) buds_.push_back(carrier_seat(i));
}

// --- ridges ---

Vec3 OrganelleCanyon::_ridge(int band, float u) {
  // s1 arches the line once and is zero at both ends; s2 makes a full wave. Results are in the
  // macro frame. mount_pose samples slightly to either side of a dock, so the formula has to stay
  // smooth there.
  const float s1 = std::sin(kPiF * u), s2 = std::sin(kTauF * u);
  switch (band) {
    case 0:
      // Band 0 carries HERO_RIDGE_LIFT, and mount_pose adds the same lift to the supplied mounts.
      // Change one without the other and the first two factories leave their ridge.
      return HERO_RIDGE_LIFT + Vec3(0.014f + 0.05f * u, 0.019f + 0.004f * s1, 0.528f + 0.004f * s2);
    case 1:
      return Vec3(-0.103f + 0.05f * u, 0.081f + 0.012f * s1, 0.575f + 0.014f * s2);
    default:
      return Vec3(0.099f + 0.066f * u, -0.053f + 0.009f * s1, 0.407f + 0.016f * s2);
  }
}

Vec3 OrganelleCanyon::Spline::at(int segment, float t) const {
  const Vec3 p0 = points[segment], p3 = points[segment + 1];
  // Cubic Bezier segment. out and in hold offsets from their own points, not positions, so moving
  // a point carries its handles along. segment must be less than points.size() - 1.
  const Vec3 p1 = p0 + out[segment], p2 = p3 + in[segment + 1];
  const float s = 1.0f - t;
  return s * s * s * p0 + 3.0f * s * s * t * p1 + 3.0f * s * t * t * p2 + t * t * t * p3;
}

// Builds the table that point() searches: samples and lengths run in parallel, lengths holding the
// distance travelled so far. Call it again after changing points or handles. resolution must be
// above zero.
void OrganelleCanyon::Spline::measure(float resolution) {
  samples.clear();
  lengths.clear();
  if (points.empty()) return;
  samples.push_back(points.front());
  lengths.push_back(0.0f);
  for (int s = 0; s + 1 < static_cast<int>(points.size()); ++s) {
    float estimate = 0.0f;
    // Sixteen chords give a rough length that decides the step count: 0.1 at a resolution of 0.012
    // gives 9 steps.
    for (int k = 0; k < 16; ++k) estimate += glm::length(at(s, (k + 1) / 16.0f) - at(s, k / 16.0f));
    const int steps = std::max(1, static_cast<int>(std::ceil(estimate / resolution)));
    // Starts at 1 because the segment's first point is already the last sample. A repeat would add
    // a span of zero length.
    for (int k = 1; k <= steps; ++k) {
      const Vec3 p = at(s, static_cast<float>(k) / static_cast<float>(steps));
      lengths.push_back(lengths.back() + glm::length(p - samples.back()));
      samples.push_back(p);
    }
  }
}

Vec3 OrganelleCanyon::Spline::point(float d) const {
  if (samples.size() < 2) return samples.empty() ? Vec3(0.0f) : samples.front();
  d = std::clamp(d, 0.0f, lengths.back());
  // Finds the first sample beyond d. At d = 0 on a normal table that is index 1; at the full
  // length it is end(), which the next line pulls back to the last sample. The lower bound of 1
  // keeps lo from going below zero.
  const auto it = std::upper_bound(lengths.begin(), lengths.end(), d);
  const std::size_t hi = std::min<std::size_t>(std::max<std::ptrdiff_t>(it - lengths.begin(), 1), samples.size() - 1);
  const std::size_t lo = hi - 1;
  const float span = lengths[hi] - lengths[lo];
  // Coinciding samples have no span to divide by, so the lower one is returned.
  return glm::mix(samples[lo], samples[hi], span > 0.0f ? (d - lengths[lo]) / span : 0.0f);
}

OrganelleCanyon::Spline OrganelleCanyon::_spline(const std::vector<Vec3>& points) {
  Spline s;
  s.points = points;
  const int n = static_cast<int>(points.size());
  for (int i = 0; i < n; ++i) {
    // End points stand in for their missing neighbour. The tangent there points along the single
    // chord, and the handle on the outer side gets length zero.
    const Vec3 p = points[i], before = points[std::max(i - 1, 0)], after = points[std::min(i + 1, n - 1)];
    const Vec3 t = normalized(after - before);
    // Each handle is a third of its own chord, so a short segment beside a long one doesn't
    // overshoot.
    s.in.push_back(-t * glm::length(p - before) / 3.0f);
    s.out.push_back(t * glm::length(p - after) / 3.0f);
  }
  return s;
}

Transform3D OrganelleCanyon::mount_pose(int band, int slot, const std::vector<Transform3D>& station_c_mounts,
                                        Vec3* contact) {
  const int i = 4 * band + slot;
  const float u = DOCKS[slot];
  Vec3 p = _ridge(band, u);
  // The x axis follows the ridge, by a central difference over 0.01 of its parameter. The next two
  // lines take the part of z perpendicular to it and complete a right-handed frame.
  const Vec3 x = normalized(_ridge(band, u + 0.005f) - _ridge(band, u - 0.005f));
  const Vec3 z = normalized(kZ - x * x.z);
  Basis frame(x, glm::cross(z, x), z);
  // Factories 0 and 1 take position and axes from the supplied mounts when those exist; otherwise
  // they keep the pose worked out from the ridge. The scale in the supplied basis is removed, as
  // the return line applies its own.
  if (i < 2 && i < static_cast<int>(station_c_mounts.size())) {
    p = station_c_mounts[i].origin + HERO_RIDGE_LIFT;
    frame = station_c_mounts[i].basis.orthonormalized();
  }
  // contact is left in the macro frame, while the returned pose is in vault units. _ridge_skin
  // needs the macro form to project onto the nucleus.
  if (contact) *contact = p;
  return Transform3D(frame.scaled_local(Vec3(FACTORY_UNIT / VAULT_UNIT)), vault(p));
}

Vec3 OrganelleCanyon::_nearest_edge(const Vec3& p) const {
  // With no edge points the query point itself comes back, so the ridge simply ends at its own u =
  // 1. Squared distances are enough for comparing, and on a tie the earlier point stays.
  Vec3 best = edge_points_.empty() ? p : edge_points_.front();
  float best_d = glm::dot(best - p, best - p);
  for (const Vec3& e : edge_points_) {
    const float d = glm::dot(e - p, e - p);
    if (d < best_d) {
      best = e;
      best_d = d;
    }
  }
  return best;
}

namespace {

// One Sec61 mound lofted from the aperture around a dock row up into the
// factory's translocon ring.
void crater(Sculpt& mounds, const std::vector<Vec3>& rim, int row, const Transform3D& pose, const Color& tint) {
  const int s = row - 4, e = row + 4;
  std::vector<Vec3> border;
  // rim holds 32 columns per row. Columns wrap round the tube, so -4 reads column 28.
  const auto at = [&](int r, int col) { return rim[32 * r + ((col % 32) + 32) % 32]; };
  // Four runs of eight walk once round the opening, each leaving its last corner to the next run.
  // That makes 32 points with no duplicates, one for each column of the mound.
  for (int r = s; r < e; ++r) border.push_back(at(r, -4));
  for (int c = -4; c <= 3; ++c) border.push_back(at(e, c));
  for (int r = e; r > s; --r) border.push_back(at(r, 4));
  for (int c = 4; c >= -3; --c) border.push_back(at(s, c));
  const Transform3D inverse = pose.affine_inverse();
  // The half extents of the opening in factory units. The floor of 0.3 keeps the divisions below
  // away from zero.
  float ex = 0.3f, ey = 0.3f;
  std::vector<Vec3> local;
  for (const Vec3& p : border) {
    local.push_back(inverse * p);
    ex = std::max(ex, std::abs(local.back().x));
    ey = std::max(ey, std::abs(local.back().y));
  }
  const int first = mounds.count;
  const Color tints[5] = {tint, tint, tint.lerp(OrganelleCanyon::TEAL, 0.24f), tint.lerp(OrganelleCanyon::TEAL, 0.4f),
                          tint.darkened(0.18f)};
  for (int tier = 0; tier < 5; ++tier)
    for (int j = 0; j < 32; ++j) {
      // Dividing by the extents evens out a long or narrow opening before the angle is taken, so
      // the 32 points spread round the ring rather than bunching at its ends.
      const float alpha = std::atan2(local[j].y / ey, local[j].x / ex);
      const Vec3 d(std::cos(alpha), std::sin(alpha), 0.0f);
      const Vec3 shoulder = pose * Vec3(0.31f * d.x, 0.25f * d.y, 0.115f + 0.014f * std::cos(3.0f * alpha));
      Vec3 p;
      switch (tier) {
        case 0:
          // Tier 0 repeats the ridge's own vertex positions, so mound and ridge meet without a
          // crack.
          p = border[j];
          break;
        case 1:
          p = glm::mix(border[j], shoulder, 0.45f);
          break;
        case 2:
          p = shoulder;
          break;
        case 3:
          p = pose * (0.156f * d + Vec3(0, 0, 0.055f));
          break;
        default:
          p = pose * (0.115f * d - Vec3(0, 0, 0.024f));
          break;
      }
      mounds.vertex(p, Vec2(j / 32.0f, tier / 4.0f), tints[tier]);
    }
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 32; ++j) {
      // The modulo joins column 31 back to column 0 and closes the mound.
      const int a = first + 32 * k + j, b = first + 32 * k + (j + 1) % 32;
      mounds.quad(a, a + 32, b, b + 32);
    }
}

}  // namespace

// Lofts one ridge as a tube of 113 rows by 32 columns, leaves openings at the four docks and has
// crater() fill them. The band's four poses must already be in mounts_, and contacts are in the
// macro frame.
void OrganelleCanyon::_ridge_skin(ERSurface& ridges, Sculpt& mounds, const std::array<Vec3, 4>& contacts, int band) {
  // Projects the first dock onto the nucleus along its ray from CENTER. The factor 1.0006 keeps
  // the root just off the surface, matching _root().
  const Vec3 root = CENTER + RADII * normalized((contacts[0] - CENTER) / RADII) * 1.0006f;
  std::vector<Vec3> points{vault(root)};
  for (const Vec3& c : contacts) points.push_back(vault(c));
  points.push_back(vault(_nearest_edge(_ridge(band, 1.0f))));
  Spline spline = _spline(points);
  // At the first and last dock the ridge follows the factory's axis.
  const Vec3 first_dock = normalized(mounts_[4 * band].basis[0]);
  // These overrides replace the handles made by _spline(), which know nothing of the way the
  // factories face. Points 1 and 4 are the first and last dock; 0 and 5 are the root and the sheet
  // edge.
  spline.in[1] = -first_dock * glm::length(points[1] - points[0]) * 0.45f;
  spline.out[1] = first_dock * glm::length(points[1] - points[2]) / 3.0f;
  const Vec3 last_dock =
      normalized(glm::mix(normalized(mounts_[4 * band + 3].basis[0]), normalized(points[5] - points[4]), 0.35f));
  spline.in[4] = -last_dock * glm::length(points[4] - points[3]) / 3.0f;
  spline.out[4] = last_dock * glm::length(points[4] - points[5]) / 3.0f;

  std::vector<Vec3> samples;
  for (int s = 0; s < 5; ++s) {
    // Fixed steps of 32, 16, 16, 16 and 32 put the docks exactly on rows 32, 48, 64 and 80
    // whatever the real distances. The dock_row formula and the crater() calls depend on those
    // rows.
    const int steps = s == 0 || s == 4 ? 32 : 16;
    for (int k = 0; k < steps; ++k) samples.push_back(spline.at(s, static_cast<float>(k) / static_cast<float>(steps)));
  }
  samples.push_back(points.back());

  const Color pigment = BLUE.lerp(TEAL, 0.62f);
  const int first = ridges.count;
  std::vector<Vec3> rim;
  for (int r = 0; r <= 112; ++r) {
    const float t = static_cast<float>(r) / 112.0f;
    // The nearest dock row. Row 55 rounds to 48 and gives o = 7, while row 56 goes to 64 and gives
    // o = -8.
    const int dock_row = 16 * std::clamp(static_cast<int>(std::round(r / 16.0f)), 2, 5);
    const int o = r - dock_row;
    // liquid fades to zero at the root, at the far edge and within four rows of a dock.
    const float liquid = 0.72f * smooth(0.0f, 0.14f, t) * (1.0f - smooth(0.86f, 1.0f, t)) *
                         smooth(4.0f, 7.0f, std::abs(static_cast<float>(o)));
    const int lo = std::max(r - 1, 0), hi = std::min(r + 1, 112);
    // Displacement per row, one-sided at the two ends. It stays unnormalized because inset.y below
    // is measured in rows.
    const Vec3 step = (samples[hi] - samples[lo]) / static_cast<float>(hi - lo);
    const Vec3 right = normalized(step);
    const Vec3 across = normalized(kY - right * right.y);
    const Vec3 up = glm::cross(right, across);
    const float reach = static_cast<float>(std::min(r, 112 - r));
    const float narrow = 0.33f + 0.052f * std::sin(0.41f * r);
    // The ridge is thin near both ends and reaches full width 27 rows in, just before the first
    // opening starts at row 28.
    const float width = narrow + (1.0f - narrow) * smooth(15.0f, 27.0f, reach);
    for (int c = 0; c < 32; ++c) {
      const int g = c < 16 ? c : c - 32;
      const Vec2 grid(g, o);
      const Vec2 e = glm::clamp(grid / 4.0f, Vec2(-1.0f), Vec2(1.0f));
      // Full effect up to 4 cells from the dock, none from 8 on. Docks are 16 rows apart, so their
      // warps never overlap.
      const float blend = 1.0f - smooth(4.0f, 8.0f, static_cast<float>(std::max(std::abs(g), std::abs(o))));
      // The square about a dock maps onto a circle of radius 4.
      const Vec2 inset = blend * 4.0f * e *
                         (Vec2(std::sqrt(1.0f - 0.5f * e.y * e.y), std::sqrt(1.0f - 0.5f * e.x * e.x)) - Vec2(1.0f));
      // Worked corner: grid (4, 4) gets an inset of 4 * (0.707 - 1) = -1.17 on both axes and lands
      // at (2.83, 2.83), which is at distance 4.
      const Vec3 spine = samples[r] + step * inset.y;
      const float a = kTauF * (static_cast<float>(c) + inset.x) / 32.0f;
      const float phase = 3.0f * a + 0.35f * (static_cast<float>(r) + inset.y);
      const float lobe = 1.0f + 0.06f * std::cos(phase);
      // The up term is zero at a = 0, so the spline runs along the crest and the body hangs below
      // it. Docks therefore touch the top of the ridge.
      const Vec3 offset = across * width * 0.21f * std::sin(a) * lobe + up * width * 0.088f * (std::cos(a) - 1.0f);
      // Cross product of the ridge direction with the derivative of offset by a. The 0.18 is the
      // lobe's 0.06 times the 3 in phase; width is left out because normalizing cancels it.
      const Vec3 normal =
          normalized(glm::cross(right, across * 0.21f * (std::cos(a) * lobe - 0.18f * std::sin(a) * std::sin(phase)) -
                                           up * 0.088f * std::sin(a)));
      // rim and ridges grow together, so 32 * r + c finds the same vertex in both, with first
      // added for ridges.
      rim.push_back(spine + offset);
      ridges.membrane(rim.back(), Vec2(0.5f + 0.35f * std::sin(a), t), pigment, normal, liquid, Vec2(0.0f, 1.0f));
    }
  }
  for (int r = 0; r < 112; ++r) {
    const int o = r - 16 * std::clamp(static_cast<int>(std::round(r / 16.0f)), 2, 5);
    for (int c = 0; c < 32; ++c) {
      const int g = c < 16 ? c : c - 32;
      // Leaves out the 8 by 8 cells round each dock. The bounds are half-open because a cell
      // reaches to the next row and column, so the hole ends at 4 on both sides, as crater()
      // expects.
      if (o >= -4 && o < 4 && g >= -4 && g < 4) continue;
      const int v = first + 32 * r + c, v2 = first + 32 * r + (c + 1) % 32;
      ridges.quad(v, v2, v + 32, v2 + 32);
    }
  }
  for (int s = 0; s < 4; ++s) crater(mounds, rim, 16 * (2 + s), mounts_[4 * band + s], pigment);
}

// --- factories ---

void OrganelleCanyon::factories(const std::vector<Transform3D>& station_c_mounts) {
  for (int i = static_cast<int>(station_c_mounts.size()); i < 2; ++i)
    log::line("ORVANE_CELL", "fallback=mount factory=%d", i);
  // Factories 0 and 1 use the fine meshes and the other ten the lean ones, which is why the dorsal
  // instance index is i - 2.
  const auto hero_large = batch("Hero60SAndTranslocons", *large_subunit(false), jewel_, 2);
  crowns_[0] = batch("Hero40SCrowns", *small_crown(false), jewel_, 2);
  const auto dorsal_large = batch("Dorsal60SAndTranslocons", *large_subunit(true), jewel_, 10);
  crowns_[1] = batch("Dorsal40SCrowns", *small_crown(true), jewel_, 10);

  Sculpt codon;
  codon_triplets(codon);
  codons_ = batch("CodonTriplets", codon, jewel_, 288);
  Sculpt anticodon;
  anticodon.tube({Vec3(0.0f), Vec3(0.018f, 0.095f, 0.005f), Vec3(0.0f, 0.19f, 0.0f)}, 0.019f, 6, TEAL);
  anticodon.oval(Vec3(0.0f), Vec3(0.038f, 0.025f, 0.025f), 0, TEAL);
  // 48 is twelve factories times the four arms that factory_cycle() returns for each.
  elbows_ = batch("AnticodonArms", anticodon, jewel_, 48);
  Sculpt acceptor;
  // Modelled from its hinge at the origin. factory_cycle() places that hinge at height 0.19, the
  // top end of the anticodon tube.
  acceptor.tube({Vec3(0.0f), Vec3(-0.087f, 0.021f, -0.012f), Vec3(-0.16f, 0.061f, -0.03f)}, 0.018f, 6, GOLD);
  acceptor.oval(Vec3(-0.16f, 0.061f, -0.03f), Vec3(0.03f), 0, GOLD);
  arms_ = batch("AcceptorArms", acceptor, jewel_, 48);
  Sculpt chain;
  chain.grid(
      88, 4, [](float u, float v) { return Vec3(u, 0.04f * std::cos(kTauF * v), 0.04f * std::sin(kTauF * v)); }, GOLD);
  chain_ = cyto_material(CanyonShaders::Variant::Chain);
  const auto chains = batch("NascentChains", chain, chain_, 12, true);
  // The chain shader rebuilds every position; the box holds all it makes.
  chains->mesh()->set_custom_aabb(Aabb(Vec3(-0.09f, -0.1f, -0.3f), Vec3(1.05f, 0.91f, 0.66f)));

  ERSurface ridges;
  Sculpt mounds, tape_tubes;
  for (int band = 0; band < 3; ++band) {
    std::array<Vec3, 4> contacts;
    std::vector<Vec3> tape;
    for (int slot = 0; slot < 4; ++slot) {
      const int i = 4 * band + slot;
      mounts_.push_back(mount_pose(band, slot, station_c_mounts, &contacts[slot]));
      const Transform3D& pose = mounts_.back();
      (i < 2 ? hero_large : dorsal_large)->set_instance_transform(i < 2 ? i : i - 2, pose);
      chains->set_instance_transform(i, pose);
      // The same 0.19 step per factory that factory_cycle() uses, which gives each chain the phase
      // offset of its factory.
      chains->set_instance_custom_data(i, Vec4(wrap(0.19f * static_cast<float>(i)), 0.0f, 0.0f, 0.0f));
      // The tape passes through this point of every factory, close to the first three SITES. It is
      // extended by 0.045 beyond the outer two factories.
      const Vec3 cleft = pose * Vec3(0.0f, 0.23f, 0.55f);
      const Vec3 x = normalized(pose.basis[0]);
      if (slot == 0) tape.push_back(cleft - 0.045f * x);
      tape.push_back(cleft);
      if (slot == 3) tape.push_back(cleft + 0.045f * x);
    }
    // Has to follow the slot loop, since it reads all four poses of the band from mounts_.
    _ridge_skin(ridges, mounds, contacts, band);
    Spline spline = _spline(tape);
    // Must precede point() and length(). Spacing the 113 path points by arc length keeps the
    // tube's rings even although the factories are not evenly spaced.
    spline.measure(0.012f);
    std::vector<Vec3> path;
    for (int k = 0; k <= 112; ++k) path.push_back(spline.point(spline.length() * static_cast<float>(k) / 112.0f));
    tape_tubes.tube(path, 0.0034f, 5, RNA);
    tapes_.push_back(std::move(spline));
  }
  er_nodes_.push_back(surface("Sec61MembraneMounds", mounds, cyto_material(CanyonShaders::Variant::Collar)));
  er_nodes_.push_back(surface("DorsalERPolysomeRidges", ridges, laminate_));
  surface("ThreeSharedMRNATapes", tape_tubes, jewel_);
}

OrganelleCanyon::Cycle OrganelleCanyon::factory_cycle(const Transform3D& pose, int i, float t) {
  // A cycle lasts 1.25 units of t, and the offset keeps neighbouring factories out of step.
  const float tick = 0.8f * t + 0.19f * static_cast<float>(i);
  const float f = wrap(tick);
  // Parts rest for the first 58% of the cycle, move until 92%, then rest again. pulse and hop are
  // zero at both ends, so every added swing dies out before the next cycle starts.
  const float advance = smooth(0.58f, 0.92f, f);
  const float pulse = std::sin(kPiF * advance);
  Cycle out;
  out.crown = pose * turned_at(Vec3(-0.04f * pulse, 0.39f, 0.34f), 0.14f * pulse);
  const float hop = pulse * pulse;
  const int base = static_cast<int>(std::floor(tick));
  for (int j = 0; j < 4; ++j) {
    // When tick passes a whole number, base grows by one as advance falls back to 0. An arm that
    // had just reached next then starts from that same site, so nothing jumps. The double modulo
    // keeps the index valid for negative ticks.
    const int site = ((base + j) % 4 + 4) % 4;
    const int next = (site + 1) % 4;
    Vec3 p = glm::mix(SITES[site], SITES[next], advance) + Vec3(0.0f, 0.08f, 0.075f) * hop;
    // The way from site 3 back to site 0 crosses the whole factory, so this arm swings out on a
    // wider arc.
    if (site == 3) p += Vec3(0.44f, 0.29f, 0.18f) * hop;
    const float lean = 0.68f * p.x - 0.26f * hop;
    const Transform3D foot = pose * turned_at(p, lean);
    out.anticodon[j] = foot;
    // Built on foot, so the acceptor stays attached to the arm's top while it bends by up to 0.54
    // radians in mid-hop.
    out.acceptor[j] = foot * turned_at(Vec3(0.0f, 0.19f, 0.0f), -0.54f * hop);
  }
  return out;
}

}  // namespace orv::shell
