#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/room_types.h"

namespace orv::shell {

// The JSON form of plane records, shared by the legacy plane file and the
// room mesh file's planes trailer. Stateless: safe on any thread.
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

  // Writes `encode(records)` beside `path` (".new" appended) and renames it
  // over `path`. False for an empty path, a folder that cannot be made, or
  // a failed write or rename; the previous file then stays.
  [[nodiscard]] static bool save_records(const std::string& path, const std::vector<PlaneRecord>& records);
  // `decode` of the file; none for an empty path or a file that is missing
  // or does not read.
  static std::vector<PlaneRecord> load_records(const std::string& path);
};

}  // namespace orv::shell
