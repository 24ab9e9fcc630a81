#include "shell/room/planes/relock_solver.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/math/polygon.h"
#include "engine/math/scalar.h"
#include "shell/room/planes/detail/relock_geometry.h"

namespace orv::shell {

using relock::kInfinity;
using relock::Rect;
using relock::Row;
using relock::Structure;

namespace relock {

Vec3d to_d(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

bool independent(const Vec3d& a, const Vec3d& b) {
  return std::abs(a.z * b.x - a.x * b.z) >= RelockSolver::MIN_CROSS;
}

std::vector<Vec2> carry(const std::vector<Vec2>& outline, const Transform3D& transform) {
  std::vector<Vec2> out;
  out.reserve(outline.size());
  for (const Vec2& p : outline) {
    const Vec3 q = transform * Vec3(p.x, 0.0f, p.y);
    out.emplace_back(q.x, q.z);
  }
  return out;
}

namespace {

std::optional<Row> usable_row(const PlaneRecord& r) {
  const bool wall = r.kind == "wall";
  if (!wall && r.kind != "floor" && r.kind != "ceiling") return std::nullopt;
  if (!r.room_from_plane.is_finite()) return std::nullopt;
  Vec3d n = to_d(r.room_from_plane.basis[1]);
  const double len = glm::length(n);
  if (!(len > 0.0)) return std::nullopt;
  n /= len;
  if (wall) {
    if (!(std::abs(n.y) <= std::sin(deg_to_rad(RelockSolver::WALL_TILT_DEG)))) return std::nullopt;
  } else {
    if (!(std::abs(n.y) >= std::cos(deg_to_rad(RelockSolver::MAX_ANGLE_DEG)))) return std::nullopt;
    if (n.y < 0.0) n = -n;
  }
  Row row;
  row.kind = r.kind;
  row.n = n;
  row.d = glm::dot(n, to_d(r.room_from_plane.origin));
  row.pose = r.room_from_plane;
  row.inverse = r.room_from_plane.affine_inverse();
  row.outline = r.outline();
  row.rect = Rect::of(row.outline);
  row.area = polygon_area(row.outline);
  if (!(row.rect.shorter_side() >= 0.25f) || !(row.area >= 0.2)) return std::nullopt;
  return row;
}

// Largest first; a row that repeats a kept one (parallel or opposite, at
// the same place) is dropped.
std::vector<Row> thinned(std::vector<Row> rows, int cap) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.area > b.area; });
  std::vector<Row> kept;
  const double parallel = std::cos(deg_to_rad(RelockSolver::WALL_TILT_DEG));
  for (Row& r : rows) {
    if (int(kept.size()) >= cap) break;
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const Row& k) {
      const double dot = glm::dot(r.n, k.n);
      return std::abs(dot) > parallel && std::abs(r.d - (dot < 0.0 ? -1.0 : 1.0) * k.d) < RelockSolver::MAX_OFFSET;
    });
    if (!duplicate) kept.push_back(std::move(r));
  }
  return kept;
}

}  // namespace

Structure structure(const std::vector<PlaneRecord>& records) {
  Structure s;
  for (const PlaneRecord& r : records) {
    auto row = usable_row(r);
    if (!row) continue;
    (row->kind == "wall" ? s.walls : s.heights).push_back(std::move(*row));
  }
  s.walls = thinned(std::move(s.walls), RelockSolver::MAX_WALLS);
  s.heights = thinned(std::move(s.heights), RelockSolver::MAX_HEIGHTS);
  return s;
}

}  // namespace relock

namespace {

// A saved row and a live row that may be the same plane. For walls the
// live normal may be reversed; `yaw` turns the saved normal onto it.
struct Pair {
  int i = 0;  // saved row
  int j = 0;  // live row
  Vec3d n{0.0};
  Vec3d saved_n{0.0};
  double saved_d = 0.0;
  Vec3d live_c{0.0};
  double yaw = 0.0;
};

struct Solution {
  double turn = 0.0;  // radians about +y
  Vec3d t{0.0};
  Transform3D transform() const {
    return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(turn)), Vec3(float(t.x), float(t.y), float(t.z)));
  }
};

