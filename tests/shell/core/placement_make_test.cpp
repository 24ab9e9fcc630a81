// Placing things the wearer made by voice: the clear table or floor spot in
// front of them, a latched gaze that must still meet its spot, and the clear
// space every made thing needs, all against the grey desktop room's proxy
// faces and real physics bodies.
//
// The desktop room in room coordinates: the floor at y = 0 (x, z within
// 2.1 m), walls at x = +-2 and z = +-2, and the table top at y = 0.775
// centred on (0, 0.775, -0.55), 1.5 m by 0.85 m.
#include <gtest/gtest.h>

#include "engine/physics/collision_object.h"
#include "shell/core/zmp.h"
#include "shell/room/room.h"
#include "shell/world/placement.h"
#include "tests/support/link_fixture.h"
#include "tests/support/placement_checks.h"

using namespace orv;
using namespace orv::shell;
using orv::test::describe;
using orv::test::near;
using orv::test::placement_of;

namespace {

const Vec3 kEye(0.0f, 1.6f, 0.0f);
// A 0.3 m tall model standing on its base centre, and a 0.8 m tall one.
const Aabb kSmall(Vec3(-0.1f, 0.0f, -0.1f), Vec3(0.2f, 0.3f, 0.2f));
const Aabb kTall(Vec3(-0.2f, 0.0f, -0.2f), Vec3(0.4f, 0.8f, 0.4f));

Transform3D head_at(const Vec3& p, float yaw = 0.0f) { return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), p); }

RoomAim live_gaze(const Transform3D& head) { return RoomAim{head.origin, normalized(-head.basis[2])}; }

// A gaze the hub captured earlier from `from` toward `toward`, with the hit
// it recorded then (null for none).
RoomAim latched_gaze(const Vec3& from, const Vec3& toward, std::optional<AimHit> hit) {
  return RoomAim{from, normalized(toward - from), std::move(hit), true};
}

AimHit hit(const Vec3& point, const Vec3& normal, const char* kind) {
  return AimHit{.point = point, .normal = normal, .kind = kind};
}

const Record kInFront{{"kind", "in_front"}};

class MakePlacement : public orv::test::ConnectedShell {
 protected:
  MakePlacement() : ConnectedShell(true) {}
  void SetUp() override {
    ConnectedShell::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(room->state(), RoomState::Locked);
    ASSERT_TRUE(room->surface_frame_fresh());
  }

  StaticBody* block(const char* name, const Vec3& centre, const Vec3& size, const char* thing_id = nullptr) {
    return orv::test::block(*room, name, centre, size, thing_id);
  }

  // The grey room without its table: the desk face goes with it.
  void take_the_table_away() {
    Node* grey = room->find_child("DesktopRoom");
    ASSERT_NE(grey, nullptr);
    Node* table = grey->get_node("Table");
    ASSERT_NE(table, nullptr);
    table->free_now();
    room->surfaces_node()->desktop(dynamic_cast<Node3D*>(grey));
    for (const SurfaceFace& face : room->surfaces()) ASSERT_NE(face.kind, "desk");
  }

  Placement::Result make(const Transform3D& head, RoomAim gaze, const Aabb& bounds, const Record& request = kInFront) {
    return Placement(*room, head, std::move(gaze), bounds).resolve_make(placement_of(request));
  }
};

}  // namespace

TEST_F(MakePlacement, InFrontWithALiveGazeGoesToTheTableSmallThingsAndTheFloorOtherwise) {
  const Transform3D ahead = head_at(kEye);
  // Turned round, toward the front wall: the table is behind the wearer.
  const Transform3D turned = head_at(Vec3(0.0f, 1.6f, 0.5f), kPiF);
  struct Case {
    const char* what;
    Transform3D head;
    Aabb bounds;
    Vec3 origin;
    const char* support;
  };
  const Case cases[] = {
      // From the point 1 m ahead, clamped onto the far part of the table
      // top so that the box stays on it.
      {"small thing, table ahead", ahead, kSmall, Vec3(0.0f, 0.775f, -0.875f), "face-table"},
      // Tall things never go onto tables; their floor search starts 1.5 m ahead.
      {"tall thing", ahead, kTall, Vec3(0.0f, 0.0f, -1.5f), "face-floor"},
      // A table spot out of view never counts.
      {"small thing, table behind", turned, kSmall, Vec3(0.0f, 0.0f, 1.5f), "face-floor"},
  };
  for (const Case& c : cases) {
    Placement::Result r = make(c.head, live_gaze(c.head), c.bounds);
    ASSERT_TRUE(r.ok) << c.what << ": " << describe(r);
    EXPECT_TRUE(near(r.pose.origin, c.origin)) << c.what;
    EXPECT_EQ(r.support, std::optional<std::string>(c.support)) << c.what;
    EXPECT_TRUE(near(r.normal, Vec3(0, 1, 0))) << c.what;
    // Upright, its front toward the wearer.
    Vec3 toward = c.head.origin - r.pose.origin;
    toward.y = 0.0f;
    EXPECT_TRUE(near(r.pose.basis[2], normalized(toward), 1e-4f)) << c.what;
    EXPECT_TRUE(near(r.pose.basis[1], Vec3(0, 1, 0), 1e-4f)) << c.what;
  }

  // Without the table a small thing goes to the floor 1 m ahead.
  take_the_table_away();
  Placement::Result r = make(ahead, live_gaze(ahead), kSmall);
  ASSERT_TRUE(r.ok) << describe(r);
  EXPECT_TRUE(near(r.pose.origin, Vec3(0.0f, 0.0f, -1.0f)));
  EXPECT_EQ(r.support, std::optional<std::string>("face-floor"));
}

