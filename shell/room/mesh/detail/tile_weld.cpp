#include "shell/room/mesh/detail/tile_weld.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>

namespace orv::shell::detail {

namespace {

using Tri = std::array<int, 3>;

Vec3d dvec(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

struct LatticeKey {
  long long x, y, z;
  bool operator==(const LatticeKey&) const = default;
};
struct LatticeHash {
  std::size_t operator()(const LatticeKey& k) const {
    std::size_t h = std::hash<long long>()(k.x);
    h = h * 1000003u ^ std::hash<long long>()(k.y);
    return h * 1000003u ^ std::hash<long long>()(k.z);
  }
};

// The faces of one weld with their normals and the faces around each vertex.
struct Mesh {
  const std::vector<Vec3>& pos;
  std::vector<Tri> faces;
  std::vector<Vec3d> normals;             // unit normals of the faces as welded
  std::vector<std::vector<int>> incident;  // per vertex, its faces in face order
};

// The fan around `a`: its neighbours when `a` is the inner vertex of one
// closed fan whose faces all lie within FLAT_DOT of `n`.
std::optional<std::vector<int>> ring(const Mesh& m, int a, const Vec3d& n) {
  std::vector<std::pair<int, int>> next;  // corner after `a` -> the corner after that
  for (int f : m.incident[a]) {
    if (glm::dot(m.normals[f], n) < RoomMeshTiles::FLAT_DOT) return std::nullopt;
    const Tri& t = m.faces[f];
    const int k = t[0] == a ? 0 : (t[1] == a ? 1 : 2);
    const int from = t[(k + 1) % 3];
    const int to = t[(k + 2) % 3];
    for (const auto& e : next)
      if (e.first == from) return std::nullopt;
    next.emplace_back(from, to);
  }
  if (next.size() < 3) return std::nullopt;
  const auto follow = [&next](int v) -> std::optional<int> {
    for (const auto& e : next)
      if (e.first == v) return e.second;
    return std::nullopt;
  };
  const int start = next.front().first;
  int at = start;
  for (std::size_t step = 1; step <= next.size(); ++step) {
    auto to = follow(at);
    if (!to) return std::nullopt;
    at = *to;
    if (at == start && step < next.size()) return std::nullopt;
  }
  if (at != start) return std::nullopt;
  std::vector<int> out;
  out.reserve(next.size());
  for (const auto& e : next) out.push_back(e.first);
  return out;
}

bool contains(const Tri& t, int v) { return t[0] == v || t[1] == v || t[2] == v; }

// Whether moving `a` onto `b` keeps every face around `a` (those without
// `b`) a proper face in the plane of `n`.
bool collapse_keeps_faces(const Mesh& m, int a, int b, const Vec3d& n) {
  for (int f : m.incident[a]) {
    Tri t = m.faces[f];
    if (contains(t, b)) continue;
    for (int& v : t)
      if (v == a) v = b;
    const Vec3d c = face_cross(m.pos[t[0]], m.pos[t[1]], m.pos[t[2]]);
    const double len2 = glm::dot(c, c);
    if (len2 <= RoomMeshTiles::MIN_AREA_SQ) return false;
    if (glm::dot(c / std::sqrt(len2), n) < RoomMeshTiles::FLAT_DOT) return false;
  }
  return true;
}

// One pass over the short edges: a vertex collapses onto its neighbour when
// both are inner vertices of flat fans that share exactly two neighbours and
// no face folds over; everything around a collapse stays still for the rest
// of the pass, so the pass is one linear walk.
void simplify(Mesh& m) {
  const std::size_t nv = m.pos.size();
  std::vector<char> frozen(nv, 0);
  std::vector<int> target(nv, -1);
  bool collapsed = false;
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    for (int e = 0; e < 3; ++e) {
      const int a = m.faces[f][e];
      const int b = m.faces[f][(e + 1) % 3];
      if (frozen[a] || frozen[b]) continue;
      const Vec3 d = m.pos[a] - m.pos[b];
      if (glm::dot(d, d) > RoomMeshTiles::SHORT_EDGE_SQ) continue;
      const Vec3d& n = m.normals[f];
      auto ring_a = ring(m, a, n);
      if (!ring_a) continue;
      auto ring_b = ring(m, b, n);
      if (!ring_b) continue;
      int shared = 0;
      for (int v : *ring_a)
        if (std::find(ring_b->begin(), ring_b->end(), v) != ring_b->end()) ++shared;
      if (shared != 2) continue;
      if (!collapse_keeps_faces(m, a, b, n)) continue;
      target[a] = b;
      collapsed = true;
      frozen[a] = frozen[b] = 1;
      for (int v : *ring_a) frozen[v] = 1;
      for (int v : *ring_b) frozen[v] = 1;
    }
  }
  if (!collapsed) return;
  std::vector<Tri> kept;
  kept.reserve(m.faces.size());
  for (Tri t : m.faces) {
    for (int& v : t)
      if (target[v] >= 0) v = target[v];
    if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) kept.push_back(t);
  }
  m.faces = std::move(kept);
}

}  // namespace

