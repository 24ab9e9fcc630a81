#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/math/transform.h"
#include "engine/math/vector.h"

namespace orv::shell {

// One tracked plane of the room, as the plane list keeps and stores it.
struct PlaneRecord {
  int id = 0;                    // stable, from 1
  std::string kind;              // "wall", "floor", "ceiling", "table" or "unknown"
  Transform3D room_from_plane;   // the plane's frame in room coordinates
  std::vector<Vec2> boundary;    // the outline in the plane's own 2D frame
  Vec2 extents{0.0f};            // width, depth
  std::string seen = "live";     // "live" or "saved"
  bool operator==(const PlaneRecord&) const = default;
};

// The JSON form of plane records, shared by the legacy plane file and the
// room mesh file's planes trailer.
struct PlaneStore {
  PlaneStore() = delete;

  // An array with one object per record: "boundary" ([x, y] pairs, empty
  // without boundaries), "extents" ([width, depth]), "id", "kind" and
  // "room_from_plane" (basis x, y, z, then origin, as [x, y, z] triples);
  // keys sorted, numbers at full precision, no indentation.
  static std::string encode(const std::vector<PlaneRecord>& records, bool include_boundaries = true);
  // The valid rows of such a text, each marked "saved". A text that is not
  // a JSON array gives none. A row needs a text "kind", an "id" that is a
  // whole number from 1 to 2^31 - 1, two finite positive "extents", a
  // "boundary" list and a "room_from_plane" of four finite triples whose
  // basis is not flat (|det| >= 0.001); boundary points that are not finite
  // pairs are left out.
  static std::vector<PlaneRecord> decode(std::string_view json);
};

}  // namespace orv::shell