struct Fit {
  std::vector<const Pair*> walls;
  std::vector<const Pair*> heights;
  int count = 0;
  double cost = 0.0;
  double degrees = 0.0;
  double metres = 0.0;
  std::map<int, double> wall_errors;  // by live row
  std::map<int, double> height_errors;
  Solution solution;
};

Vec3d turned(double turn, const Vec3d& v) {
  const double c = std::cos(turn), s = std::sin(turn);
  return Vec3d(v.x * c + v.z * s, v.y, -v.x * s + v.z * c);
}

// The signed turn about +y from a's horizontal direction to b's.
double signed_yaw(const Vec3d& a, const Vec3d& b) { return std::atan2(a.z * b.x - a.x * b.z, a.x * b.x + a.z * b.z); }

bool inside_prior(const Solution& s, double yaw_limit, double xz_limit, double y_limit) {
  return std::abs(s.turn) <= yaw_limit && std::abs(s.t.y) <= y_limit && std::hypot(s.t.x, s.t.z) <= xz_limit;
}

bool any_independent(const std::vector<const Pair*>& walls) {
  for (std::size_t a = 0; a < walls.size(); ++a)
    for (std::size_t b = a + 1; b < walls.size(); ++b)
      if (relock::independent(walls[a]->n, walls[b]->n)) return true;
  return false;
}

std::optional<Solution> solve(const std::vector<const Pair*>& walls, const std::vector<const Pair*>& heights) {
  if (!any_independent(walls)) return std::nullopt;
  double c = 0.0, s = 0.0;
  for (const Pair* p : walls) {
    c += std::cos(p->yaw);
    s += std::sin(p->yaw);
  }
  if (c * c + s * s < 0.01) return std::nullopt;
  Solution out;
  out.turn = std::atan2(s, c);
  glm::dmat3 a(0.0);
  Vec3d b(0.0);
  const auto add = [&](const Pair* p) {
    const Vec3d n = turned(out.turn, p->saved_n);
    a += glm::outerProduct(n, n);
    b += n * (glm::dot(n, p->live_c) - p->saved_d);
  };
  for (const Pair* p : walls) add(p);
  for (const Pair* p : heights) add(p);
  if (glm::determinant(a) < 0.001) return std::nullopt;
  out.t = glm::inverse(a) * b;
  return out;
}

// How far the overlap of A's outline, carried by T, with B's outline lies
// off B's plane; infinite when they hardly overlap.
double overlap_residual(const Row& a, const Row& b, const Transform3D& t, const Vec3d& m) {
  const std::vector<Vec2> carried = relock::carry(a.outline, b.inverse * t * a.pose);
  if (!(Rect::overlap(Rect::of(carried), b.rect).shorter_side() >= 0.12f)) return kInfinity;
  const double d = a.d + glm::dot(m, relock::to_d(t.origin));
  const double alignment = std::abs(glm::dot(m, b.n));
  double area = 0.0, residual = 0.0;
  for (const std::vector<Vec2>& patch : polygon_intersection(carried, b.outline)) {
    if (!(Rect::of(patch).shorter_side() >= 0.12f)) continue;
    area += polygon_area(patch);
    for (const Vec2& p : patch) {
      const Vec3d point = relock::to_d(b.pose * Vec3(p.x, 0.0f, p.y));
      residual = std::max(residual, std::abs(glm::dot(m, point) - d) / alignment);
    }
  }
  if (!(area > 0.0) || area < 0.25 * std::min(double(polygon_area(carried)), b.area)) return kInfinity;
  return residual;
}

struct Option {
  const Pair* pair = nullptr;
  double cost = 0.0;
  double degrees = 0.0;
  double metres = 0.0;
};

