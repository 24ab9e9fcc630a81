// The tethers that lash each mitochondrion to the ER: out of an ER edge
// point, over the body's rear membrane at a fixed clearance and back down,
// bent around every hull they would pass through.
#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"

namespace orv::shell {
namespace {

// Squared distance, so thresholds compared with it are squares too: 1e-12 means points one
// millionth of a unit apart.
float dist2(const Vec3& a, const Vec3& b) { return glm::dot(a - b, a - b); }
Vec3 without(const Vec3& v, const Vec3& axis) { return v - axis * glm::dot(v, axis); }

}  // namespace

// Builds anchors from constants: one fixed row, then one row per MitoAtp shelf. The pose
// multiplies a row's scale by 0.001, so the first row, 1.22 * 1.22 = 1.4884, gets a basis scale of
// about 0.00149. The contact goes through the same pose and so follows the body's roll and size.
std::vector<CompanionAnchor> CytoskeletonWalkers::_fallback_mito() {
  struct Row {
    Vec3 centre;
    float scale, roll_deg;
  };
  std::vector<Row> rows = {{Vec3(-0.029f, -0.009f, 0.647f), 1.22f * 1.22f, -72.75854f}};
  for (const MitoAtp::Shelf& shelf : MitoAtp::SHELVES) rows.push_back({shelf.place, shelf.scale, shelf.roll_deg});
  std::vector<CompanionAnchor> out;
  for (const Row& row : rows) {
    CompanionAnchor& a = out.emplace_back();
    a.pose = Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), row.roll_deg * kPiF / 180.0f)
                             .scaled_local(Vec3(0.001f * row.scale)),
                         row.centre);
    a.center = row.centre;
    a.contact = a.pose * MitoAtp::membrane(kPiF / 2, 3 * kPiF / 2);
  }
  return out;
}

// Squared distance from the hull's centre to the nearest point of segment a-b, in hull space where
// the hull is the unit sphere; 1 or less means they touch. Hull-space ends (-2, 0.5, 0) and (2,
// 0.5, 0) give t = 0.5 and a result of 0.25. The floor under the divisor makes a zero-length
// segment return the value for a itself.
float CytoskeletonWalkers::_hull_chord(const Transform3D& hull, const Vec3& a, const Vec3& b) {
  const Transform3D inv = hull.affine_inverse();
  const Vec3 s = inv * a, d = inv * b - s;
  const float t = std::clamp(-glm::dot(s, d) / std::max(glm::dot(d, d), 1e-14f), 0.0f, 1.0f);
  const Vec3 c = s + t * d;
  return glm::dot(c, c);
}

// Leaving one hull can land the point in a neighbour, so the hulls are swept again until a pass
// moves nothing. The hull count caps the passes, which ends the loop even if overlapping hulls
// keep pushing the point back and forth.
Vec3 CytoskeletonWalkers::_mito_push_outside(Vec3 point) const {
  for (std::size_t pass = 0; pass < _hulls.size(); ++pass) {
    bool moved = false;
    for (const Transform3D& hull : _hulls) {
      Vec3 q = hull.affine_inverse() * point;
      if (glm::dot(q, q) < 1.025f * 1.025f) {
        // Out onto a shell just outside the hull, on its rear side.
        q.z = std::min(q.z, -0.32f);
        // The clamped z also keeps q away from zero, so even the hull's centre gets a direction.
        // For example (0.6, 0, 0.5) becomes (0.6, 0, -0.32) and lands near (0.906, 0, -0.483).
        // Placing at 1.027 but testing at 1.025 keeps rounding from catching the point again.
        point = hull * (1.027f * cell_math::unit(q));
        moved = true;
      }
    }
    if (!moved) break;
  }
  return point;
}

