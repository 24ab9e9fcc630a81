// The placement resolver's kinds and the room context record, over the grey
// desktop room's proxy faces and the planes of the room's plane list, with
// real physics bodies in the way.
//
// The desktop room in room coordinates: the floor at y = 0, walls at
// x = +-2 and z = +-2, the table top at y = 0.775 around (0, 0.775, -0.55).
#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/core/zmp.h"
#include "shell/room/room.h"
#include "shell/world/placement.h"
#include "tests/support/link_fixture.h"
#include "tests/support/placement_checks.h"
#include "shell/room/planes/room_planes.h"

using namespace orv;
using namespace orv::shell;
using orv::test::describe;
using orv::test::placement_of;

namespace {

::testing::AssertionResult near(const Vec3& a, const Vec3& b, float eps = 1e-4f) { return orv::test::near(a, b, eps); }

const Vec3 kEye(0.0f, 1.6f, 0.0f);
const Aabb kBox(Vec3(-0.1f), Vec3(0.2f));  // 0.2 m, centred on its origin

Transform3D looking(const Vec3& from, const Vec3& toward) { return Transform3D::looking_at_from(from, toward); }

RoomAim live_gaze(const Transform3D& head) { return RoomAim{head.origin, normalized(-head.basis[2])}; }

RoomAim supplied_gaze(const Vec3& o, const Vec3& d, std::optional<AimHit> hit) {
  return RoomAim{o, normalized(d), std::move(hit), true};
}

// A tracked plane: its frame's y axis is `normal`, its x axis `x`.
PlaneRecord plane(int id, const char* kind, const Vec3& origin, const Vec3& normal, const Vec3& x, Vec2 extents,
                  std::vector<Vec2> boundary = {}) {
  PlaneRecord p;
  p.id = id;
  p.kind = kind;
  const Vec3 y = normalized(normal);
  p.room_from_plane = Transform3D(Basis(x, y, glm::cross(x, y)), origin);
  p.extents = extents;
  p.boundary = std::move(boundary);
  return p;
}

PlaneRecord floor_plane(int id, const Vec3& origin, Vec2 extents, std::vector<Vec2> boundary = {}) {
  return plane(id, "floor", origin, Vec3(0, 1, 0), Vec3(1, 0, 0), extents, std::move(boundary));
}

PlaneRecord table_plane(int id, const Vec3& origin, Vec2 extents, std::vector<Vec2> boundary = {}) {
  return plane(id, "table", origin, Vec3(0, 1, 0), Vec3(1, 0, 0), extents, std::move(boundary));
}

// A regular polygon of `n` corners inside the square of half size `r`.
std::vector<Vec2> ring(int n, float r) {
  std::vector<Vec2> out;
  for (int i = 0; i < n; ++i) out.push_back(Vec2(std::cos(-2.0f * kPiF * float(i) / float(n)), std::sin(-2.0f * kPiF * float(i) / float(n))) * r);
  return out;
}

class Rules : public orv::test::ConnectedShell {
 protected:
  Rules() : ConnectedShell(true) {}
  void SetUp() override {
    ConnectedShell::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(room->surface_frame_fresh());
  }
  // The room's plane list holds these records.
  void set_planes(const std::vector<PlaneRecord>& records) { room->planes()->load_snapshot(records); }
  StaticBody* block(const Vec3& centre, const Vec3& size, const char* thing_id = nullptr) {
    return orv::test::block(*room, "Block", centre, size, thing_id);
  }
  Placement resolver(const Transform3D& head, RoomAim gaze, const Aabb& bounds = kBox) {
    return Placement(*room, head, std::move(gaze), bounds);
  }
};

}  // namespace

