/*
 * Grows a patch of table faces outward from the face under the hit and lays a ribbon along its
 * rim. run finds the seed face, walk floods across shared welded edges and returns those with a
 * single table face, and build chains these into loops, smooths the largest and clips the patch's
 * faces against a strip around each line. walk must come before build, because it fills the faces
 * that the ribbon is cut from. Tile geometry is worked out on first use in cache_, which run
 * empties at the end.
 */
#include "shell/room/mesh/table_outline.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "engine/math/polygon.h"

namespace orv::shell {

namespace {

// Goes back to metres in the room plane, with room z in the second coordinate. Equal weld points
// give equal floats, so lines that share a corner meet exactly.
Vec2 flat(const WeldPoint& p) {
  return Vec2(float(double(p.x) * TableOutline::WELD_M), float(double(p.z) * TableOutline::WELD_M));
}

std::int64_t axis_of(const WeldPoint& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }
std::int32_t axis_of(const CellKey& k, int axis) { return axis == 0 ? k.x : axis == 1 ? k.y : k.z; }

CellKey shifted(CellKey k, int axis, int by) {
  (axis == 0 ? k.x : axis == 1 ? k.y : k.z) += by;
  return k;
}

// The cell itself, and the neighbours across every cell border the edge lies in.
std::vector<CellKey> edge_cells(const CellKey& key, const WeldEdge& e) {
  std::vector<CellKey> cells{key};
  for (int axis = 0; axis < 3; ++axis) {
    const std::int64_t v = axis_of(e.a, axis);
    if (v != axis_of(e.b, axis)) continue;
    // A cell spans CELL_WELDS grid steps from its lower border. For key x = 2 that is 10000 to
    // 15000, so an edge with both ends at x = 10000 is also looked up in cell x = 1.
    const std::int64_t lower = std::int64_t(axis_of(key, axis)) * TableOutline::CELL_WELDS;
    int by = 0;
    if (v == lower) by = -1;
    else if (v == lower + TableOutline::CELL_WELDS) by = 1;
    if (by == 0) continue;
    // The count is taken before the list grows, so each axis doubles it at most once. An edge
    // lying in two borders at the same time yields four cells, the diagonal one included.
    const std::size_t n = cells.size();
    for (std::size_t i = 0; i < n; ++i) cells.push_back(shifted(cells[i], axis, by));
  }
  return cells;
}

float segment_distance(const Vec2& p, const Vec2& a, const Vec2& b) {
  const Vec2 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // The clamp measures to the segment, not to its endless line. When both ends coincide, t stays 0
  // and the result is the distance to that point, without a division by zero.
  const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
  return glm::length(p - (a + ab * t));
}

// Twice the signed area, summed from the first point.
float loop_area(const std::vector<Vec2>& loop) {
  float sum = 0.0f;
  const std::size_t n = loop.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Taking points relative to the first keeps the products small, so a loop far from the room
    // origin loses less float precision. The sign follows the winding.
    const Vec2 a = loop[(i + n - 1) % n] - loop[0], b = loop[i] - loop[0];
    sum += a.x * b.y - a.y * b.x;
  }
  return sum;
}

}  // namespace

bool TableOutline::inside(const Vec2& a, const Vec2& b, const Loops& loops) {
  // The midpoint decides which side the segment is on, and the crossing test below catches a
  // segment that leaves the patch and comes back. loops must hold the outer loop first and must
  // not be empty.
  const Vec2 mid = (a + b) * 0.5f;
  if (!point_in_polygon(mid, loops[0])) return false;
  for (std::size_t i = 1; i < loops.size(); ++i)
    if (point_in_polygon(mid, loops[i])) return false;
  for (const std::vector<Vec2>& loop : loops) {
    const std::size_t n = loop.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto at = segment_intersection(loop[i], loop[(i + 1) % n], a, b);
      // Crossings within EPS of either end are allowed, because a cut normally starts and ends on
      // the loop itself.
      if (at && glm::length(*at - a) > TableOutline::EPS && glm::length(*at - b) > TableOutline::EPS) return false;
    }
  }
  return true;
}

