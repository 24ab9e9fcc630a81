/*
 * Splits a triangle mesh into convex pieces, using voxels to decide where to cut and the original
 * triangles for the pieces themselves. fill_grid marks the solid cells, and Decomposer keeps a
 * list of cell regions, repeatedly replacing the one with the greatest waste by the two halves
 * that best_split picks. Candidate cuts are ranked by cell_waste on cells alone; the regions that
 * are kept are measured by empty_inside_hull on clipped triangles. One Stopper runs through it
 * all, and its Halt exception unwinds to convex_decomposition, which turns it into no value.
 */
#include "engine/math/convex_decomposition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "engine/math/aabb.h"
#include "engine/math/convex_hull.h"
#include "engine/math/hull_sample.h"

namespace orv {

namespace {

constexpr int kMaxCellsPerAxis = 256;
constexpr int kCandidatesPerAxis = 15;
constexpr std::size_t kStopEvery = 1024;
// Rows of the fill sit a hair off the cell centres, so that a ray never runs
// exactly along an edge of a mesh built on the grid's lines.
constexpr double kRowY = 0.5 + 3.1e-5;
constexpr double kRowZ = 0.5 + 1.7e-5;

// Carries no data: it only unwinds the nested loops to the catch in convex_decomposition.
struct Halt {};

// Counts work steps and polls the callback now and then. It keeps a reference, so the function
// must outlive it; an empty function never stops anything.
class Stopper {
 public:
  explicit Stopper(const std::function<bool()>& stopped) : stopped_(stopped) {}
  // Throws Halt every `every` calls once the stop test fires.
  void tick(std::size_t every = kStopEvery) {
    if (++count_ % every == 0 && stopped_ && stopped_()) throw Halt{};
  }
  void now() {
    if (stopped_ && stopped_()) throw Halt{};
  }

 private:
  const std::function<bool()>& stopped_;
  std::size_t count_ = 0;
};

// The mesh filled into cells: inside by the winding of rays along +x, plus
// every cell the surface passes through.
struct Grid {
  Vec3 origin{0.0f};
  double cell = 1.0;
  std::array<int, 3> dims{1, 1, 1};
  std::vector<std::uint8_t> filled;

