/*
 * Cuts chunk triangles into the cells of a 0.5 m grid and joins each cell's faces into one welded
 * tile. Control runs from build_incremental through clip_chunk, which moves triangles to room
 * space and drops floor faces, and bin, which slices the rest axis by axis, to tile_from_parts.
 * When no floor plane is given but an up direction is, lowest_patch looks for one first and the
 * build runs again with it. The only state is the previous result passed in, whose clips, point
 * lists and tiles are shared wherever their inputs compare equal. The remaining functions answer
 * questions about finished tiles.
 */
#include "shell/room/mesh/room_mesh_tiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/room/mesh/detail/surface_match.h"
#include "shell/room/mesh/detail/tile_weld.h"

namespace orv::shell {

using detail::degenerate;
using detail::face_normal;
using detail::floor_face;
using detail::ordered_face;

bool same_plane(const std::optional<Plane>& a, const std::optional<Plane>& b) {
  if (!a || !b) return !a && !b;
  // Compared exactly, without a tolerance: a clip made under a plane that differs in the last bit
  // may have dropped other floor faces, so it must not pass as equal.
  return a->normal == b->normal && a->d == b->d;
}

bool same_optional_box(const std::optional<Aabb>& a, const std::optional<Aabb>& b) {
  if (!a || !b) return !a && !b;
  return a->position == b->position && a->size == b->size;
}

bool ClipContext::operator==(const ClipContext& o) const {
  // The cell range takes part because a clip holds only the cells from first to last; under a
  // wider range it would lack cells.
  return room_from_world == o.room_from_world && first == o.first && last == o.last &&
         same_plane(floor_plane, o.floor_plane) && same_optional_box(floor_query, o.floor_query);
}

namespace {

constexpr float kCell = RoomMeshTiles::CELL;
constexpr float kEps = RoomMeshTiles::EPS;
// Triangles clipped between two polls, so that a large chunk can still be abandoned midway.
constexpr int kCancelStride = 256;

// Calling an empty std::function throws, hence the test before the call.
bool ask(const Cancelled& cancelled) { return cancelled && cancelled(); }

int key_of(const CellKey& k, int axis) { return axis == 0 ? k.x : (axis == 1 ? k.y : k.z); }
void set_key(CellKey& k, int axis, int v) { (axis == 0 ? k.x : (axis == 1 ? k.y : k.z)) = v; }

// On each axis where the coordinate lies less than EPS from the 0.5 m grid,
// it becomes the grid value exactly.
Vec3 snap(Vec3 p) {
  for (int a = 0; a < 3; ++a) {
    // The nearest grid value: 0.499995 / 0.5 + 0.5 is about 1.49999, which floors to 1 and gives
    // 0.5; the gap of 0.000005 is below EPS, so the coordinate becomes 0.5. A coordinate that is
    // not finite fails the comparison below and stays as it is, for clip_chunk to reject.
    const float grid = std::floor(p[a] / kCell + 0.5f) * kCell;
    if (std::abs(p[a] - grid) < kEps) p[a] = grid;
  }
  return p;
}

// The polygon clipped to the side of the axis plane it keeps; points on the
// plane are inside for both sides. Crossings are interpolated from the
// lexicographically smaller end, so an edge shared by two triangles gives
// the same point for both.
Points clip(const Points& poly, int axis, float plane, bool keep_upper) {
  Points out;
  if (poly.empty()) return out;
  const auto inside = [&](const Vec3& p) { return keep_upper ? p[axis] >= plane : p[axis] <= plane; };
  Vec3 prev = poly.back();
  for (const Vec3& p : poly) {
    // Both comparisons are strict, so a corner lying on the plane makes no crossing and is added
    // once, as an inside point. It also keeps the divisor of t from being zero.
    const bool crosses = (prev[axis] < plane && p[axis] > plane) || (prev[axis] > plane && p[axis] < plane);
    if (crosses) {
      const bool forward = PointLess()(prev, p);
      const Vec3& from = forward ? prev : p;
      const Vec3& to = forward ? p : prev;
      const float t = (plane - from[axis]) / (to[axis] - from[axis]);
      Vec3 x = from + (to - from) * t;
      // Interpolation can miss the plane by rounding; later slab tests compare with the grid
      // exactly, so the coordinate is set outright.
      x[axis] = plane;
      out.push_back(snap(x));
    }
    if (inside(p)) out.push_back(p);
    prev = p;
  }
  return out;
}

using Bins = std::map<CellKey, Points>;

void add_face(Bins& bins, const CellKey& cell, const Vec3& a, const Vec3& b, const Vec3& c) {
  // Tested before the map is touched, so a cell gets an entry only once it has a real face.
  if (degenerate(a, b, c)) return;
  Points& list = bins[cell];
  list.push_back(a);
  list.push_back(b);
  list.push_back(c);
}

// Cuts the polygon into the slabs of one axis within the cell range
// [begin, end] of that axis, then passes each piece on to the next axis;
// after z each piece is fanned into its cell.
void bin(const Points& poly, int axis, const CellKey& begin, const CellKey& end, CellKey cell, Bins& bins) {
  float lo = poly.front()[axis], hi = lo;
  for (const Vec3& p : poly) {
    lo = std::min(lo, p[axis]);
    hi = std::max(hi, p[axis]);
  }
  // The scalar is spread over all three axes and x read back, which works for any axis because
  // cells are cubes. The range is narrowed to what this piece spans, which may be less than the
  // whole triangle.
  const int first = std::max(key_of(begin, axis), RoomMeshTypes::tile_key(Vec3(lo)).x);
  const int last = std::min(key_of(end, axis), RoomMeshTypes::tile_key(Vec3(hi)).x);
  for (int c = first; c <= last; ++c) {
    const float s = float(c) * kCell;
    if (lo < hi && hi == s) break;  // only touches this cell
    // Clips only on the sides where the polygon sticks out. With x from 0.2 to 1.2, cell 0 is cut
    // at 0.5, cell 1 at 0.5 and 1.0, and cell 2 at 1.0.
    Points piece = lo < s ? clip(poly, axis, s, true) : poly;
    if (hi > s + kCell) piece = clip(piece, axis, s + kCell, false);
    // Clipping can leave nothing, a point or an edge, none of which makes a face.
    if (piece.size() < 3) continue;
    set_key(cell, axis, c);
    if (axis < 2) {
      bin(piece, axis + 1, begin, end, cell, bins);
      continue;
    }
    // A triangle cut by planes stays convex, so a fan from its first point covers it: five points
    // give three faces.
    for (std::size_t i = 1; i + 1 < piece.size(); ++i) add_face(bins, cell, piece[0], piece[i], piece[i + 1]);
  }
}

// The arguments shared by every chunk of one build. Most members are references, so it must not
// outlive the build_incremental call that fills it.
struct ClipInput {
  const Transform3D& room_from_world;
  const Aabb& query;
  CellKey first;
  CellKey last;
  const std::optional<Plane>& floor_plane;
  const Cancelled& cancelled;
};

bool between(const CellKey& lo, const CellKey& k, const CellKey& hi) {
  return lo.x <= k.x && k.x <= hi.x && lo.y <= k.y && k.y <= hi.y && lo.z <= k.z && k.z <= hi.z;
}

ClipPtr clip_chunk(const PointsPtr& triangles, const ClipInput& in) {
  auto out = std::make_shared<ClipRecord>();
  out->triangles = triangles;
  Bins bins;
  // A chunk without a list counts as one without triangles; leftover points that do not fill a
  // face are ignored.
  const Points& pts = triangles ? *triangles : Points();
  const std::size_t count = pts.size() / 3;
  for (std::size_t t = 0; t < count; ++t) {
    if (t % kCancelStride == 0 && ask(in.cancelled)) break;
    const Vec3 a = snap(in.room_from_world * pts[3 * t]);
    const Vec3 b = snap(in.room_from_world * pts[3 * t + 1]);
    const Vec3 c = snap(in.room_from_world * pts[3 * t + 2]);
    // Must come before the cell keys are taken, since a coordinate that is not finite has no cell.
    // Only the one triangle is dropped.
    if (!is_finite(a) || !is_finite(b) || !is_finite(c)) continue;
    const Vec3 lo = glm::min(a, glm::min(b, c));
    const Vec3 hi = glm::max(a, glm::max(b, c));
    // Judged on the whole triangle before any cutting, so all its pieces share one verdict. Floor
    // faces outside the query are dropped as well, but only those touching it set floor_seen; the
    // growth by EPS lets a flat box lying on the query's border count.
    if (in.floor_plane && floor_face(a, b, c, *in.floor_plane)) {
      if (Aabb(lo, hi - lo).grow(kEps).intersects(in.query)) out->floor_seen = true;
      continue;
    }
    CellKey begin = RoomMeshTypes::tile_key(lo);
    CellKey end = RoomMeshTypes::tile_key(hi);
    // The common case of a triangle within one cell needs no cutting.
    if (begin == end) {
      if (between(in.first, begin, in.last)) add_face(bins, begin, a, b, c);
      continue;
    }
    for (int axis = 0; axis < 3; ++axis) {
      // A triangle that only touches a cell's lower face does not reach into it.
      if (lo[axis] < hi[axis] && hi[axis] == float(key_of(end, axis)) * kCell) set_key(end, axis, key_of(end, axis) - 1);
      // Clamping to the queried cells keeps a huge triangle from being cut into cells nobody asked
      // for. If the ranges do not overlap, begin ends up above end and the triangle is skipped
      // below.
      set_key(begin, axis, std::max(key_of(begin, axis), key_of(in.first, axis)));
      set_key(end, axis, std::min(key_of(end, axis), key_of(in.last, axis)));
    }
    if (begin.x > end.x || begin.y > end.y || begin.z > end.z) continue;
    // The ordered form fixes where clipping and fanning start, so the pieces do not depend on
    // which corner the chunk listed first.
    const Face f = ordered_face(a, b, c);
    bin(Points{f[0], f[1], f[2]}, 0, begin, end, CellKey{}, bins);
  }
  for (auto& [cell, list] : bins) out->bins.emplace(cell, std::make_shared<const Points>(std::move(list)));
  return out;
}

bool same_points(const PointsPtr& a, const PointsPtr& b) {
  // Shared lists are settled by the pointer alone; the full comparison catches a chunk that was
  // delivered again with equal points.
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

// The joined faces of a cell as one tile, independent of the order of the
// chunks and of their faces: faces are put in their ordered form and sorted
// before the weld.
TilePtr tile_from_parts(const CellKey& key, const std::map<std::string, PointsPtr>& parts) {
  std::vector<Face> faces;
  for (const auto& [id, list] : parts) {
    const Points& p = *list;
    for (std::size_t i = 0; i + 2 < p.size(); i += 3) faces.push_back(ordered_face(p[i], p[i + 1], p[i + 2]));
  }
  std::sort(faces.begin(), faces.end(), FaceLess());
  Points joined;
  joined.reserve(faces.size() * 3);
  for (const Face& f : faces) joined.insert(joined.end(), f.begin(), f.end());
  MeshTile tile = detail::weld_tile(key, joined);
  // Records every chunk that gave faces to the cell, even if the weld kept none of them.
  for (const auto& [id, list] : parts) tile.parts.insert(id);
  tile.surface = std::make_shared<const Surface>(RoomMeshTiles::surface(tile));
  return std::make_shared<const MeshTile>(std::move(tile));
}

// One cell's faces from all chunks in a single list, as input to the floor search.
struct FloorCell {
  CellKey key;
  Points points;
};

// The floor plane under the lowest patch of upward faces, by 5 cm levels:
// a level and the next one together must reach MIN_FLOOR_AREA.
std::optional<Plane> lowest_patch(const std::vector<FloorCell>& cells, const Vec3& up, float max_height,
                                  const std::optional<Aabb>& floor_box, const Cancelled& cancelled) {
  std::map<long long, std::pair<double, double>> levels;  // level -> (area, area x height)
  const Vec3d u(up.x, up.y, up.z);
  for (const FloorCell& cell : cells) {
    if (ask(cancelled)) return std::nullopt;
    const Aabb box = RoomMeshTiles::cell_bounds(cell.key);
    // The box is grown so that a floor lying exactly on a cell border is not missed.
    if (floor_box && !floor_box->intersects(box.grow(kEps))) continue;
    // Faces of a cell wholly inside the floor box need no cutting; otherwise each face is trimmed
    // to the box, so that only area inside it counts.
    const bool clipping = floor_box && !floor_box->encloses(box);
    const Points& p = cell.points;
    for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
      if (glm::dot(face_normal(p[i], p[i + 1], p[i + 2]), u) < RoomMeshTiles::UP_DOT) continue;
      Points poly{p[i], p[i + 1], p[i + 2]};
      if (clipping) {
        const Vec3 lo = floor_box->position, hi = floor_box->end();
        for (int axis = 0; axis < 3; ++axis) {
          poly = clip(poly, axis, lo[axis], true);
          poly = clip(poly, axis, hi[axis], false);
        }
      }
      for (std::size_t j = 1; j + 1 < poly.size(); ++j) {
        const Vec3 centroid = (poly[0] + poly[j] + poly[j + 1]) / 3.0f;
        const double h = glm::dot(Vec3d(centroid.x, centroid.y, centroid.z), u);
        if (h > max_height) continue;
        // Heights round to the nearest level: 0.12 / 0.05 is 2.4, so level 2 covers about 0.075 to
        // 0.125. This relies on up having unit length, as does the UP_DOT test.
        const long long level = std::llround(h / RoomMeshTiles::FLOOR_BAND);
        // Half the cross product along up is the area seen from above, so a tilted face counts for
        // slightly less than its full area.
        const double area = glm::dot(detail::face_cross(poly[0], poly[j], poly[j + 1]), u) / 2.0;
        auto& sum = levels[level];
        sum.first += area;
        sum.second += area * h;
      }
    }
  }
  // The map is ordered by level, so the first match is the lowest. Adding the next level keeps a
  // floor that straddles a boundary whole: 1.0 square metre at 0.02 (level 0) and 0.8 at 0.03
  // (level 1) make 1.8, enough for 1.5, and the plane lies at the weighted height 0.044 / 1.8,
  // about 0.024.
  for (auto it = levels.begin(); it != levels.end(); ++it) {
    double area = it->second.first, weighted = it->second.second;
    auto above = levels.find(it->first + 1);
    if (above != levels.end()) {
      area += above->second.first;
      weighted += above->second.second;
    }
    if (area >= RoomMeshTiles::MIN_FLOOR_AREA) return Plane(up, float(weighted / area));
  }
  return std::nullopt;
}

}  // namespace

BuildResultPtr RoomMeshTiles::build_incremental(const ChunkMap& chunks, const Transform3D& room_from_world,
                                                const Aabb& bounds, const std::optional<Plane>& floor_plane,
                                                const Vec3& floor_up, float max_floor_height,
                                                const std::optional<Aabb>& floor_box, const BuildResult* previous,
                                                const Cancelled& cancelled) {
  auto out = std::make_shared<BuildResult>();
  // The exact query box is recorded only with a floor plane, because only floor_seen depends on
  // it. Without one, a box that moves but keeps the same first and last cell still reuses its
  // clips.
  ClipContext context{room_from_world, RoomMeshTypes::tile_key(bounds.position),
                      RoomMeshTypes::tile_key(bounds.end()), floor_plane,
                      floor_plane ? std::optional<Aabb>(bounds) : std::nullopt};
  const bool reuse_clips = previous && previous->clip_context && *previous->clip_context == context;
  const ClipInput in{room_from_world, bounds, context.first, context.last, floor_plane, cancelled};

  for (const auto& [id, chunk] : chunks) {
    if (ask(cancelled)) return nullptr;
    ClipPtr clip;
    if (reuse_clips) {
      auto it = previous->clips.find(id);
      if (it != previous->clips.end() && same_points(it->second->triangles, chunk.triangles)) clip = it->second;
    }
    if (!clip) clip = clip_chunk(chunk.triangles, in);
    out->clips[id] = clip;
    out->floor_seen = out->floor_seen || clip->floor_seen;
    // Turns the per-chunk bins into per-cell parts keyed by chunk; the lists themselves are
    // shared, not copied.
    for (const auto& [cell, list] : clip->bins) out->cells[cell][id] = list;
  }

  if (!floor_plane && floor_up != Vec3(0.0f)) {
    std::vector<FloorCell> candidates;
    for (const auto& [key, parts] : out->cells) {
      if (floor_box && !floor_box->intersects(cell_bounds(key).grow(EPS))) continue;
      FloorCell cell{key, {}};
      for (const auto& [id, list] : parts) cell.points.insert(cell.points.end(), list->begin(), list->end());
      candidates.push_back(std::move(cell));
    }
    if (auto plane = lowest_patch(candidates, floor_up, max_floor_height, floor_box, cancelled)) {
      // The inner build gets a plane and a zero up vector, so it cannot search again. Its result
      // carries the found plane in its clip context: a following search pass clips anew, and only
      // its inner build can reuse these clips, if it finds exactly the same plane.
      BuildResultPtr with_floor = build_incremental(chunks, room_from_world, bounds, plane, Vec3(0.0f),
                                                    std::numeric_limits<float>::infinity(), std::nullopt, previous,
                                                    cancelled);
      if (!with_floor) return nullptr;
      // The inner result is const, so it is copied to add the candidate; the copy shares clips,
      // point lists and tiles.
      auto result = std::make_shared<BuildResult>(*with_floor);
      result->floor_candidate = plane;
      return result;
    }
  }

  for (const auto& [key, parts] : out->cells) {
    if (ask(cancelled)) return nullptr;
    bool reuse = false;
    TilePtr tile;
    if (previous) {
      auto it = previous->cells.find(key);
      // Equal counts plus a match for each current part mean the same set of chunks. Without the
      // count, a chunk that left the cell would go unnoticed.
      if (it != previous->cells.end() && it->second.size() == parts.size()) {
        reuse = std::all_of(parts.begin(), parts.end(), [&](const auto& part) {
          auto p = it->second.find(part.first);
          return p != it->second.end() && same_points(p->second, part.second);
        });
      }
      if (reuse) {
        // A reused cell may have no earlier tile, when its faces welded away to nothing. The tile
        // then stays null, and the cell is neither rebuilt nor listed.
        auto t = previous->tiles.find(key);
        if (t != previous->tiles.end()) tile = t->second;
      }
    }
    if (!reuse) {
      tile = tile_from_parts(key, parts);
      out->rebuilt.push_back(key);
    }
    if (tile && !tile->indices.empty()) {
      out->tiles[key] = tile;
      out->changed.push_back(tile);
    }
  }
  out->clip_context = context;
  return out;
}

Surface RoomMeshTiles::surface(const MeshTile& tile) {
  Surface out;
  const auto& v = tile.vertices;
  // Counts copies of each face in its ordered form, so tiles that number their vertices
  // differently still compare equal.
  for (std::size_t i = 0; i + 2 < tile.indices.size(); i += 3)
    ++out[ordered_face(v[tile.indices[i]], v[tile.indices[i + 1]], v[tile.indices[i + 2]])];
  return out;
}

bool RoomMeshTiles::same_surface(const Surface& a, const Surface& b, const Cancelled& cancelled) {
  // A cancelled comparison answers false, which therefore does not prove that the surfaces differ.
  if (cancelled && cancelled()) return false;
  if (&a == &b || a == b) return true;
  const auto total = [](const Surface& s) {
    long long n = 0;
    for (const auto& [face, count] : s) n += count;
    return n;
  };
  // Inclusion alone would accept extra faces in a; with equal totals, counted with copies, it
  // pairs the faces one to one.
  return total(a) == total(b) && detail::includes_surface(a, b, cancelled);
}

bool RoomMeshTiles::includes_surface(const Surface& observed, const Surface& previous, const Cancelled& cancelled) {
  return detail::includes_surface(observed, previous, cancelled);
}

TilePtr RoomMeshTiles::without_floor(const TilePtr& tile, const Plane& floor_plane) {
  const Vec3 n = floor_plane.normal;
  // Half the box's extent along the normal. For a 0.5 m box and a vertical normal r is 0.25, so a
  // tile whose centre is more than 0.30 from the plane is returned without looking at its faces.
  const float r = glm::dot(glm::abs(n), tile->bounds.size) / 2.0f;
  if (std::abs(floor_plane.distance_to(tile->bounds.center())) > r + FLOOR_BAND) return tile;
  const auto& v = tile->vertices;
  Points kept;
  for (std::size_t i = 0; i + 2 < tile->indices.size(); i += 3) {
    const Vec3 &a = v[tile->indices[i]], &b = v[tile->indices[i + 1]], &c = v[tile->indices[i + 2]];
    if (floor_face(a, b, c, floor_plane)) continue;
    kept.insert(kept.end(), {a, b, c});
  }
  // Nothing was removed, so the caller gets the same pointer back and can tell that the tile is
  // unchanged.
  if (kept.size() == tile->indices.size()) return tile;
  MeshTile out = detail::weld_tile(tile->key, kept);
  out.revision = tile->revision;
  out.saved = tile->saved;
  return std::make_shared<const MeshTile>(std::move(out));
}

namespace {

float segment_distance_sq(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // A segment without length would divide by zero below; it is treated as the point a.
  if (len2 <= 0.0f) return length_squared(p - a);
  const float t = std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f);
  return length_squared(p - (a + ab * t));
}

}  // namespace

