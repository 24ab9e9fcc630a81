/*
 * Turns the triangles of a placed model into a unit frame, a box and convex hulls for physics.
 * Corners are first gathered in the model's frame within a budget, then scaled twice: by the
 * longest side for the hulls, and by each side separately for the voxel test that chooses between
 * one hull and a decomposition. Hulls with too many points are thinned last, after the volume
 * check. No state is kept between calls. A stop is reported apart from an error, and an empty stop
 * callback lets the work run to its end.
 */
#include "shell/world/model_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "engine/math/convex_decomposition.h"
#include "engine/math/convex_hull.h"
#include "engine/math/hull_sample.h"
#include "shell/world/glb_preflight.h"

namespace orv::shell {

namespace {

constexpr std::size_t kStopEvery = 1024;
constexpr std::size_t kTriangleStopEvery = 256;

bool near_zero(const Vec3& v) {
  return std::abs(v.x) <= ModelGeometry::FLATNESS_TOLERANCE && std::abs(v.y) <= ModelGeometry::FLATNESS_TOLERANCE &&
         std::abs(v.z) <= ModelGeometry::FLATNESS_TOLERANCE;
}

PreparedCollision failed(const char* message) {
  PreparedCollision out;
  out.error = message;
  return out;
}

PreparedCollision halted() {
  PreparedCollision out;
  out.stopped = true;
  return out;
}

// The corners of every part in the model's frame, one group per part that
// has any, and their box.
struct Gathered {
  std::vector<std::vector<Vec3>> groups;
  std::optional<Aabb> box;
  const char* error = nullptr;
  bool stopped = false;
};

Gathered gather(const std::vector<CollisionPart>& parts, const std::function<bool()>& stopped) {
  Gathered g;
  std::size_t corners = 0;
  for (const CollisionPart& part : parts) {
    if (stopped && stopped()) return Gathered{{}, {}, nullptr, true};
    std::vector<Vec3> group;
    for (const CollisionPart::Surface& s : part.surfaces) {
      const std::size_t count = s.indices.empty() ? s.positions.size() : s.indices.size();
      // The count is tested before any corner of the surface is read, and over all parts together:
      // with 179,997 corners gathered, one more triangle makes 180,000 and passes, while two more
      // fail.
      if (corners + count > ModelGeometry::TRIANGLE_BUDGET_CORNERS) return Gathered{{}, {}, GlbPreflight::TRIANGLE_ERROR};
      corners += count;
      for (std::size_t i = 0; i < count; ++i) {
        if (i % kStopEvery == 0 && stopped && stopped()) return Gathered{{}, {}, nullptr, true};
        const std::size_t at = s.indices.empty() ? i : std::size_t(s.indices[i]);
        if (at >= s.positions.size()) return Gathered{{}, {}, ModelGeometry::INVALID_DIMENSIONS};
        const Vec3 p = part.transform * s.positions[at];
        if (!is_finite(p)) return Gathered{{}, {}, ModelGeometry::INVALID_DIMENSIONS};
        g.box = g.box ? g.box->expand(p) : Aabb(p, Vec3(0.0f));
        group.push_back(p);
      }
    }
    if (!group.empty()) g.groups.push_back(std::move(group));
  }
  return g;
}

// The 26 directions of the support points: x outermost, then y, then z.
std::vector<Vec3> support_points(const std::vector<Vec3>& landmarks, const std::function<bool()>& stopped, bool& halt) {
  std::vector<Vec3> out;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -1; z <= 1; ++z) {
        if (x == 0 && y == 0 && z == 0) continue;
        if (stopped && stopped()) {
          halt = true;
          return {};
        }
        const Vec3 dir{float(x), float(y), float(z)};
        std::size_t best = 0;
        for (std::size_t i = 1; i < landmarks.size(); ++i) {
          if (i % kStopEvery == 0 && stopped && stopped()) {
            halt = true;
            return {};
          }
          // The strict comparison keeps the earliest of equally far points.
          if (glm::dot(landmarks[i], dir) > glm::dot(landmarks[best], dir)) best = i;
        }
        if (std::find(out.begin(), out.end(), landmarks[best]) == out.end()) out.push_back(landmarks[best]);
      }
  return out;
}

// How far the worst point lies outside the sampled hull, along its ray from
// the sample's centre; infinite when the centre is not inside every face.
double inward_error(const std::vector<Vec3>& points, const HullSample& sample, const std::function<bool()>& stopped,
                    bool& halt) {
  glm::dvec3 centre(0.0);
  for (const Vec3& p : sample.points) centre += glm::dvec3(p);
  centre /= double(sample.points.size());
  std::vector<glm::dvec3> scaled;
  for (const HullSample::Face& f : sample.faces) {
    const double depth = -f.height(centre);
    if (depth <= 0.0) return std::numeric_limits<double>::infinity();
    // Dividing the normal by the centre's depth makes its dot product with an offset from the
    // centre 1 on the face's plane and more than 1 beyond it.
    scaled.push_back(f.normal / depth);
  }
  double worst = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i % kStopEvery == 0 && stopped && stopped()) {
      halt = true;
      return 0.0;
    }
    const glm::dvec3 r = glm::dvec3(points[i]) - centre;
    double ratio = 1.0;
    for (const glm::dvec3& v : scaled) ratio = std::max(ratio, glm::dot(v, r));
    // The ray leaves the hull at 1 / ratio of its length. A point 2 from the centre with ratio
    // 1.25 lies 2 * (1 - 0.8) = 0.4 outside; a point inside keeps ratio 1 and adds 0.
    worst = std::max(worst, glm::length(r) * (1.0 - 1.0 / ratio));
  }
  return worst;
}

}  // namespace

