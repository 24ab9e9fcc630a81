#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "shell/core/hub_reader.h"

namespace orv::shell {

// The hub's records of where things go, read once into typed values. All
// positions are room coordinates (metres, y up). Each reader takes the
// record and the path it sits at, and answers the value or records the
// first bad field in the reader.

// {"p": [x, y, z], "q": [x, y, z, w]}: "q" is optional (the identity) and
// normalised, but never all zero.
std::optional<Transform3D> read_pose(HubReader& r, const Record& v, const std::string& where);

// A surface the hub saw a gaze meet: {"point", "normal", "kind"}.
struct HubHit {
  Vec3 point{0.0f};
  Vec3 normal{0.0f};
  std::string kind;
  // The hit as sent; it travels on into the placement and the room context.
  Record record;
};

// A gaze the hub supplies: {} for none, or {"ray": {"o", "d"}, "hit": null
// or a hit}. The direction is as sent (not normalised) and never zero.
struct HubGaze {
  bool supplied = false;
  Vec3 origin{0.0f};
  Vec3 direction{0.0f};
  std::optional<HubHit> hit;

  static HubRead<HubGaze> read(const Record& gaze);
};
std::optional<HubGaze> read_gaze(HubReader& r, const Record& v, const std::string& where);

// One explicit placement request ("kind" and its fields, with their defaults).
enum class PlacementKind { OnSurface, OnWallInFront, AttachTo, GrowFrom, InFront };
struct PlacementRequest {
  PlacementKind kind = PlacementKind::InFront;
  // "on_surface": the plane id, the spot on it (0..1 each) and a turn.
  std::string plane;
  Vec2 uv{0.5f};
  float yaw_deg = 0.0f;
  // "attach_to": the thing id, its anchor ("origin", "top", "bottom",
  // "top-right"; others are refused by the resolver) and an offset.
  std::string thing;
  std::string anchor = "origin";
  Transform3D offset;
  // "grow_from": the edge of a plane, where along it and how far out.
  std::string edge_plane;
  std::int64_t edge_index = 0;
  float t = 0.5f;
  float out_m = 0.1f;
  // "in_front": metres ahead, above 0 and at most 10.
  float distance = 1.2f;

  static HubRead<PlacementRequest> read(const Record& placement);
};
std::optional<PlacementRequest> read_placement(HubReader& r, const Record& v, const std::string& where);

// Where a put or patch asks a thing to go ("at" and its fields).
enum class PlaceAt { Room, Point, Front, Gaze, Surface, Beside, Placement };
// "room", "point", "front", "gaze", "surface", "beside" or "placement".
const char* place_at_name(PlaceAt at);

struct Place {
  PlaceAt at = PlaceAt::Front;
  // "room": the pose, and how an app window stays ("mode", any text; "room"
  // when absent).
  Transform3D pose;
  std::string mode = "room";
  // "point": the spot.
  Vec3 point{0.0f};
  // "front" and "gaze": metres ahead, when given.
  std::optional<double> distance;
  // "surface": "wall", "floor" or "table", near a spot or (none) the gaze.
  std::string surface;
  std::optional<Vec3> near;
  // "beside": the thing id, "left", "right", "above" or "below", the gap.
  std::string of;
  std::string side;
  std::optional<double> gap;
  // "placement": the request and the gaze it was made with.
  PlacementRequest placement;
  HubGaze gaze;

  static HubRead<Place> read(const Record& place);
};
std::optional<Place> read_place(HubReader& r, const Record& v, const std::string& where);

}  // namespace orv::shell
