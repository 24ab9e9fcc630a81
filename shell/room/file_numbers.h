#pragma once

#include <cmath>
#include <limits>
#include <optional>

#include "engine/core/record.h"

namespace orv::shell {

// A number read from one of the room's files (record, table, plane and
// alignment files), as the float the scene keeps. A real beyond the float
// range is refused before it is converted: the conversion itself would be
// undefined, and in practice 1e39 would come out as an infinity that later
// checks take for a size or a position. Null also for what is no number.
[[nodiscard]] inline std::optional<float> file_float(const Record& v) {
  if (!rec::is_number(v)) return std::nullopt;
  const double d = rec::to_double(v);
  if (!(std::abs(d) <= double(std::numeric_limits<float>::max()))) return std::nullopt;
  return float(d);
}

}  // namespace orv::shell
