/*
 * Lays out the centre lines of a replication fork and answers geometric questions about them. The
 * constructor builds a parental curve, which winds through five wraps and ends at the origin, and
 * two daughter curves that start near it. Beside the parent's arc lengths it fills a table of
 * base-pair coordinates, so later queries convert between distance and site by interpolating in
 * either direction. Backbone points combine a sampled frame, a twist angle taken from that
 * coordinate, and a radius scale. The static helpers at the end turn pairs of such points into bar
 * transforms, colours and timing pulses without touching the curves.
 */
#include "shell/showcase/creative_studio/replisome.h"
#include "engine/math/scalar_float.h"

#include <algorithm>
#include <cmath>

namespace orv::shell {
namespace {

// Strand 1 sits 138 degrees round from strand 0 instead of 180, which leaves two unequal grooves
// of 138 and 222 degrees.
constexpr float GROOVE = 138.0f * kTauF / 360.0f;
constexpr float WRAP_TURNS = 1.65f;
constexpr float WRAP_RADIUS = 0.335f;
constexpr float WRAP_PITCH = 0.32f;
constexpr int WRAP_POINTS = 880;
constexpr int WRAP_SITES = 147;

const std::array<Vec3, 5> WRAP_CENTERS{Vec3(-2.53f, 0.45f, -0.36f), Vec3(-2.56f, 1.38f, -0.65f),
                                       Vec3(-1.77f, 1.69f, -0.63f), Vec3(-1.02f, 1.36f, -0.52f),
                                       Vec3(-1.55f, 0.69f, -0.12f)};
constexpr std::array<float, 5> WRAP_SIGNS{1, 1, -1, 1, -1};
constexpr std::array<float, 5> EXIT_DEGREES{195, 345, 180, 315, 90};
constexpr std::array<float, 4> LINKER_HANDLES{0.45f, 0.66f, 0.66f, 0.66f};
// With the entry and the wraps these must add up to WOUND_SITES: 22 + 5 * 147 + (31 + 46 + 58 +
// 44) = 936. The free duplex starts counting from that constant, so changing one count alone makes
// the coordinate jump at the end of the last wrap.
constexpr std::array<int, 4> LINKER_SITES{31, 46, 58, 44};
constexpr int ENTRY_SITES = 22;

const std::array<const char*, 4> BASE_COLORS{"#FFF0C4", "#EDBC69", "#F299A6", "#59CDB3"};

// Keeps the result in [0, modulus) for negative values too, where % alone would give a negative
// index.
int positive_mod(int value, int modulus) { return ((value % modulus) + modulus) % modulus; }

Vec3 helix_axis() { return glm::normalize(Vec3(0.79f, -0.23f, 0.57f)); }

Basis wrap_frame(int i) {
  const float fi = static_cast<float>(i);
  const Vec3 axis =
      glm::normalize(Vec3(0.14f * std::sin(1.7f * fi), 0.92f, 0.34f + 0.08f * std::cos(fi))) * WRAP_SIGNS[i];
  // The world X axis with its part along the wrap axis removed. The axis stays close to plus or
  // minus Y, so the remainder is never near zero. A sign of -1 reverses the axis and the second
  // column together, so the frame stays right-handed and the wrap keeps its handedness.
  const Vec3 e = glm::normalize(Vec3(1, 0, 0) - axis * axis.x);
  return Basis(e, glm::cross(axis, e), axis);
}

float exit_angle(int i) { return EXIT_DEGREES[i] * kTauF / 360.0f; }
// The path runs with falling angle, so it enters 1.65 turns above the exit angle and reaches
// exactly the exit angle at u = 1.
float entry_angle(int i) { return exit_angle(i) + kTauF * WRAP_TURNS; }

Vec3 wrap_point(int i, float angle, float u) {
  return WRAP_CENTERS[i] +
         wrap_frame(i) * Vec3(WRAP_RADIUS * std::cos(angle), WRAP_RADIUS * std::sin(angle), WRAP_PITCH * (u - 0.5f));
}

Vec3 wrap_tangent(int i, float angle) {
  // The derivative of the wrap path by u, normalised. Its sine and cosine signs follow from the
  // falling angle, so reversing the winding in one place needs the same change here, or the
  // linkers would meet the wraps with a kink.
  const float rho = kTauF * WRAP_TURNS * WRAP_RADIUS;
  return glm::normalize(wrap_frame(i) * Vec3(rho * std::sin(angle), -rho * std::cos(angle), WRAP_PITCH));
}

Color base_color(int index) { return Color::from_hex(BASE_COLORS[index]).value_or(Color(1, 1, 1, 1)); }

}  // namespace

DNA::Replisome::Replisome() : Node3D("NuclearReplication") {
  for (int i = 0; i < 5; ++i) _wrap_frames[i] = wrap_frame(i);
  _build_parent();
  _build_daughters();
}

void DNA::Replisome::_build_parent() {
  std::vector<Vec3> points;
  // Input-point indices where each counted segment ends, with its sites.
  std::vector<std::pair<std::size_t, int>> joins;
  const Vec3 q0 = wrap_point(0, entry_angle(0), 0.0f);
  FrameMath::_cubic(points, Vec3(-4.48f, 2.36f, -0.52f), Vec3(-3.84f, 1.84f, -0.49f),
                    q0 - 0.58f * wrap_tangent(0, entry_angle(0)), q0);
  joins.emplace_back(points.size() - 1, ENTRY_SITES);
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      const Vec3 p = points.back();
      const Vec3 q = wrap_point(i, entry_angle(i), 0.0f);
      // Handles grow with the gap but stop at 0.65: at a factor of 0.66, a gap of 0.8 gives 0.528,
      // while 1.2 would give 0.792 and is cut to 0.65. Both handles lie along the wrap tangents,
      // so the direction carries on smoothly through each joint.
      const float h = std::min(0.65f, LINKER_HANDLES[i - 1] * glm::length(p - q));
      FrameMath::_cubic(points, p, p + h * wrap_tangent(i - 1, exit_angle(i - 1)),
                        q - h * wrap_tangent(i, entry_angle(i)), q);
      joins.emplace_back(points.size() - 1, LINKER_SITES[i - 1]);
    }
    // Starts at 1 because the curve before it already ended on the wrap's point at u = 0.
    for (int j = 1; j <= WRAP_POINTS; ++j) {
      const float u = static_cast<float>(j) / WRAP_POINTS;
      points.push_back(wrap_point(i, entry_angle(i) - kTauF * WRAP_TURNS * u, u));
    }
    joins.emplace_back(points.size() - 1, WRAP_SITES);
  }
  // The free duplex passes through this bend. The handles on either side lie along the same
  // direction d, which keeps the curve smooth there, and the last handle makes it reach the origin
  // along helix_axis().
  const Vec3 bend(-0.89f, 0.16f, 0.22f);
  const Vec3 d = glm::normalize(Vec3(0.74f, -0.58f, -0.16f));
  const Vec3 p = points.back();
  FrameMath::_cubic(points, p, p + 0.33f * wrap_tangent(4, exit_angle(4)), bend - 0.31f * d, bend);
  FrameMath::_cubic(points, bend, bend + 0.31f * d, -0.42f * helix_axis(), Vec3(0.0f));
  _parent = ArcTable(points);

  // Each counted segment spreads its sites evenly over its arc length.
  const std::size_t n = _parent.frames.size();
  _parent_q.assign(n, 0.0f);
  std::size_t frame = 0;
  float start_s = 0.0f;
  float start_q = 0.0f;
  for (const auto& [join, sites] : joins) {
    // Joins index the input points while the tables are per frame, so this walks to the first
    // frame whose source reaches the join. Neighbouring segments share that frame: the entry
    // covers coordinates 0 to 22 and the first wrap 22 to 169.
    std::size_t end = frame;
    while (end + 1 < n && static_cast<std::size_t>(_parent.source[end]) < join) ++end;
    const float end_s = _parent.distances[end];
    for (std::size_t k = frame; k <= end; ++k)
      _parent_q[k] = start_q + static_cast<float>(sites) * (_parent.distances[k] - start_s) / (end_s - start_s);
    _segment_ends.push_back(end_s);
    start_q += static_cast<float>(sites);
    start_s = end_s;
    frame = end;
  }
  // Must be set before the loop below, since _parent_scale measures from it.
  _exposed_start = start_s;
  _segment_ends.push_back(_parent.length);
  // The free duplex is spaced by the local scale, so its pairs close up
  // where the DNA is still drawn small.
  std::vector<float> integral(n, 0.0f);
  // Accumulates how many pairs would fit at the local spacing, with the scale read at the middle
  // of each step. The total is then stretched to exactly 38 sites, so the last frame lands on
  // PARENT_SITES.
  for (std::size_t k = frame + 1; k < n; ++k) {
    const float ds = _parent.distances[k] - _parent.distances[k - 1];
    const float mid = 0.5f * (_parent.distances[k] + _parent.distances[k - 1]);
    integral[k] = integral[k - 1] + ds / (BP_STEP * _parent_scale(mid));
  }
  const float free_sites = static_cast<float>(PARENT_SITES - WOUND_SITES);
  for (std::size_t k = frame + 1; k < n; ++k)
    _parent_q[k] = static_cast<float>(WOUND_SITES) + free_sites * integral[k] / integral[n - 1];

  const Basis& e = _parent.frames.back().basis;
  // Chosen so that at the last site strand 0 points along the frame's highest direction in Y, the
  // side of the upper daughter. The twist accumulated over all PARENT_SITES is subtracted because
  // _rail_point adds it back.
  _parent_phase = std::atan2(e.cols[1].y, e.cols[0].y) - kTauF * PARENT_SITES / TURN_BP;
}