void TableOutline::thin(std::vector<Vec2>& outline, bool first_pass, const Loops& loops) {
  std::size_t i = 0;
  while (i < outline.size() && outline.size() > 3) {
    const std::size_t n = outline.size();
    const Vec2 prev = outline[(i + n - 1) % n], next = outline[(i + 1) % n];
    const float error = segment_distance(outline[i], prev, next);
    if (error <= TableOutline::EPS) {
      // The index stays put, so the following point, now in this slot, is tested next against its
      // new neighbours. The size check in the loop condition keeps at least a triangle.
      outline.erase(outline.begin() + std::ptrdiff_t(i));
    } else if (first_pass && error <= TableOutline::SIMPLIFY && inside(prev, next, loops)) {
      // The point after it is passed over, so no two neighbours go at once.
      outline.erase(outline.begin() + std::ptrdiff_t(i));
      ++i;
    } else {
      ++i;
    }
  }
}

namespace {

Vec2 toward(const Vec2& p, const Vec2& q) {
  const float d = glm::length(q - p);
  if (d <= 0.0f) return p;
  // Edges longer than 0.125 m lose the fixed 0.03 m, shorter ones a share: 0.1 m loses 0.024 m.
  // Since a corner takes at most 24% of an edge, the cuts from its two ends cannot meet.
  return p + (q - p) / d * std::min(TableOutline::CHAMFER_M, TableOutline::CHAMFER_SHARE * d);
}

}  // namespace

std::vector<Vec2> TableOutline::chamfer(const std::vector<Vec2>& outline, const Loops& loops) {
  std::vector<Vec2> out;
  const std::size_t n = outline.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 p = outline[i];
    const Vec2 a = toward(p, outline[(i + n - 1) % n]);
    const Vec2 b = toward(p, outline[(i + 1) % n]);
    // With two 0.01 m edges each cut is 0.0024 m, so the new edge is at most 0.0048 m and the
    // corner stays as it is. This stops repeated passes from piling up tiny edges.
    if (glm::length(b - a) > TableOutline::CHAMFER_MIN_EDGE && inside(a, b, loops)) {
      out.push_back(a);
      out.push_back(b);
    } else {
      out.push_back(p);
    }
  }
  return out;
}