TEST_F(MakePlacement, ABlockedTableSpotMovesToTheNextOffsetAlongTheTable) {
  const Transform3D head = head_at(kEye);
  // Something already stands on the first spot.
  block("Vase", Vec3(0.0f, 0.875f, -0.875f), Vec3(0.1f, 0.2f, 0.1f), "vase");
  Placement::Result r = make(head, live_gaze(head), kSmall);
  ASSERT_TRUE(r.ok) << describe(r);
  // A quarter metre to the wearer's right, still on the table.
  EXPECT_TRUE(near(r.pose.origin, Vec3(0.25f, 0.775f, -0.875f)));
  EXPECT_EQ(r.support, std::optional<std::string>("face-table"));
}

TEST_F(MakePlacement, TheFloorSearchSkipsSpotsUnderFootAndBlockedSpots) {
  take_the_table_away();
  const Transform3D head = head_at(kEye);
  // A low step across the room from 0.9 m to 1.4 m ahead: every spot from
  // 1 m to 1.5 m ahead is blocked; the one 0.75 m ahead is clear but too
  // near the wearer's feet.
  StaticBody* step = block("Step", Vec3(0.0f, 0.05f, -1.15f), Vec3(2.4f, 0.1f, 0.5f));
  Placement::Result r = make(head, live_gaze(head), kSmall);
  ASSERT_TRUE(r.ok) << describe(r);
  EXPECT_TRUE(near(r.pose.origin, Vec3(0.0f, 0.0f, -1.75f)));
  EXPECT_EQ(r.support, std::optional<std::string>("face-floor"));

  // With the whole floor ahead covered there is nowhere to go.
  step->free_now();
  block("Rug", Vec3(0.0f, 0.05f, -1.0f), Vec3(4.0f, 0.1f, 2.0f));
  r = make(head, live_gaze(head), kSmall);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "placement_blocked");
  EXPECT_EQ(r.msg, "No clear support in front of the wearer");
}

