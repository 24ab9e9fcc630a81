// The headset room finding its frame: the saved anchor first, then the QR
// code, the first lock, the provisional seed, the wall probe and the anchor
// saved after a QR lock.
#include "tests/shell/room/headset_room.h"

#include "engine/xr/xr_nodes.h"
#include "shell/room/anchor_store.h"
#include "shell/room/qr_lock.h"

using namespace orv;
using namespace orv::shell;
using orv::test::HeadsetRoom;

namespace {

const std::string kUuid = "00112233445566778899aabbccddeeff";

}  // namespace

TEST_F(HeadsetRoom, WithASavedAnchorItLooksForItThreeSecondsThenAsksForTheQrCodeAndTheAnchorStillWins) {
  // The record names an anchor the runtime brings back only after 8 s.
  put_room_file("orvane-room-1.cfg",
                "[room]\nuuid = \"" + kUuid + "\"\nanchor_from_room = [1,0,0,0,1,0,0,0,1,0,0,0.5]\n");
  const Transform3D anchor_pose = Transform3D::from_origin(Vec3(1.0f, 0.0f, -1.0f));
  start(script(R"({"builtin_anchor_search_ms": 8000})"));
  ASSERT_EQ(sim->add_persisted_anchor(kUuid, anchor_pose), Error::Ok);
  ASSERT_TRUE(run_until([&] { return room->room_prompt() == Room::LOOKING_FOR_ANCHOR; }, 1.0));
  const double looking_since = now();
  ASSERT_TRUE(run_until([&] { return room->state() == RoomState::NeedQr; }, 5.0));
  EXPECT_NEAR(now() - looking_since, 3.0, 0.05);
  EXPECT_EQ(room->method(), "qr");
  EXPECT_EQ(room->room_prompt(), "");
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR result=anchor_timeout next=qr retained_uuid=" + kUuid).size(), 1u);
  // While the code is needed the room event repeats every 3 s.
  const std::size_t asked = events("need_qr", "qr");
  EXPECT_EQ(asked, 1u);
  run(3.05);
  EXPECT_EQ(events("need_qr", "qr"), 2u);
  EXPECT_EQ(lines.matching("ORVANE_QR polls=").size(), 1u);
  // The anchor comes back while the code is being looked for: it wins.
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 4.0));
  EXPECT_EQ(room->method(), "anchor");
  EXPECT_EQ(events("locked", "anchor"), 1u);
  EXPECT_TRUE(room->transform().is_equal_approx(anchor_pose * Transform3D::from_origin(Vec3(0, 0, 0.5f)), 1e-4f));
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR result=locked_anchor uuid=" + kUuid).size(), 1u);
  EXPECT_NE(room->locked_anchor(), nullptr);
}

TEST_F(HeadsetRoom, AFirstQrLockSavesTheCodesPlaceAndAnchorsTheFrame) {
  struct Case {
    const char* play_area;
    Vec3 room_origin;  // where the room frame lands
  };
  // Room scale: the room origin on the floor below the code. Sitting: the
  // room origin is the code itself.
  for (const Case& c : {Case{"LOCAL_FLOOR", Vec3(0.3f, 0.0f, -2.0f)}, Case{"LOCAL", Vec3(0.3f, 1.5f, -2.0f)}}) {
    SCOPED_TRACE(c.play_area);
    reset();
    std::string s = script(std::string(R"({"qr_codes": [)") + test::kRoomCode + "]}");
    s.replace(s.find("LOCAL_FLOOR"), 11, c.play_area);
    start(s);
    ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
    EXPECT_EQ(room->method(), "qr");
    EXPECT_EQ(lines.matching(std::string("ORVANE_XR play_area_mode=") +
                             (std::string(c.play_area) == "LOCAL" ? "2 reference_space=LOCAL" : "3 reference_space=LOCAL_FLOOR"))
                  .size(),
              1u);
    EXPECT_EQ(lines.matching("ORVANE_ANCHOR session_ready runtime=").size(), 1u);
    EXPECT_TRUE(is_equal_approx(room->transform().origin, c.room_origin, 1e-3f));
    EXPECT_TRUE(is_equal_approx(room->transform().basis[1], Vec3(0, 1, 0), 1e-5f));
    Settings saved;
    ASSERT_EQ(saved.load(room_file("orvane-room-1.cfg")), Error::Ok);
    auto room_from_qr = RoomRecord::transform_from(saved.get("room", "room_from_qr"));
    ASSERT_TRUE(room_from_qr);
    EXPECT_NEAR(room_from_qr->origin.y, c.room_origin.y == 0.0f ? 1.5f : 0.0f, 1e-3f);
    // The anchor save follows: a new anchor at the frame, its uuid recorded.
    ASSERT_TRUE(run_until([&] { return !room->record().uuid().empty(); }, 5.0));
    EXPECT_EQ(lines.matching("ORVANE_ANCHOR result=verified_qr uuid=").size(), 1u);
    EXPECT_EQ(lines.matching("ORVANE_ANCHOR result=saved uuid=" + room->record().uuid()).size(), 1u);
    ASSERT_EQ(sim->persisted_anchors().count(room->record().uuid()), 1u);
    EXPECT_TRUE(is_equal_approx(sim->persisted_anchors().at(room->record().uuid()).origin, c.room_origin, 1e-3f));
  }
}

