/*
 * Turns a typed hit into a record; a non-null stored record is returned as is, ignoring the
 * fields.
 */
#include "shell/core/room_aim.h"

#include "shell/core/zmp.h"

namespace orv::shell {

Record AimHit::room_record() const {
  if (!record.is_null()) return record;
  Record out{{"point", ZMP::xyz_mm(point)}, {"normal", ZMP::xyz_mm(normal)}, {"kind", kind}};
  if (kind == "thing") out["thingId"] = thing_id;
  return out;
}

}  // namespace orv::shell
