#pragma once

#include <optional>
#include <string>

#include "engine/core/record.h"
#include "engine/math/vector.h"

namespace orv::shell {

// Rays and what they met, in room coordinates (metres, y up): the pointer's
// aim, the gaze a placement resolves with and the hits of both. They travel
// typed from where they are measured or read to where they are used; a
// record is made of them only where one goes back to the hub.

// A surface a ray met.
struct AimHit {
  Vec3 point{0.0f};
  // As measured (of unit length), or zero when the hit gave none.
  Vec3 normal{0.0f};
  // What the point lies on. A room hit (a ray cast for a placement, or a
  // hit the hub sent) says "wall", "floor", "ceiling", "table", "unknown"
  // or "thing" (the hub may send any text); the pointer's aim says the
  // room's surface kind there ("floor", "wall", "table", "desk",
  // "ceiling", or "" off the room's surfaces).
  std::string kind;
  // The pointer's aim: the collider's own "surface_kind" ("" when none).
  std::string collider_kind;
  // The thing that was met ("" for anything else).
  std::string thing_id;
  // A hit the hub sent, as it sent it (null for one this shell measured):
  // it goes back in the room context unchanged, byte for byte.
  Record record;

  // The room hit record: {"point", "normal", "kind"} in millimetres with
  // "thingId" for a thing, or the record of a hit the hub sent.
  Record room_record() const;
};

// A ray and what it met.
struct RoomAim {
  Vec3 origin{0.0f};
  // Of unit length (a gaze the hub sent is normalised when it is taken).
  Vec3 direction{0.0f};
  std::optional<AimHit> hit;
  // A gaze the hub captured earlier: its hit is what it met then.
  bool latched = false;
};

}  // namespace orv::shell
