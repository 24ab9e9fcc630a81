#include "shell/room/pcvr_alignment.h"

#include <cmath>

#include "engine/core/settings.h"
#include "engine/math/scalar.h"

namespace orv::shell {

void PcvrAlignment::load_saved(const std::string& path) {
  yaw_ = 0.0;
  offset_ = Vec3(0.0f);
  Settings s;
  if (s.load(path) != Error::Ok) return;
  const Record yaw = s.get("alignment", "yaw_degrees");
  if (rec::is_number(yaw) && std::isfinite(rec::to_double(yaw)))
    yaw_ = deg_to_rad(fposmod(rec::to_double(yaw) + 180.0, 360.0) - 180.0);
  const Record offset = s.get("alignment", "offset");
  if (offset.is_array() && offset.size() == 3) {
    Vec3 v(0.0f);
    for (int i = 0; i < 3; ++i) v[i] = rec::is_number(offset[std::size_t(i)]) ? float(rec::to_double(offset[std::size_t(i)])) : NAN;
    if (is_finite(v)) offset_ = v;
  }
}

Transform3D PcvrAlignment::pose() const {
  return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(yaw_)), offset_);
}

}  // namespace orv::shell