namespace {

// A face projected onto x and z with its bounding box. One corner and the normal are kept so that
// the height can be recovered after clipping.
struct FlatFace {
  std::vector<Vec2> triangle;
  Vec2 lo, hi;
  Vec3 first;
  Vec3 normal;
};
// The faces of one cell under a common box, so a line can skip the whole cell with one test. The
// box starts inside out, so the first face sets it and an empty batch overlaps nothing.
struct Batch {
  std::vector<FlatFace> faces;
  Vec2 lo{std::numeric_limits<float>::infinity()};
  Vec2 hi{-std::numeric_limits<float>::infinity()};
};

bool open_overlap(const Vec2& alo, const Vec2& ahi, const Vec2& blo, const Vec2& bhi) {
  return alo.x < bhi.x && blo.x < ahi.x && alo.y < bhi.y && blo.y < ahi.y;
}

std::vector<Batch> batches_of(const PatchFaces& patch) {
  std::vector<Batch> out;
  for (const auto& [key, faces] : patch) {
    Batch batch;
    for (const OutlineFace& f : faces) {
      FlatFace ff;
      for (const Vec3& p : f.points) ff.triangle.emplace_back(p.x, p.z);
      ff.lo = glm::min(glm::min(ff.triangle[0], ff.triangle[1]), ff.triangle[2]);
      ff.hi = glm::max(glm::max(ff.triangle[0], ff.triangle[1]), ff.triangle[2]);
      ff.first = f.points[0];
      ff.normal = f.normal;
      batch.lo = glm::min(batch.lo, ff.lo);
      batch.hi = glm::max(batch.hi, ff.hi);
      batch.faces.push_back(std::move(ff));
    }
    out.push_back(std::move(batch));
  }
  return out;
}

void ribbon_line(const Vec2& a, const Vec2& b, const std::vector<Batch>& batches, OutlineArrays& out) {
  const float length = glm::length(b - a);
  // Dropping very short lines here also keeps the division below away from zero.
  if (length < TableOutline::EPS) return;
  const Vec2 along = (b - a) / length;
  const Vec2 side(along.y, -along.x);
  // The strip runs on past both ends by its half width, so the strips of two consecutive lines
  // overlap and leave no notch at their corner.
  const Vec2 lo = a - along * TableOutline::HALO, hi = b + along * TableOutline::HALO;
  const std::vector<Vec2> ribbon{lo - side * TableOutline::HALO, lo + side * TableOutline::HALO,
                                 hi + side * TableOutline::HALO, hi - side * TableOutline::HALO};
  // A strip corner lies HALO times the square root of two from the line's end, about 0.028 m, so a
  // margin of 0.04 m covers any direction.
  const Vec2 grow(2.0f * TableOutline::HALO);
  const Vec2 search_lo = glm::min(a, b) - grow, search_hi = glm::max(a, b) + grow;
  for (const Batch& batch : batches) {
    if (!open_overlap(batch.lo, batch.hi, search_lo, search_hi)) continue;
    for (const FlatFace& f : batch.faces) {
      if (!open_overlap(f.lo, f.hi, search_lo, search_hi)) continue;
      const std::vector<Vec2> part = clip_polygon_convex(f.triangle, ribbon);
      // Splits the convex piece into a fan from its first point: five corners give three
      // triangles, and fewer than three give none.
      for (std::size_t i = 1; i + 1 < part.size(); ++i) {
        for (const Vec2& q : {part[0], part[i], part[i + 1]}) {
          const Vec3& p = f.first;
          const Vec3& n = f.normal;
          // Solves the face's plane for the height at this x and z, so the ribbon follows the
          // relief of the table. It needs a normal with a nonzero y.
          const float y = p.y - (n.x * (q.x - p.x) + n.z * (q.y - p.z)) / n.y;
          out.positions.emplace_back(q.x, y + TableOutline::LIFT, q.y);
          // The first value runs from -HALO to length + HALO because of the extended ends; the
          // second is positive on the `side` half.
          out.uvs.emplace_back(glm::dot(q - a, along), glm::dot(q - a, side));
          out.uv2s.emplace_back(length, 0.0f);
        }
      }
    }
  }
}

}  // namespace

WeldPoint TableOutline::weld(const Vec3& p) {
  // Rounds to the nearest grid step, so 0.12336 m and 0.12344 m both become 1234 and count as one
  // corner.
  return WeldPoint{std::llround(double(p.x) / WELD_M), std::llround(double(p.y) / WELD_M),
                   std::llround(double(p.z) / WELD_M)};
}

std::vector<OutlineFace> TableOutline::faces_of(const MeshTile& tile) {
  std::vector<OutlineFace> out;
  const auto& idx = tile.indices;
  const auto count = static_cast<std::int32_t>(tile.vertices.size());
  for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
    // A triangle with an index outside the vertex list is left out, as is an incomplete triple at
    // the end. The ids use the index position, so skipping one does not shift the others.
    if (idx[i] < 0 || idx[i + 1] < 0 || idx[i + 2] < 0 || idx[i] >= count || idx[i + 1] >= count ||
        idx[i + 2] >= count)
      continue;
    OutlineFace f;
    f.key = tile.key;
    f.id = {tile.key.x, tile.key.y, tile.key.z, std::int64_t(i)};
    f.points = {tile.vertices[std::size_t(idx[i])], tile.vertices[std::size_t(idx[i + 1])],
                tile.vertices[std::size_t(idx[i + 2])]};
    f.normal = normalized(glm::cross(f.points[1] - f.points[0], f.points[2] - f.points[0]));
    for (int e = 0; e < 3; ++e) {
      WeldPoint p = weld(f.points[std::size_t(e)]), q = weld(f.points[std::size_t((e + 1) % 3)]);
      if (p == q) continue;
      // Neighbouring triangles run along a shared edge in opposite directions; sorting the ends
      // gives both the same key.
      if (q < p) std::swap(p, q);
      f.edges.push_back(WeldEdge{p, q});
    }
    out.push_back(std::move(f));
  }
  return out;
}