TEST_F(Rules, OnASurfaceTheThingStandsInsideTheExtentAndSlidesOffANotch) {
  // A floor 2 m square; an L-shaped table whose corner quadrant beyond
  // (0.2, 0.2) is missing.
  const std::vector<Vec2> ell{Vec2(-0.5f, -0.5f), Vec2(0.5f, -0.5f), Vec2(0.5f, 0.2f),
                              Vec2(0.2f, 0.2f),   Vec2(0.2f, 0.5f),  Vec2(-0.5f, 0.5f)};
  set_planes({floor_plane(7, Vec3(0.5f, 0.0f, -1.0f), Vec2(2.0f)), table_plane(8, Vec3(1.2f, 0.9f, 1.0f), Vec2(1.0f), ell)});
  const Transform3D head = looking(kEye, Vec3(0, 1.6f, -1));
  struct Case {
    const char* name;
    Record placement;
    Aabb bounds;
    Vec3 origin;
    const char* support;
  };
  const std::vector<Case> cases{
      {"the middle of the floor, standing on it", Record{{"kind", "on_surface"}, {"plane", "7"}}, kBox,
       Vec3(0.5f, 0.1f, -1.0f), "7"},
      {"the far corner, kept inside by half the box",
       Record{{"kind", "on_surface"}, {"plane", "7"}, {"uv", {1, 1}}}, Aabb(Vec3(-0.2f, 0, -0.2f), Vec3(0.4f)),
       Vec3(0.5f + 0.8f, 0.0f, -1.0f + 0.8f), "7"},
      {"the notch: twelve sixteenths toward the middle", Record{{"kind", "on_surface"}, {"plane", "8"}, {"uv", {1, 1}}},
       kBox, Vec3(1.2f + 0.1f, 1.0f, 1.0f + 0.1f), "8"},
  };
  for (const Case& c : cases) {
    Placement::Result r = resolver(head, live_gaze(head), c.bounds).resolve(placement_of(c.placement));
    ASSERT_TRUE(r.ok) << c.name << ": " << describe(r);
    EXPECT_TRUE(near(r.pose.origin, c.origin)) << c.name;
    EXPECT_TRUE(near(r.normal, Vec3(0, 1, 0))) << c.name;
    EXPECT_EQ(r.support, std::optional<std::string>(c.support)) << c.name;
  }

  struct Refusal {
    const char* name;
    Record placement;
    Aabb bounds;
    const char* reason;
    const char* msg;
  };
  const std::vector<Refusal> refusals{
      {"wider than the plane", Record{{"kind", "on_surface"}, {"plane", "7"}}, Aabb(Vec3(-1.25f, 0, -0.1f), Vec3(2.5f, 0.2f, 0.2f)),
       "footprint_outside", "Creation does not fit on that part of the plane"},
      {"wider than the table's arm", Record{{"kind", "on_surface"}, {"plane", "8"}, {"uv", {1, 1}}},
       Aabb(Vec3(-0.45f, 0, -0.45f), Vec3(0.9f, 0.1f, 0.9f)), "footprint_outside",
       "Creation does not fit on that part of the plane"},
      {"a plane the room does not list", Record{{"kind", "on_surface"}, {"plane", "99"}}, kBox, "unknown_plane",
       "Plane is not available; run ar context again"},
  };
  for (const Refusal& c : refusals) {
    Placement::Result r = resolver(head, live_gaze(head), c.bounds).resolve(placement_of(c.placement));
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
    EXPECT_EQ(r.msg, c.msg) << c.name;
  }
}

TEST_F(Rules, OnTheWallInFrontNeedsAWallFirstAndNothingInFrontOfIt) {
  const Transform3D ahead = looking(kEye, Vec3(0, 1.6f, -1));
  Placement::Result r = resolver(ahead, live_gaze(ahead)).on_wall_in_front();
  ASSERT_TRUE(r.ok) << describe(r);
  EXPECT_EQ(r.support, std::optional<std::string>("face-wall-north"));
  EXPECT_TRUE(near(r.pose.origin, Vec3(0.0f, 1.6f, -2.0f + 0.001f + 0.1f)));
  EXPECT_TRUE(near(r.pose.basis[2], Vec3(0, 0, 1))) << "its front out of the wall";

  const Transform3D down = looking(kEye, Vec3(0, 0, -1.0f));
  r = resolver(down, live_gaze(down)).on_wall_in_front();
  EXPECT_EQ(r.reason, "no_view_wall");
  EXPECT_EQ(r.msg, "No measured wall in view; look directly at a wall");

  block(Vec3(0.0f, 1.6f, -1.85f), Vec3(0.2f), "vase");  // 0.1 m in front of the wall
  r = resolver(ahead, live_gaze(ahead)).on_wall_in_front();
  EXPECT_EQ(r.reason, "placement_blocked");
  EXPECT_EQ(r.msg, "Something blocks the wall in view");
}

