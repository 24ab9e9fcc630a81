#pragma once

// Mesh tiles written out by hand: a tile of given triangles, level
// rectangles, and a table hit on a point.

#include <algorithm>
#include <memory>
#include <vector>

#include "shell/room/mesh/room_mesh_types.h"

namespace orv::test {

// A tile of the given triangles (three room points each), welded by position.
inline shell::TilePtr tile_of(shell::CellKey key, const std::vector<Vec3>& triangles) {
  auto t = std::make_shared<shell::MeshTile>();
  t->key = key;
  for (const Vec3& p : triangles) {
    auto it = std::find(t->vertices.begin(), t->vertices.end(), p);
    if (it == t->vertices.end()) {
      t->indices.push_back(int(t->vertices.size()));
      t->vertices.push_back(p);
    } else {
      t->indices.push_back(int(it - t->vertices.begin()));
    }
  }
  Aabb box(t->vertices.front(), Vec3(0.0f));
  for (const Vec3& v : t->vertices) box = box.expand(v);
  t->bounds = box;
  return t;
}

// A level rectangle as two upward triangles, (b - a) x (c - a) along +y.
inline void rectangle(std::vector<Vec3>& out, float x0, float x1, float z0, float z1, float y) {
  const Vec3 a(x0, y, z0), b(x0, y, z1), c(x1, y, z1), d(x1, y, z0);
  out.insert(out.end(), {a, b, c, a, c, d});
}

inline shell::MeshHit table_hit(const Vec3& point, const Vec3& normal = Vec3(0, 1, 0)) {
  shell::MeshHit hit;
  hit.ok = true;
  hit.point = point;
  hit.normal = normal;
  hit.kind = "table";
  const shell::CellKey k = shell::RoomMeshTypes::tile_key(point);
  hit.tile = Vec3i(k.x, k.y, k.z);
  return hit;
}

}  // namespace orv::test
