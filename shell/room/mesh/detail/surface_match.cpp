/*
 * Decides whether the faces of one surface, counted with their copies, can each be paired with a
 * separate copy in another surface to within 1 cm. Exactly equal faces are paired first, and if
 * nothing is missing the search ends there. Otherwise the observed faces are binned by centroid,
 * and augmenting paths reroute earlier pairings until each missing copy has a partner or one
 * cannot get any. A false result means either that no full pairing exists or that the callback
 * cancelled the work.
 */
#include "shell/room/mesh/detail/surface_match.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace orv::shell::detail {

namespace {

constexpr int kCancelStride = 256;
// Kept in double: 9 mm must match and 11 mm must not, with nothing lost to
// the float form of the tolerance.
constexpr double kTolerance = 0.01;

Vec3d dvec(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

struct Bin {
  long long x, y, z;
  auto operator<=>(const Bin&) const = default;
};

// The 1 cm cell that holds the face's centroid.
Bin face_bin(const Face& f) {
  // Dividing the corner sum by 3 and by the tolerance in one go gives cell units: a centroid x of
  // 0.025 lands in cell 2. Floor, unlike a plain cast, keeps cells equally wide across zero, so
  // -0.005 lands in cell -1.
  const Vec3d c = (dvec(f[0]) + dvec(f[1]) + dvec(f[2])) / (3.0 * kTolerance);
  return Bin{static_cast<long long>(std::floor(c.x)), static_cast<long long>(std::floor(c.y)),
             static_cast<long long>(std::floor(c.z))};
}

// Asks the callback every `kCancelStride` ticks, and remembers a yes.
class CancelCounter {
 public:
  explicit CancelCounter(const Cancelled& cancelled) : cancelled_(cancelled) {}
  bool tick() {
    if (stopped_) return true;
    if (++count_ % kCancelStride == 0) stopped_ = cancelled_ && cancelled_();
    return stopped_;
  }
  bool ask() {
    if (!stopped_) stopped_ = cancelled_ && cancelled_();
    return stopped_;
  }
  // Resets the stride only; a remembered yes survives.
  void restart() { count_ = 0; }
  bool stopped() const { return stopped_; }

 private:
  const Cancelled& cancelled_;
  long long count_ = 0;
  bool stopped_ = false;
};

// One comparison's pairing state: observed faces with their free copies and
// the previous faces each of them serves.
class Matching {
 public:
  // Keeps pointers to the map keys and a reference to the callback, so both surfaces and the
  // callback must outlive this object, and the surfaces must not change meanwhile.
  Matching(const Surface& observed, const Surface& previous, const Cancelled& cancelled)
      : cancel_(cancelled) {
    for (const auto& [face, count] : previous) {
      prev_.push_back(&face);
      prev_count_.push_back(count);
    }
    for (const auto& [face, count] : observed) {
      obs_.push_back(&face);
      obs_count_.push_back(count);
    }
  }

  bool run(const Surface& observed, const Surface& previous) {
    if (cancel_.ask()) return false;
    const bool any_missing = count_missing(observed, previous);
    // A cancelled count also returns false, so this test must come before that false is read as
    // "nothing missing".
    if (cancel_.stopped()) return false;
    if (!any_missing) return true;
    if (!pre_pair()) return false;
    for (std::size_t p = 0; p < prev_.size(); ++p) {
      while (missing_[p] > 0) {
        cancel_.restart();
        // One failed path settles the answer: earlier pairings can be rerouted but not in a way
        // that frees a copy for this face.
        if (!augment(static_cast<int>(p))) return false;
      }
    }
    return true;
  }

 private:
  // Step one: what the exactly equal faces leave missing. False when nothing is.
  bool count_missing(const Surface& observed, const Surface& previous) {
    missing_.assign(prev_.size(), 0);
    bool any = false;
    std::size_t p = 0;
    for (const auto& [face, count] : previous) {
      if (cancel_.tick()) return false;
      auto it = observed.find(face);
      // Goes negative when there are spare observed copies: 1 previous against 3 observed gives
      // -2, which the loop in `run` skips.
      missing_[p] = count - (it == observed.end() ? 0 : it->second);
      any = any || missing_[p] > 0;
      ++p;
    }
    return any;
  }

  // Step two: exact matches pair first; the rest of each observed face is free.
  bool pre_pair() {
    free_.assign(obs_.size(), 0);
    pairs_.assign(obs_.size(), {});
    const auto less = [](const Face* a, const Face* b) { return FaceLess()(*a, *b); };
    for (std::size_t o = 0; o < obs_.size(); ++o) {
      if (cancel_.tick()) return false;
      int paired = 0;
      // The binary search needs `prev_` in `FaceLess` order, which it takes from the iteration
      // order of the surface.
      auto it = std::lower_bound(prev_.begin(), prev_.end(), obs_[o], less);
      if (it != prev_.end() && !FaceLess()(*obs_[o], **it)) {
        const int p = static_cast<int>(it - prev_.begin());
        paired = std::min(obs_count_[o], prev_count_[p]);
        if (paired > 0) pairs_[o][p] = paired;
      }
      free_[o] = obs_count_[o] - paired;
      bins_[face_bin(*obs_[o])].push_back(static_cast<int>(o));
    }
    return !cancel_.ask();
  }

  // If corners pair up within 1 cm, the centroids are also at most 1 cm apart, so the 27 cells
  // around the face are enough. True means the visitor stopped the scan or it was cancelled;
  // callers tell these apart by asking the counter.
  template <class Fn>
  bool scan_around(const Face& face, Fn&& visit) {
    const Bin b = face_bin(face);
    for (long long dx = -1; dx <= 1; ++dx)
      for (long long dy = -1; dy <= 1; ++dy)
        for (long long dz = -1; dz <= 1; ++dz) {
          auto it = bins_.find(Bin{b.x + dx, b.y + dy, b.z + dz});
          if (it == bins_.end()) continue;
          for (int o : it->second) {
            if (cancel_.tick()) return true;
            if (visit(o)) return true;
          }
        }
    return false;
  }

  // One augmenting path from `start`, breadth first over previous faces;
  // moves as many copies along it as every step allows.
  bool augment(int start) {
    std::vector<char> queued(prev_.size(), 0);
    std::map<int, int> reached_from;  // observed face -> the previous face it was reached from
    std::map<int, int> via;           // previous face -> the observed face it was queued through
    std::deque<int> queue{start};
    queued[start] = 1;
    while (!queue.empty()) {
      if (cancel_.ask()) return false;
      const int u = queue.front();
      queue.pop_front();
      const Face& pu = *prev_[u];
      std::optional<int> found;
      scan_around(pu, [&](int o) {
        if (free_[o] > 0 && faces_close(*obs_[o], pu)) found = o;
        return found.has_value();
      });
      if (cancel_.ask()) return false;
      if (found) {
        apply(start, u, *found, via, reached_from);
        return true;
      }
      // With no free face in reach, goes on through observed faces already taken: the previous
      // faces they serve might move elsewhere and give up their copies.
      scan_around(pu, [&](int o) {
        if (reached_from.count(o) || pairs_[o].empty() || !faces_close(*obs_[o], pu)) return false;
        reached_from[o] = u;
        for (const auto& [p, copies] : pairs_[o]) {
          if (copies <= 0 || queued[p]) continue;
          queued[p] = 1;
          via[p] = o;
          queue.push_back(p);
        }
        return false;
      });
    }
    return false;
  }

  // Walks the path back from `last` to `start`, first to find the smallest amount it can carry,
  // then to shift it. Say A lacks one copy, X serves B, and free Y is close to B: Y takes over B,
  // X turns to A, and B's total stays the same.
  void apply(int start, int last, int free_face, const std::map<int, int>& via,
             const std::map<int, int>& reached_from) {
    int moved = std::min(missing_[start], free_[free_face]);
    for (int p = last; p != start;) {
      const int o = via.at(p);
      moved = std::min(moved, pairs_[o][p]);
      p = reached_from.at(o);
    }
    free_[free_face] -= moved;
    pairs_[free_face][last] += moved;
    for (int p = last; p != start;) {
      const int o = via.at(p);
      const int from = reached_from.at(o);
      // Spent pairs are erased so that an empty map means the face serves nobody, as `augment`
      // assumes.
      if ((pairs_[o][p] -= moved) == 0) pairs_[o].erase(p);
      pairs_[o][from] += moved;
      p = from;
    }
    missing_[start] -= moved;
  }

  CancelCounter cancel_;
  std::vector<const Face*> prev_, obs_;
  std::vector<int> prev_count_, obs_count_;
  std::vector<int> missing_;
  std::vector<int> free_;
  std::vector<std::map<int, int>> pairs_;  // observed face -> previous face -> copies
  std::map<Bin, std::vector<int>> bins_;
};

}  // namespace

// Tries the three cyclic corner orders; with `s` = 1, corner 0 of `f` is held against corner 1 of
// `g`.
bool faces_close(const Face& f, const Face& g) {
  const double tol_sq = kTolerance * kTolerance;
  for (int s = 0; s < 3; ++s) {
    bool fits = true;
    for (int i = 0; i < 3 && fits; ++i) {
      const Vec3d d = dvec(f[i]) - dvec(g[(i + s) % 3]);
      fits = glm::dot(d, d) <= tol_sq;
    }
    if (!fits) continue;
    const Vec3d nf = glm::cross(dvec(f[1]) - dvec(f[0]), dvec(f[2]) - dvec(f[0]));
    const Vec3d ng = glm::cross(dvec(g[1]) - dvec(g[0]), dvec(g[2]) - dvec(g[0]));
    // Small triangles can fit corner by corner yet face opposite ways, which this rejects; a
    // zero-area face gives 0 and passes. Cyclic order does not alter a normal, so the first
    // fitting order decides.
    return glm::dot(nf, ng) >= 0.0;
  }
  return false;
}

bool includes_surface(const Surface& observed, const Surface& previous, const Cancelled& cancelled) {
  Matching m(observed, previous, cancelled);
  return m.run(observed, previous);
}

}  // namespace orv::shell::detail