TEST_F(Rules, AttachToSitsOnTheTargetsAnchor) {
  auto* target = room->content()->make_child<Node3D>("Target");
  target->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), kPiF / 2), Vec3(1, 0.5f, -1)));
  const Aabb box(Vec3(-0.1f, 0, -0.1f), Vec3(0.2f, 0.3f, 0.2f));
  const Transform3D head = looking(kEye, Vec3(0, 1.6f, -1));
  Placement p = resolver(head, live_gaze(head));
  const Transform3D lift = Transform3D::from_origin(Vec3(0, 0.05f, 0));
  struct Case {
    const char* anchor;
    Vec3 socket;
  };
  for (const Case& c : {Case{"origin", Vec3(0.0f)}, Case{"top", Vec3(0, 0.3f, 0)}, Case{"bottom", Vec3(0.0f)},
                        Case{"top-right", Vec3(0.1f, 0.3f, 0.1f)}}) {
    Placement::Result r = p.attach_to(target, attach_anchor_of(c.anchor), lift, box);
    ASSERT_TRUE(r.ok) << c.anchor;
    EXPECT_TRUE(near(r.pose.origin, target->transform() * (c.socket + Vec3(0, 0.05f, 0)))) << c.anchor;
    EXPECT_TRUE(near(r.normal, Vec3(0, 1, 0))) << c.anchor;
  }
  Placement::Result r = p.attach_to(target, attach_anchor_of("left"), lift, box);
  EXPECT_EQ(r.reason, "unknown_anchor");
  EXPECT_EQ(r.msg, "Unknown attachment anchor");
  target->set_visible(false);
  r = p.attach_to(target, attach_anchor_of("top"), lift, box);
  EXPECT_EQ(r.reason, "unknown_thing");
  EXPECT_EQ(r.msg, "Attachment target is not visible in this room");
  EXPECT_EQ(p.attach_to(nullptr, attach_anchor_of("top"), lift, box).reason, "unknown_thing");
}

TEST_F(Rules, GrowFromHangsTheThingOffAnEdgeOfABoundedHorizontalSurface) {
  const std::vector<Vec2> square{Vec2(-0.5f, -0.5f), Vec2(0.5f, -0.5f), Vec2(0.5f, 0.5f), Vec2(-0.5f, 0.5f)};
  std::vector<Vec2> doubled = square;
  doubled.insert(doubled.begin() + 1, Vec2(-0.5f, -0.5f));
  set_planes({table_plane(1, Vec3(2.5f, 0.8f, 2.5f), Vec2(1.0f), square),
                   table_plane(2, Vec3(2.5f, 0.8f, -2.5f), Vec2(1.0f), ring(13, 0.5f)),
                   table_plane(3, Vec3(-2.5f, 0.8f, 2.5f), Vec2(1.0f), ring(12, 0.5f)),
                   table_plane(4, Vec3(-2.5f, 0.8f, -2.5f), Vec2(1.0f), doubled),
                   plane(5, "wall", Vec3(0, 1.5f, -3.0f), Vec3(0, 0, 1), Vec3(1, 0, 0), Vec2(1.0f), square)});
  const Transform3D head = looking(kEye, Vec3(0, 1.6f, -1));
  Placement p = resolver(head, live_gaze(head));
  auto grow = [&](int plane_id, int index, double t, Aabb bounds = kBox) {
    return Placement(*room, head, live_gaze(head), bounds)
        .resolve(placement_of(Record{{"kind", "grow_from"}, {"edge", {{"plane", std::to_string(plane_id)}, {"index", index}}}, {"t", t}}));
  };
  // Edge 0 runs along +x at z = -0.5; out is -z. At t 0 the box's near end
  // is at the edge's first corner; its back 0.1 m out; its top level.
  Placement::Result r = grow(1, 0, 0.0);
  ASSERT_TRUE(r.ok) << describe(r);
  EXPECT_TRUE(near(r.pose.origin, Vec3(2.5f - 0.5f + 0.1f, 0.8f - 0.1f, 2.5f - 0.5f - 0.2f)));
  EXPECT_TRUE(near(r.pose.basis[2], Vec3(0, 0, -1))) << "it looks out over the edge";
  EXPECT_TRUE(near(r.normal, Vec3(0, 1, 0)));
  EXPECT_FALSE(r.support.has_value());
  EXPECT_TRUE(grow(3, 11, 0.5).ok) << "twelve corners are published and may serve";

  struct Refusal {
    const char* name;
    Placement::Result r;
    const char* reason;
    const char* msg;
  };
  const std::vector<Refusal> refusals{
      {"thirteen corners", grow(2, 0, 0.5), "unknown_edge", "Choose an edge of a bounded horizontal surface in ar context"},
      {"an index past the corners", grow(1, 4, 0.5), "unknown_edge",
       "Choose an edge of a bounded horizontal surface in ar context"},
      {"a wall", grow(5, 0, 0.5), "unknown_edge", "Choose an edge of a bounded horizontal surface in ar context"},
      {"a repeated corner", grow(4, 0, 0.5), "unknown_edge", "Selected edge has no length"},
      {"a box longer than the edge", grow(1, 0, 0.5, Aabb(Vec3(-0.6f, -0.1f, -0.1f), Vec3(1.2f, 0.2f, 0.2f))),
       "footprint_outside", "Creation is wider than that edge"},
      {"an unknown plane", grow(42, 0, 0.5), "unknown_plane", "Plane is not available; run ar context again"},
  };
  for (const Refusal& c : refusals) {
    EXPECT_FALSE(c.r.ok) << c.name;
    EXPECT_EQ(c.r.reason, c.reason) << c.name;
    EXPECT_EQ(c.r.msg, c.msg) << c.name;
  }
}

