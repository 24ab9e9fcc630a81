/*
 * Picks a small set of points that nearly spans a point cloud's hull, by growing a convex
 * polyhedron outward. sample_hull finds four well spread points with successive scans, hands them
 * to Grower as a tetrahedron, then adds the axis extremes and after them the farthest outlying
 * point, one at a time. Each Face remembers its own farthest point from when it was built, so
 * choosing the next one compares faces, not points. Scans poll the stop function, and a false
 * result passes up through add_face and expand until sample_hull returns no value.
 */
#include "engine/math/hull_sample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace orv {

namespace {

constexpr std::size_t kStopEvery = 1024;

// Its three edges are directed and form a loop. `outside` is the index of the point farthest above
// the plane, or -1 when none lies more than epsilon above it; `error` is that point's height.
struct Face {
  std::array<std::pair<int, int>, 3> edges;
  glm::dvec3 normal{0.0};
  glm::dvec3 origin{0.0};
  int outside = -1;
  double error = 0.0;
};

// One growing hull over a fixed point set; every scan can be stopped.
class Grower {
 public:
  Grower(std::span<const Vec3> points, double epsilon, const std::function<bool()>& stopped)
      : epsilon_(epsilon), stopped_(stopped) {
    p_.reserve(points.size());
    for (const Vec3& v : points) p_.emplace_back(v);
    chosen_.assign(points.size(), false);
  }

  bool stopped() const { return stopped_ && stopped_(); }
  bool halted() const { return halted_; }
  std::size_t size() const { return p_.size(); }
  const glm::dvec3& at(int i) const { return p_[std::size_t(i)]; }

  // Visits every point index, testing the stop condition every 1024.
  template <class F>
  bool scan(F&& visit) {
    for (std::size_t i = 0; i < p_.size(); ++i) {
      if (i % kStopEvery == 0 && stopped()) {
        halted_ = true;
        return false;
      }
      visit(static_cast<int>(i));
    }
    return true;
  }

  // Needed before the first add_face, which orients faces by it. The hull only grows, so a point
  // inside the first tetrahedron stays inside.
  void set_inside(const glm::dvec3& inside) { inside_ = inside; }

  // The face rule: oriented away from the inside point, with the point
  // farthest above it.
  bool add_face(int a, int b, int c) {
    glm::dvec3 n = glm::cross(at(b) - at(a), at(c) - at(a));
    const double len = glm::length(n);
    // A face without area is skipped yet reported as done; false is kept for a stopped scan.
    if (!(len > 0.0)) return true;
    n /= len;
    if (glm::dot(n, inside_ - at(a)) > 0.0) {
      n = -n;
      std::swap(b, c);
    }
    Face f;
    f.edges = {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}};
    f.normal = n;
    f.origin = at(a);
    double best = epsilon_;
    if (!scan([&](int i) {
          const double h = glm::dot(n, at(i) - f.origin);
          if (h > best) {
            best = h;
            f.outside = i;
          }
        }))
      return false;
    f.error = best;
    faces_.push_back(f);
    return true;
  }

  // Takes `p` in: the faces it sees go, and new faces close the horizon.
  bool expand(int p) {
    // An edge shared by two removed faces turns up once in each direction and cancels, which
    // leaves the rim of the hole: removing a-b-c and a-c-d drops c-a against a-c and keeps ab, bc,
    // cd and da.
    std::vector<std::pair<int, int>> horizon;
    // Counts down so that erasing face k does not shift the faces still to be visited.
    for (std::size_t k = faces_.size(); k-- > 0;) {
      const Face& f = faces_[k];
      if (glm::dot(f.normal, at(p) - f.origin) <= epsilon_) continue;
      for (const auto& [from, to] : f.edges) {
        auto reverse = std::find(horizon.begin(), horizon.end(), std::pair{to, from});
        if (reverse != horizon.end()) horizon.erase(reverse);
        else horizon.emplace_back(from, to);
      }
      faces_.erase(faces_.begin() + static_cast<std::ptrdiff_t>(k));
    }
    for (const auto& [from, to] : horizon)
      if (!add_face(from, to, p)) return false;
    return true;
  }

  bool choose(int p) {
    chosen_[std::size_t(p)] = true;
    order_.push_back(p);
    return true;
  }
  bool is_chosen(int p) const { return chosen_[std::size_t(p)]; }
  std::size_t chosen_count() const { return order_.size(); }
  const std::vector<int>& order() const { return order_; }
  const std::vector<Face>& faces() const { return faces_; }

