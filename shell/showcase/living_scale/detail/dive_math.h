#pragma once

// Small helpers the microscope transition's files share.
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/math/transform.h"

namespace orv::shell::detail {

inline bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool finite(const Transform3D& t) {
  return finite(t.basis[0]) && finite(t.basis[1]) && finite(t.basis[2]) && finite(t.origin);
}
}  // namespace orv::shell::detail