bool ModelGeometry::has_volume(std::span<const Vec3> points) {
  if (points.size() < 4) return false;
  const Vec3 first = points[0];
  std::size_t i = 1;
  Vec3 edge(0.0f);
  for (; i < points.size(); ++i) {
    const Vec3 offset = points[i] - first;
    if (!near_zero(offset)) {
      edge = offset;
      break;
    }
  }
  Vec3 normal(0.0f);
  // The search goes on behind the point that gave the edge, since those before it coincide with
  // the first point within the tolerance.
  for (++i; i < points.size(); ++i) {
    const Vec3 n = glm::cross(edge, points[i] - first);
    if (!near_zero(n)) {
      normal = normalized(n);
      break;
    }
  }
  if (normal == Vec3(0.0f)) return false;
  for (++i; i < points.size(); ++i)
    if (std::abs(glm::dot(points[i] - first, normal)) > FLATNESS_TOLERANCE) return true;
  return false;
}

// Rays run along x, one for each y and z cell. Signed crossings are noted in the cell where they
// take effect and summed along the row; cells with a nonzero sum count as filled.
std::optional<bool> ModelGeometry::concave(const std::vector<std::vector<Vec3>>& unit_groups,
                                           const std::function<bool()>& stopped) {
  constexpr int kCells = GRID * GRID * GRID;
  std::vector<bool> occupied(kCells, false);
  auto cell = [](int i, int j, int k) { return i + GRID * (j + GRID * k); };
  std::vector<Vec3> landmarks;
  std::set<std::tuple<float, float, float>> seen;
  for (const std::vector<Vec3>& group : unit_groups) {
    if (stopped && stopped()) return std::nullopt;
    // Each group has its own crossings, so that overlapping parts of opposite winding cannot
    // cancel each other; only the filled cells are merged.
    std::vector<int> crossings(kCells, 0);
    for (std::size_t t = 0; t + 2 < group.size(); t += 3) {
      if ((t / 3) % kTriangleStopEvery == 0 && stopped && stopped()) return std::nullopt;
      for (std::size_t c = t; c < t + 3; ++c)
        if (seen.insert({group[c].x, group[c].y, group[c].z}).second) landmarks.push_back(group[c]);
      const glm::dvec3 a = glm::dvec3(group[t]) * double(GRID), b = glm::dvec3(group[t + 1]) * double(GRID),
                       c = glm::dvec3(group[t + 2]) * double(GRID);
      const glm::dvec3 ab = b - a, ac = c - a;
      // Twice the signed area of the triangle seen along x. The sign tells which way the face
      // looks; near zero the triangle is edge-on to the rays and the division for u and v would
      // blow up.
      const double area = ab.y * ac.z - ab.z * ac.y;
      if (std::abs(area) < AREA_FLOOR) continue;
      const double ylo = std::min({a.y, b.y, c.y}), yhi = std::max({a.y, b.y, c.y});
      const double zlo = std::min({a.z, b.z, c.z}), zhi = std::max({a.z, b.z, c.z});
      for (int k = 0; k < GRID; ++k) {
        if (k + RAY_OFFSET_Z < zlo || k + RAY_OFFSET_Z > zhi) continue;
        for (int j = 0; j < GRID; ++j) {
          if (j + RAY_OFFSET_Y < ylo || j + RAY_OFFSET_Y > yhi) continue;
          const double dy = j + RAY_OFFSET_Y - a.y, dz = k + RAY_OFFSET_Z - a.z;
          const double u = (dy * ac.z - dz * ac.y) / area, v = (ab.y * dz - ab.z * dy) / area;
          if (u < 0.0 || v < 0.0 || u + v > 1.0) continue;
          const double x = a.x + u * ab.x + v * ac.x;
          // The crossing goes to the first cell whose centre is not before it: x = 3.2 gives
          // ceil(2.7) = 3, with its centre at 3.5, and x = 3.7 gives 4. Past 11.5 no centre is
          // left and the crossing is dropped.
          const int i = std::max(0, int(std::ceil(x - 0.5)));
          if (i < GRID) crossings[std::size_t(cell(i, j, k))] += area > 0.0 ? 1 : -1;
        }
      }
    }
    for (int k = 0; k < GRID; ++k)
      for (int j = 0; j < GRID; ++j) {
        // In a closed mesh entry and exit have opposite signs, so the sum returns to 0 behind it;
        // an open mesh can leave the rest of the row filled.
        int sum = 0;
        for (int i = 0; i < GRID; ++i) {
          sum += crossings[std::size_t(cell(i, j, k))];
          if (sum != 0) occupied[std::size_t(cell(i, j, k))] = true;
        }
      }
  }
  // The hull of the chosen points lies within the full one, so its volume can only come out
  // smaller, which makes the concave answer less likely, not more.
  if (landmarks.size() > LANDMARK_LIMIT) {
    bool halt = false;
    landmarks = support_points(landmarks, stopped, halt);
    if (halt) return std::nullopt;
  }
  // The tetrahedra of a Delaunay tetrahedralisation of the landmarks fill
  // exactly their convex hull; its volume is what the test needs.
  const double hull_volume = convex_hull(landmarks).volume;
  const auto filled = static_cast<double>(std::count(occupied.begin(), occupied.end(), true));
  // For a hull that fills the unit cube the limit is 0.8 * 1 * 1728 = 1382.4 cells: 1382 filled
  // cells make the model concave, 1383 do not.
  return filled < CONCAVITY_RATIO * hull_volume * double(kCells);
}

