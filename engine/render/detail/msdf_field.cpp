// A coloured outline's multichannel field, texel by texel, and the texels
// whose channels would mislead the median put right.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/render/detail/msdf.h"

namespace orv::detail {

namespace {

// How far the straight pieces used to tell inside from outside stray from
// the curves, pixels: far less than an 8-bit step of any field.
constexpr double kFlatness = 0.005;
// A blend of neighbours that shows the wrong side this many pixels or
// fewer from the outline moves the edge by less than a screen pixel at any
// magnification glyphs are drawn at; only a worse one is a false edge.
constexpr double kClashMargin = 0.125;
constexpr double kFar = std::numeric_limits<double>::infinity();

double median(const std::array<double, 3>& v) {
  return std::max(std::min(v[0], v[1]), std::min(std::max(v[0], v[1]), v[2]));
}

struct Piece {
  DVec2 a, b;
};

// The shape ready for measuring: its edges with their boxes, the straight
// pieces that tell inside from outside, and which side of an edge is inside.
struct Prepared {
  std::vector<EdgeSegment> edges;
  std::vector<DVec2> lo, hi;
  std::vector<Piece> pieces;
  double inside_left = 1.0;  // +1 when the filled side is left of the edges' direction, else -1
};

int piece_count(const EdgeSegment& e) {
  double bend = 0.0;  // the largest second difference of the control points
  if (e.kind == EdgeKind::Quadratic) bend = 0.5 * glm::length(e.p[0] - 2.0 * e.p[1] + e.p[2]);
  if (e.kind == EdgeKind::Cubic)
    bend = 0.75 * std::max(glm::length(e.p[0] - 2.0 * e.p[1] + e.p[2]), glm::length(e.p[1] - 2.0 * e.p[2] + e.p[3]));
  return std::clamp(int(std::ceil(std::sqrt(bend / kFlatness))), 1, 512);
}

Prepared prepare(const EdgeShape& shape) {
  Prepared s;
  double area2 = 0.0;
  for (const EdgeContour& contour : shape)
    for (const EdgeSegment& e : contour) {
      if (e.degenerate()) continue;
      s.edges.push_back(e);
      DVec2 lo, hi;
      e.bounds(lo, hi);
      s.lo.push_back(lo);
      s.hi.push_back(hi);
      const int n = piece_count(e);
      DVec2 from = e.start();
      for (int i = 1; i <= n; ++i) {
        const DVec2 to = i == n ? e.end() : e.point(double(i) / double(n));
        s.pieces.push_back({from, to});
        area2 += from.x * to.y - to.x * from.y;
        from = to;
      }
    }
  s.inside_left = area2 >= 0.0 ? 1.0 : -1.0;
  return s;
}

// Where a piece crosses the horizontal line at y (ends counted once:
// low end included, high end not), and which way it goes; false when it does not.
bool crossing(const Piece& p, double y, double& x, int& dir) {
  const bool up = p.a.y <= y && p.b.y > y, down = p.b.y <= y && p.a.y > y;
  if (!up && !down) return false;
  x = p.a.x + (y - p.a.y) * (p.b.x - p.a.x) / (p.b.y - p.a.y);
  dir = up ? 1 : -1;
  return true;
}

// The outline's winding number around `at` (non-zero inside).
int winding(const Prepared& s, DVec2 at) {
  int w = 0;
  double x;
  int dir;
  for (const Piece& p : s.pieces)
    if (crossing(p, at.y, x, dir) && x > at.x) w += dir;
  return w;
}

// The nearest edge found so far: the edges' distances compared, then how
// square on they are seen, then their order, so the choice never depends on
// the order edges are looked at in.
struct Nearest {
  double abs = kFar;
  double dot = kFar;
  int index = -1;
  EdgeDistance d;