TEST_F(MakePlacement, ALatchedGazeMustStillMeetItsSpot) {
  const Transform3D head = head_at(kEye);
  // A floor spot ahead and to the right, with a clear line from the eye.
  const Vec3 spot(1.6f, 0.0f, -1.4f);
  const Vec3 up(0, 1, 0);
  const Vec3 tilted(std::sin(0.44f), std::cos(0.44f), 0.0f);  // about 25 degrees off
  struct Case {
    const char* what;
    std::optional<AimHit> captured;
    bool confirmed;
  };
  const Case cases[] = {
      {"the same spot", hit(spot, up, "floor"), true},
      {"4 cm off", hit(spot + Vec3(0.04f, 0, 0), up, "floor"), true},
      {"6 cm off", hit(spot + Vec3(0.06f, 0, 0), up, "floor"), false},
      {"another kind", hit(spot, up, "table"), false},
      {"a tilted normal", hit(spot, tilted, "floor"), false},
      {"a thing, not a surface", hit(spot, up, "thing"), false},
      {"no hit at all", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Placement::Result r = make(head, latched_gaze(kEye, spot, c.captured), kSmall);
    if (c.confirmed) {
      ASSERT_TRUE(r.ok) << c.what << ": " << describe(r);
      // Placed where the fresh ray meets the floor, not at the captured point.
      EXPECT_TRUE(near(r.pose.origin, spot)) << c.what;
      EXPECT_EQ(r.support, std::optional<std::string>("face-floor")) << c.what;
      EXPECT_TRUE(near(r.pose.basis[1], up, 1e-4f)) << c.what;
    } else {
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_EQ(r.reason, "invalid_placement") << c.what;
      EXPECT_EQ(r.msg, "That spot changed. Look at it and try again.") << c.what;
    }
  }

  // Something put on the line of sight since: the spot is no longer seen.
  block("Lamp", kEye + (spot - kEye) * 0.5f, Vec3(0.2f), "lamp");
  Placement::Result r = make(head, latched_gaze(kEye, spot, hit(spot, up, "floor")), kSmall);
  EXPECT_EQ(r.msg, "That spot changed. Look at it and try again.");

  // The check is for made things only: the plain resolver takes the request.
  Placement plain(*room, head, latched_gaze(kEye, spot, hit(spot + Vec3(0.06f, 0, 0), up, "floor")), kSmall);
  EXPECT_TRUE(plain.resolve(placement_of(Record{{"kind", "in_front"}, {"distance", 0.5}})).ok);
}

TEST_F(MakePlacement, AnAimedWallOrUnlistedSurfaceTakesTheThingAsAimed) {
  const Transform3D head = head_at(kEye);
  // On the back wall: faces out of it, its back against it.
  const Vec3 on_wall(0.5f, 1.4f, -2.0f);
  Placement::Result r = make(head, latched_gaze(kEye, on_wall, hit(on_wall, Vec3(0, 0, 1), "wall")), kSmall);
  ASSERT_TRUE(r.ok) << describe(r);
  EXPECT_EQ(r.support, std::optional<std::string>("face-wall-north"));
  EXPECT_TRUE(near(r.normal, Vec3(0, 0, 1)));
  EXPECT_TRUE(near(r.pose.basis[2], Vec3(0, 0, 1), 1e-4f));
  EXPECT_TRUE(near(r.pose.basis[1], Vec3(0, 1, 0), 1e-4f));
  EXPECT_TRUE(near(r.pose.origin, Vec3(0.5f, 1.4f, -2.0f + 0.001f + 0.1f)));

  // A shelf the room's faces do not know about: stood on directly, just
  // above the aimed point, with no support plane.
  StaticBody* shelf = block("Shelf", Vec3(-1.2f, 0.5f, -1.0f), Vec3(0.6f, 0.04f, 0.4f));
  shelf->set_meta("surface_kind", "table");
  const Vec3 on_shelf(-1.2f, 0.52f, -1.0f);
  r = make(head, latched_gaze(kEye, on_shelf, hit(on_shelf, Vec3(0, 1, 0), "table")), kSmall);
  ASSERT_TRUE(r.ok) << describe(r);
  EXPECT_FALSE(r.support.has_value());
  EXPECT_TRUE(near(r.normal, Vec3(0, 1, 0)));
  EXPECT_TRUE(near(r.pose.origin, on_shelf + Vec3(0, 0.001f, 0)));
  EXPECT_TRUE(near(r.pose.basis[2], Vec3(0, 0, 1), 1e-4f));  // toward the wearer
}

TEST_F(MakePlacement, MadeThingsNeedClearSpaceWhereOtherPlacementsDoNot) {
  const Transform3D head = head_at(kEye);
  const RoomAim gaze = live_gaze(head);
  // Into the floor's corner: the box reaches through two walls.
  const Record corner{{"kind", "on_surface"}, {"plane", "face-floor"}, {"uv", {1.0, 1.0}}};
  EXPECT_TRUE(Placement(*room, head, gaze, kSmall).resolve(placement_of(corner)).ok);
  Placement::Result r = make(head, gaze, kSmall, corner);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "placement_blocked");
  EXPECT_EQ(r.msg, "Not enough clear space at that spot.");

  // Right beside a post: the aimed spot is seen, but the box would touch it.
  const Vec3 spot(1.6f, 0.0f, -1.4f);
  const RoomAim aimed = latched_gaze(kEye, spot, hit(spot, Vec3(0, 1, 0), "floor"));
  ASSERT_TRUE(make(head, aimed, kSmall).ok);
  block("Post", Vec3(1.76f, 0.5f, -1.4f), Vec3(0.1f, 1.0f, 0.1f), "post");
  r = make(head, aimed, kSmall);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "placement_blocked");
  EXPECT_EQ(r.msg, "Not enough clear space at that spot.");

  // Open floor behind the wearer is clear; attaching needs a target the
  // made thing never has.
  r = make(head, gaze, kSmall, Record{{"kind", "on_surface"}, {"plane", "face-floor"}, {"uv", {0.5, 0.25}}});
  EXPECT_TRUE(r.ok) << describe(r);
  r = make(head, gaze, kSmall, Record{{"kind", "attach_to"}, {"thing", "post"}});
  EXPECT_EQ(r.reason, "unknown_thing");
}

TEST_F(MakePlacement, AStaleRoomFrameWaitsForTracking) {
  room->set_app_focus(false, false);
  const Transform3D head = head_at(kEye);
  Placement resolver(*room, head, live_gaze(head), kSmall);
  for (const Placement::Result& r :
       {resolver.resolve_make(placement_of(kInFront)), resolver.auto_support(),
        resolver.resolve_make(placement_of(Record{{"kind", "on_surface"}, {"plane", "face-floor"}}))}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "tracking_unavailable");
    EXPECT_EQ(r.msg, "Waiting for room tracking");
  }
  room->set_app_focus(true, false);
}