  std::size_t index(int i, int j, int k) const {
    return std::size_t(i) + std::size_t(dims[0]) * (std::size_t(j) + std::size_t(dims[1]) * std::size_t(k));
  }
  bool at(int i, int j, int k) const { return filled[index(i, j, k)] != 0; }
  Vec3 point(double i, double j, double k) const {
    return origin + Vec3(float(i * cell), float(j * cell), float(k * cell));
  }
  // Mesh position in cell units: cell i spans i to i + 1, with its centre at i + 0.5.
  glm::dvec3 to_grid(const Vec3& p) const { return glm::dvec3(p - origin) / cell; }
};

// A box of cells; a side that is a cut clips the mesh, an outer side does not.
struct Region {
  // Cell range on each axis, `lo` included and `hi` excluded.
  std::array<int, 3> lo{0, 0, 0};
  std::array<int, 3> hi{1, 1, 1};
  std::array<bool, 3> cut_lo{false, false, false};
  std::array<bool, 3> cut_hi{false, false, false};
  // A volume, set in run(); halves fresh from best_split still carry their parent's value.
  double waste = 0.0;
  // Set when no cut is possible: the region is no longer split but still goes on to piece_points.
  bool final = false;
};

Grid fill_grid(std::span<const Vec3> corners, const Aabb& box, int resolution, Stopper& stop) {
  Grid g;
  const float longest = box.longest_axis_size();
  // A flat box gets a thickness of a thousandth of its longest side; otherwise its volume, and
  // with it the cell size, would be 0.
  Vec3 size = glm::max(box.size, Vec3(longest * 1e-3f));
  g.origin = box.position;
  // Cubic cells, about `resolution` of them in the box: 2 x 1 x 1 at 20000 gives a side of about
  // 0.0464 and 44 x 22 x 22 = 21296 cells.
  g.cell = std::cbrt(double(size.x) * size.y * size.z / std::max(1, resolution));
  for (int a = 0; a < 3; ++a) g.dims[a] = std::clamp(int(std::ceil(size[a] / g.cell)), 1, kMaxCellsPerAxis);
  g.filled.assign(std::size_t(g.dims[0]) * g.dims[1] * g.dims[2], 0);
  std::vector<int> crossings(g.filled.size(), 0);
  for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
    stop.tick(256);
    const glm::dvec3 a = g.to_grid(corners[t]), b = g.to_grid(corners[t + 1]), c = g.to_grid(corners[t + 2]);
    const glm::dvec3 ab = b - a, ac = c - a;
    // Twice the signed area of the triangle as seen along x. Near 0 the triangle is edge-on to the
    // rays and the division below would fail, so only the surface sampling records it.
    const double area = ab.y * ac.z - ab.z * ac.y;
    if (std::abs(area) >= 1e-12) {
      const double ylo = std::min({a.y, b.y, c.y}), yhi = std::max({a.y, b.y, c.y});
      const double zlo = std::min({a.z, b.z, c.z}), zhi = std::max({a.z, b.z, c.z});
      for (int k = std::max(0, int(std::ceil(zlo - kRowZ))); k < g.dims[2] && k + kRowZ <= zhi; ++k) {
        for (int j = std::max(0, int(std::ceil(ylo - kRowY))); j < g.dims[1] && j + kRowY <= yhi; ++j) {
          const double dy = j + kRowY - a.y, dz = k + kRowZ - a.z;
          const double u = (dy * ac.z - dz * ac.y) / area, v = (ab.y * dz - ab.z * dy) / area;
          if (u < 0.0 || v < 0.0 || u + v > 1.0) continue;
          const double x = a.x + u * ab.x + v * ac.x;
          // The first cell whose centre is at or past the crossing: x = 2.3 gives cell 2, x = 2.7
          // gives cell 3. A crossing past the last centre changes no cell and is dropped.
          const int i = std::max(0, int(std::ceil(x - 0.5)));
          if (i < g.dims[0]) crossings[g.index(i, j, k)] += area > 0.0 ? 1 : -1;
        }
      }
    }
    // The surface itself, sampled at half a cell.
    const int nu = int(std::ceil(glm::length(ab) * 2.0)) + 1, nv = int(std::ceil(glm::length(ac) * 2.0)) + 1;
    // The steps stay under half a cell along both edges: an edge 3 cells long gives nu = 7 and
    // steps of 0.43.
    for (int s = 0; s <= nu; ++s) {
      for (int r = 0; r <= nv; ++r) {
        const double fs = double(s) / nu, fr = double(r) / nv;
        if (fs + fr > 1.0) break;
        const glm::dvec3 p = a + ab * fs + ac * fr;
        const int i = std::clamp(int(std::floor(p.x)), 0, g.dims[0] - 1);
        const int j = std::clamp(int(std::floor(p.y)), 0, g.dims[1] - 1);
        const int k = std::clamp(int(std::floor(p.z)), 0, g.dims[2] - 1);
        g.filled[g.index(i, j, k)] = 1;
      }
    }
  }
  // A running sum along each row turns crossings into solid cells: +1 at cell 2 and -1 at cell 5
  // fill cells 2, 3 and 4. Swapped signs fill the same cells.
  for (int k = 0; k < g.dims[2]; ++k)
    for (int j = 0; j < g.dims[1]; ++j) {
      int winding = 0;
      for (int i = 0; i < g.dims[0]; ++i) {
        winding += crossings[g.index(i, j, k)];
        if (winding != 0) g.filled[g.index(i, j, k)] = 1;
      }
    }
  return g;
}

// Clips a convex polygon to the side of an axis plane that `keep_below` names.
std::vector<glm::dvec3> clip(const std::vector<glm::dvec3>& poly, int axis, double at, bool keep_below) {
  std::vector<glm::dvec3> out;
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const glm::dvec3& p = poly[i];
    const glm::dvec3& q = poly[(i + 1) % n];
    const double dp = keep_below ? at - p[axis] : p[axis] - at;
    const double dq = keep_below ? at - q[axis] : q[axis] - at;
    if (dp >= 0.0) out.push_back(p);
    // The ends lie on different sides, so dp - dq is not 0. Keeping below 2 with p at 1 and q at 4
    // gives dp = 1 and dq = -2, so the new point is a third of the way along, at 2.
    if ((dp >= 0.0) != (dq >= 0.0)) out.push_back(p + (q - p) * (dp / (dp - dq)));
  }
  return out;
}

class Decomposer {
 public:
  Decomposer(std::span<const Vec3> corners, const Aabb& box, const DecompositionOptions& o, Stopper& stop)
      : corners_(corners), options_(o), stop_(stop), grid_(fill_grid(corners, box, o.voxel_resolution, stop)) {
    // Waste is a volume, so the allowed share becomes one too: 0.005 of a 2 x 1 x 1 box is 0.01.
    threshold_ = o.max_concavity * std::max(double(box.volume()), 0.0);
  }

