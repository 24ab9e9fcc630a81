// Hub frames are outside input: whatever arrives, parsing and every shape
// check must answer without crashing, throwing or looping, and a record
// that passes the pose check must convert to a finite transform.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/record.h"
#include "shell/core/zmp.h"

using orv::Record;
using orv::shell::ZMP;

namespace {

void check_everything(const Record& r, int depth) {
  if (depth > 8) return;
  ZMP::op_shape(r);
  ZMP::thing_shape(r, false);
  ZMP::thing_shape(r, true);
  ZMP::fields_shape(r, false);
  ZMP::place_shape(r);
  ZMP::placement_shape(r);
  ZMP::gaze_shape(r);
  if (ZMP::pose_shape(r)) {
    orv::Transform3D t = ZMP::transform(r);
    if (!t.is_finite()) __builtin_trap();
    Record back = ZMP::pose(t);
    if (!ZMP::pose_shape(back)) __builtin_trap();
  }
  if (r.is_object() || r.is_array()) {
    for (const auto& child : r) check_everything(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = orv::rec::parse(text);
  if (!parsed) return 0;
  check_everything(*parsed, 0);
  orv::rec::dump(*parsed);
  return 0;
}