TEST_F(Rules, InFrontNeedsClearSpaceUpToTheThingsFarSide) {
  const Transform3D head = looking(kEye, Vec3(0, 1.6f, -1));
  const Record placement{{"kind", "in_front"}, {"distance", 1.2}};
  Placement::Result r = resolver(head, live_gaze(head)).resolve(placement_of(placement));
  ASSERT_TRUE(r.ok) << describe(r);
  EXPECT_TRUE(near(r.pose.origin, Vec3(0.0f, 1.6f, -1.2f)));
  EXPECT_TRUE(near(r.pose.basis[2], Vec3(0, 0, 1))) << "upright, facing the wearer";
  EXPECT_TRUE(near(r.normal, Vec3(0.0f)));

  // A tracked wall 1 m ahead (a plane only: nothing physical there).
  set_planes({plane(9, "wall", Vec3(0, 1.5f, -1.0f), Vec3(0, 0, 1), Vec3(1, 0, 0), Vec2(2.0f))});
  r = resolver(head, live_gaze(head)).resolve(placement_of(placement));
  EXPECT_EQ(r.reason, "placement_blocked");
  EXPECT_EQ(r.msg, "Not enough clear space in front of the wearer");

  // With the room's frame stale the planes are not gathered; nothing
  // physical stands in the way, so it goes ahead.
  room->set_app_focus(false, false);
  r = resolver(head, live_gaze(head)).resolve(placement_of(placement));
  EXPECT_TRUE(r.ok) << describe(r);
  room->set_app_focus(true, false);

  // A thing on the way is in the way.
  block(Vec3(0.0f, 1.6f, -0.7f), Vec3(0.1f), "cup");
  set_planes({});
  r = resolver(head, live_gaze(head)).resolve(placement_of(placement));
  EXPECT_EQ(r.msg, "Not enough clear space in front of the wearer");
}

TEST_F(Rules, TheStaticHelpersFitAContactAndKeepTheHeadClear) {
  const Transform3D raised = Placement::fit_contact(Transform3D(), Aabb(Vec3(-0.1f, -0.25f, -0.1f), Vec3(0.2f, 0.5f, 0.2f)),
                                                    Vec3(0, 1, 0));
  EXPECT_TRUE(near(raised.origin, Vec3(0, 0.25f, 0)));
  EXPECT_TRUE(Placement::fit_contact(Transform3D(), Aabb(), Vec3(0, 1, 0)).is_equal_approx(Transform3D()));
  const Aabb box(Vec3(-0.1f), Vec3(0.2f));
  struct Case {
    Vec3 head;
    bool clear;
  };
  for (const Case& c : {Case{Vec3(0.85f, 0, 0), false}, Case{Vec3(0.95f, 0, 0), true}, Case{Vec3(0.05f, 0, 0), false}})
    EXPECT_EQ(Placement::clear_of_head(Transform3D(), box, c.head), c.clear) << c.head.x - 0.1f << " m from the box";
}

