// The headset room holding its frame: loss of tracking and recovery with
// dimming, session stops, recentring, a record that cannot be read, and the
// mapping switch.
#include "tests/shell/room/headset_room.h"

#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_nodes.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/widgets/status_pill.h"

using namespace orv;
using namespace orv::shell;
using orv::test::HeadsetRoom;

namespace {

// The code is all this script puts in the room, with no planes, so a provisional seed in these
// tests has no live planes that could confirm it.
std::string with_code() { return HeadsetRoom::script(std::string(R"({"qr_codes": [)") + test::kRoomCode + "]}"); }

}  // namespace

// Walks one loss through its stages: untracked but still locked, lost and dimmed once the grace is
// over, then locked again with the overlay gone. The thing is made before the loss, so its overlay
// can be compared in both directions.
TEST_F(HeadsetRoom, ASecondUntrackedIsLostAndDimmedAndTrackingBringsTheSameFrameBack) {
  start(with_code());
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  auto* thing = room->content()->make_child<MeshInstance>("Thing");
  const Transform3D frame = room->transform();
  sim->set_head_tracked(false);
  run(0.9);
  // Within the grace the state alone does not tell that tracking is gone. `untracked_since` is
  // already set and the surface frame already counts as stale, so code that needs a current pose
  // has to check freshness as well as the lock.
  EXPECT_EQ(room->state(), RoomState::Locked);
  EXPECT_GE(room->untracked_since(), 0.0);
  EXPECT_FALSE(room->surface_frame_fresh());
  ASSERT_TRUE(run_until([&] { return room->state() == RoomState::Lost; }, 0.2));
  // The grace runs from the first untracked moment. A frame takes 11.1 ms, so a tolerance of 0.02
  // s allows less than two frames of delay.
  EXPECT_NEAR(now() - room->untracked_since(), Room::LOSS_GRACE, 0.02);
  EXPECT_EQ(room->method(), "qr");
  EXPECT_EQ(thing->material_overlay(), room->dim_overlay());
  EXPECT_TRUE(room->content()->is_visible());
  EXPECT_EQ(room->room_prompt(), Room::WAITING_FOR_ROOM);
  // The prompt reached the pill in front of the wearer.
  ASSERT_NE(boot->room_prompt(), nullptr);
  EXPECT_EQ(boot->room_prompt()->text(), Room::WAITING_FOR_ROOM);
  // The loss is printed once, on the change of state, and not again on each frame spent lost.
  EXPECT_EQ(events("lost", "qr"), 1u);
  EXPECT_EQ(room->mesh()->status(), RoomMeshTypes::STATUS_LOST);
  // Head tracking comes back: the same frame, undimmed.
  sim->set_head_pose(Transform3D::from_origin(Vec3(0.2f, 1.6f, 0.1f)));
  // Setting a head pose is enough to end the untracked state; tracking is not switched on
  // separately. The pose differs from the one before the loss, so the equal frame below shows that
  // the room did not follow the head.
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 0.2));
  EXPECT_TRUE(room->transform().is_equal_approx(frame));
  EXPECT_EQ(thing->material_overlay(), nullptr);
  EXPECT_EQ(room->room_prompt(), "");
  // -1 stands for "tracked", which is why the check during the loss asks for a value of at least
  // 0.
  EXPECT_DOUBLE_EQ(room->untracked_since(), -1.0);
}

TEST_F(HeadsetRoom, ASessionStopLosesALockedRoomAtOnceAndSendsAWaitingRoomBackToSearching) {
  start(with_code());
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  auto* thing = room->content()->make_child<MeshInstance>("Thing");
  sim->request_session_state(SessionState::Stopping);
  // 0.1 s is about nine frames, far inside the 0.9 s for which a room that merely lost head
  // tracking stays locked: a session stop gets no grace.
  ASSERT_TRUE(run_until([&] { return room->state() == RoomState::Lost; }, 0.1));
  EXPECT_EQ(thing->material_overlay(), room->dim_overlay());

  // Waiting for the code when the session stops: back to searching.
  reset();
  // The reset destroyed the first tree, so `thing` dangles from here on. `sim` and `room` are set
  // anew by `start`.
  start(script(R"({"qr_codes": []})"));
  ASSERT_TRUE(run_until([&] { return room->state() == RoomState::NeedQr; }, 3.0));
  sim->request_session_state(SessionState::Stopping);
  ASSERT_TRUE(run_until([&] { return room->state() == RoomState::Searching; }, 0.1));
  EXPECT_EQ(room->method(), "qr");
}