PreparedCollision ModelGeometry::prepare(const std::vector<CollisionPart>& parts, const std::function<bool()>& stopped) {
  Gathered g = gather(parts, stopped);
  if (g.stopped) return halted();
  if (g.error) return failed(g.error);
  if (!g.box) return failed(NO_MESH);
  const Aabb box = *g.box;
  const float longest = box.longest_axis_size();
  // Finite corners can still span a size that overflows float; the negated comparison also catches
  // NaN.
  if (!is_finite(box.position) || !is_finite(box.size) || !(longest > 0.0f)) return failed(INVALID_DIMENSIONS);

  PreparedCollision out;
  const Vec3 base(box.center().x, box.position.y, box.center().z);
  // A point p becomes (p - base) / longest. A box at (2, 1, 0) of size (4, 2, 1) has base (4, 1,
  // 0.5) and longest side 4, so its corner (2, 1, 0) lands at (-0.5, 0, -0.125) and its top at
  // height 0.5.
  out.normalization = Transform3D(Basis::from_scale(Vec3(1.0f / longest)), -base / longest);
  out.bounds = box.transformed(out.normalization);
  // A side of zero must be refused before the division by the box's size below.
  if (!(std::min({box.size.x, box.size.y, box.size.z}) > 0.0f)) return failed(NO_VOLUME);

  std::vector<Vec3> corners;
  std::vector<std::vector<Vec3>> unit_groups;
  for (const std::vector<Vec3>& group : g.groups) {
    if (stopped && stopped()) return halted();
    std::vector<Vec3> unit;
    unit.reserve(group.size());
    for (const Vec3& p : group) {
      corners.push_back(out.normalization * p);
      // Stretching each axis on its own changes the volumes of mesh and hull by the same factor,
      // so their ratio survives while the model spans the whole grid.
      unit.push_back((p - box.position) / box.size);
    }
    unit_groups.push_back(std::move(unit));
  }
  // A sheet tilted against the axes has a box with three positive sides and is caught only here.
  // The corners are already in unit scale, so the tolerance is relative to the longest side.
  if (!has_volume(corners)) return failed(NO_VOLUME);

  const std::optional<bool> is_concave = concave(unit_groups, stopped);
  if (!is_concave) return halted();
  if (!*is_concave) {
    ConvexHull hull = convex_hull(corners);
    if (!hull.empty()) out.hulls.push_back(std::move(hull.vertices));
  } else {
    DecompositionOptions options;
    options.max_hulls = DECOMPOSITION_HULLS;
    options.max_vertices = DECOMPOSITION_VERTICES;
    options.voxel_resolution = DECOMPOSITION_RESOLUTION;
    options.max_concavity = DECOMPOSITION_CONCAVITY;
    std::optional<std::vector<std::vector<Vec3>>> pieces = convex_decomposition(corners, options, stopped);
    if (!pieces) return halted();
    out.hulls = std::move(*pieces);
  }
  if (out.hulls.empty()) return failed(NO_COLLIDER);
  // One flat hull fails the whole model rather than being left out.
  for (const std::vector<Vec3>& hull : out.hulls)
    if (!has_volume(hull)) return failed(NO_COLLIDER);
  return out;
}