TEST_F(Rules, ProxyFacesThatTrackedPlanesCoverAreLeftOut) {
  // A tracked wall over the proxy north wall, another elsewhere.
  set_planes({plane(1, "wall", Vec3(0.2f, 1.4f, -2.0f), Vec3(0, 0, 1), Vec3(1, 0, 0), Vec2(3.0f, 2.5f)),
                   plane(2, "wall", Vec3(-2.0f, 1.4f, 1.5f), Vec3(1, 0, 0), Vec3(0, 0, -1), Vec2(1.0f, 1.0f))});
  const Transform3D head = looking(kEye, Vec3(0, 1.6f, -1));
  Placement p = resolver(head, live_gaze(head));
  std::vector<std::string> ids;
  for (const ResolverPlane& plane : p.planes()) ids.push_back(plane.id);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "face-wall-north"), 0) << "covered by plane 1";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "face-wall-west"), 1) << "plane 2 lies away from its middle";
  EXPECT_EQ(ids[0], "1");
  EXPECT_EQ(ids[1], "2");
  // Off the headset the desk of the grey room stands in for a table.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "face-table"), 1);
}

TEST_F(Rules, TheGreyRoomsDeskStandsInForATableOnlyOffTheHeadsetAndWithoutASavedOne) {
  const Transform3D head = looking(kEye, Vec3(0, 1.6f, -1));
  const Vec3 desk(0.0f, 0.775f, -0.55f);
  auto desk_listed = [&] {
    Placement p = resolver(head, live_gaze(head));
    int n = 0;
    for (const ResolverPlane& plane : p.planes()) n += plane.kind == "table" && near(plane.pose.origin, desk, 1e-3f);
    return n;
  };
  ASSERT_EQ(desk_listed(), 1) << "the grey room as it is";
  f.tree().os().set_feature("android", true);
  EXPECT_EQ(desk_listed(), 0) << "on the headset";
  f.tree().os().set_feature("android", false);
  ASSERT_TRUE(rec::get_bool(room->save_table(Vec3(1.0f, 0.7f, 1.0f), Vec2(0.3f, 0.2f)), "ok"));
  EXPECT_EQ(desk_listed(), 0) << "with a saved table";
  Placement p = resolver(head, live_gaze(head));
  int tables = 0;
  for (const ResolverPlane& plane : p.planes()) tables += plane.kind == "table";
  EXPECT_EQ(tables, 1) << "the saved table is";
}

TEST_F(Rules, AWallPositionThatFittingMovesBehindSomethingIsRefused) {
  // The head looks ahead; the gaze comes from the right, so the line from
  // the head to the fitted place on the north wall is not the gaze's.
  const Transform3D head = looking(kEye, Vec3(0, 1.6f, -1));
  const Vec3 o(1.5f, 1.6f, -0.5f), d = Vec3(0.0f, 1.6f, -2.0f) - o;
  Placement::Result r = resolver(head, supplied_gaze(o, d, std::nullopt)).on_wall_in_front();
  ASSERT_TRUE(r.ok) << describe(r);
  EXPECT_TRUE(near(r.pose.origin, Vec3(0.0f, 1.6f, -2.0f + 0.001f + 0.1f)));
  // A box on the head's line only: the gaze passes it at x = 1.
  block(Vec3(0.0f, 1.6f, -1.0f), Vec3(0.2f), "vase");
  r = resolver(head, supplied_gaze(o, d, std::nullopt)).on_wall_in_front();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "placement_blocked");
  EXPECT_EQ(r.msg, "Something blocks the fitted wall position");
}

