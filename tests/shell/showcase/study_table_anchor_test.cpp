// Where the wearer's table stands: the recorded room's built-in table, the
// override file with its nudges and clamps, the rules that pick one for a
// room, and the world poses of the zipper, the portal and the table.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "engine/math/scalar.h"
#include "shell/room/pcvr_alignment.h"
#include "shell/showcase/study_table_anchor.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using Anchor = StudyTableAnchor;

// The test framework builds the fixture anew for each test, so an override file written by one
// test is not there for the next.
class TableAnchor : public ::testing::Test {
 protected:
  std::string path() const { return fs::join(t.user_dir(), Anchor::CONFIG_PATH); }
  // Replaces the whole file with a single table section, so keys from an earlier write do not
  // linger.
  void write(const std::string& table) { ASSERT_EQ(fs::write_file(path(), "[table]\n" + table), Error::Ok); }
  // Leaving out the tiles stands for a room whose mesh is not known, which differs from a mesh
  // with a count of zero.
  static TableRoom room(std::string id, std::string binding, std::optional<int> tiles = std::nullopt) {
    TableRoom r;
    r.room_id = std::move(id);
    r.mesh_binding = std::move(binding);
    r.mesh_tiles = tiles;
    return r;
  }
  // Empty ids make the entry fit any room. They and the enabled key must stay ahead of
  // center_floor, because a test below cuts the text there to put another head on it.
  static constexpr const char* kAnyTable =
      "enabled = true\nroom_id = \"\"\nmesh_binding = \"\"\ncenter_floor = [0.5, 0, 2]\n"
      "front_normal = [0, 0, -1]\nwidth = 1\ndepth = 0.6\nheight = 0.7\n";

  test::TempTree t;
};

// The distance to the table's centre is the clearance in front of the table plus half its depth.
// With a depth of 0.8202 that is 1.15 + 0.4101 = 1.5601, and in the advert 1.0 + 0.4101 = 1.4101.
TEST(TableAnchorRules, TheRecordedRoomsTableStandsTheZipperCloserInTheAdvert) {
  EXPECT_NEAR(Anchor::orvane_room_1_table(false).table_center_z, 1.5601f, 1e-5f);
  EXPECT_NEAR(Anchor::orvane_room_1_table(true).table_center_z, 1.4101f, 1e-5f);
  const TableMatch s = Anchor::orvane_room_1_table(false);
  EXPECT_NEAR(length(s.front_normal), 1.0f, 1e-6f);
  // The anchor and the alignment each declare these two constants, and they must stay equal for
  // both to recognise the same room.
  EXPECT_STREQ(Anchor::ORVANE_ROOM_1_ID, PcvrAlignment::ORVANE_ROOM_1_ID);
  EXPECT_STREQ(Anchor::ORVANE_ROOM_1_BINDING, PcvrAlignment::ORVANE_ROOM_1_BINDING);
}