// A recentre changes the tracking space under the room. A thing's world position may change with
// it, so the test compares the position in raw space instead.
TEST_F(HeadsetRoom, ARecentreKeepsPlacedThingsPhysicallyStill) {
  start(with_code());
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  auto* thing = room->content()->make_child<Node3D>("Thing");
  thing->set_position(Vec3(0.5f, 1.0f, 0.3f));
  XROrigin* origin = boot->origin();
  // Where the thing stands in the runtime's raw tracking space, which is
  // fixed to the real room.
  auto raw_of = [&] { return (origin->global_transform() * server->reference_frame()).affine_inverse() * thing->global_position(); };
  // Origin times reference frame leads from raw space to the world, so its inverse brings the
  // thing's world position back to raw space. Both factors are read afresh at each call, which
  // lets the same lambda serve before and after the recentre.
  const Vec3 before = raw_of();
  // The head is turned 0.7 rad (about 40 degrees) and moved off the start point, which gives the
  // recentre both a turn and an offset to take up. The short run lets the pose arrive before the
  // recentre is asked for.
  sim->set_head_pose(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 0.7f), Vec3(0.6f, 1.6f, -0.4f)));
  run(0.1);
  sim->request_recenter();
  run(0.1);
  // Guards the next check: with an unchanged reference frame the raw position would match without
  // proving anything.
  EXPECT_FALSE(server->reference_frame().is_equal_approx(Transform3D()));
  EXPECT_TRUE(is_equal_approx(raw_of(), before, 1e-4f));
  EXPECT_TRUE(room->locked());
}

TEST_F(HeadsetRoom, ARecentreWhileProvisionalDropsTheSeed) {
  // The last three numbers are the offset: the code sits 1.5 m above the room origin. A record
  // that already knows its code turns a reading into a provisional seed instead of a lock.
  put_room_file("orvane-room-1.cfg", "[room]\nroom_from_qr = [1,0,0,0,1,0,0,0,1,0,1.5,0]\n");
  start(with_code());
  ASSERT_TRUE(run_until([&] { return room->provisional(); }, 6.0));
  // Baselines, because the way to the seed may already have printed either event. The checks below
  // ask for exactly one more of each.
  const std::size_t searching = events("searching", "qr");
  const std::size_t asked = events("need_qr", "qr");
  sim->request_recenter();
  ASSERT_TRUE(run_until([&] { return !room->provisional(); }, 0.1));
  EXPECT_EQ(events("searching", "qr"), searching + 1);
  // The code is needed again.
  ASSERT_TRUE(run_until([&] { return room->state() == RoomState::NeedQr; }, 1.0));
  EXPECT_EQ(events("need_qr", "qr"), asked + 1);
}

// Unlike a lock, a seed gets no grace: five frames without head tracking are enough to drop it.
// The prompt differs too, asking for the headset and not for the room.
TEST_F(HeadsetRoom, HeadTrackingLostWhileProvisionalDropsTheSeedAtOnce) {
  put_room_file("orvane-room-1.cfg", "[room]\nroom_from_qr = [1,0,0,0,1,0,0,0,1,0,1.5,0]\n");
  start(with_code());
  ASSERT_TRUE(run_until([&] { return room->provisional(); }, 6.0));
  sim->set_head_tracked(false);
  run(0.05);
  EXPECT_FALSE(room->provisional());
  EXPECT_EQ(room->room_prompt(), Room::WAITING_FOR_HEADSET);
}

TEST_F(HeadsetRoom, AFolderAtTheRecordPathBlocksTheRoomUntilAForgetSetsItAside) {
  // Something exists at the record's path but cannot be read as a record. That must not be taken
  // for a new room, or a lock would write over whatever is there.
  ASSERT_EQ(fs::make_dirs(room_file("orvane-room-1.cfg")), Error::Ok);
  start(with_code());
  run(3.0);
  // The code is in view, yet the room stays blocked and says why.
  EXPECT_EQ(room->state(), RoomState::Searching);
  EXPECT_EQ(room->room_prompt(), Room::RECOVERY_FAILED);
  EXPECT_TRUE(room->record().recovery_pending());
  EXPECT_TRUE(room->mesh()->checkpoints_blocked());
  EXPECT_FALSE(fs::exists(room_file("orvane-room-1.table.cfg")));
  // A forget moves the folder aside and the room can lock again.
  ASSERT_TRUE(room->forget_mesh());
  // The folder is renamed, not deleted, so its contents survive, and the record's path is free for
  // the file that the next lock writes.
  EXPECT_TRUE(fs::is_dir(room_file("orvane-room-1.cfg.corrupt")));
  EXPECT_FALSE(room->mesh()->checkpoints_blocked());
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  EXPECT_EQ(room->method(), "qr");
  EXPECT_FALSE(fs::is_dir(room_file("orvane-room-1.cfg")));
  // Loading the record from disk proves that the lock saved it. With `room_from_qr` in it, a later
  // reading of the code gives a provisional seed.
  Settings saved;
  EXPECT_EQ(saved.load(room_file("orvane-room-1.cfg")), Error::Ok);
  EXPECT_TRUE(saved.has_key("room", "room_from_qr"));
}