TEST_F(Rules, TheRoomContextLeadsWithTheCrossedPlaneAndRoundsEverything) {
  std::vector<Vec2> thirteen = ring(13, 0.4f), twelve = ring(12, 0.4f);
  set_planes({
      // Far ahead, crossed first by the gaze through a gap in nothing.
      plane(1, "wall", Vec3(0.3f, 1.6f, -8.0f), Vec3(0, 0, 1), Vec3(1, 0, 0), Vec2(2.0f)),
      // Near but behind the wearer.
      plane(2, "wall", Vec3(0.0f, 1.5f, 1.2f), Vec3(0, 0, -1), Vec3(-1, 0, 0), Vec2(2.0f)),
      table_plane(3, Vec3(0.9f, 0.7f, -1.3f), Vec2(0.8f), thirteen),
      table_plane(4, Vec3(-0.9f, 0.7f, -1.3f), Vec2(0.8f), twelve),
  });
  // The grey room's back wall would be crossed first; the context is asked
  // from a head standing beyond it, looking on toward plane 1.
  const Transform3D head(Basis(), Vec3(0.0001234f, 1.6f, -2.5f));
  Record ctx = resolver(head, live_gaze(head)).context(Record::array());
  ASSERT_FALSE(ctx["planes"].empty());
  EXPECT_EQ(ctx["planes"][0]["id"], "1");
  // The gaze met no collider and crossed plane 1: a hit on it, facing back.
  EXPECT_EQ(ctx["gaze"]["hit"]["planeId"], "1");
  EXPECT_EQ(ctx["gaze"]["hit"]["kind"], "wall");
  EXPECT_EQ(ctx["gaze"]["hit"]["normal"], Record::array({0.0, 0.0, 1.0}));
  EXPECT_EQ(ctx["gaze"]["hit"]["point"], Record::array({0.0, 1.6, -8.0}));
  EXPECT_EQ(ctx["head"]["p"], Record::array({0.0, 1.6, -2.5})) << "rounded to the millimetre";
  // The plane behind ranks after every plane in front.
  std::vector<std::string> order;
  for (const Record& e : ctx["planes"]) {
    order.push_back(e["id"].get<std::string>());
    if (e["id"] == "3") {
      EXPECT_FALSE(e.contains("polygon")) << "13 corners are not published";
    }
    if (e["id"] == "4") {
      ASSERT_TRUE(e.contains("polygon"));
      EXPECT_EQ(e["polygon"].size(), 12u);
      EXPECT_EQ(e["polygon"][0], Record::array({0.4, 0.0}));
    }
  }
  ASSERT_LE(order.size(), std::size_t(Placement::MAX_PLANES));
  const auto behind = std::find(order.begin(), order.end(), "2");
  for (const char* in_front : {"3", "4"}) {
    const auto at = std::find(order.begin(), order.end(), in_front);
    ASSERT_NE(at, order.end()) << in_front;
    if (behind != order.end()) {
      EXPECT_LT(at, behind) << in_front;
    }
  }

  // A gaze the hub supplied without a hit keeps none though it crosses plane 1.
  ctx = resolver(head, supplied_gaze(head.origin, Vec3(0, 0, -1), std::nullopt)).context(Record::array());
  EXPECT_TRUE(ctx["gaze"]["hit"].is_null());
  EXPECT_EQ(ctx["planes"][0]["id"], "1");

  // With a table 3 m ahead beside the gaze, plane 1 leads only while the
  // gaze crosses it within 10 m.
  struct Far {
    float distance;
    const char* lead;
    bool hit;
  };
  for (const Far& c : {Far{8.0f, "1", true}, Far{10.5f, "5", false}}) {
    SCOPED_TRACE(c.distance);
    set_planes({plane(1, "wall", Vec3(0.3f, 1.6f, -2.5f - c.distance), Vec3(0, 0, 1), Vec3(1, 0, 0), Vec2(2.0f)),
                table_plane(5, Vec3(1.0f, 0.7f, -5.5f), Vec2(0.8f))});
    ctx = resolver(head, live_gaze(head)).context(Record::array());
    ASSERT_FALSE(ctx["planes"].empty());
    EXPECT_EQ(ctx["planes"][0]["id"], c.lead);
    EXPECT_EQ(ctx["gaze"]["hit"].is_null(), !c.hit);
  }
}

TEST_F(Rules, AThingInFrontOfTheWallKeepsItsOwnHitAndAStaleRoomListsNoPlanes) {
  const Transform3D head = looking(kEye, Vec3(0, 1.6f, -1));
  block(Vec3(0.0f, 1.6f, -1.85f), Vec3(0.2f), "vase");
  RoomAim gaze = live_gaze(head);
  gaze.hit = resolver(head, gaze).contact(head.origin, Vec3(0, 0, -1));
  Record ctx = resolver(head, gaze).context(Record::array());
  EXPECT_EQ(ctx["gaze"]["hit"]["kind"], "thing");
  EXPECT_EQ(ctx["gaze"]["hit"]["thingId"], "vase");
  EXPECT_FALSE(ctx["gaze"]["hit"].contains("planeId"));
  EXPECT_EQ(ctx["planes"][0]["id"], "face-wall-north") << "still the plane the gaze crosses first";

  room->set_app_focus(false, false);
  ctx = resolver(head, gaze).context(Record::array());
  EXPECT_TRUE(ctx["planes"].empty());
  EXPECT_EQ(ctx["gaze"]["hit"]["thingId"], "vase") << "the collider hit stays";
  room->set_app_focus(true, false);
}