bool TableOutline::contains(const Vec3& point, const OutlineFace& face) {
  const Vec3& a = face.points[0];
  const Vec3& b = face.points[1];
  const Vec3& c = face.points[2];
  const Vec3& n = face.normal;
  if (std::abs(glm::dot(n, point - a)) > COPLANAR_M) return false;
  // Each term is the edge length times the distance inward from that edge, so the slack is an
  // area. On a 0.1 m edge it admits points up to 0.01 mm outside, which keeps a hit on a seam from
  // missing both faces through rounding.
  return glm::dot(glm::cross(b - a, point - a), n) >= INSIDE_SLACK &&
         glm::dot(glm::cross(c - b, point - b), n) >= INSIDE_SLACK &&
         glm::dot(glm::cross(a - c, point - c), n) >= INSIDE_SLACK;
}

// Returns null for a cell without a tile. The pointer lasts until run clears the cache.
const TableOutline::CellGeometry* TableOutline::geometry(const CellKey& key) {
  auto cached = cache_.find(key);
  if (cached != cache_.end()) return &cached->second;
  auto tile = tiles.find(key);
  if (tile == tiles.end() || !tile->second) return nullptr;
  CellGeometry g;
  g.faces = faces_of(*tile->second);
  for (std::size_t i = 0; i < g.faces.size(); ++i)
    for (const WeldEdge& e : g.faces[i].edges) g.by_edge[e].push_back(int(i));
  return &cache_.emplace(key, std::move(g)).first->second;
}

bool TableOutline::table_face(const OutlineFace& face) const {
  if (face.normal.y < LEVEL_Y) return false;
  // Corners are measured against the plane of the hit, not against the neighbouring face, so a
  // chain of small steps cannot carry the patch away from the table height.
  for (const Vec3& p : face.points)
    if (std::abs(glm::dot(hit.normal, p - hit.point)) > TABLE_RELIEF_M) return false;
  return true;
}

void TableOutline::run() {
  const CellKey cell{hit.tile.x, hit.tile.y, hit.tile.z};
  // Watched even when no tile is there or no seed is found, so a tile arriving later still counts
  // as a change.
  watched.insert(cell);
  int seed = -1;
  if (const CellGeometry* g = geometry(cell)) {
    for (std::size_t i = 0; i < g->faces.size() && seed < 0; ++i) {
      const OutlineFace& f = g->faces[i];
      if (glm::dot(f.normal, hit.normal) >= SEED_DOT && contains(hit.point, f)) seed = int(i);
    }
  }
  if (seed >= 0) {
    const std::vector<WeldEdge> boundaries = walk(cell, seed);
    arrays = build(boundaries, faces, &outline);
  }
  cache_.clear();
}

std::vector<WeldEdge> TableOutline::walk(const CellKey& seed_cell, int seed) {
  std::set<std::array<std::int64_t, 4>> taken;
  std::set<WeldEdge> examined;
  std::deque<std::pair<CellKey, int>> queue;
  std::vector<WeldEdge> boundaries;
  // Needs a seed that run found in this cell, since the geometry is used without a null check.
  taken.insert(geometry(seed_cell)->faces[std::size_t(seed)].id);
  queue.emplace_back(seed_cell, seed);
  while (!queue.empty()) {
    const auto [key, index] = queue.front();
    queue.pop_front();
    // Copied: looking up other cells may grow the cache.
    const OutlineFace face = geometry(key)->faces[std::size_t(index)];
    faces[key].push_back(face);
    for (const WeldEdge& edge : face.edges) {
      // The count below covers the sharing faces of all cells the edge touches, so one visit
      // settles the edge.
      if (!examined.insert(edge).second) continue;
      int count = 0;
      for (const CellKey& c : edge_cells(key, edge)) {
        // Recorded before the lookup, so missing neighbours are watched too: a tile arriving there
        // could extend the patch.
        watched.insert(c);
        const CellGeometry* g = geometry(c);
        if (!g) continue;
        auto sharing = g->by_edge.find(edge);
        if (sharing == g->by_edge.end()) continue;
        for (int other : sharing->second) {
          const OutlineFace& f = g->faces[std::size_t(other)];
          // The face being expanded is in this list as well and counts if it passes. One table
          // face therefore marks the rim, and two mark the inside of the patch.
          if (!table_face(f)) continue;
          ++count;
          // Marked when queued, not when taken out, so a face reached over several edges enters
          // the queue once.
          if (taken.insert(f.id).second) queue.emplace_back(c, other);
        }
      }
      if (count == 1) boundaries.push_back(edge);
    }
  }
  return boundaries;
}