  std::vector<std::vector<Vec3>> run() {
    Region root;
    root.hi = grid_.dims;
    root.waste = empty_inside_hull(root);
    std::vector<Region> parts{root};
    // Each round either adds a region or marks one final, so the loop ends. A limit of 1 or less
    // leaves the mesh as one region.
    while (int(parts.size()) < options_.max_hulls) {
      stop_.now();
      auto worst = parts.end();
      for (auto it = parts.begin(); it != parts.end(); ++it)
        if (!it->final && (worst == parts.end() || it->waste > worst->waste)) worst = it;
      if (worst == parts.end() || worst->waste <= threshold_) break;
      std::optional<std::pair<Region, Region>> halves = best_split(*worst);
      if (!halves) {
        worst->final = true;
        continue;
      }
      halves->first.waste = empty_inside_hull(halves->first);
      halves->second.waste = empty_inside_hull(halves->second);
      *worst = halves->first;
      // Has to follow the assignment to `*worst`, because growing the vector may invalidate that
      // iterator.
      parts.push_back(halves->second);
    }
    std::vector<std::vector<Vec3>> pieces;
    for (const Region& r : parts) {
      std::vector<Vec3> piece = piece_points(r);
      if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    return pieces;
  }

 private:
  // The mesh clipped to the region's cuts.
  std::vector<Vec3> clipped(const Region& r) {
    std::vector<Vec3> out;
    for (std::size_t t = 0; t + 2 < corners_.size(); t += 3) {
      stop_.tick(256);
      std::vector<glm::dvec3> poly{glm::dvec3(corners_[t]), glm::dvec3(corners_[t + 1]), glm::dvec3(corners_[t + 2])};
      for (int a = 0; a < 3 && !poly.empty(); ++a) {
        if (r.cut_lo[a]) poly = clip(poly, a, double(grid_.origin[a]) + r.lo[a] * grid_.cell, false);
        if (r.cut_hi[a] && !poly.empty()) poly = clip(poly, a, double(grid_.origin[a]) + r.hi[a] * grid_.cell, true);
      }
      // The polygons run together into one loose point list, which is enough to build a hull from.
      for (const glm::dvec3& p : poly) out.emplace_back(p);
    }
    return out;
  }

  // Volume of the cells whose centres lie inside the clipped mesh's hull
  // but outside the filled mesh: what a single hull of the region would
  // wrongly make solid.
  double empty_inside_hull(const Region& r) {
    const std::vector<Vec3> points = clipped(r);
    const ConvexHull hull = convex_hull(points);
    if (hull.empty()) return 0.0;
    const float tolerance = float(grid_.cell * 1e-3);
    std::size_t empty = 0;
    for (int k = r.lo[2]; k < r.hi[2]; ++k)
      for (int j = r.lo[1]; j < r.hi[1]; ++j)
        for (int i = r.lo[0]; i < r.hi[0]; ++i) {
          stop_.tick();
          if (!grid_.at(i, j, k) && hull.contains(grid_.point(i + 0.5, j + 0.5, k + 0.5), tolerance)) ++empty;
        }
    return double(empty) * grid_.cell * grid_.cell * grid_.cell;
  }

  // The same measure on the cells alone (hull of the filled cells' corners
  // minus their volume): cheap enough to compare many cuts. Nothing for a
  // region without filled cells.
  std::optional<double> cell_waste(const Region& r) {
    std::unordered_set<std::uint64_t> seen;
    std::vector<Vec3> points;
    std::size_t count = 0;
    auto inside = [&](int i, int j, int k) {
      return i >= r.lo[0] && i < r.hi[0] && j >= r.lo[1] && j < r.hi[1] && k >= r.lo[2] && k < r.hi[2] &&
             grid_.at(i, j, k);
    };
    for (int k = r.lo[2]; k < r.hi[2]; ++k)
      for (int j = r.lo[1]; j < r.hi[1]; ++j)
        for (int i = r.lo[0]; i < r.hi[0]; ++i) {
          stop_.tick();
          if (!grid_.at(i, j, k)) continue;
          ++count;
          // A cell with six filled neighbours cannot hold a corner of the hull, so its corners are
          // left out. Neighbours beyond the region count as empty, and that bounds test also keeps
          // at() within the grid.
          if (inside(i - 1, j, k) && inside(i + 1, j, k) && inside(i, j - 1, k) && inside(i, j + 1, k) &&
              inside(i, j, k - 1) && inside(i, j, k + 1))
            continue;
          for (int c = 0; c < 8; ++c) {
            const int x = i + (c & 1), y = j + ((c >> 1) & 1), z = k + ((c >> 2) & 1);
            // Corner indices reach at most kMaxCellsPerAxis, so 20 bits each keep the keys
            // distinct.
            const std::uint64_t key = std::uint64_t(x) | (std::uint64_t(y) << 20) | (std::uint64_t(z) << 40);
            if (seen.insert(key).second) points.push_back(grid_.point(x, y, z));
          }
        }
    if (count == 0) return std::nullopt;
    const double cube = grid_.cell * grid_.cell * grid_.cell;
    // Three unit cells in an L have a hull of volume 3.5 and so a waste of 0.5. The clamp removes
    // small negative results from rounding.
    return std::max(0.0, convex_hull(points).volume - double(count) * cube);
  }

  // Tries cuts along cell borders on each axis and returns the halves with the lowest summed
  // cell_waste; on ties the earliest cut wins, x before y before z. Nothing when the filled cells
  // are at most one cell thick on every axis.
  std::optional<std::pair<Region, Region>> best_split(const Region& r) {
    std::array<int, 3> lo = r.hi, hi = r.lo;
    for (int k = r.lo[2]; k < r.hi[2]; ++k)
      for (int j = r.lo[1]; j < r.hi[1]; ++j)
        for (int i = r.lo[0]; i < r.hi[0]; ++i) {
          if (!grid_.at(i, j, k)) continue;
          const std::array<int, 3> c{i, j, k};
          for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a] + 1);
          }
        }
    std::optional<std::pair<Region, Region>> best;
    double best_cost = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
      // Strictly inside the filled extent, so that both halves hold filled cells. A single layer
      // at 3 gives lo = 3 and hi = 4, hence first = 4, last = 3 and no cut.
      const int first = lo[a] + 1, last = hi[a] - 1;
      if (first > last) continue;
      const int span = last - first + 1;
      const int steps = std::min(span, kCandidatesPerAxis);
      for (int s = 0; s < steps; ++s) {
        // Spreads the candidates evenly with both ends included: first = 1, last = 29 and 15 steps
        // give 1, 3, 5 and so on to 29. A single step would divide by 0.
        const int at = first + (steps == 1 ? 0 : s * (span - 1) / (steps - 1));
        Region left = r, right = r;
        left.hi[a] = at;
        left.cut_hi[a] = true;
        right.lo[a] = at;
        right.cut_lo[a] = true;
        const std::optional<double> wl = cell_waste(left), wr = cell_waste(right);
        if (!wl || !wr) continue;
        if (*wl + *wr < best_cost) {
          best_cost = *wl + *wr;
          best = std::pair{left, right};
        }
      }
    }
    return best;
  }

  std::vector<Vec3> piece_points(const Region& r) {
    const ConvexHull hull = convex_hull(clipped(r));
    if (hull.empty()) return {};
    if (int(hull.vertices.size()) <= options_.max_vertices) return hull.vertices;
    const double scale = std::max(grid_.cell, 1e-12);
    std::optional<HullSample> sample = sample_hull(hull.vertices, options_.max_vertices, scale * 1e-7);
    if (!sample || sample->flat) return {};
    // sample_hull can exceed its limit with the first tetrahedron and the axis extremes. Its
    // points come in the order chosen, so dropping the tail keeps the earliest ones.
    sample->points.resize(std::min<std::size_t>(sample->points.size(), std::size_t(options_.max_vertices)));
    return sample->points;
  }

  std::span<const Vec3> corners_;
  const DecompositionOptions& options_;
  Stopper& stop_;
  Grid grid_;
  double threshold_ = 0.0;
};

}  // namespace

std::optional<std::vector<std::vector<Vec3>>> convex_decomposition(std::span<const Vec3> corners,
                                                                   const DecompositionOptions& options,
                                                                   const std::function<bool()>& stopped) {
  Stopper stop(stopped);
  try {
    // Tested before the input is looked at, so an early stop gives no value even for an empty
    // mesh.
    stop.now();
    if (corners.size() < 3) return std::vector<std::vector<Vec3>>{};
    Aabb box(corners[0], Vec3(0.0f));
    for (const Vec3& p : corners) {
      if (!is_finite(p)) return std::vector<std::vector<Vec3>>{};
      box = box.expand(p);
    }
    // Turns away corners that all coincide. A flat mesh goes on, but yields no pieces because its
    // hull is empty.
    if (!(box.longest_axis_size() > 0.0f)) return std::vector<std::vector<Vec3>>{};
    Decomposer d(corners, box, options, stop);
    return d.run();
  } catch (const Halt&) {
    return std::nullopt;
  }
}

}  // namespace orv