TEST_F(Rules, TheRoomContextOpListsTheFiveNearestShownThings) {
  // No camera yet: no head to give the context from.
  EXPECT_EQ(f.run_ops(Record::array({Record{{"op", "room.context"}}}))[0],
            (Record{{"ok", false}, {"msg", "Wearer head pose unavailable"}}));
  auto* eye = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
  eye->set_position(kEye);
  Record ops = Record::array();
  for (int i = 0; i < 7; ++i) {
    Record thing{{"id", "box" + std::to_string(i)},
                 {"kind", "node"},
                 {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
                 {"pose", {{"p", {0.2 * i, 1.0, -0.5 - 0.3 * i + 0.0004}}}}};
    ops.push_back(Record{{"op", "put"}, {"thing", thing}});
  }
  Record hidden{{"id", "hidden"}, {"kind", "node"}, {"hidden", true}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
                {"pose", {{"p", {0, 1.6, -0.3}}}}};
  Record window{{"id", "small"}, {"kind", "panel"}, {"minimized", true}, {"size", {0.4, 0.3}},
                {"content", {{"type", "web"}, {"url", "https://example.org/"}}}, {"pose", {{"p", {0, 1.5, -0.4}}}}};
  // A build placeholder right before the eyes.
  Record building{{"id", "building"}, {"kind", "node"}, {"material", {{"build_status", true}}},
                  {"shape", {{"type", "box"}, {"size", {0.1, 0.1, 0.1}}}}, {"pose", {{"p", {0, 1.6, -0.25}}}}};
  ops.push_back(Record{{"op", "put"}, {"thing", hidden}});
  ops.push_back(Record{{"op", "put"}, {"thing", window}});
  ops.push_back(Record{{"op", "put"}, {"thing", building}});
  Record r = f.run_ops(ops);
  for (const Record& result : r) ASSERT_EQ(result["ok"], true) << result;
  r = f.run_ops(Record::array({Record{{"op", "room.context"}}}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  const Record things = r[0]["context"]["things"];
  ASSERT_EQ(things.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(things[std::size_t(i)]["id"], "box" + std::to_string(i));
    EXPECT_EQ(things[std::size_t(i)]["kind"], "node");
    // 0.0004 rounds away; every number is a whole number of millimetres.
    EXPECT_EQ(things[std::size_t(i)]["pose"]["p"][2], ZMP::round_mm(-0.5 - 0.3 * i));
    EXPECT_EQ(things[std::size_t(i)]["size"], Record::array({0.2, 0.2, 0.2}));
  }
}

// A hit the hub sent travels typed to the resolver, but what goes back in
// the room context is the record as the hub sent it: its own keys and its
// numbers as written, with the plane it lies on named when it is one.
TEST_F(Rules, AHitTheHubSentComesBackInTheRoomContextAsItWasSent) {
  auto* eye = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
  eye->set_position(kEye);
  const auto context_hit = [&](const char* hit) {
    const std::string op = std::string(R"({"op":"room.context","gaze":{"ray":{"o":[0,1.6,0],"d":[0,0,-2]},"hit":)") +
                           hit + "}}";
    const Record r = f.run_ops(Record::array({*rec::parse(op)}));
    EXPECT_EQ(r[0]["ok"], true) << r[0];
    return rec::dump(r[0]["context"]["gaze"]["hit"]);
  };
  // On the north wall the gaze crosses: named after it.
  EXPECT_EQ(context_hit(R"({"point":[0,1,-2],"normal":[0,0,1],"kind":"wall","seen":2})"),
            R"({"kind":"wall","normal":[0,0,1],"planeId":"face-wall-north","point":[0,1,-2],"seen":2})");
  // A kind the hub named on the wall's spot takes the wall's kind.
  EXPECT_EQ(context_hit(R"({"point":[0,1,-2],"normal":[0,0,1],"kind":"poster"})"),
            R"({"kind":"wall","normal":[0,0,1],"planeId":"face-wall-north","point":[0,1,-2]})");
  // A thing, or a spot on no plane, stays as sent.
  EXPECT_EQ(context_hit(R"({"point":[0,1,-2],"normal":[0,0,1],"kind":"thing","thingId":"vase"})"),
            R"({"kind":"thing","normal":[0,0,1],"point":[0,1,-2],"thingId":"vase"})");
  EXPECT_EQ(context_hit(R"({"point":[0,1,-1.25],"normal":[0,0,1],"kind":"wall"})"),
            R"({"kind":"wall","normal":[0,0,1],"point":[0,1,-1.25]})");
}