  bool beaten_by(const EdgeDistance& e, int i) const {
    const double a = std::abs(e.distance);
    if (a != abs) return a < abs;
    if (e.dot != dot) return e.dot < dot;
    return i < index;
  }
};

// The nearest edge of each channel at `at`. Edges whose box is farther than
// every channel they count in already has are passed over: they cannot win.
// `hint` holds the edges that won at the texel before, tried first because
// they most likely win again, and takes this texel's.
std::array<Nearest, 3> nearest_edges(const Prepared& s, DVec2 at, std::array<int, 3>& hint) {
  std::array<Nearest, 3> best;
  auto visit = [&](int i) {
    const std::size_t k = std::size_t(i);
    const EdgeChannels c = s.edges[k].channels;
    const double bound = glm::length(glm::max(glm::max(s.lo[k] - at, at - s.hi[k]), DVec2(0.0)));
    double worst = 0.0;
    for (int ch = 0; ch < 3; ++ch)
      if (has_channel(c, ch)) worst = std::max(worst, best[std::size_t(ch)].abs);
    if (bound > worst) return;
    const EdgeDistance d = s.edges[k].distance(at);
    for (int ch = 0; ch < 3; ++ch) {
      Nearest& n = best[std::size_t(ch)];
      if (has_channel(c, ch) && n.beaten_by(d, i)) n = {std::abs(d.distance), d.dot, i, d};
    }
  };
  for (int h : hint)
    if (h >= 0) visit(h);
  for (int i = 0; i < int(s.edges.size()); ++i)
    if (std::find(hint.begin(), hint.end(), i) == hint.end()) visit(i);
  for (std::size_t ch = 0; ch < 3; ++ch) hint[ch] = best[ch].index;
  return best;
}

// The unsigned distance from `at` to the outline.
double outline_distance(const Prepared& s, DVec2 at) {
  std::array<int, 3> hint{-1, -1, -1};
  const std::array<Nearest, 3> best = nearest_edges(s, at, hint);
  return std::min({best[0].abs, best[1].abs, best[2].abs});
}

// Channel distances (inside positive) and the true signed distance of each texel.
struct Texel {
  std::array<double, 3> channel{};
  double truth = 0.0;
};

DVec2 centre(const FieldBox& box, int x, int y) { return DVec2(box.left + x + 0.5, box.top - y - 0.5); }

std::vector<Texel> measure(const Prepared& s, const FieldBox& box) {
  std::vector<Texel> out(std::size_t(box.width) * std::size_t(box.height));
  std::vector<std::pair<double, int>> crossings;
  for (int y = 0; y < box.height; ++y) {
    const double row = centre(box, 0, y).y;
    crossings.clear();
    int right = 0;  // winding of the crossings right of the texel
    for (const Piece& p : s.pieces) {
      double x;
      int dir;
      if (crossing(p, row, x, dir)) crossings.emplace_back(x, dir), right += dir;
    }
    std::sort(crossings.begin(), crossings.end());
    std::size_t passed = 0;
    std::array<int, 3> hint{-1, -1, -1};
    for (int x = 0; x < box.width; ++x) {
      const DVec2 at = centre(box, x, y);
      while (passed < crossings.size() && crossings[passed].first <= at.x) right -= crossings[passed++].second;
      const std::array<Nearest, 3> best = nearest_edges(s, at, hint);
      Texel& t = out[std::size_t(y) * std::size_t(box.width) + std::size_t(x)];
      const double nearest = std::min({best[0].abs, best[1].abs, best[2].abs});
      t.truth = right != 0 ? nearest : -nearest;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const Nearest& n = best[ch];
        t.channel[ch] = n.index < 0 ? t.truth
                                    : s.inside_left * s.edges[std::size_t(n.index)].pseudo_distance(at, n.d);
      }
    }
  }
  return out;
}

// A texel whose median is on the wrong side of the outline takes the true distance.
void correct_sides(std::vector<Texel>& texels) {
  for (Texel& t : texels)
    if ((median(t.channel) > 0.0) != (t.truth > 0.0)) t.channel = {t.truth, t.truth, t.truth};
}

// Blended linearly from texel a to b, the median changes side where the
// channels do; it may show a side the outline has not got between them (a
// false edge or a gap). Checked against the outline at each stretch between
// channel changes, once the channels change more often than the ends need.
bool blend_misleads(const Prepared& s, DVec2 pa, DVec2 pb, const std::array<double, 3>& a,
                    const std::array<double, 3>& b) {
  std::array<double, 5> ts{};
  std::size_t n = 0;
  ts[n++] = 0.0;
  for (std::size_t c = 0; c < 3; ++c)
    if ((a[c] > 0.0) != (b[c] > 0.0)) ts[n++] = a[c] / (a[c] - b[c]);
  if (n == 1) return false;
  // At most three changes: put in order by hand.
  for (std::size_t i = 2; i < n; ++i)
    for (std::size_t j = i; j > 1 && ts[j - 1] > ts[j]; --j) std::swap(ts[j - 1], ts[j]);
  ts[n++] = 1.0;
  std::array<bool, 4> side{};
  std::array<double, 4> mid{};
  int changes = 0;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    mid[k] = 0.5 * (ts[k] + ts[k + 1]);
    std::array<double, 3> v;
    for (std::size_t c = 0; c < 3; ++c) v[c] = a[c] + (b[c] - a[c]) * mid[k];
    side[k] = median(v) > 0.0;
    if (k > 0 && side[k] != side[k - 1]) ++changes;
  }
  const int needed = (median(a) > 0.0) != (median(b) > 0.0) ? 1 : 0;
  if (changes <= needed) return false;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const DVec2 q = pa + (pb - pa) * mid[k];
    if ((winding(s, q) != 0) != side[k] && outline_distance(s, q) > kClashMargin) return true;
  }
  return false;
}