float RoomMeshTiles::support_distance(const MeshTile& tile, const Vec3& up, const Vec3& head, float reach) {
  const float reach_sq = reach * reach;
  const float box_sq = distance_sq(tile.bounds, head);
  // No face can be nearer than the box around it, so the faces need not be visited.
  if (box_sq > reach_sq) return std::sqrt(box_sq);
  float nearest = std::numeric_limits<float>::infinity();
  const auto& v = tile.vertices;
  for (std::size_t i = 0; i + 2 < tile.indices.size(); i += 3) {
    const Vec3 &a = v[tile.indices[i]], &b = v[tile.indices[i + 1]], &c = v[tile.indices[i + 2]];
    const Vec3d nd = face_normal(a, b, c);
    const Vec3 n(float(nd.x), float(nd.y), float(nd.z));
    if (glm::dot(n, up) < UP_DOT) continue;
    // The foot of the perpendicular from head to the face's plane. If it falls inside all three
    // edges it is the nearest point; otherwise the nearest point lies on an edge.
    const Vec3 p = head - n * glm::dot(n, head - a);
    const bool inside = glm::dot(n, glm::cross(b - a, p - a)) >= 0.0f &&
                        glm::dot(n, glm::cross(c - b, p - b)) >= 0.0f &&
                        glm::dot(n, glm::cross(a - c, p - c)) >= 0.0f;
    const float candidate =
        inside ? length_squared(head - p)
               : std::min({segment_distance_sq(head, a, b), segment_distance_sq(head, b, c),
                           segment_distance_sq(head, c, a)});
    nearest = std::min(nearest, candidate);
    // One face within reach settles the question, so the search stops there; faces after it are
    // not measured.
    if (nearest <= reach_sq) break;
  }
  return std::sqrt(nearest);
}

float RoomMeshTiles::distance_sq(const Aabb& bounds, const Vec3& point) {
  const Vec3 clamped = glm::clamp(point, bounds.position, bounds.end());
  return length_squared(point - clamped);
}

Aabb RoomMeshTiles::cell_bounds(const CellKey& key) {
  return Aabb(Vec3(float(key.x), float(key.y), float(key.z)) * CELL, Vec3(CELL));
}

bool RoomMeshTiles::in_query(const CellKey& key, const Aabb& query) {
  // Inclusive at both ends, the same cell range that build_incremental clips to.
  return between(RoomMeshTypes::tile_key(query.position), key, RoomMeshTypes::tile_key(query.end()));
}

}  // namespace orv::shell
