// The beaded 13-protofilament lattice of the walker lanes, its detail
// spent on the rows the flight's camera passes closest.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"

namespace orv::shell {
namespace {

// Builds the beaded tube mesh of the walker lanes, spending relief and slices where the camera
// comes close. _close_monomers scores rows along the flight and gives a relief weight per row;
// _lattice then runs the lanes one after another through _lattice_lane, passing on a running first
// vertex index. Positions come from _lattice_offset, a function of angle and row that is also
// sampled at tiny offsets to get normals and tangents. Lane frames must exist before any of this
// runs.
constexpr int kCloseRows = 80;

Vec3 turned(const Transform3D& f, float angle) {
  return Basis::from_axis_angle(glm::normalize(f.basis[2]), angle) * f.basis[1];
}

}  // namespace

// Relief per lane and row: 1.0 for the kCloseRows best-scoring rows over all lanes together,
// otherwise 0.78 on lanes 0 and 1 and 0.64 on the rest. With no more than 80 rows in total, every
// row gets 1.0.
std::vector<std::vector<float>> CytoskeletonWalkers::_close_monomers() const {
  const Journey journey;
  struct Eye {
    Vec3 at, look;
  };
  std::vector<Eye> eyes;
  for (int frame = 216; frame <= 478; frame += 2) {
    const Journey::Sample s = journey.sample(frame);
    eyes.push_back({Vec3(static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.z)), s.forward()});
  }
  struct Scored {
    float score;
    int lane, row;
  };
  std::vector<Scored> rows;
  std::vector<std::vector<float>> relief;
  for (int lane = 0; lane < LANES; ++lane) {
    const int count = static_cast<int>(_frames[static_cast<std::size_t>(lane)].size()) - 1;
    relief.emplace_back(static_cast<std::size_t>(count), lane < 2 ? 0.78f : 0.64f);
    for (int row = 0; row < count; ++row) {
      const Vec3 p = _row(lane, row + 0.5).origin;
      float score = 0.0f;
      for (const Eye& eye : eyes) {
        const Vec3 d = p - eye.at;
        const float depth = glm::dot(d, eye.look);
        // A row counts for an eye when it lies more than 0.004 ahead and inside a cone of slope
        // 1.1, about 48 degrees off the view axis. Rows never seen keep score 0.
        if (depth > 0.004f && glm::length(d - depth * eye.look) < 1.1f * depth) score = std::max(score, 1.0f / depth);
      }
      rows.push_back({score, lane, row});
    }
  }
  // Stable, so equal scores keep lane and row order and the same rows are picked on each run.
  std::stable_sort(rows.begin(), rows.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  for (int i = 0; i < std::min(kCloseRows, static_cast<int>(rows.size())); ++i)
    relief[static_cast<std::size_t>(rows[i].lane)][static_cast<std::size_t>(rows[i].row)] = 1.0f;
  return relief;
}

Vec3 CytoskeletonWalkers::_lattice_offset(const Transform3D& f, float u, float axial, float w, int rows) {
  const float column = 13.0f * u;
  float filament = std::min(std::floor(column), 12.0f);
  // Half a step at the seam blends the helix jump at u = 0.
  const float seam = 1.0f - smoothstep_as_float(0.0f, 0.25f, std::min(column, 13.0f - column));
  // At u = 0 filament becomes -0.5 and at u = 1 it becomes 12.5. They differ by 13, which is three
  // whole rows in the helix term, so both sides of the seam get the same y.
  filament += seam * (u < 0.5f ? -0.5f : 0.5f);
  const float x = (2.0f * fractf(column) - 1.0f) * 0.96f;
  // Three-start helix: each protofilament 3/13 of a row behind its neighbour.
  const float y = (2.0f * fractf(axial - 3.0f * filament / 13.0f + 0.5f) - 1.0f) * 0.92f;
  const float q = std::min(x * x + y * y, 1.0f);
  const float height = std::sqrt(std::max(0.0f, 1.0f - q * q));
  const float radius = R + BEAD * (1.0f - 0.88f * w * (1.0f - height));
  const Vec3 bead = radius * turned(f, kTauF * (u - 0.5f / 13.0f));
  if (rows <= 0) return bead;
  // Within one row of either lane end the beads fade into a fluted rim that does not depend on w.
  const float end = smoothstep_as_float(0.0f, 1.0f, std::min(axial, static_cast<float>(rows) - axial));
  if (end >= 1.0f) return bead;
  const float h = 2.0f * column, s = std::floor(h), g = h - s;
  // Even k are grooves between filaments at 0.865 of the radius, odd k are filament crests.
  const auto rim = [&](float k) {
    const float r = (R + BEAD) * (std::fmod(k, 2.0f) == 0.0f ? 0.865f : 1.0f);
    return r * turned(f, kTauF * (k / 2.0f - 0.5f) / 13.0f);
  };
  const Vec3 flute = glm::mix(rim(s), rim(s + 1.0f), g);
  return glm::mix(flute, bead, end);
}

// Weights sit at row centres: axial 3.5 returns relief[3], and axial 4.0 the mean of relief[3] and
// relief[4]. Relief must hold at least one row, because the clamp's upper limit is n - 1.
float CytoskeletonWalkers::_lattice_weight(const std::vector<float>& relief, float axial) {
  const int n = static_cast<int>(relief.size());
  const float c = std::clamp(axial - 0.5f, 0.0f, static_cast<float>(n - 1));
  const int k = static_cast<int>(std::floor(c));
  return glm::mix(relief[static_cast<std::size_t>(k)], relief[static_cast<std::size_t>(std::min(k + 1, n - 1))],
                  smoothstep_as_float(0.0f, 1.0f, c - static_cast<float>(k)));
}

int CytoskeletonWalkers::_lattice(MeshBuilder& st) const {
  const std::vector<std::vector<float>> relief = _close_monomers();
  int first = st.vertex_count();
  for (int lane = 0; lane < LANES; ++lane) first = _lattice_lane(st, relief, lane, first);
  return first;
}

// Builds the share part / parts of a lane's rings. The return value counts the whole lane whatever
// the part, so run the parts in ascending order on one builder with the same first: a part's first
// ring is stitched to the last ring of the part before.
int CytoskeletonWalkers::_lattice_lane(MeshBuilder& st, const std::vector<std::vector<float>>& relief, int lane,
                                       int first, int part, int parts) const {
  {
    const std::vector<float>& weights = relief[static_cast<std::size_t>(lane)];
    const int n = static_cast<int>(weights.size());
    // Multiples of 13, giving 8, 4 or 2 segments per filament, so vertices land on the filament
    // borders.
    const int segments = _immersive ? 26 : std::array<int, LANES>{104, 52, 26, 26}[static_cast<std::size_t>(lane)];
    const float sculpt = lane < 2 ? 1.0f : 0.35f, kind = lane == 0 ? 0.55f : 0.32f;
    std::vector<float> axials{0.0f};
    for (int k = 0; k < n; ++k) {
      const float w = weights[static_cast<std::size_t>(k)];
      int slices = w > 0.9f ? 4 : 2;
      if (!_immersive && lane == 0 && k >= 35 && k <= 64) slices = 10;
      if (_immersive && lane >= 2 && w < 0.9f) slices = 1;
      for (int i = 1; i <= slices; ++i) axials.push_back(static_cast<float>(k) + static_cast<float>(i) / slices);
    }
    const float rows = static_cast<float>(n);
    // With 101 rings and 4 parts the cuts fall at 0, 25, 50, 75 and 101, with no gap or overlap.
    const std::size_t from = axials.size() * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
    const std::size_t to = axials.size() * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
    for (std::size_t ring = from; ring < to; ++ring) {
      const float a = axials[ring];
      const Transform3D f = _row(lane, a);
      _ring(st, f.origin);
      // Slopes are taken over 0.001 row to either side, one-sided at the lane ends. Weights are
      // sampled at the same places so that normals follow the change in relief.
      const float a0 = std::max(0.0f, a - 0.001f), a1 = std::min(rows, a + 0.001f);
      const Transform3D f0 = _row(lane, a0), f1 = _row(lane, a1);
      const float w = _lattice_weight(weights, a), w0 = _lattice_weight(weights, a0), w1 = _lattice_weight(weights, a1);
      const float end = smoothstep_as_float(0.0f, 1.0f, std::min(a, rows - a));
      // Colours are data for the shader, written as they are.
      st.set_color(Color(0.15f + (sculpt - 0.15f) * end, w * end, 1.0f, kind));
      for (int j = 0; j <= segments; ++j) {
        const float u = static_cast<float>(j) / static_cast<float>(segments);
        // fractf wraps the samples across the seam, so the doubled vertices at j = 0 and j =
        // segments get matching normals.
        const Vec3 across = _lattice_offset(f, fractf(u + 0.001f / 13.0f), a, w, n) -
                            _lattice_offset(f, fractf(u - 0.001f / 13.0f), a, w, n);
        const Vec3 along = f1.origin - f0.origin + _lattice_offset(f1, u, a1, w1, n) - _lattice_offset(f0, u, a0, w0, n);
        const Vec3 normal = glm::normalize(glm::cross(along, across));
        const Vec3 tangent = glm::normalize(across - normal * glm::dot(across, normal));
        const Vec3 flat_along = along - normal * glm::dot(along, normal);
        const float sign = glm::dot(glm::cross(normal, tangent), flat_along) >= 0.0f ? 1.0f : -1.0f;
        st.set_normal(normal);
        st.set_tangent(Vec4(tangent, sign));
        st.set_uv(Vec2(u, a / 2.0f));
        st.add_vertex(f.origin + _lattice_offset(f, u, a, w, n));
      }
      if (ring == 0) continue;
      for (int j = 1; j <= segments; ++j) {
        const int lo = first + static_cast<int>(ring - 1) * (segments + 1) + j - 1;
        for (int i : {lo, lo + 1, lo + segments + 1, lo + 1, lo + segments + 2, lo + segments + 1})
          st.add_index(static_cast<std::uint32_t>(i));
      }
    }
    first += static_cast<int>(axials.size()) * (segments + 1);
  }
  return first;
}

}  // namespace orv::shell