void DNA::Replisome::_build_daughters() {
  std::vector<Vec3> upper;
  FrameMath::_cubic(upper, Vec3(0.72f, 0.43f, 0.22f), Vec3(1.27f, 0.61f, 0.2f), Vec3(2.89f, 1.21f, -0.12f),
                    Vec3(3.85f, 1.55f, -0.25f));
  std::vector<Vec3> lower;
  FrameMath::_cubic(lower, Vec3(0.66f, -0.48f, 0.12f), Vec3(1.16f, -0.88f, 0.15f), Vec3(2.67f, -1.6f, -0.02f),
                    Vec3(3.75f, -1.95f, -0.28f));
  _daughters[0] = ArcTable(upper, Vec3(0, 0, 1));
  _daughters[1] = ArcTable(lower, Vec3(0, 0, 1));
}

namespace {

// Linear interpolation of `to` at the first index whose `from` is not below
// `value`, the index kept off the first point and the fraction clamped.
float interpolate(const std::vector<float>& from, const std::vector<float>& to, float value) {
  const std::size_t n = from.size();
  if (n < 2) return 0.0f;
  // Needs `from` in ascending order. Values outside the table return its first or last entry, and
  // a zero span takes the later point instead of dividing by zero.
  std::size_t i = static_cast<std::size_t>(std::lower_bound(from.begin(), from.end(), value) - from.begin());
  i = std::clamp<std::size_t>(i, 1, n - 1);
  const float span = from[i] - from[i - 1];
  const float f = span > 0.0f ? std::clamp((value - from[i - 1]) / span, 0.0f, 1.0f) : 1.0f;
  return to[i - 1] + f * (to[i] - to[i - 1]);
}

}  // namespace

