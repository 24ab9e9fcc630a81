#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/math/aabb.h"
#include "engine/math/transform.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "shell/core/hub_place.h"

namespace orv::shell {

class RoomView;

// A plane the resolver can place onto, in room coordinates: its frame's y
// axis is the normal; "half" spans the frame's x and z.
struct ResolverPlane {
  std::string id;
  std::string kind;  // "wall", "floor", "ceiling", "table" or "unknown"
  Transform3D pose;
  Vec2 half{0.0f};
  std::vector<Vec2> polygon;  // plane coordinates; may be empty
  std::string seen = "live";
};

// Turns one explicit placement request into a pose in room coordinates, or a
// refusal {"ok": false, "reason", "msg"}. Made for one request and dropped.
class Placement {
 public:
  static constexpr float CONTACT_TOLERANCE = 0.05f;
  static constexpr int MAX_PLANES = 6;
  static constexpr int MAX_THINGS = 5;
  static constexpr int MAX_PUBLISHED_VERTICES = 12;

  struct Result {
    bool ok = false;
    Transform3D pose;
    Vec3 normal{0.0f};
    std::optional<std::string> support;
    std::string reason;
    std::string msg;
    static Result fail(std::string reason, std::string msg) {
      Result r;
      r.reason = std::move(reason);
      r.msg = std::move(msg);
      return r;
    }
    // {"ok": false, "reason", "msg"} for a failure.
    Record failure_record() const { return Record{{"ok", false}, {"reason", reason}, {"msg", msg}}; }
  };

  // `gaze` is in room coordinates.
  Placement(const RoomView& room, const Transform3D& head, RoomAim gaze, Aabb bounds = Aabb(),
            Node3D* replacing = nullptr);

  Result resolve(const PlacementRequest& request, Node3D* attached = nullptr, Aabb attached_bounds = Aabb());
  Result on_surface(const std::string& plane, Vec2 uv, float yaw_deg);
  Result on_wall_in_front();
  // No anchor: the request named one this shell does not know.
  Result attach_to(Node3D* thing, std::optional<AttachAnchor> anchor, const Transform3D& offset, const Aabb& bounds);
  Result grow_from(const std::string& plane, std::int64_t index, float t, float out);
  Result in_front(float distance);

  // The stricter resolution of a thing the wearer made by voice: a latched
  // gaze must still meet its spot, "in_front" looks for a clear support,
  // and every pose must leave clear space around the thing.
  Result resolve_make(const PlacementRequest& request);
  // A clear table or floor spot in front of the wearer, facing them.
  Result auto_support();
  // The placed box keeps clear of the head, the line of sight to it is
  // free, and nothing but its own support crosses its space; with
  // `require_in_view` its centre also lies within about 47 degrees of the view.
  bool clear_support(const Result& placed, bool require_in_view = false);

  // The pose pushed along the normal so the box rests on the plane through
  // the pose's starting origin.
  static Transform3D fit_contact(const Transform3D& pose, const Aabb& bounds, const Vec3& normal);
  // The box stays at least 0.8 m from the head point.
  static bool clear_of_head(const Transform3D& pose, const Aabb& bounds, const Vec3& head);
  // The first room or thing collider along the ray (room coordinates), or none.
  std::optional<AimHit> contact(const Vec3& o, const Vec3& d, float reach = 10.0f) const;
  // The room context record over the prepared list of things.
  Record context(Record things);

  const std::vector<ResolverPlane>& planes() const { return planes_; }
  static Vec2 uv_of(const ResolverPlane& plane, const Vec3& point);
  static bool inside(const ResolverPlane& plane, const Vec2& uv);

 private:
  struct Crossing {
    const ResolverPlane* plane = nullptr;
    Vec3 point{0.0f};
  };
  Result on_plane(const ResolverPlane& plane, Vec2 uv, float yaw_deg, bool face_head = false);
  bool matches(const ResolverPlane& plane, const Vec3& point, const Vec3& normal) const;
  Crossing first_plane(const Vec3& o, const Vec3& d) const;
  bool blocks(const std::optional<AimHit>& hit, const Vec3& point, const Vec3& o, const Vec3& d) const;
  Vec3 heading_back() const;
  // The latched gaze's hit found again by a fresh ray: that fresh hit, or
  // none when the spot moved or was never a wall, table or floor.
  std::optional<AimHit> confirmed_onset() const;
  // A made thing on the aimed spot: on the plane it lies on, else directly.
  Result onset_support(const AimHit& hit);
  const ResolverPlane* find_plane(const std::string& id) const;

  const RoomView& room_;
  Transform3D head_;
  RoomAim gaze_;
  Aabb bounds_;
  BodyId exclude_;
  bool fresh_ = false;
  std::vector<ResolverPlane> planes_;
  std::optional<ResolverPlane> system_floor_;
};

}  // namespace orv::shell