// Appends the bends needed between path.back() and end, but not end itself, which the caller adds.
// The piece is split at a bend beside the first hull it hits, and both halves are treated alike
// down to depth 8. end must not refer into path, because push_back may move the elements.
void CytoskeletonWalkers::_append_tether_detour(std::vector<Vec3>& path, const Vec3& end, int depth) const {
  if (depth >= 8 || path.empty()) return;
  const Vec3 start = path.back();
  const Transform3D* hit = nullptr;
  for (const Transform3D& hull : _hulls)
    if (_hull_chord(hull, start, end) <= 1.0f) {
      hit = &hull;
      break;
    }
  if (!hit) return;
  const Transform3D inv = hit->affine_inverse();
  const Vec3 from = cell_math::unit(inv * start), to = cell_math::unit(inv * end);
  Vec3 mid = from + to;
  // Ends on opposite sides of the hull cancel out and leave no direction between them. The bend
  // then goes toward the rear, square to the start direction, or along x if the start itself lies
  // on the z axis.
  if (glm::dot(mid, mid) < 1e-8f) {
    mid = without(Vec3(0, 0, -1), from);
    if (glm::dot(mid, mid) < 1e-8f) mid = without(Vec3(1, 0, 0), from);
  }
  const Vec3 bend = _mito_push_outside(*hit * (1.09f * cell_math::unit(mid)));
  if (dist2(bend, start) < 1e-12f || dist2(bend, end) < 1e-12f) return;
  _append_tether_detour(path, bend, depth + 1);
  // The bend goes in between the two calls because the second one reads its start from
  // path.back().
  path.push_back(bend);
  _append_tether_detour(path, end, depth + 1);
}

// Returns the index i of the segment from i - 1 to i whose midpoint lies nearest the mark, a
// hull-space spot on the rear side. The result is at least 1, and ties keep the earlier segment.
int CytoskeletonWalkers::_clasp_segment(const std::vector<Vec3>& path, const Transform3D& hull) {
  const Transform3D inv = hull.affine_inverse();
  const Vec3 mark(0.0f, 0.83f, -0.57f);
  int best = 1;
  float best_d = 0.0f;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const float d = dist2(inv * (0.5f * (path[i - 1] + path[i])), mark);
    if (i == 1 || d < best_d) {
      best = static_cast<int>(i);
      best_d = d;
    }
  }
  return best;
}

std::vector<float> CytoskeletonWalkers::_tether_freedom(const std::vector<Vec3>& path, const Transform3D& hull) const {
  const int n = static_cast<int>(path.size());
  const int k = _clasp_segment(path, hull);
  std::vector<float> gain(path.size(), 0.0f);
  for (int i = 1; i + 1 < n; ++i) {
    // Both ends of the clasp segment keep zero gain, as do the path's two ends, so tether_track
    // can take its frame from the stored path.
    if (i == k || i == k - 1) continue;
    float clearance = 2.0f;
    for (const Transform3D& h : _hulls) {
      clearance = std::min(clearance, _hull_chord(h, path[static_cast<std::size_t>(i - 1)], path[static_cast<std::size_t>(i)]));
      clearance = std::min(clearance, _hull_chord(h, path[static_cast<std::size_t>(i)], path[static_cast<std::size_t>(i + 1)]));
    }
    // Clearance is a squared hull-space distance, so 1.32 and 2.0 stand for about 1.15 and 1.41
    // hull radii.
    gain[static_cast<std::size_t>(i)] = 0.22f * cell_math::smooth(1.32f, 2.0f, clearance);
  }
  return gain;
}

// er must not be empty; _hull_tethers returns before this call if it is. The surcharge is added to
// a squared distance: a front point at 0.002 scores 0.012 and loses to a rear one at 0.011.
Vec3 CytoskeletonWalkers::_nearest_contact(const std::vector<Vec3>& er, const Vec3& point, const Transform3D& hull) {
  const Transform3D inv = hull.affine_inverse();
  Vec3 best = er.front();
  float best_d = 0.0f;
  for (std::size_t i = 0; i < er.size(); ++i) {
    // Ends in front of the body (toward its window) are taken only when much nearer.
    const float d = dist2(er[i], point) + ((inv * er[i]).z > 0.55f ? 0.01f : 0.0f);
    if (i == 0 || d < best_d) {
      best = er[i];
      best_d = d;
    }
  }
  return best;
}

