// The room mesh's binding on the headset: made and kept in the room record
// at a code's lock, kept by a manual lock, and left empty when the record
// cannot be saved.
#include "tests/shell/room/headset_room.h"

#include "shell/room/mesh/mesh_collision.h"

using namespace orv;
using namespace orv::shell;
using orv::test::HeadsetRoom;

namespace {

const std::string kUuid = "00112233445566778899aabbccddeeff";

std::string with_code() { return HeadsetRoom::script(std::string(R"({"qr_codes": [)") + test::kRoomCode + "]}"); }

}  // namespace

TEST_F(HeadsetRoom, ACodesLockBindsTheMeshToTheRecordsBindingAndAManualLockKeepsIt) {
  start(with_code());
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  const std::string binding = room->record().mesh_binding();
  ASSERT_EQ(binding.size(), 32u);
  EXPECT_EQ(binding.find_first_not_of("0123456789abcdef"), std::string::npos) << binding;
  EXPECT_EQ(room->mesh()->binding(), binding);
  EXPECT_EQ(room->mesh_binding(), binding);
  EXPECT_EQ(room->mesh_binding_room(), room->room_id());
  const std::uint64_t generation = room->mesh()->generation();

  room->lock("manual");
  ASSERT_TRUE(room->locked());
  EXPECT_EQ(room->method(), "manual");
  EXPECT_EQ(room->mesh()->binding(), binding) << "the saved mesh stays in use";
  EXPECT_EQ(room->mesh()->generation(), generation) << "no reset";
}

TEST_F(HeadsetRoom, ARecordThatCannotBeSavedLeavesTheFirstAnchorLockUnbound) {
  // A record with its anchor but no binding yet, and a folder where the
  // record's new copy is written: every save of it fails.
  put_room_file("orvane-room-1.cfg", "[room]\nuuid = \"" + kUuid + "\"\nanchor_from_room = [1,0,0,0,1,0,0,0,1,0,0,0]\n");
  ASSERT_EQ(fs::make_dirs(fs::join(room_file("orvane-room-1.cfg.new"), "x")), Error::Ok);
  start(script(R"({"builtin_anchor_search_ms": 500})"));
  ASSERT_EQ(sim->add_persisted_anchor(kUuid, Transform3D()), Error::Ok);
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0)) << int(room->state()) << " " << room->room_prompt();
  EXPECT_EQ(room->method(), "anchor");
  EXPECT_EQ(room->mesh()->binding(), "");
  EXPECT_EQ(room->mesh_binding(), "");
  EXPECT_FALSE(room->record().has("mesh_binding"));
  EXPECT_FALSE(room->mesh()->saving_allowed()) << "an unbound mesh is never saved";
}

TEST_F(HeadsetRoom, AQrSeedResetsTheMeshAndItsFloorUntilTheRelockConfirmsIt) {
  start(with_code());
  ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
  run(0.5);
  ASSERT_TRUE(room->mesh()->floor_plane()) << "the headset's floor estimate";
  const std::uint64_t generation = room->mesh()->generation();
  // Asked again by code, the saved room makes the code a provisional seed.
  room->lock("qr");
  ASSERT_TRUE(run_until([&] { return room->provisional(); }, 6.0));
  EXPECT_GT(room->mesh()->generation(), generation);
  EXPECT_FALSE(room->mesh()->floor_plane());
  EXPECT_EQ(room->mesh()->status(), RoomMeshTypes::STATUS_UNAVAILABLE);
}