TEST_F(HeadsetRoom, TheWallBehindTheCodeIsFoundWithinFiveSecondsOrTheQrWallStays) {
  for (bool wall : {true, false}) {
    SCOPED_TRACE(wall ? "a wall plane" : "no planes");
    reset();
    std::string spatial = std::string(R"({"qr_codes": [)") + test::kRoomCode + "]" +
                          (wall ? std::string(R"(, "planes": [)") + test::kTvWall + "]" : "") + "}";
    start(script(spatial));
    ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
    EXPECT_TRUE(room->wall_probe_pending());
    const double locked_at = now();
    ASSERT_TRUE(run_until([&] { return !room->wall_probe_pending(); }, 6.0));
    auto it = room->wall_results().find("orvane-room-1");
    ASSERT_NE(it, room->wall_results().end());
    std::optional<SurfaceFace> face;
    for (const auto& f : room->surfaces())
      if (f.kind == "wall") face = f;
    ASSERT_TRUE(face);
    if (wall) {
      ASSERT_TRUE(it->second);
      EXPECT_NEAR(it->second->depth, 0.25f, 1e-3f);
      EXPECT_LT(now() - locked_at, 2.0);
      EXPECT_TRUE(face->bounded());
      EXPECT_FALSE(room->surfaces_node()->qr_wall_rid().valid());
      EXPECT_EQ(lines.matching("ORVANE_WALL label=WALL offset_from_qr_m=-0.250").size(), 1u);
    } else {
      EXPECT_FALSE(it->second);
      EXPECT_NEAR(now() - locked_at, 5.0, 0.05);
      EXPECT_TRUE(face->approximate);
      EXPECT_EQ(lines.matching("ORVANE_WALL label=QR_FALLBACK offset_from_qr_m=0 extents_m=unbounded").size(), 1u);
    }
  }
}

TEST_F(HeadsetRoom, ARoomWithSavedDataStartsProvisionalAndAForgetLocksAtTheSeed) {
  // Only the code's place is saved (as after a forget): the code 1.5 m
  // above the room origin.
  put_room_file("orvane-room-1.cfg", "[room]\nroom_from_qr = [1,0,0,0,1,0,0,0,1,0,1.5,0]\n");
  start(script(std::string(R"({"qr_codes": [)") + test::kRoomCode + "]}"));
  ASSERT_TRUE(run_until([&] { return room->provisional(); }, 6.0));
  EXPECT_EQ(room->state(), RoomState::Searching);
  EXPECT_EQ(room->method(), "qr");
  EXPECT_EQ(room->room_prompt(), QrRelock::NO_REFERENCE);
  EXPECT_FALSE(room->content()->is_visible());
  // Forgetting is allowed while provisional: it locks at the seed.
  ASSERT_TRUE(room->forget_mesh());
  ASSERT_TRUE(room->locked());
  EXPECT_EQ(room->method(), "qr");
  EXPECT_FALSE(room->provisional());
  EXPECT_TRUE(room->content()->is_visible());
  EXPECT_TRUE(is_equal_approx(room->transform().origin, Vec3(0.3f, 0.0f, -2.0f), 1e-3f));
  // The forget wrote a new binding and kept the code's place.
  EXPECT_EQ(room->record().mesh_binding().size(), 32u);
  EXPECT_TRUE(room->record().has("forget_from"));
  // Forgetting twice works, at the same frame.
  const Transform3D frame = room->transform();
  const std::string binding = room->record().mesh_binding();
  ASSERT_TRUE(room->forget_mesh());
  EXPECT_TRUE(room->locked());
  EXPECT_TRUE(room->transform().is_equal_approx(frame, 1e-5f));
  EXPECT_EQ(room->record().text("forget_from"), binding);
}

TEST_F(HeadsetRoom, LockByQrKeepsEvenATrackedSavedAnchorOutOfTheSearch) {
  put_room_file("orvane-room-1.cfg", "[room]\nuuid = \"" + kUuid + "\"\n");
  start(script(R"({"builtin_anchor_search_ms": 500})"));
  ASSERT_EQ(sim->add_persisted_anchor(kUuid, Transform3D()), Error::Ok);
  room->lock("qr");
  EXPECT_EQ(room->method(), "qr");
  run(6.0);
  EXPECT_EQ(room->state(), RoomState::NeedQr);
  EXPECT_TRUE(lines.matching("ORVANE_ANCHOR result=locked_anchor").empty());
  // Asked again without "qr", the anchor is looked for and locks at once.
  room->lock("auto");
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 1.0));
  EXPECT_EQ(room->method(), "anchor");
}

TEST_F(HeadsetRoom, AFirstLockThatCannotSaveTheCodesPlaceDoesNotLock) {
  // A folder where the record's temporary file goes: every save fails.
  ASSERT_EQ(fs::make_dirs(room_file("orvane-room-1.cfg.new")), Error::Ok);
  start(script(std::string(R"({"qr_codes": [)") + test::kRoomCode + "]}"));
  ASSERT_TRUE(run_until([&] { return room->room_prompt() == Room::FRAME_NOT_SAVED; }, 6.0));
  EXPECT_EQ(room->state(), RoomState::NeedQr);
  EXPECT_TRUE(lines.contains("WARNING: Could not save room config at " + room_file("orvane-room-1.cfg")));
  EXPECT_FALSE(room->record().has("room_from_qr"));
  // Scanning goes on: once the disk takes the save, the room locks.
  ASSERT_EQ(fs::remove_all(room_file("orvane-room-1.cfg.new")), Error::Ok);
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 3.0));
  EXPECT_EQ(room->method(), "qr");
}