// Both texels of a misleading pair take the true distance: a pair with one
// plain texel blends to one change of side at most.
void correct_clashes(const Prepared& s, const FieldBox& box, std::vector<Texel>& texels) {
  constexpr int kNeighbours[4][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};
  std::vector<char> clashing(texels.size(), 0);
  auto at = [&](int x, int y) { return std::size_t(y) * std::size_t(box.width) + std::size_t(x); };
  for (int y = 0; y < box.height; ++y)
    for (int x = 0; x < box.width; ++x)
      for (const auto& d : kNeighbours) {
        const int nx = x + d[0], ny = y + d[1];
        if (nx < 0 || nx >= box.width || ny >= box.height) continue;
        if (blend_misleads(s, centre(box, x, y), centre(box, nx, ny), texels[at(x, y)].channel,
                           texels[at(nx, ny)].channel))
          clashing[at(x, y)] = clashing[at(nx, ny)] = 1;
      }
  for (std::size_t i = 0; i < texels.size(); ++i)
    if (clashing[i]) texels[i].channel = {texels[i].truth, texels[i].truth, texels[i].truth};
}

// Half of full scale at the edge, as a sampler's 0.5 reads it; full scale
// `spread` pixels inside, zero as far outside.
std::uint8_t to_byte(double distance, double spread) {
  return std::uint8_t(std::clamp(std::lround(255.0 * (0.5 + 0.5 * distance / spread)), 0L, 255L));
}

}  // namespace

std::vector<std::uint8_t> multichannel_field(const EdgeShape& shape, const FieldBox& box, double spread) {
  if (box.width <= 0 || box.height <= 0) return {};
  const Prepared s = prepare(shape);
  std::vector<Texel> texels = measure(s, box);
  correct_sides(texels);
  correct_clashes(s, box, texels);
  std::vector<std::uint8_t> out;
  out.reserve(texels.size() * 3);
  for (const Texel& t : texels)
    for (double v : t.channel) out.push_back(to_byte(v, std::max(spread, 1e-6)));
  return out;
}

}  // namespace orv::detail