PreparedCollision ModelGeometry::prepare_collision(const std::vector<CollisionPart>& parts,
                                                   const std::function<bool()>& stopped) {
  PreparedCollision out = prepare(parts, stopped);
  if (!out.error.empty() || out.stopped) return out;
  for (std::vector<Vec3>& hull : out.hulls) {
    if (hull.size() <= std::size_t(HULL_POINT_LIMIT)) continue;
    std::optional<std::vector<Vec3>> sampled = sample_hull(hull, stopped);
    if (!sampled) return halted();
    hull = std::move(*sampled);
  }
  return out;
}

std::optional<std::vector<Vec3>> ModelGeometry::sample_hull(const std::vector<Vec3>& points,
                                                            const std::function<bool()>& stopped) {
  std::optional<HullSample> sample = orv::sample_hull(points, HULL_POINT_LIMIT, HULL_PLANE_EPSILON, stopped);
  if (!sample) return std::nullopt;
  if (sample->flat) return points;
  bool halt = false;
  const double bound = inward_error(points, *sample, stopped, halt);
  if (halt) return std::nullopt;
  // With a bound of 0.02, a hull of 400 points is kept whole, while one of 2,000 is sampled all
  // the same; an infinite bound is treated alike.
  if (bound > HULL_INWARD_TOLERANCE_M && points.size() < HULL_DENSE_POINTS) return points;
  return sample->points;
}

}  // namespace orv::shell