int CytoskeletonWalkers::_hull_tethers(MeshBuilder& st, int first, const std::vector<CompanionAnchor>& anchors,
                                      const std::vector<Vec3>& er) {
  _hulls.clear();
  _tether_paths.clear();
  // All hulls must be in place before the first path is built, since the pushes and detours test
  // against the whole list.
  for (const CompanionAnchor& a : anchors) _hulls.push_back(MitoAtp::hull_frame(a.pose, TETHER_CLEARANCE));
  if (er.empty()) return first;
  for (std::size_t b = 0; b < anchors.size(); ++b) {
    const Transform3D& pose = anchors[b].pose;
    const Vec3 rear = -cell_math::unit(pose.basis[2]);
    // Each body adds two paths, side -1 and then +1, so body b owns entries 2b and 2b + 1.
    // tether_track depends on this order.
    for (const float side : {-1.0f, 1.0f}) {
      std::vector<Vec3> membrane;
      for (int i = 0; i <= 16; ++i) {
        const float a = side * (0.26f + (kPiF - 0.52f) * static_cast<float>(i) / 16.0f);
        const Vec3 normal = pose.basis * MitoAtp::membrane_normal(2.18f, a);
        membrane.push_back(_mito_push_outside(pose * MitoAtp::membrane(2.18f, a) +
                                              cell_math::unit(normal) * TETHER_CLEARANCE));
      }
      const Vec3 entry = _nearest_contact(er, membrane.front(), _hulls[b]);
      const Vec3 exit = _nearest_contact(er, membrane.back(), _hulls[b]);
      // Continuing the first membrane step backwards puts the curve's last control point nearly in
      // line with it, so the tether meets the membrane without a sharp corner. The departure
      // mirrors this at the other end.
      const Vec3 approach = membrane[0] - 2.2f * (membrane[1] - membrane[0]) + 0.005f * rear;
      const Vec3 departure = membrane[16] + 2.2f * (membrane[16] - membrane[15]) + 0.005f * rear;
      std::vector<Vec3> chain = _curve(entry, entry + 0.48f * (approach - entry), approach, membrane[0], 8);
      chain.insert(chain.end(), membrane.begin() + 1, membrane.end());
      const std::vector<Vec3> tail = _curve(membrane[16], departure, exit + 0.48f * (departure - exit), exit, 8);
      chain.insert(chain.end(), tail.begin() + 1, tail.end());

      std::vector<Vec3> path;
      for (const Vec3& point : chain) {
        const Vec3 q = _mito_push_outside(point);
        // Pushing can bring neighbours together, and a repeated point would give _tubulin a
        // zero-length direction to normalize.
        if (!path.empty() && dist2(q, path.back()) < 1e-12f) continue;
        if (!path.empty()) _append_tether_detour(path, q, 0);
        path.push_back(q);
      }
      const std::vector<float> gains = _tether_freedom(path, _hulls[b]);
      first = _tubulin(st, path, TETHER_RADIUS, first, _round_dimer_pitch(TETHER_RADIUS), 0.0f, 1.0f, Transform3D(),
                       gains);
      _tether_paths.push_back(std::move(path));
    }
  }
  return first;
}

std::optional<Transform3D> CytoskeletonWalkers::tether_track(int body) const {
  if (!_built || body < 0 || static_cast<std::size_t>(body) >= _hulls.size() ||
      static_cast<std::size_t>(2 * body + 1) >= _tether_paths.size())
    return std::nullopt;
  const std::vector<Vec3>& path = _tether_paths[static_cast<std::size_t>(2 * body + 1)];
  if (path.size() < 2) return std::nullopt;
  const Transform3D& hull = _hulls[static_cast<std::size_t>(body)];
  const int k = _clasp_segment(path, hull);
  const Vec3 a = path[static_cast<std::size_t>(k - 1)], b = path[static_cast<std::size_t>(k)];
  const Vec3 point = 0.5f * (a + b), tangent = cell_math::unit(b - a);
  const Vec3 toward = cell_math::unit(without(hull.origin - point, tangent));
  // x points from the tether toward the hull's centre, square to the tangent, and z runs along the
  // tether. x and y have the tether's radius as their length while z stays a unit vector.
  return Transform3D(Basis(TETHER_RADIUS * toward, TETHER_RADIUS * glm::cross(tangent, toward), tangent), point);
}

}  // namespace orv::shell