Face ordered_face(const Vec3& a, const Vec3& b, const Vec3& c) {
  PointLess less;
  if (less(b, a) && !less(c, b)) return Face{b, c, a};
  if (less(c, a) && less(c, b)) return Face{c, a, b};
  return Face{a, b, c};
}

Vec3d face_cross(const Vec3& a, const Vec3& b, const Vec3& c) {
  return glm::cross(dvec(b) - dvec(a), dvec(c) - dvec(a));
}

Vec3d face_normal(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3d n = face_cross(a, b, c);
  const double l = glm::length(n);
  return l > 0.0 ? n / l : Vec3d(0.0);
}

bool degenerate(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3d n = face_cross(a, b, c);
  return glm::dot(n, n) <= RoomMeshTiles::MIN_AREA_SQ;
}

bool floor_face(const Vec3& a, const Vec3& b, const Vec3& c, const Plane& plane) {
  for (const Vec3* p : {&a, &b, &c})
    if (std::abs(plane.distance_to(*p)) > RoomMeshTiles::FLOOR_BAND) return false;
  const Vec3d n(plane.normal.x, plane.normal.y, plane.normal.z);
  return glm::dot(face_normal(a, b, c), n) >= RoomMeshTiles::UP_DOT;
}

MeshTile weld_tile(const CellKey& key, const Points& points) {
  // Quantise relative to the cell so that the lattice is the same wherever
  // the cell lies; the first point of a lattice site keeps its coordinates.
  constexpr double kQuantum = 0.00001;
  const Vec3d base(key.x * 0.5, key.y * 0.5, key.z * 0.5);
  std::unordered_map<LatticeKey, int, LatticeHash> lattice;
  std::vector<Vec3> welded;
  const std::size_t count = points.size() / 3 * 3;
  std::vector<int> index(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3d q = (dvec(points[i]) - base) / kQuantum;
    LatticeKey k{std::llround(q.x), std::llround(q.y), std::llround(q.z)};
    auto [it, fresh] = lattice.try_emplace(k, static_cast<int>(welded.size()));
    if (fresh) welded.push_back(points[i]);
    index[i] = it->second;
  }

  Mesh m{welded, {}, {}, std::vector<std::vector<int>>(welded.size())};
  std::set<Tri> signatures;
  for (std::size_t i = 0; i < count; i += 3) {
    const Tri t{index[i], index[i + 1], index[i + 2]};
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
    // Rotated to its smallest index, winding kept: the opposite winding is
    // another face and stays.
    const int s = t[0] < t[1] ? (t[0] < t[2] ? 0 : 2) : (t[1] < t[2] ? 1 : 2);
    const Tri sig{t[s], t[(s + 1) % 3], t[(s + 2) % 3]};
    if (!signatures.insert(sig).second) continue;
    const int f = static_cast<int>(m.faces.size());
    m.faces.push_back(t);
    m.normals.push_back(face_normal(welded[t[0]], welded[t[1]], welded[t[2]]));
    for (int v : t) m.incident[v].push_back(f);
  }
  simplify(m);

  MeshTile tile;
  tile.key = key;
  std::vector<int> remap(welded.size(), -1);
  Vec3 lo(0.0f), hi(0.0f);
  for (const Tri& t : m.faces) {
    for (int v : t) {
      if (remap[v] < 0) {
        remap[v] = static_cast<int>(tile.vertices.size());
        const Vec3& p = welded[v];
        if (tile.vertices.empty()) lo = hi = p;
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
        tile.vertices.push_back(p);
      }
      tile.indices.push_back(remap[v]);
    }
  }
  tile.bounds = Aabb(lo, hi - lo);
  return tile;
}

}  // namespace orv::shell::detail
