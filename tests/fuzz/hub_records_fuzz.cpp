// Hub frames are outside input: whatever arrives, parsing, the op reader
// and every shape check must answer without crashing, throwing or looping,
// a failed check must name its rule as "where: why", a record that passes a check must
// read into its typed value, one that passes the pose check must convert to
// a finite transform, and the numbers of a thing that passes its check must
// stay finite as the floats the scene keeps. A number beyond the float
// range is a shape failure, not a trap.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/record.h"
#include "shell/core/hub_op.h"
#include "shell/core/hub_place.h"
#include "shell/core/hub_thing.h"
#include "shell/core/zmp.h"

using orv::Record;
using orv::shell::ShapeCheck;
using orv::shell::ZMP;

namespace {

bool float_finite(const Record& v) { return std::isfinite(static_cast<float>(orv::rec::to_double(v))); }

// Every number the scene reads from a thing that passed its check.
void check_thing_numbers(const Record& thing) {
  for (const char* key : {"mass", "scale"})
    if (const Record* v = orv::rec::find(thing, key); v && !float_finite(*v)) __builtin_trap();
  for (const Record* size : {orv::rec::find(thing, "size"),
                             thing.contains("shape") ? orv::rec::find(thing["shape"], "size") : nullptr})
    if (size)
      for (const auto& e : *size)
        if (!float_finite(e)) __builtin_trap();
}

// A failed check names its rule as "where: why".
void names_rule(const ShapeCheck& check) {
  if (!check.passed() && check.failed.find(": ") == std::string::npos) __builtin_trap();
}

// The check agrees with the typed reader of the same record.
void agree(const ShapeCheck& check, bool reads) {
  names_rule(check);
  if (check.passed() != reads) __builtin_trap();
}

void check_everything(const Record& r, int depth) {
  if (depth > 8) return;
  // The op reader takes what the scene's check passes, and the showcase ops
  // besides, which only the link carries out.
  const orv::shell::OpRead op = orv::shell::HubOp::read(r);
  if (!op.op) names_rule(ShapeCheck{op.error});
  const ShapeCheck scene_op = ZMP::op_shape(r);
  names_rule(scene_op);
  if (scene_op.passed() != (op.op && !orv::shell::is_showcase(op.op->kind))) __builtin_trap();
  const ShapeCheck thing = ZMP::thing_shape(r, false);
  const ShapeCheck replayed = ZMP::thing_shape(r, true);
  agree(thing, bool(orv::shell::HubThing::read(r, false)));
  agree(replayed, bool(orv::shell::HubThing::read(r, true)));
  if (thing.passed() || replayed.passed()) check_thing_numbers(r);
  agree(ZMP::fields_shape(r, false), bool(orv::shell::ThingFields::read(r, false)));
  agree(ZMP::place_shape(r), bool(orv::shell::Place::read(r)));
  agree(ZMP::placement_shape(r), bool(orv::shell::PlacementRequest::read(r)));
  agree(ZMP::gaze_shape(r), bool(orv::shell::HubGaze::read(r)));
  if (ZMP::pose_shape(r).passed()) {
    orv::Transform3D t = ZMP::transform(r);
    if (!t.is_finite()) __builtin_trap();
    Record back = ZMP::pose(t);
    if (!ZMP::pose_shape(back).passed()) __builtin_trap();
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