TEST_F(HeadsetRoom, MappingOffIsSessionOnlyAndOnAgainSearches) {
  start(with_code());
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  EXPECT_EQ(room->state(), RoomState::SessionOnly);
  // Session-only has no method at all, so the method is empty rather than the "qr" of the lock
  // before it.
  EXPECT_EQ(room->method(), "");
  EXPECT_EQ(events("searching", ""), 1u);  // the hub hears "searching" without a method
  EXPECT_TRUE(room->mesh()->checkpoints_suspended());
  EXPECT_FALSE(room->content()->is_visible());
  EXPECT_EQ(room->room_prompt(), "");
  // The code stays in view for this second and still must not lock the room.
  run(1.0);
  EXPECT_EQ(room->state(), RoomState::SessionOnly);
  Settings s;
  ASSERT_EQ(s.load(fs::join(t->user_dir(), Room::SETTINGS)), Error::Ok);
  // The room is session-only, but the switch itself is written to the settings file.
  EXPECT_EQ(s.get("room", "mapping_enabled"), Record(false));
  // On again: searching by anchor, the scene permission asked again, and
  // the room found by its code (now saved: a provisional seed).
  ASSERT_EQ(room->set_mapping_enabled(true), Error::Ok);
  // Saving comes back only with the next binding, at the next lock.
  EXPECT_TRUE(room->mesh()->checkpoints_suspended());
  // The count covers the whole test, so a single anchor search would not satisfy it.
  EXPECT_GE(events("searching", "anchor"), 2u);
  ASSERT_TRUE(run_until([&] { return room->provisional(); }, 6.0));
}

TEST_F(HeadsetRoom, RoomFactsSumUpWallsFloorCeilingTablesAndTiles) {
  // The side wall's 90 degree turn about z takes its normal from +y to -x, so from x = 2 it faces
  // back into the room. The desk is not turned, so its normal points up, 0.75 m above the floor.
  start(script(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": [)" + test::kTvWall + R"(,
      {"id": "side", "label": "wall", "extents": [3, 2.6], "pose": {"position": [2, 1.3, 0], "euler_deg": [0, 0, 90]}},
      {"id": "desk", "label": "table", "extents": [1.2, 0.6], "pose": {"position": [1, 0.75, -1]}}]})"));
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  run(0.2);
  // The two walls and the table come from the planes. None of these is a floor or a ceiling, so
  // the floor is the headset's own and the ceiling is reported as not seen.
  EXPECT_EQ(room->room_facts(), "2 walls \u00b7 floor from headset \u00b7 ceiling not seen - look up \u00b7 1 table \u00b7 0 tiles");
}

namespace {

// The headset's permissions with the scene permission refused, counting
// how often it was asked.
class RefusingScene : public PermissionService {
 public:
  int scene_asked = 0;
  bool granted(const std::string& p) const override { return p != Bootstrap::SCENE_PERMISSION; }
  void request(const std::string& p) override {
    if (p == Bootstrap::SCENE_PERMISSION) ++scene_asked;
    // The answer is emitted inside the request itself, so a listener has to be connected before it
    // asks.
    permission_result.emit(p, p != Bootstrap::SCENE_PERMISSION);
  }
};

}  // namespace

TEST_F(HeadsetRoom, WithoutTheScenePermissionTheRoomSaysSoAndAsksAgainWhenMappingComesOn) {
  auto perms = std::make_unique<RefusingScene>();
  // Ownership moves into `start`, so the plain pointer is taken first. It stays usable because
  // this test never resets the tree.
  RefusingScene* scene = perms.get();
  start(with_code(), std::move(perms));
  run(2.0);
  EXPECT_EQ(room->state(), RoomState::Searching);
  EXPECT_EQ(room->room_prompt(), boot->scene_permission_prompt());
  EXPECT_EQ(room->room_prompt(), "Scene access unavailable.\nEnable it in Settings, then reopen Orvane Vistel.");
  // One refusal is final for now: two seconds of frames do not bring a second request. Only
  // switching mapping off and on again asks once more.
  EXPECT_EQ(scene->scene_asked, 1);
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  ASSERT_EQ(room->set_mapping_enabled(true), Error::Ok);
  run(0.1);
  EXPECT_EQ(scene->scene_asked, 2);
}