std::vector<Vec2> TableOutline::smooth(const Loops& loops) {
  // Works on a copy: cuts are tested against the original loops in every pass, so errors do not
  // build up from one pass to the next.
  std::vector<Vec2> outline = loops.front();
  for (int pass = 0; pass < 3; ++pass) thin(outline, pass == 0, loops);
  for (int pass = 0; pass < 2; ++pass) outline = chamfer(outline, loops);
  return outline;
}

OutlineArrays TableOutline::build(const std::vector<WeldEdge>& boundaries, const PatchFaces& patch,
                                  std::vector<Vec2>* outline_out) {
  std::map<WeldPoint, std::vector<WeldPoint>> neighbours;
  // Keeps the corners in the order the boundary edges name them, which fixes where each loop
  // starts.
  std::vector<WeldPoint> order;
  const auto list = [&](const WeldPoint& p, const WeldPoint& other) {
    auto [it, fresh] = neighbours.try_emplace(p);
    if (fresh) order.push_back(p);
    it->second.push_back(other);
  };
  for (const WeldEdge& e : boundaries) {
    list(e.a, e.b);
    list(e.b, e.a);
  }

  std::vector<std::vector<Vec2>> loops;
  std::set<WeldPoint> used;
  // A corner on a simple loop has exactly two boundary edges. Loose ends and branching corners
  // have another number and stop a walk.
  const auto two_sided = [&](const WeldPoint& p) { return neighbours[p].size() == 2; };
  for (const WeldPoint& start : order) {
    if (used.count(start) || !two_sided(start)) continue;
    std::vector<Vec2> walk;
    WeldPoint at = start, previous = start;
    bool first = true;
    do {
      walk.push_back(flat(at));
      used.insert(at);
      const std::vector<WeldPoint>& n = neighbours[at];
      // Goes on to the neighbour it did not come from; the first step has no previous corner and
      // takes the first one listed.
      const WeldPoint next = first ? n[0] : (n[0] == previous ? n[1] : n[0]);
      first = false;
      previous = at;
      at = next;
    } while (!used.count(at) && two_sided(at));
    // For a square A, B, C, D the walk collects four corners and stops on reaching A again. A walk
    // that ends anywhere else was an open chain and is dropped.
    if (at == start && walk.size() >= 3) loops.push_back(std::move(walk));
  }

  std::vector<std::pair<Vec2, Vec2>> lines;
  if (loops.empty()) {
    for (const WeldEdge& e : boundaries) lines.emplace_back(flat(e.a), flat(e.b));
  } else {
    // Puts the outer loop first, as smooth and inside expect. Sizes are compared without sign
    // because the walking direction is arbitrary.
    std::stable_sort(loops.begin(), loops.end(), [](const std::vector<Vec2>& a, const std::vector<Vec2>& b) {
      return std::abs(loop_area(a)) > std::abs(loop_area(b));
    });
    const std::vector<Vec2> outline = smooth(loops);
    for (std::size_t i = 0; i < outline.size(); ++i) lines.emplace_back(outline[i], outline[(i + 1) % outline.size()]);
    if (outline_out) *outline_out = outline;
  }

  const std::vector<Batch> batches = batches_of(patch);
  OutlineArrays out;
  for (const auto& [a, b] : lines) ribbon_line(a, b, batches, out);
  return out;
}

}  // namespace orv::shell