// The cheapest options, each saved and live row used once.
void take_inliers(std::vector<Option> options, std::vector<const Pair*>& taken, std::map<int, double>& errors,
                  Fit& fit) {
  std::stable_sort(options.begin(), options.end(), [](const Option& x, const Option& y) { return x.cost < y.cost; });
  std::vector<int> saved_used, live_used;
  for (const Option& o : options) {
    const auto used = [](const std::vector<int>& v, int k) { return std::find(v.begin(), v.end(), k) != v.end(); };
    if (used(saved_used, o.pair->i) || used(live_used, o.pair->j)) continue;
    saved_used.push_back(o.pair->i);
    live_used.push_back(o.pair->j);
    taken.push_back(o.pair);
    ++fit.count;
    fit.cost += o.cost;
    fit.degrees = std::max(fit.degrees, o.degrees);
    fit.metres = std::max(fit.metres, o.metres);
    errors[o.pair->j] = o.cost;
  }
}

class Fitter {
 public:
  Fitter(Structure saved, Structure live) : saved_(std::move(saved)), live_(std::move(live)) {}

  RelockFit run(double yaw_limit, double xz_limit, double y_limit);

 private:
  void make_pairs(double yaw_limit);
  Fit score(const Solution& s) const;
  std::vector<Option> options(const std::vector<Pair>& pairs, const std::vector<Row>& saved,
                              const std::vector<Row>& live, const Solution& s) const;
  static double lead(const Fit& best, const Fit& rival);

  Structure saved_, live_;
  std::vector<Pair> wall_pairs_, height_pairs_;
};

void Fitter::make_pairs(double yaw_limit) {
  for (int i = 0; i < int(saved_.walls.size()); ++i) {
    for (int j = 0; j < int(live_.walls.size()); ++j) {
      for (double sign : {1.0, -1.0}) {
        const Vec3d n = live_.walls[j].n * sign;
        const double yaw = signed_yaw(saved_.walls[i].n, n);
        if (std::abs(yaw) > yaw_limit + deg_to_rad(RelockSolver::MAX_ANGLE_DEG)) continue;
        wall_pairs_.push_back({i, j, n, saved_.walls[i].n, saved_.walls[i].d, relock::to_d(live_.walls[j].pose.origin), yaw});
      }
    }
  }
  for (int i = 0; i < int(saved_.heights.size()); ++i)
    for (int j = 0; j < int(live_.heights.size()); ++j)
      if (saved_.heights[i].kind == live_.heights[j].kind)
        height_pairs_.push_back({i, j, live_.heights[j].n, saved_.heights[i].n, saved_.heights[i].d,
                                 relock::to_d(live_.heights[j].pose.origin), 0.0});
}

std::vector<Option> Fitter::options(const std::vector<Pair>& pairs, const std::vector<Row>& saved,
                                    const std::vector<Row>& live, const Solution& s) const {
  std::vector<Option> out;
  const Transform3D t = s.transform();
  for (const Pair& p : pairs) {
    const Vec3d m = turned(s.turn, p.saved_n);
    const double degrees = rad_to_deg(std::acos(std::clamp(glm::dot(m, p.n), -1.0, 1.0)));
    if (degrees > RelockSolver::MAX_ANGLE_DEG) continue;
    const double offset = overlap_residual(saved[p.i], live[p.j], t, m);
    if (!(offset <= RelockSolver::MAX_OFFSET)) continue;
    out.push_back({&p, degrees / RelockSolver::MAX_ANGLE_DEG + offset / RelockSolver::MAX_OFFSET, degrees, offset});
  }
  return out;
}

Fit Fitter::score(const Solution& s) const {
  Fit fit;
  fit.solution = s;
  take_inliers(options(wall_pairs_, saved_.walls, live_.walls, s), fit.walls, fit.wall_errors, fit);
  take_inliers(options(height_pairs_, saved_.heights, live_.heights, s), fit.heights, fit.height_errors, fit);
  return fit;
}

// The mean lead in cost per live row of the best fit over a rival; a row
// one of them left unmatched costs UNMATCHED_COST there.
double Fitter::lead(const Fit& best, const Fit& rival) {
  double sum = 0.0;
  int terms = 0;
  const auto compare = [&](const std::map<int, double>& mine, const std::map<int, double>& theirs) {
    for (const auto& [row, cost] : mine) {
      auto it = theirs.find(row);
      sum += (it == theirs.end() ? RelockSolver::UNMATCHED_COST : it->second) - cost;
      ++terms;
    }
    for (const auto& [row, cost] : theirs) {
      if (mine.count(row)) continue;
      sum += cost - RelockSolver::UNMATCHED_COST;
      ++terms;
    }
  };
  compare(best.wall_errors, rival.wall_errors);
  compare(best.height_errors, rival.height_errors);
  return sum / std::max(1, terms);
}