TEST_F(HeadsetRoom, AMappingSwitchThatCannotBeSavedChangesNothing) {
  start(with_code());
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  // A folder where the settings file belongs: the save fails.
  const std::string settings = fs::join(t->user_dir(), Room::SETTINGS);
  (void)fs::remove(settings);  // gone either way; the folder takes its place
  // Making `x` creates the settings path itself as a folder, and one that is not empty, so no file
  // can take its place.
  ASSERT_EQ(fs::make_dirs(fs::join(settings, "x")), Error::Ok);
  // A failed save must leave the switch, the lock and the saving of the mesh as they were,
  // otherwise the running room and the settings file would disagree.
  EXPECT_NE(room->set_mapping_enabled(false), Error::Ok);
  EXPECT_TRUE(room->mapping_enabled());
  EXPECT_TRUE(room->locked());
  EXPECT_FALSE(room->mesh()->checkpoints_suspended());
}

// A missing table file is normal and silent, while one that is present but unusable gives a
// warning and no table. In neither case does the room fail to lock.
TEST_F(HeadsetRoom, EveryLockLoadsTheRoomsTable) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: none
    bool table;
    bool warns;
  };
  const Case cases[] = {
      {"no table file", nullptr, false, false},
      {"a whole-number height", "[table]\ncenter = [0.5, -1.0]\nhalf_extents = [0.4, 0.25]\nheight = 1\n", true, false},
      {"a half size of 0", "[table]\ncenter = [0.5, -1.0]\nhalf_extents = [0.0, 0.25]\nheight = 0.7\n", false, true},
      {"not a settings file", "[table\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset comes first because it replaces the user folder and clears the captured lines. The
    // table file then has to be in place before `start`, since the lock reads it.
    reset();
    if (c.file) put_room_file("orvane-room-1.table.cfg", c.file);
    start(with_code());
    ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
    EXPECT_EQ(room->has_table(), c.table);
    EXPECT_EQ(lines.contains("WARNING: Invalid table config for room orvane-room-1"), c.warns);
    for (const auto& f : room->surfaces()) {
      if (f.kind == "table") {
        // `center` holds x and z, and `height` becomes y: [0.5, -1.0] at height 1 gives (0.5, 1,
        // -1).
        EXPECT_TRUE(is_equal_approx(f.center, Vec3(0.5f, 1.0f, -1.0f)));
      }
    }
  }
}

TEST_F(HeadsetRoom, ALostAnchorLockSearchesAgainAfterTwoSecondsAndItsAnchorLocksItBack) {
  const std::string uuid = "00112233445566778899aabbccddeeff";
  // The record names the anchor but holds no `anchor_from_room`, so the room's frame is expected
  // to be the anchor's own pose.
  put_room_file("orvane-room-1.cfg", "[room]\nuuid = \"" + uuid + "\"\n");
  start(script(R"({"builtin_anchor_search_ms": 300})"));
  const Transform3D anchor = Transform3D::from_origin(Vec3(0.5f, 0.0f, -1.5f));
  ASSERT_EQ(sim->add_persisted_anchor(uuid, anchor), Error::Ok);
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 2.0));
  ASSERT_EQ(room->method(), "anchor");
  // The runtime loses the anchor while the head stays tracked.
  sim->set_anchor_localized(uuid, false);
  ASSERT_TRUE(run_until([&] { return room->state() == RoomState::Lost; }, 1.2));
  // This is when the anchor was lost, not when the state became Lost. It is read now because a
  // relock sets it back to -1.
  const double lost_since = room->untracked_since();
  ASSERT_TRUE(run_until([&] { return room->state() == RoomState::Searching; }, 1.5));
  // Both graces run from the same moment, so the wait for the search is not added on top of the
  // wait for Lost. The tolerance is just under three frames.
  EXPECT_NEAR(now() - lost_since, Room::QR_LOSS_GRACE, 0.03);
  EXPECT_EQ(room->method(), "anchor");
  // Found again: the room locks at the anchor, where it was.
  sim->set_anchor_localized(uuid, true);
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 2.0));
  EXPECT_EQ(room->method(), "anchor");
  EXPECT_TRUE(room->transform().is_equal_approx(anchor, 1e-5f));
}