float DNA::Replisome::_parent_distance(float q) const { return interpolate(_parent_q, _parent.distances, q); }

float DNA::Replisome::_base_coordinate(float s, int daughter) const {
  if (daughter < 0) return interpolate(_parent.distances, _parent_q, s);
  return s / _daughter_step(daughter);
}

float DNA::Replisome::_daughter_step(int side) const {
  // Stretches the pair spacing to fit a whole number of sites, so the coordinate at the daughter's
  // far end equals its site count.
  return _daughters[side].length / static_cast<float>(DAUGHTER_SITES[side]);
}

float DNA::Replisome::_parent_scale(float s) const {
  return WRAPPED + (1.0f - WRAPPED) * smoothstepf(0.0f, 0.58f, s - _exposed_start);
}

Vec3 DNA::Replisome::_rail_point(const Transform3D& frame, float q, float phase, float scale, int strand) {
  // One full turn for every 10.5 sites; the phase shifts both strands alike.
  const float alpha = kTauF * q / TURN_BP + phase + GROOVE * static_cast<float>(strand);
  return frame.origin + R_HELIX * scale * (frame.basis.cols[0] * std::cos(alpha) + frame.basis.cols[1] * std::sin(alpha));
}

Vec3 DNA::Replisome::_rail_tangent(int daughter, float s, int strand) const {
  const float length = daughter < 0 ? _parent.length : _daughters[daughter].length;
  // At the ends of the curve the clamps turn this into a one-sided difference, so no sample falls
  // outside it.
  return glm::normalize(_rail_at(daughter, std::min(length, s + 0.001f), strand) -
                        _rail_at(daughter, std::max(0.0f, s - 0.001f), strand));
}

