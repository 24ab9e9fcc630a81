#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "shell/core/hub_reader.h"
#include "shell/core/room_aim.h"

namespace orv::shell {

// The hub's records of where things go, read once into typed values. All
// positions are room coordinates (metres, y up). Each reader takes the
// record and the path it sits at, and answers the value or records the
// first bad field in the reader.

// {"p": [x, y, z], "q": [x, y, z, w]}: "q" is optional (the identity) and
// normalised, but never all zero.
std::optional<Transform3D> read_pose(HubReader& r, const Record& v, const std::string& where);

// A gaze the hub supplies: {} for none, or {"ray": {"o", "d"}, "hit": null
// or a hit}. The direction is as sent (not normalised) and never zero. A
// hit is {"point", "normal", "kind"} (any kind text) and keeps its record.
struct HubGaze {
  bool supplied = false;
  Vec3 origin{0.0f};
  Vec3 direction{0.0f};
  std::optional<AimHit> hit;

  static HubRead<HubGaze> read(const Record& gaze);
};
std::optional<HubGaze> read_gaze(HubReader& r, const Record& v, const std::string& where);

// One explicit placement request ("kind" and its fields, with their defaults).
enum class PlacementKind { OnSurface, OnWallInFront, AttachTo, GrowFrom, InFront };

// Where on the target an "attach_to" sits: "origin", "top", "bottom" or
// "top-right".
enum class AttachAnchor { Origin, Top, Bottom, TopRight };
const char* attach_anchor_name(AttachAnchor anchor);
std::optional<AttachAnchor> attach_anchor_of(std::string_view name);

struct PlacementRequest {
  PlacementKind kind = PlacementKind::InFront;
  // "on_surface": the plane id, the spot on it (0..1 each) and a turn.
  std::string plane;
  Vec2 uv{0.5f};
  float yaw_deg = 0.0f;
  // "attach_to": the thing id, its anchor and an offset. Any anchor text
  // reads; one that names no anchor is none here, and the resolver refuses
  // it after it found the target ("unknown_anchor").
  std::string thing;
  std::optional<AttachAnchor> anchor = AttachAnchor::Origin;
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

// The room face of a "surface" place.
enum class PlaceSurface { Wall, Floor, Table };
// "wall", "floor" or "table", as the room names its faces.
const char* place_surface_name(PlaceSurface surface);

// The side of a "beside" place.
enum class PlaceSide { Left, Right, Above, Below };
const char* place_side_name(PlaceSide side);

struct Place {
  PlaceAt at = PlaceAt::Front;
  // "room": the pose, and how an app stays ("mode", "room" when absent).
  // The mode is the app host's placement hint and any text is taken: the
  // host keeps the ones it knows and treats every other as it treats
  // "room", so the text goes on as sent.
  Transform3D pose;
  std::string mode = "room";
  // "point": the spot.
  Vec3 point{0.0f};
  // "front" and "gaze": metres ahead, when given.
  std::optional<double> distance;
  // "surface": the face, near a spot or (none) the gaze.
  PlaceSurface surface = PlaceSurface::Wall;
  std::optional<Vec3> near;
  // "beside": the thing id, the side and the gap.
  std::string of;
  PlaceSide side = PlaceSide::Left;
  std::optional<double> gap;
  // "placement": the request and the gaze it was made with.
  PlacementRequest placement;
  HubGaze gaze;

  static HubRead<Place> read(const Record& place);
};
std::optional<Place> read_place(HubReader& r, const Record& v, const std::string& where);

}  // namespace orv::shell
