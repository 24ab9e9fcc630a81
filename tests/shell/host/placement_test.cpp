// Place requests in the desktop room: windows in front of the wearer, free
// slots, things beside others and poses on the room's faces.
#include <gtest/gtest.h>

#include "engine/core/log.h"

#include "engine/input/input_state.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/mesh/room_mesh_source.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::LinkFixture;

namespace {

// Builds the put operation for a web panel of 0.8 x 0.5 m. The tests below rely on that size: its
// half width is 0.4 m and its half height 0.25 m.
Record window(const char* id, Record place, bool hidden = false, bool minimized = false) {
  Record thing{{"id", id},
               {"kind", "panel"},
               {"content", {{"type", "web"}, {"url", "https://example.org/"}}},
               {"size", {0.8, 0.5}},
               {"hidden", hidden},
               {"minimized", minimized}};
  return Record{{"op", "put"}, {"thing", thing}, {"place", std::move(place)}};
}

// Builds the put operation for a box node, by default a cube of 0.2 m, whose half height of 0.1 m
// shows up in the expected heights on the floor.
Record box(const char* id, Record place, Record size = Record::array({0.2, 0.2, 0.2})) {
  Record thing{{"id", id}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", size}}}};
  return Record{{"op", "put"}, {"thing", thing}, {"place", std::move(place)}};
}

Vec3 p_of(const Record& result) { return ZMP::vec(result["pose"]["p"]); }
Transform3D t_of(const Record& result) { return ZMP::transform(result["pose"]); }

// A connected shell with a camera named "Head" at 1.6 m, looking along -z until a test turns it.
// Tests send operations through the link fixture and read the poses from the answers, which come
// in the order of the operations.
class Placing : public orv::test::ConnectedShell {
 protected:
  Placing() : ConnectedShell(true) {}
  void SetUp() override {
    ConnectedShell::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone; without this check
    // the next line would use a shell that was not set up.
    if (HasFatalFailure()) return;
    head = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
    head->set_position(Vec3(0, 1.6f, 0));
  }
  // Owned by the scene tree, so the fixture does not free it.
  Camera* head = nullptr;
};

}  // namespace

TEST_F(Placing, FrontWindowStandsUprightEvenWhenTheHeadLooksStraightDown) {
  // At a pitch of -90 degrees the view direction is (0, -1, 0) and has no horizontal part to take
  // a heading from. The sideways axis stays level and still holds the turn of 0.3 rad.
  head->set_rotation(Vec3(-kPiF / 2, 0.3f, 0));  // looking at the floor, turned a little
  Record r = f.run_ops(Record::array({window("w1", Record{{"at", "front"}})}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  const Transform3D t = t_of(r[0]);
  EXPECT_TRUE(is_equal_approx(t.basis[1], Vec3(0, 1, 0), 1e-4f));  // upright
  const Vec3 offset = t.origin - Vec3(0, 1.6f, 0);
  // The window stays at the head's height, so the 0.9 m checked next is a purely horizontal
  // distance, although the wearer looks at the floor.
  EXPECT_NEAR(offset.y, 0.0f, 1e-4f);
  EXPECT_NEAR(glm::length(offset), 0.9f, 1e-4f);
  // Turned by the head's sideways axis: the window's front looks back at the head.
  EXPECT_NEAR(glm::dot(normalized(-offset), t.basis[2]), 1.0f, 1e-4f);
}

TEST_F(Placing, SecondWindowSlidesToAFreeSlotWhileHiddenAndSameIdWindowsDoNotBlock) {
  Record r = f.run_ops(Record::array({window("w1", Record{{"at", "front"}}), window("w2", Record{{"at", "front"}})}));
  ASSERT_EQ(r[0]["ok"], true);
  ASSERT_EQ(r[1]["ok"], true);
  const Vec3 first = p_of(r[0]), second = p_of(r[1]);
  EXPECT_TRUE(is_equal_approx(first, Vec3(0, 1.6f, -0.9f), 1e-4f));
  const Vec3 moved = second - first;
  // Both asked for the same front spot in one batch, so the second put already has to see the
  // window placed by the first.
  EXPECT_GT(glm::length(moved), 0.3f);
  // The two footprints end 0.011 m apart: either side by side or stacked.
  const Scene::Rect fp = Scene::window_bounds(Vec2(0.8f, 0.5f));
  // A free slot may lie to either side, above or below, hence the absolute values in the check.
  // The footprint comes from window_bounds and not from the bare 0.8 x 0.5 m, so the test follows
  // whatever outline the slot search uses.
  const float side = fp.hi.x - fp.lo.x + 0.011f;
  const float stack = fp.hi.y - fp.lo.y + 0.011f;
  EXPECT_TRUE(std::abs(std::abs(moved.x) - side) < 1e-3f || std::abs(std::abs(moved.y) - stack) < 1e-3f)
      << moved.x << " " << moved.y;

  // Replacing w1 keeps its spot (its own window does not block it); a hidden
  // or minimized window never blocks.
  r = f.run_ops(Record::array({window("w1", Record{{"at", "front"}}), window("h", Record{{"at", "front"}}, true),
                                window("m", Record{{"at", "front"}}, false, true)}));
  EXPECT_TRUE(is_equal_approx(p_of(r[0]), first, 1e-4f));
  // Clears w1 and w2 but leaves "h" and "m" in the room. That w3 then gets the first spot shows
  // that the hidden and the minimized window do not block it.
  f.run_ops(Record::array({Record{{"op", "remove"}, {"id", "w1"}}, Record{{"op", "remove"}, {"id", "w2"}}}));
  r = f.run_ops(Record::array({window("w3", Record{{"at", "front"}})}));
  EXPECT_TRUE(is_equal_approx(p_of(r[0]), first, 1e-4f));
}

TEST_F(Placing, AWindowSlidOutOfTheRoomStandsWhereTheSlotIsAndIsSaidOnce) {
  Record huge = window("huge", Record{{"at", "front"}});
  // With a footprint of about 80 x 50 m, sliding past the windows already in front moves this one
  // by tens of metres, far beyond the room.
  huge["thing"]["size"] = Record::array({80.0, 50.0});
  log::Capture lines(true);
  Record r = f.run_ops(Record::array({window("w1", Record{{"at", "front"}}), window("w2", Record{{"at", "front"}})}));
  ASSERT_EQ(r[1]["ok"], true);
  // The second window did slide here, yet within reach, so sliding alone must not cause the
  // warning.
  EXPECT_TRUE(lines.matching("WARNING: window ").empty()) << "a near slot is no fault";
  r = f.run_ops(Record::array({huge}));
  ASSERT_EQ(r[0]["ok"], true) << "the slot search never refuses";
  const float y = p_of(r[0]).y;
  // The slot may be found downwards or upwards, so either a height under the floor or one above 20
  // m counts as out of the room.
  EXPECT_TRUE(y < 0.0f || y > 20.0f) << y;
  const auto warned = lines.matching("WARNING: window huge: its size 80x50 m leaves no free slot");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("out of the room"), std::string::npos) << warned[0];
}

TEST_F(Placing, AFailedWindowThatStillStandsBlocksItsSlotUntilItGoes) {
  // A new window whose page is refused is never stored but stays on show.
  Record failed = window("plain", Record{{"at", "front"}});
  // A plain http address is refused, which makes the panel fail after it has already been put up.
  failed["thing"]["content"]["url"] = "http://plain.example/";
  Record r = f.run_ops(Record::array({failed}));
  ASSERT_EQ(r[0]["msg"], "Web panels require an HTTPS URL with a host");
  ARPanel* standing = room->content()->find_descendant_of_type<ARPanel>();
  ASSERT_NE(standing, nullptr);
  ASSERT_TRUE(standing->failed_temporarily());
  // Read from the panel itself, because the refused put answers with a message and the test has no
  // pose from it.
  const Vec3 slot = standing->position();

  r = f.run_ops(Record::array({window("w1", Record{{"at", "front"}})}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  EXPECT_GT(glm::length(p_of(r[0]) - slot), 0.3f) << "the failed window still holds the front slot";

  // The reference turns null when the node is freed, which is how the end of the panel is seen.
  // The raw pointer must not be used after the 13 steps of one second that follow.
  Ref<ARPanel> gone(standing);
  f.tree().step_frames(13, 1000);
  ASSERT_FALSE(gone);
  // w1 still stands in the slot it slid to, so the front slot is open again just because the
  // failed window has gone.
  r = f.run_ops(Record::array({window("w2", Record{{"at", "front"}})}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  EXPECT_TRUE(is_equal_approx(p_of(r[0]), slot, 1e-4f)) << "the slot is free once the failed window went";
}

// Checks how far "beside" steps from its neighbour. A window adds its half size along the step, on
// whichever end it is, while a box or a text adds nothing, so from a node the gap is counted from
// its origin.
TEST_F(Placing, BesideStepsPastAWindowsSizeAndKeepsTheGapFromANodeThing) {
  // A 0.3 m box, a neighbour whose node has lost its shape and mesh, and a
  // 0.8 x 0.5 m window.
  Record r = f.run_ops(Record::array({box("crate", Record{{"at", "point"}, {"p", {0.5, 1.0, -1.0}}}, {0.3, 0.3, 0.3}),
                                      box("bare", Record{{"at", "point"}, {"p", {-0.5, 1.0, -1.0}}}),
                                      window("page", Record{{"at", "point"}, {"p", {0.0, 1.5, -1.5}}})}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  ASSERT_EQ(r[1]["ok"], true) << r[1];
  ASSERT_EQ(r[2]["ok"], true) << r[2];
  Node3D* bare = f.tree().singleton<Scene>()->node_for("bare");
  ASSERT_NE(bare, nullptr);
  for (const char* part : {"HitShape", "Mesh"}) {
    Node* child = bare->find_child(part);
    ASSERT_NE(child, nullptr) << part;
    // Freed at once, so that the puts below already meet a node with nothing left to measure.
    child->free_now();
  }
  const Transform3D crate = t_of(r[0]);
  const Transform3D lone = t_of(r[1]);
  const Transform3D page = t_of(r[2]);
  const Record label{{"type", "text"}, {"text", "Hello"}};
  struct Case {
    const char* name;
    bool window;  // the thing put beside is a 0.8 x 0.5 m window, else a text
    const char* of;
    const char* side;
    Record gap;  // null for the default
    Vec3 expected;
  };
  // Along a row the distances add up. With the default gap of 0.08 m, a text right of the window
  // is 0.4 + 0.08 = 0.48 m away, and a window left of it 0.4 + 0.4 + 0.08 = 0.88 m. Above it, with
  // a gap of 0.1 m, it is 0.25 + 0.25 + 0.1 = 0.6 m. The directions are the neighbour's own axes,
  // not the room's.
  const Case cases[] = {
      {"a text above the box: exactly the gap", false, "crate", "above", nullptr, crate.origin + crate.basis[1] * 0.08f},
      {"a text right of the box", false, "crate", "right", nullptr, crate.origin + crate.basis[0] * 0.08f},
      {"a text below the box with a gap of its own", false, "crate", "below", 0.25, crate.origin - crate.basis[1] * 0.25f},
      {"left of a thing without bounds: exactly the gap", false, "bare", "left", nullptr, lone.origin - lone.basis[0] * 0.08f},
      {"above a thing without bounds: exactly the gap", false, "bare", "above", 0.25, lone.origin + lone.basis[1] * 0.25f},
      {"a text right of the window: its half width and the gap", false, "page", "right", nullptr,
       page.origin + page.basis[0] * (0.4f + 0.08f)},
      {"a window left of the window: both half widths and the gap", true, "page", "left", nullptr,
       page.origin - page.basis[0] * (0.4f + 0.4f + 0.08f)},
      {"a window above the window: both half heights and the gap", true, "page", "above", 0.1,
       page.origin + page.basis[1] * (0.25f + 0.25f + 0.1f)},
      {"a window below the box: its own half height and the gap", true, "crate", "below", nullptr,
       crate.origin - crate.basis[1] * (0.25f + 0.08f)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record place{{"at", "beside"}, {"of", c.of}, {"side", c.side}};
    // A row without a gap leaves the field out altogether, which is what brings in the default.
    if (!c.gap.is_null()) place["gap"] = c.gap;
    const std::string id = "beside-" + std::to_string(n++);
    Record op = window("", place);
    op["thing"]["id"] = id;
    // Replaces the whole thing but keeps the place, so texts and windows go through the same
    // request.
    if (!c.window) op["thing"] = Record{{"id", id}, {"kind", "node"}, {"shape", label}};
    Record out = f.run_ops(Record::array({op}));
    ASSERT_EQ(out[0]["ok"], true) << out[0];
    EXPECT_TRUE(is_equal_approx(p_of(out[0]), c.expected, 1e-4f)) << out[0];
  }
  // A neighbour that does not exist gives no position to step from, and the put is refused.
  Record lost = f.run_ops(Record::array({box("lost", Record{{"at", "beside"}, {"of", "nobody"}, {"side", "left"}})}));
  EXPECT_EQ(lost[0]["msg"], "place unresolved");
}

TEST_F(Placing, APutWithNeitherPoseNorPlaceIsAnUnresolvedPlace) {
  Record thing{{"id", "nowhere"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}};
  Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}));
  // Compares the whole answer, so an extra field such as a pose would fail as well. The next line
  // adds that the refused thing left no node behind.
  EXPECT_EQ(r[0], (Record{{"ok", false}, {"msg", "place unresolved"}}));
  EXPECT_EQ(f.tree().singleton<Scene>()->node_for("nowhere"), nullptr);
}

TEST_F(Placing, SurfaceRequestsSnapOntoTheNearestFaceAndClampIntoIt) {
  // The three requests differ in what has to be corrected: a point far outside the room, a point
  // behind the back wall, and a point high above the floor.
  Record r = f.run_ops(Record::array({
      window("far", Record{{"at", "surface"}, {"surface", "wall"}, {"near", {30.0, 5.0, 0.3}}}),
      window("wide", Record{{"at", "surface"}, {"surface", "wall"}, {"near", {0.0, 1.0, -9.0}}}),
      box("on-floor", Record{{"at", "surface"}, {"surface", "floor"}, {"near", {1.0, 3.0, 1.0}}}),
  }));
  ASSERT_EQ(r.size(), 3u);
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  // The right wall (x = 2) is nearest; the point is clamped into the face,
  // kept a window's half size inside its edges, and lifted SKIN off it.
  const Transform3D far = t_of(r[0]);
  EXPECT_NEAR(far.origin.x, 2.0f - Scene::SKIN, 1e-4f);
  // The wall's face is centred at 1.3 m and reaches 1.3 m up from there, to 2.6 m. The asked
  // height of 5 m is clamped, and the window's half height of 0.25 m comes off, which gives 2.35
  // m.
  EXPECT_NEAR(far.origin.y, 1.3f + 1.3f - 0.25f, 1e-4f);
  // Already inside the face, so this coordinate is kept as asked.
  EXPECT_NEAR(far.origin.z, 0.3f, 1e-4f);
  EXPECT_TRUE(is_equal_approx(far.basis[2], Vec3(-1, 0, 0), 1e-4f));  // faces out of the wall
  EXPECT_TRUE(is_equal_approx(far.basis[1], Vec3(0, 1, 0), 1e-4f));
  ASSERT_EQ(r[1]["ok"], true);
  EXPECT_NEAR(p_of(r[1]).z, -2.0f + Scene::SKIN, 1e-4f);
  ASSERT_EQ(r[2]["ok"], true);
  // Here the box's origin itself ends SKIN above the floor; its half height is not added, unlike
  // with the "on_surface" placement further down, which gives 0.1 m.
  EXPECT_TRUE(is_equal_approx(p_of(r[2]), Vec3(1.0f, Scene::SKIN, 1.0f), 1e-4f));
}

TEST_F(Placing, RoomContextListsFacesAndNearestThings) {
  f.run_ops(Record::array({box("a", Record{{"at", "point"}, {"p", {0, 1, -1}}}), box("b", Record{{"at", "point"}, {"p", {0, 1, -3}}})}));
  Record r = f.run_ops(Record::array({Record{{"op", "room.context"}}}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  Record ctx = r[0]["context"];
  EXPECT_EQ(ctx["room"], "orvane-room-1");
  EXPECT_EQ(ctx["head"]["p"], Record::array({0.0, 1.6, 0.0}));
  EXPECT_EQ(ctx["head"]["forward"], Record::array({0.0, 0.0, -1.0}));
  ASSERT_EQ(ctx["things"].size(), 2u);
  // Nearest to the head first: "a" is about 1.17 m from it and "b" about 3.06 m.
  EXPECT_EQ(ctx["things"][0]["id"], "a");
  // The gaze crosses the back wall first, so it leads the planes.
  ASSERT_FALSE(ctx["planes"].empty());
  EXPECT_EQ(ctx["planes"][0]["id"], "face-wall-north");
  EXPECT_LE(ctx["planes"].size(), 6u);
}

TEST_F(Placing, ExplicitPlacementsAnswerWithPoseNormalOrAReason) {
  // Order matters in this batch: "hat" is attached to "front", which has to be placed before it.
  Record r = f.run_ops(Record::array({
      box("front", Record{{"at", "placement"}, {"placement", {{"kind", "in_front"}, {"distance", 0.5}}}}),
      box("floor", Record{{"at", "placement"}, {"placement", {{"kind", "on_surface"}, {"plane", "face-floor"}}}}),
      box("ghost", Record{{"at", "placement"}, {"placement", {{"kind", "on_surface"}, {"plane", "face-nothing"}}}}),
      box("hat", Record{{"at", "placement"}, {"placement", {{"kind", "attach_to"}, {"thing", "front"}, {"anchor", "top"}}}}),
  }));
  ASSERT_EQ(r.size(), 4u);
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  EXPECT_TRUE(is_equal_approx(p_of(r[0]), Vec3(0, 1.6f, -0.5f), 1e-4f));
  // A placement in front of the head touches no surface, so its normal is zero and not left out.
  EXPECT_EQ(r[0]["normal"], Record::array({0.0, 0.0, 0.0}));
  ASSERT_EQ(r[1]["ok"], true) << r[1];
  // Standing on the floor: the box's bottom on y = 0.
  EXPECT_NEAR(p_of(r[1]).y, 0.1f, 1e-4f);
  // Besides the message for people, this refusal carries a reason code.
  EXPECT_EQ(r[2], (Record{{"ok", false}, {"reason", "unknown_plane"}, {"msg", "Plane is not available; run ar context again"}}));
  ASSERT_EQ(r[3]["ok"], true) << r[3];
  // "front" is centred at 1.6 m and its top is 0.1 m higher, so the anchor is at 1.7 m. The hat's
  // origin goes on the anchor without adding its own half height.
  EXPECT_NEAR(p_of(r[3]).y, 1.7f, 1e-4f);
}

TEST_F(Placing, GazeOnAWallUsesItsFrontAndNeverAWallSeenFromBehind) {
  Pointer* pointer = f.tree().singleton<Pointer>();
  pointer->set_mode(PointerMode::Desktop);
  // In desktop mode the mouse aims the pointer; at the middle it aims straight ahead, at the back
  // wall at z = -2.
  InputState::of(f.tree())->move_mouse_to(Vec2(640, 360));  // the middle of the view
  f.tree().step_frames(3, 16);
  // On the live room mesh, as a second after start; its first collider is
  // the tile under the gaze, whose edge the gaze runs along.
  Room* room = f.tree().singleton<Room>();
  // The tree must be stepped while waiting, because the mesh collision goes live as the shell
  // runs.
  ASSERT_TRUE(orv::test::poll_until([&] { return room->mesh_collision_live(); }, [&] { f.tree().step(16); }));
  Record r = f.run_ops(Record::array({window("front-of-wall", Record{{"at", "surface"}, {"surface", "wall"}})}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  const Transform3D on_wall = t_of(r[0]);
  EXPECT_NEAR(on_wall.origin.z, -2.0f + Scene::SKIN, 1e-3f);
  EXPECT_TRUE(is_equal_approx(on_wall.basis[2], Vec3(0, 0, 1), 1e-4f));

  // Behind the back wall, looking into the room through it. Only the proxy
  // faces take part: the room mesh's walls are seen from the room alone, so
  // without its source the room falls back on them.
  f.tree().singleton<Room>()->set_mesh_source(nullptr);
  f.tree().step_frames(2, 16);
  // One metre behind the back wall and turned by half a turn, so the view goes along +z and meets
  // that wall from its rear side first.
  head->set_position(Vec3(0, 1.6f, -3.0f));
  head->set_rotation(Vec3(0, kPiF, 0));
  f.tree().step_frames(3, 16);
  r = f.run_ops(Record::array({window("behind", Record{{"at", "surface"}, {"surface", "wall"}})}));
  EXPECT_EQ(r[0]["msg"], "place unresolved");
}

// Without a near point the wearer's aim picks the spot, and a request for a table accepts a table
// top alone.
TEST_F(Placing, OnTheRoomMeshATablePutWithoutANearPointLandsOnTheDeskTheWearerLooksAt) {
  Pointer* pointer = f.tree().singleton<Pointer>();
  pointer->set_mode(PointerMode::Desktop);
  InputState::of(f.tree())->move_mouse_to(Vec2(640, 360));  // the middle of the view
  Room* room = f.tree().singleton<Room>();
  ASSERT_TRUE(orv::test::poll_until([&] { return room->mesh_collision_live(); }, [&] { f.tree().step(16); }));
  struct Case {
    const char* name;
    Vec3 look_at;
    std::optional<Vec3> lands;  // none: the table miss
  };
  // A point on the desk's top, 0.775 m above the floor, used both as the aim and as the expected
  // landing point.
  const Vec3 desk(0.2f, 0.775f, -0.5f);
  const Case cases[] = {
      {"the desk", desk, desk},
      {"the floor beside it", Vec3(-1.2f, 0.0f, 1.0f), std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 d = normalized(c.look_at - Vec3(0.2f, 1.6f, 0.0f));
    head->set_position(Vec3(0.2f, 1.6f, 0.0f));
    // Turns a direction into pitch and yaw for a camera that looks along -z. For the desk the
    // offset from the head is (0, -0.825, -0.5), so d is about (0, -0.855, -0.518), the pitch
    // about -58.8 degrees and the yaw 0.
    head->set_rotation(Vec3(std::asin(d.y), std::atan2(-d.x, -d.z), 0.0f));
    f.tree().step_frames(3, 16);
    const std::string id = "cup-" + std::to_string(n++);
    Record r = f.run_ops(Record::array({box(id.c_str(), Record{{"at", "surface"}, {"surface", "table"}})}));
    if (!c.lands) {
      EXPECT_EQ(r[0]["ok"], false) << r[0];
      // The put must pass on the room's own reason. It is asked for before another frame is
      // stepped, so both answers concern the same aim.
      EXPECT_EQ(r[0]["msg"], room->aimed_table_hit().reason) << r[0];
      continue;
    }
    ASSERT_EQ(r[0]["ok"], true) << r[0];
    EXPECT_NEAR(p_of(r[0]).x, c.lands->x, 0.02f) << r[0];
    EXPECT_NEAR(p_of(r[0]).y, c.lands->y, 0.01f) << r[0];
    // The tolerances leave room for the scanned surface: 2 cm across the desk and 1 cm in height.
    EXPECT_NEAR(p_of(r[0]).z, c.lands->z, 0.02f) << r[0];
  }
}

TEST_F(Placing, WithoutASuppliedGazeTheRoomContextFollowsTheEyesNotTheMouse) {
  // The mouse in the view's top left corner: the pointer aims up and left,
  // but there are no eyes on the desktop, so the gaze is the head's view.
  Pointer* pointer = f.tree().singleton<Pointer>();
  pointer->set_mode(PointerMode::Desktop);
  // Near the corner and not at the middle, so that a context built from the pointer's ray would
  // differ from one built from the head.
  InputState::of(f.tree())->move_mouse_to(Vec2(10, 10));
  f.tree().step_frames(3, 16);
  ASSERT_TRUE(pointer->ray());
  // These two checks set the scene: a pointer ray exists that could be used by mistake, while no
  // gaze from eyes is supplied.
  ASSERT_FALSE(pointer->live_gaze_ray());
  Record r = f.run_ops(Record::array({Record{{"op", "room.context"}}}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  EXPECT_EQ(r[0]["context"]["gaze"]["ray"]["o"], Record::array({0.0, 1.6, 0.0})) << r[0];
  EXPECT_EQ(r[0]["context"]["gaze"]["ray"]["d"], Record::array({0.0, 0.0, -1.0})) << r[0];
}