Vec3 DNA::Replisome::_rail_at(int daughter, float s, int strand) const {
  const float q = _base_coordinate(s, daughter);
  if (daughter < 0) return _rail_point(_parent.sample(s), q, _parent_phase, _parent_scale(s), strand);
  return _rail_point(_daughters[daughter].sample(s), q, 0.0f, 1.0f, strand);
}

std::array<Vec3, 3> DNA::Replisome::parental_landmarks(const Transform3D& node) const {
  const Transform3D& first = _parent.frames.front();
  const Vec3 a = _rail_point(first, 0.0f, _parent_phase, WRAPPED, 0);
  const Vec3 b = _rail_point(first, 0.0f, _parent_phase, WRAPPED, 1);
  // The midpoint lies off the duplex axis, because the two strands are 138 degrees apart and not
  // opposite each other.
  return {node * a, node * b, node * (0.5f * (a + b))};
}

DNA::Replisome::BaseId DNA::Replisome::_base_id(int site) {
  // A repeatable scatter that depends only on the site number, so a site keeps its pair from frame
  // to frame. Site 1 has a wobble of 2, giving 19 mod 4 = 3 and purine side 1.
  const int wobble = static_cast<int>(std::floor(3.0f * std::sin(1.73f * static_cast<float>(site))));
  return BaseId{positive_mod(17 * site + wobble, 4), positive_mod(site, 2)};
}

Color DNA::Replisome::_base_color(const BaseId& id, int side, bool wrapped) {
  const int family = id.pair < 2 ? 0 : 2;
  const int kind = side == id.purine_side ? 0 : 1;
  Color c = base_color(family + kind);
  // Mixed before the conversion to linear, so the 0.82 weight applies to sRGB values. For pairs 0
  // and 1 the target is the colour they already have.
  if (wrapped) c = c.lerp(base_color(kind), 0.82f);
  return c.srgb_to_linear();
}

Transform3D DNA::Replisome::_half_pose(const Vec3& p0, const Vec3& p1, const Vec3& tangent, const BaseId& id, int side,
                                       float scale, float envelope, float floor) {
  const Vec3& own = side == 0 ? p0 : p1;
  const Vec3 d = (side == 0 ? p1 : p0) - own;
  const Vec3 x = glm::normalize(d);
  const float share = side == id.purine_side ? 0.58f : 0.42f;
  // Each half gives up half the bond gap. With the points 0.28 apart at scale 1 and full envelope,
  // the halves measure 0.1554 and 0.1106, leaving 0.014 between them. The points must differ, and
  // the tangent must not be parallel to the line joining them, or the normalisations break down.
  const float extent = std::max(0.0f, glm::length(d) * share - 0.5f * BOND_GAP * scale) * envelope;
  const Vec3 y = glm::normalize(tangent - x * glm::dot(tangent, x));
  const Vec3 z = glm::normalize(glm::cross(x, y));
  const Basis basis(x * std::max(floor, extent / HALF_LENGTH), y * std::max(floor, scale * envelope),
                    z * std::max(floor, scale * envelope));
  // Centres the bar on its extent, so a falling envelope draws it back to its own backbone point.
  // The floor limits only the basis, keeping it invertible when the extent reaches zero.
  return Transform3D(basis, own + x * extent * 0.5f);
}

Vec3 DNA::Replisome::_bond_seam(const Vec3& p0, const Vec3& p1, const BaseId& id) {
  // Uses the same shares as _half_pose, which puts the seam in the middle of the gap.
  return p0 + (id.purine_side == 0 ? 0.58f : 0.42f) * (p1 - p0);
}

float DNA::Replisome::_capture_pulse(float t, float phase) {
  // The 0.08 offset places the peak at u = 0.08, when 4 t + phase is whole: t = 0.25 with phase 0
  // gives exactly 1. By u = 0.26 the pulse is down to about 0.37, and the final fade brings it to
  // zero before u wraps, so it does not jump.
  const float u = fractf(4.0f * t + phase + 0.08f);
  return smoothstepf(0.0f, 0.08f, u) * std::exp(-std::max(0.0f, u - 0.08f) / 0.18f) * (1.0f - smoothstepf(0.8f, 1.0f, u));
}

}  // namespace orv::shell