RelockFit Fitter::run(double yaw_limit, double xz_limit, double y_limit) {
  RelockFit out;
  make_pairs(yaw_limit);
  const double widen_yaw = deg_to_rad(RelockSolver::MAX_ANGLE_DEG), widen = RelockSolver::MAX_OFFSET;
  bool fell_outside = false;
  std::vector<Fit> fits;
  for (std::size_t a = 0; a < wall_pairs_.size(); ++a) {
    for (std::size_t b = a + 1; b < wall_pairs_.size(); ++b) {
      const Pair& p = wall_pairs_[a];
      const Pair& q = wall_pairs_[b];
      if (p.i == q.i || p.j == q.j) continue;
      if (std::abs(angle_difference(p.yaw, q.yaw)) > deg_to_rad(12.0)) continue;
      if (!relock::independent(p.n, q.n)) continue;
      for (const Pair& h : height_pairs_) {
        ++out.hypotheses;
        const auto seed = solve({&p, &q}, {&h});
        if (!seed) continue;
        if (!inside_prior(*seed, yaw_limit + widen_yaw, xz_limit + widen, y_limit + widen)) {
          fell_outside = true;
          continue;
        }
        const Fit first = score(*seed);
        if (first.heights.empty()) continue;
        const auto refined = solve(first.walls, first.heights);
        if (!refined) continue;
        Fit fit = score(*refined);
        if (fit.heights.empty() || !any_independent(fit.walls)) continue;
        if (inside_prior(*refined, yaw_limit, xz_limit, y_limit)) fits.push_back(std::move(fit));
        else fell_outside = true;
      }
    }
  }
  if (fits.empty()) {
    out.reason = fell_outside ? RelockSolver::OUTSIDE_PRIOR : RelockSolver::NO_FIT;
    return out;
  }
  std::stable_sort(fits.begin(), fits.end(), [](const Fit& x, const Fit& y) {
    return x.count != y.count ? x.count > y.count : x.cost < y.cost;
  });
  const Fit& best = fits.front();
  out.transform = best.solution.transform();
  out.inliers = best.count;
  out.cost = best.cost;
  out.residual_deg = best.degrees;
  out.residual_m = best.metres;
  for (const Fit& rival : fits) {
    const bool same = glm::distance(rival.solution.t, best.solution.t) <= RelockSolver::DISTINCT_METRES &&
                      std::abs(angle_difference(rival.solution.turn, best.solution.turn)) <=
                          deg_to_rad(RelockSolver::DISTINCT_YAW_DEG);
    if (same) continue;
    if (best.count - rival.count < 2 || lead(best, rival) < RelockSolver::RESIDUAL_MARGIN) {
      out.reason = RelockSolver::AMBIGUOUS;
      return out;
    }
  }
  out.accepted = true;
  out.reason = RelockSolver::ACCEPTED;
  return out;
}

}  // namespace

bool RelockSolver::usable_reference(const std::vector<PlaneRecord>& records) {
  const Structure s = relock::structure(records);
  if (s.heights.empty()) return false;
  for (std::size_t a = 0; a < s.walls.size(); ++a)
    for (std::size_t b = a + 1; b < s.walls.size(); ++b)
      if (relock::independent(s.walls[a].n, s.walls[b].n)) return true;
  return false;
}

RelockFit RelockSolver::fit(const std::vector<PlaneRecord>& saved, const std::vector<PlaneRecord>& fresh,
                            double yaw_limit_deg, double xz_limit, double y_limit) {
  Structure s = relock::structure(saved), l = relock::structure(fresh);
  if (s.walls.size() < 2 || l.walls.size() < 2 || s.heights.empty() || l.heights.empty()) {
    RelockFit out;
    out.reason = NEED_STRUCTURE;
    return out;
  }
  return Fitter(std::move(s), std::move(l)).run(deg_to_rad(yaw_limit_deg), xz_limit, y_limit);
}

}  // namespace orv::shell