// No override file exists here, so the built-in rule decides alone. The binding is enough by
// itself. The id counts just in the advert, with an empty binding and at least 100 mesh tiles: 99
// fail, and 400 under another binding fail as well.
TEST_F(TableAnchor, TheBuiltInTableGoesToTheRecordedRoomByBindingOrInTheAdvertById) {
  const std::string recorded = Anchor::ORVANE_ROOM_1_BINDING;
  struct Case {
    const char* name;
    TableRoom room;
    bool ad;
    std::optional<float> table_center_z;
  };
  const Case cases[] = {
      {"the binding under any id", room("somewhere", recorded), false, 1.5601f},
      {"the binding in the advert", room("somewhere", recorded), true, 1.4101f},
      {"the id with 99 tiles", room("orvane-room-1", "", 99), true, std::nullopt},
      {"the id with 100 tiles", room("orvane-room-1", "", 100), true, 1.4101f},
      {"the id with 100 tiles outside the advert", room("orvane-room-1", "", 100), false, std::nullopt},
      {"the id without a mesh", room("orvane-room-1", ""), true, std::nullopt},
      {"the id under another binding", room("orvane-room-1", "0123", 400), true, std::nullopt},
      {"another room", room("kitchen", "0123", 400), true, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto match = Anchor::resolve(&c.room, path(), c.ad);
    ASSERT_EQ(match.has_value(), c.table_center_z.has_value()) << c.name;
    if (match) {
      EXPECT_NEAR(match->table_center_z, *c.table_center_z, 1e-5f) << c.name;
    }
  }
  // Without a room there is no binding or id to go by, so the built-in table is not offered even
  // in the advert.
  EXPECT_FALSE(Anchor::resolve(nullptr, path(), true).has_value());
}

TEST_F(TableAnchor, AnOverrideForAnyRoomAppliesBeforeTheBuiltInTable) {
  write(kAnyTable);
  const TableRoom recorded = room("orvane-room-1", Anchor::ORVANE_ROOM_1_BINDING);
  // An entry with empty ids asks nothing of the room, so it must apply to a null room as well as
  // to the recorded one, where it beats the built-in table.
  for (const TableRoom* r : {&recorded, static_cast<const TableRoom*>(nullptr)}) {
    const auto match = Anchor::resolve(r, path(), false);
    ASSERT_TRUE(match);
    EXPECT_TRUE(is_equal_approx(match->center_floor, Vec3(0.5f, 0.0f, 2.0f)));
    // No clearance stored: 1.15 in front of a 0.6 m deep table.
    EXPECT_NEAR(match->table_center_z, 1.15f + 0.3f, 1e-5f);
  }
  // One for another room, or switched off, leaves the built-in rule.
  for (const char* head : {"enabled = false\n", "enabled = true\nroom_id = \"kitchen\"\n",
                           "enabled = true\nmesh_binding = \"0123\"\n"}) {
    std::string text = kAnyTable;
    // Swaps the three leading keys for the case's own head and keeps the measurements, so the
    // entry is still well formed and is passed over because of its head alone.
    text = head + text.substr(text.find("center_floor"));
    write(text);
    const auto match = Anchor::resolve(&recorded, path(), false);
    ASSERT_TRUE(match) << head;
    EXPECT_NEAR(match->table_center_z, 1.5601f, 1e-5f) << head;
  }
}

TEST_F(TableAnchor, TheClearanceIsClampedToTheStudysRangeAndTheDistanceWins) {
  struct Case {
    const char* name;
    std::string keys;
    float clearance, table_center_z;
  };
  const Case cases[] = {
      {"clamped at the far end", "zipper_front_clearance = 2.2\ndepth = 0.8\n", 1.98f, 2.38f},
      {"clamped at the near end", "zipper_front_clearance = 0.1\ndepth = 0.8\n", 0.55f, 0.95f},
      {"the distance wins", "zipper_distance = 1.3\nzipper_front_clearance = 0.5\ndepth = 0.8\n", 1.3f, 1.7f},
      {"integers count as numbers", "zipper_distance = 1\ndepth = 1\n", 1.0f, 1.5f},
  };
  for (const Case& c : cases) {
    // The ids are left out altogether here, which must count the same as empty ones, since the
    // null room still gets its table.
    write("enabled = true\ncenter_floor = [0, 0, 0]\nfront_normal = [0, 0, 1]\nwidth = 1\nheight = 1\n" + c.keys);
    const auto match = Anchor::resolve(nullptr, path(), false);
    ASSERT_TRUE(match) << c.name;
    EXPECT_NEAR(match->zipper_front_clearance, c.clearance, 1e-5f) << c.name;
    EXPECT_NEAR(match->table_center_z, c.table_center_z, 1e-5f) << c.name;
  }
}

// Each case spoils one thing in an otherwise complete entry. The nudges count too: a height of 1
// with a nudge of -1 comes to 0, which is refused like a missing size.
TEST_F(TableAnchor, ABadEntryVoidsTheWholeFile) {
  const std::string good = "center_floor = [0, 0, 0]\nwidth = 1\ndepth = 1\nheight = 1\n";
  struct Case {
    const char* name;
    std::string keys;
  };
  const Case cases[] = {
      {"a vertical front", good + "front_normal = [0, 2, 0]\n"},
      {"a front that is not finite", good + "front_normal = [nan, 0, 1]\n"},
      {"a centre that is not finite", "center_floor = [0, inf, 0]\nfront_normal = [0, 0, 1]\nwidth = 1\ndepth = 1\nheight = 1\n"},
      {"a width of text", "center_floor = [0, 0, 0]\nfront_normal = [0, 0, 1]\nwidth = \"wide\"\ndepth = 1\nheight = 1\n"},
      {"no depth", "center_floor = [0, 0, 0]\nfront_normal = [0, 0, 1]\nwidth = 1\nheight = 1\n"},
      {"a height nudged to nothing", good + "front_normal = [0, 0, 1]\nnudge_height = -1\n"},
      {"a short vector", "center_floor = [0, 0]\nfront_normal = [0, 0, 1]\nwidth = 1\ndepth = 1\nheight = 1\n"},
  };
  // The built-in rule has no table for this room, so an empty result shows that the override was
  // refused and nothing stood in for it.
  const TableRoom other = room("kitchen", "0123");
  for (const Case& c : cases) {
    write("enabled = true\n" + c.keys);
    EXPECT_FALSE(Anchor::resolve(&other, path(), false).has_value()) << c.name;
    EXPECT_FALSE(Anchor::apply_override(Anchor::read_override(path())).has_value()) << c.name;
    std::string before;
    ASSERT_EQ(fs::read_file(path(), before), Error::Ok);
    // A nudge must not build on a file it cannot use or overwrite it with the built-in table. It
    // reports the error and leaves every byte in place, so a typing slip can still be mended by
    // hand.
    EXPECT_EQ(Anchor::nudge(Vec3(0.1f, 0, 0), 0, 0, 0, path(), false), Error::ParseError) << c.name;
    std::string after;
    ASSERT_EQ(fs::read_file(path(), after), Error::Ok);
    EXPECT_EQ(after, before) << c.name;
    // Saving applies the same checks before it writes, so no file may appear at the new path.
    EXPECT_EQ(Anchor::save_override(Anchor::read_override(path()), path() + ".copy"), Error::InvalidParameter);
    EXPECT_FALSE(fs::exists(path() + ".copy"));
  }
}

TEST_F(TableAnchor, NudgesAccumulateInTheFile) {
  // There is no file yet, so the first nudge starts from the built-in table and the second adds to
  // what the first one stored.
  ASSERT_EQ(Anchor::nudge(Vec3(0.1f, 0, 0), 0, 0, 0, path(), false), Error::Ok);
  ASSERT_EQ(Anchor::nudge(Vec3(0.1f, 0, 0), 0, 0, 0, path(), false), Error::Ok);
  const Record stored = Anchor::read_override(path());
  ASSERT_TRUE(stored.contains("nudge_offset"));
  EXPECT_NEAR(stored["nudge_offset"][0].get<double>(), 0.2, 1e-6);
  EXPECT_NEAR(stored["nudge_offset"][1].get<double>(), 0.0, 1e-9);
  const auto match = Anchor::apply_override(stored);
  ASSERT_TRUE(match);
  const TableMatch built_in = Anchor::orvane_room_1_table(false);
  // The nudge is kept apart from the measured centre and added when the entry is applied. Writing
  // it into the centre as well would count it twice.
  EXPECT_TRUE(is_equal_approx(match->center_floor, built_in.center_floor + Vec3(0.2f, 0, 0), 1e-5f));
  // A yaw turns the front counter-clockwise seen from above, and the
  // distance change moves the zipper away.
  ASSERT_EQ(Anchor::nudge(Vec3(0.0f), 90.0, 0.05, 0.2, path(), false), Error::Ok);
  const auto turned = Anchor::apply_override(Anchor::read_override(path()));
  ASSERT_TRUE(turned);
  const Vec3 f = built_in.front_normal;
  // A quarter turn takes (x, z) to (z, -x), so a front along +z would end up along +x.
  EXPECT_TRUE(is_equal_approx(turned->front_normal, Vec3(f.z, 0.0f, -f.x), 1e-5f));
  EXPECT_NEAR(turned->height, built_in.height + 0.05f, 1e-5f);
  // The built-in clearance of 1.15 grows to 1.35, well inside the clamp, so the whole change
  // shows.
  EXPECT_NEAR(turned->zipper_front_clearance, built_in.zipper_front_clearance + 0.2f, 1e-5f);
}

// The new file carries the recorded room's id and binding, so that a nudge made there does not
// move a table into other rooms.
TEST_F(TableAnchor, ANudgeWithoutAFileWritesTheRecordedRoomsTableForThatRoomOnly) {
  ASSERT_EQ(Anchor::nudge(Vec3(0.0f, 0.0f, 0.05f), 0, 0, 0, path(), true), Error::Ok);
  EXPECT_FALSE(fs::exists(path() + ".tmp"));
  Settings file;
  ASSERT_EQ(file.load(path()), Error::Ok);
  EXPECT_TRUE(file.get_bool("table", "enabled", false));
  EXPECT_EQ(file.get_string("table", "room_id", ""), Anchor::ORVANE_ROOM_1_ID);
  EXPECT_EQ(file.get_string("table", "mesh_binding", ""), Anchor::ORVANE_ROOM_1_BINDING);
  EXPECT_NEAR(file.get_double("table", "width", 0), 1.4341, 1e-5);
  EXPECT_NEAR(file.get_double("table", "depth", 0), 0.8202, 1e-5);
  EXPECT_NEAR(file.get_double("table", "height", 0), 0.736, 1e-5);
  // The last argument of the nudge asked for the advert's table, so its shorter distance of 1.0 is
  // what gets stored.
  EXPECT_NEAR(file.get_double("table", "zipper_distance", 0), 1.0, 1e-5);
  for (const char* key : {"center_floor", "front_normal", "nudge_offset", "nudge_yaw_deg", "nudge_height"})
    EXPECT_TRUE(file.has_key("table", key)) << key;

  const TableRoom recorded = room(Anchor::ORVANE_ROOM_1_ID, Anchor::ORVANE_ROOM_1_BINDING);
  const auto match = Anchor::resolve(&recorded, path(), false);
  ASSERT_TRUE(match);
  EXPECT_NEAR(match->center_floor.z, Anchor::orvane_room_1_table(true).center_floor.z + 0.05f, 1e-5f);
  const TableRoom other = room("kitchen", "0123");
  // The entry is bound to the recorded room and the built-in rule does not fit this one either, so
  // no table is left.
  EXPECT_FALSE(Anchor::resolve(&other, path(), true).has_value());
}

TEST_F(TableAnchor, SavingASpecWritesWhatResolvesBack) {
  TableMatch s = Anchor::orvane_room_1_table(false);
  // With both ids cleared the saved entry fits any room, which is what lets the null room read it
  // back.
  s.room_id = "";
  s.mesh_binding = "";
  ASSERT_EQ(Anchor::save_override(s, path()), Error::Ok);
  const auto back = Anchor::resolve(nullptr, path(), false);
  ASSERT_TRUE(back);
  EXPECT_TRUE(is_equal_approx(back->center_floor, s.center_floor, 1e-5f));
  EXPECT_NEAR(back->table_center_z, s.table_center_z, 1e-5f);
  // A failed save leaves the file in place.
  s.width = 0.0f;
  // A width of zero is refused before the file is touched, so the entry saved above must still
  // resolve.
  EXPECT_EQ(Anchor::save_override(s, path()), Error::InvalidParameter);
  EXPECT_TRUE(Anchor::resolve(nullptr, path(), false).has_value());
}

// A null room stands for the identity transform. The second room is turned a quarter about the
// vertical and shifted, which would expose a pose left in room space.
TEST_F(TableAnchor, WorldPosesFaceTheZipperAndThePortalAcrossTheTable) {
  const TableMatch s = Anchor::orvane_room_1_table(false);
  TableRoom turned = room("r", "b");
  turned.world = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(kPi) / 2), Vec3(1.0f, 0.5f, -2.0f));
  for (const TableRoom* r : {static_cast<const TableRoom*>(nullptr), static_cast<const TableRoom*>(&turned)}) {
    const Transform3D world = r ? r->world : Transform3D();
    const TableWorldPoses p = Anchor::compute_world_poses(r, s);
    const Vec3 c = world * s.center_floor;
    const Vec3 f = normalized(world.basis * s.front_normal);
    EXPECT_TRUE(is_equal_approx(p.table_center_world, c, 1e-5f));
    EXPECT_TRUE(is_equal_approx(p.zipper.origin, c + f * s.table_center_z, 1e-5f));
    // The zipper stands in front of the table with its +z pointing away from it, along the table's
    // front.
    EXPECT_TRUE(is_equal_approx(p.zipper.basis[2], f, 1e-5f));
    EXPECT_TRUE(is_equal_approx(p.zipper.basis[1], Vec3(0, 1, 0), 1e-5f));
    // A determinant of 1 rules out a mirrored basis, which the checks on the y and z axes alone
    // would let through.
    EXPECT_NEAR(p.zipper.basis.determinant(), 1.0f, 1e-5f);
    // The centre stored for the table lies on the floor, while its pose sits at half height, in
    // the middle of its volume.
    EXPECT_TRUE(is_equal_approx(p.table.origin, c + Vec3(0, s.height / 2, 0), 1e-5f));
    // The table's centre lies table_center_z along the portal's +z.
    EXPECT_TRUE(is_equal_approx(p.portal.origin + p.portal.basis[2] * s.table_center_z, c, 1e-5f));
    EXPECT_NEAR(p.portal.basis.determinant(), 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(p.depth, s.depth);
  }
}

}  // namespace
}  // namespace orv::shell