 private:
  std::vector<glm::dvec3> p_;
  std::vector<bool> chosen_;
  std::vector<int> order_;
  std::vector<Face> faces_;
  glm::dvec3 inside_{0.0};
  double epsilon_;
  const std::function<bool()>& stopped_;
  bool halted_ = false;
};

HullSample flat_sample(std::span<const Vec3> points) {
  HullSample s;
  s.points.assign(points.begin(), points.end());
  s.flat = true;
  return s;
}

}  // namespace

std::optional<HullSample> sample_hull(std::span<const Vec3> points, int limit, double epsilon,
                                      const std::function<bool()>& stopped) {
  Grower g(points, epsilon, stopped);
  if (g.stopped()) return std::nullopt;
  if (points.size() < 4) return flat_sample(points);

  // Smallest x, y, z, then largest x, y, z: the first point of each.
  std::array<int, 6> extreme{0, 0, 0, 0, 0, 0};
  if (!g.scan([&](int i) {
        for (int axis = 0; axis < 3; ++axis) {
          if (g.at(i)[axis] < g.at(extreme[axis])[axis]) extreme[axis] = i;
          if (g.at(i)[axis] > g.at(extreme[axis + 3])[axis]) extreme[axis + 3] = i;
        }
      }))
    return std::nullopt;
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (g.at(extreme[k + 3])[k] - g.at(extreme[k])[k] > g.at(extreme[axis + 3])[axis] - g.at(extreme[axis])[axis]) axis = k;
  const int a = extreme[axis], b = extreme[axis + 3];

  // Stays at a when no point lies off the line; the cross product below is then zero, the plane
  // scan is skipped and far_plane remains 0.
  int c = a;
  double far_line = 0.0;
  const glm::dvec3 ab = g.at(b) - g.at(a);
  const double ab2 = glm::dot(ab, ab);
  if (!g.scan([&](int i) {
        const glm::dvec3 ap = g.at(i) - g.at(a);
        const double along = ab2 > 0.0 ? glm::dot(ap, ab) / ab2 : 0.0;
        const glm::dvec3 off = ap - ab * along;
        const double d2 = glm::dot(off, off);
        if (d2 > far_line) {
          far_line = d2;
          c = i;
        }
      }))
    return std::nullopt;

  const glm::dvec3 n = glm::cross(ab, g.at(c) - g.at(a));
  const double n_len = glm::length(n);
  int d = a;
  double far_plane = 0.0;
  if (n_len > 0.0) {
    const glm::dvec3 unit = n / n_len;
    if (!g.scan([&](int i) {
          const double h = std::abs(glm::dot(unit, g.at(i) - g.at(a)));
          if (h > far_plane) {
            far_plane = h;
            d = i;
          }
        }))
      return std::nullopt;
  }
  if (far_plane <= epsilon) return flat_sample(points);

  g.set_inside((g.at(a) + g.at(b) + g.at(c) + g.at(d)) * 0.25);
  for (const auto& [i, j, k] : {std::array{a, b, c}, std::array{a, d, b}, std::array{a, c, d}, std::array{b, d, c}})
    if (!g.add_face(i, j, k)) return std::nullopt;
  for (int p : {a, b, c, d}) g.choose(p);
  for (int p : extreme) {
    // a and b are extremes themselves, and one point can be the extreme on several axes, so
    // repeats are passed over.
    if (g.is_chosen(p)) continue;
    g.choose(p);
    if (!g.expand(p)) return std::nullopt;
  }
  // The count may already have reached the limit here, and then nothing more is added. A negative
  // limit counts as 0.
  while (g.chosen_count() < static_cast<std::size_t>(std::max(limit, 0))) {
    int next = -1;
    double best = epsilon;
    for (const Face& f : g.faces()) {
      // A point already chosen can still be the `outside` of some face; taking it again would put
      // it into the result twice.
      if (f.outside < 0 || g.is_chosen(f.outside) || !(f.error > best)) continue;
      best = f.error;
      next = f.outside;
    }
    if (next < 0) break;
    g.choose(next);
    if (!g.expand(next)) return std::nullopt;
  }
  if (g.halted()) return std::nullopt;

  HullSample s;
  for (int p : g.order()) s.points.push_back(points[std::size_t(p)]);
  for (const Face& f : g.faces()) s.faces.push_back(HullSample::Face{f.normal, f.origin});
  return s;
}

}  // namespace orv
