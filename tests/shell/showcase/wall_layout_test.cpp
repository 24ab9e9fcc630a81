// The apps wall's layout and motion numbers, recomputed: slots, the hero's
// swap, the phone layout's choice, the extra flank columns, the slot curve,
// the bloom delays and the spring.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/basis.h"
#include "engine/math/scalar.h"
#include "shell/showcase/wall_layout.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The title is written after the extras, so a "title" inside `extra` would be replaced by the
// argument.
Record tile(const std::string& title, Record extra = Record::object()) {
  Record t = extra;
  t["title"] = title;
  return t;
}

// Uses EXPECT rather than ASSERT because gtest's fatal checks need a function that returns void. A
// refused list therefore fails the test here but still returns, with no tiles in it, and the
// caller goes on with an empty vector.
std::vector<WallTile> tiles_of(Record list) {
  WallTilesRead read = wall::read_tiles(list);
  EXPECT_TRUE(read.ok()) << read.error;
  return read.tiles;
}

// Tiles are titled "App 0" to "App n-1". The default hero of -1 matches no index, so no tile gets
// a sitesAction, and a null version leaves "v" out of the records altogether instead of writing an
// empty text.
Record numbered(int n, int hero = -1, const char* version = nullptr) {
  Record list = Record::array();
  for (int i = 0; i < n; ++i) {
    // A fresh record for each tile keeps the hero's sitesAction from carrying over to the tiles
    // after it.
    Record extra = Record::object();
    if (i == hero) extra["sitesAction"] = "open";
    if (version) extra["v"] = version;
    list.push_back(tile("App " + std::to_string(i), extra));
  }
  return list;
}

}  // namespace

TEST(WallTiles, AnOpThatIsNotAListOfTitledRecordsWithinTheCapIsRefusedAtTheFirstBadElement) {
  struct Case {
    const char* name;
    Record tiles;
    const char* error;
  };
  // One past the cap. Together with the list of 48 accepted at the end, this pins the limit from
  // both sides.
  Record too_many = numbered(49);
  const Case cases[] = {
      {"empty", Record::array(), "tiles: not a non-empty list"},
      {"not a list", Record{{"title", "x"}}, "tiles: not a non-empty list"},
      {"a text among records", Record::array({tile("a"), "b"}), "tiles[1]: not a record"},
      {"a number for a title", Record::array({tile("a"), Record{{"title", 3}}}), "tiles[1].title: not a text"},
      {"no title", Record::array({Record{{"image", "/packs/orvane-wall/a.png"}}}), "tiles[0].title: not a text"},
      {"forty-nine tiles", too_many, "tiles: more than 48"},
  };
  for (const Case& c : cases) {
    WallTilesRead read = wall::read_tiles(c.tiles);
    EXPECT_EQ(read.error, c.error) << c.name;
    // A refusal is all or nothing: in "a text among records" tile "a" at index 0 is valid, yet it
    // must not come back beside the error for index 1.
    EXPECT_TRUE(read.tiles.empty()) << c.name;
  }
  WallTilesRead fine = wall::read_tiles(numbered(48));
  EXPECT_TRUE(fine.ok()) << fine.error;
  EXPECT_EQ(fine.tiles.size(), 48u);
}

// The three records cover a text version, a number (7 is read as "7") and no version at all, which
// reads as an empty text. The second one has a sitesAction too, so the key alone is not enough:
// its value has to be "open".
TEST(WallTiles, VersionsAreReadInTheirTextFormAndOnlyAnOpenSitesActionMakesAHero) {
  const auto tiles = tiles_of(Record::array({tile("a", {{"v", "phone3-a"}, {"sitesAction", "open"}}),
                                             tile("b", {{"v", 7}, {"sitesAction", "close"}}), tile("c")}));
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0].version, "phone3-a");
  EXPECT_EQ(tiles[1].version, "7");
  EXPECT_EQ(tiles[2].version, "");
  EXPECT_TRUE(tiles[0].opens_sites);
  EXPECT_FALSE(tiles[1].opens_sites);
}

// Each tile starts at the slot of its own index and the hero then swaps with whatever is in slot
// 5. With eleven tiles and the hero at 2, tile 2 goes to slot 5 and tile 5 to slot 2. With three
// tiles and the hero at 1 there is no tile 5 to swap with, so slot 1 simply stays empty.
TEST(WallLayout, TheHeroTakesSlotFiveAsMailAndTheTileOfSlotFiveTakesTheHerosSlot) {
  struct Case {
    const char* name;
    int count;
    int hero;
    std::vector<int> slots;
  };
  const Case cases[] = {
      {"eleven tiles, hero at 2", 11, 2, {0, 1, 5, 3, 4, 2, 6, 7, 8, 9, 10}},
      {"three tiles, hero at 1", 3, 1, {0, 5, 2}},
      {"hero already at 5", 8, 5, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"no hero", 4, -1, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    const auto places = wall::place_tiles(tiles_of(numbered(c.count, c.hero)));
    ASSERT_EQ(places.size(), c.slots.size()) << c.name;
    for (std::size_t i = 0; i < places.size(); ++i) {
      EXPECT_EQ(places[i].slot, c.slots[i]) << c.name << " tile " << i;
      // The hero's own title is dropped for the fixed caption "Mail", even where it already sits
      // in slot 5 and no slot changes. All other tiles keep their title.
      const std::string caption = static_cast<int>(i) == c.hero ? "Mail" : "App " + std::to_string(i);
      EXPECT_EQ(places[i].caption, caption) << c.name << " tile " << i;
    }
  }
  // Eleven tiles leave slot 11 empty.
  const auto eleven = wall::place_tiles(tiles_of(numbered(11, 2)));
  for (const auto& p : eleven) EXPECT_NE(p.slot, 11);
}

// Two conditions have to hold together: exactly twelve tiles, and a phone3 version on every one of
// them. Eleven and thirteen bracket the count, while the last three cases keep twelve tiles and
// break the version.
TEST(WallLayout, OnlyTwelvePhoneVersionsMakeThePhoneLayout) {
  struct Case {
    const char* name;
    Record tiles;
    bool phone;
  };
  Record one_other = numbered(12, -1, "phone3-x");
  // A single odd tile in the middle of the list is enough to lose the phone layout, so a check of
  // the first tile alone would not pass.
  one_other[7]["v"] = "desk-2";
  Record unversioned = numbered(12, -1, "phone3-x");
  unversioned[0].erase("v");
  const Case cases[] = {
      {"twelve phone3 versions", numbered(12, -1, "phone3-2025"), true},
      {"eleven phone3 versions", numbered(11, -1, "phone3-2025"), false},
      {"thirteen phone3 versions", numbered(13, -1, "phone3-2025"), false},
      {"one other version", one_other, false},
      {"one without a version", unversioned, false},
      {"phone2 versions", numbered(12, -1, "phone2-x"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(wall::phone_layout(tiles_of(c.tiles)), c.phone) << c.name;
}

// Past the twelve fixed slots, every four slots add one column on each side in the order left
// upper, left lower, right upper, right lower, and each column lies 0.336 farther out. Slot 20 is
// 8 past slot 12, which makes it the upper left of the third added column: -(1.121 + 3 * 0.336) =
// -2.129.
TEST(WallLayout, SlotsFromTwelveOnExtendTheFlanksOutwardTwoAtATime) {
  struct Case {
    int slot;
    Vec2 point;
  };
  const Case cases[] = {
      {0, {-0.504f, 0.5f}},    {5, {-0.785f, 0.06f}},   {11, {1.121f, -0.388f}},
      {12, {-1.457f, 0.06f}},  {13, {-1.457f, -0.388f}}, {14, {1.457f, 0.06f}},
      {15, {1.457f, -0.388f}}, {16, {-1.793f, 0.06f}},  {17, {-1.793f, -0.388f}},
      {19, {1.793f, -0.388f}}, {20, {-2.129f, 0.06f}},
  };
  for (const Case& c : cases) {
    const Vec2 p = wall::slot_position(c.slot);
    EXPECT_NEAR(p.x, c.point.x, 1e-4f) << c.slot;
    EXPECT_NEAR(p.y, c.point.y, 1e-4f) << c.slot;
  }
  // The phone layout has its own twelve slots.
  EXPECT_NEAR(wall::slot_point(6, true).x, -1.133f, 1e-5f);
  // The same slot number gives a different point in each layout, so the flag passed here must
  // match the layout the tiles were placed for.
  EXPECT_NEAR(wall::slot_point(6, false).x, -1.121f, 1e-5f);
}

TEST(WallLayout, TheWallCurvesItsSidesTowardTheWearerAndTiltsTheTopRowDown) {
  struct Case {
    Vec2 point;
    float z;
    float yaw;
    float pitch_deg;
  };
  // Recomputes the depth on its own instead of asking the wall code. The wall is an arc of radius
  // 8.2, x / 8.2 is the angle along it and 8.2 * (1 - cos) is how far the arc has come forward.
  // The angle stops at 0.18, reached at x = 1.476: a tile at -2.129 would need 0.26, so it stays
  // at 0.18 and a depth of about 0.132.
  const auto z_of = [](float x) {
    const float t = std::clamp(x / 8.2f, -0.18f, 0.18f);
    return 8.2f * (1.0f - std::cos(t));
  };
  // The yaw has the opposite sign of x, which is what turns both sides inward. The top row at y
  // 0.5 also stands 0.01 further forward and is the one row with a pitch.
  const Case cases[] = {
      {{0.168f, 0.5f}, z_of(0.168f) + 0.01f, -0.168f / 8.2f, 2.8f},
      {{1.121f, -0.388f}, z_of(1.121f), -1.121f / 8.2f, 0.0f},
      {{-1.457f, 0.06f}, z_of(-1.457f), 1.457f / 8.2f, 0.0f},
      {{-2.129f, 0.06f}, z_of(-2.129f), 0.18f, 0.0f},  // beyond the clamp
  };
  for (const Case& c : cases) {
    const Transform3D t = wall::slot_pose(c.point);
    EXPECT_NEAR(t.origin.z, c.z, 1e-5f) << c.point.x;
    // Euler angles come back in radians, x being the pitch and y the yaw, so the pitch of the
    // table is converted from degrees before it is compared.
    const Vec3 e = t.basis.get_euler();
    EXPECT_NEAR(e.y, c.yaw, 1e-4f) << c.point.x;
    EXPECT_NEAR(e.x, static_cast<float>(c.pitch_deg * kPi / 180.0), 1e-4f) << c.point.x;
  }
  // A tile on the right turns toward the middle: its face looks left.
  EXPECT_LT(wall::slot_pose(Vec2(1.121f, 0.06f)).basis[2].x, 0.0f);
}

// Top tiles start at 0.7 of their x and at a height of 0.24. Flank tiles move 0.34 toward the
// middle and 24% of the way to the TV opening's height of -0.154, so -0.388 becomes about -0.332.
TEST(WallLayout, TilesLaunchSmallerFromBehindTheirSlotTowardTheTv) {
  const Vec2 top(0.504f, 0.5f), flank(-1.121f, -0.388f);
  const Transform3D top_launch = wall::launch_pose(top, wall::slot_pose(top), false, false);
  EXPECT_NEAR(top_launch.basis.get_scale_abs().x, 0.62f, 1e-5f);
  EXPECT_NEAR(top_launch.origin.x, 0.504f * 0.7f, 1e-5f);
  EXPECT_NEAR(top_launch.origin.y, 0.24f, 1e-5f);
  EXPECT_NEAR(top_launch.origin.z, wall::slot_pose(top).origin.z - 0.18f, 1e-5f);
  const Transform3D flank_launch = wall::launch_pose(flank, wall::slot_pose(flank), false, false);
  EXPECT_NEAR(flank_launch.origin.x, -1.121f + 0.34f, 1e-5f);
  EXPECT_NEAR(flank_launch.origin.y, -0.388f + 0.24f * (-0.154f + 0.388f), 1e-5f);
  // Phone tiles come from just in front of the wall.
  const Transform3D phone = wall::launch_pose(flank, wall::slot_pose(flank), true, false);
  EXPECT_NEAR(phone.origin.z, 0.025f, 1e-6f);
  EXPECT_NEAR(phone.origin.x, -1.121f + 0.085f, 1e-5f);
  // With the last flag set, a phone tile starts at z 0.105 instead of 0.025. Both are fixed depths
  // that do not follow the curve of the slot.
  EXPECT_NEAR(wall::launch_pose(flank, wall::slot_pose(flank), true, true).origin.z, 0.105f, 1e-6f);
}

// The delays mirror left and right, so slots 0 and 3 share one value, as do 1 and 2. The tile
// column is rounded to three decimals, hence its tolerance of 6e-4, while the phone column holds
// exact values and is checked to 1e-9.
TEST(WallMotions, BloomDelaysFollowTheDistanceFromTheTv) {
  struct Case {
    int slot;
    double tile;
    double phone;
  };
  const Case cases[] = {
      {0, 0.036, 0.085}, {1, 0.022, 0.0},  {2, 0.022, 0.0},  {3, 0.036, 0.085},
      {4, 0.173, 0.22},  {5, 0.039, 0.15}, {6, 0.194, 0.36}, {7, 0.060, 0.29},
      {8, 0.039, 0.15},  {9, 0.173, 0.22}, {10, 0.060, 0.29}, {11, 0.194, 0.36},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(wall::bloom_delay(wall::slot_point(c.slot, false), false), c.tile, 6e-4) << c.slot;
    EXPECT_NEAR(wall::bloom_delay(wall::slot_point(c.slot, true), true), c.phone, 1e-9) << c.slot;
  }
  // Added flank columns lie ever farther from the TV, so this holds their delay to a ceiling.
  // Without one, a wall of many tiles would take longer and longer to finish its bloom.
  for (int slot = 0; slot < 40; ++slot) EXPECT_LE(wall::bloom_delay(wall::slot_position(slot), false), 0.36);
  // The bloom of twelve tiles ends with its latest slot.
  double tile_end = 0.0, phone_end = 0.0;
  for (int slot = 0; slot < 12; ++slot) {
    tile_end = std::max(tile_end, wall::bloom_delay(wall::slot_point(slot, false), false) + wall::BLOOM_TIME);
    phone_end = std::max(phone_end, wall::bloom_delay(wall::slot_point(slot, true), true) + wall::BLOOM_TIME);
  }
  // The latest tile slot waits 0.194 and the latest phone slot 0.36. Both totals are that delay
  // plus the same bloom time of 0.56.
  EXPECT_NEAR(tile_end, 0.754, 6e-4);
  EXPECT_NEAR(phone_end, 0.92, 1e-9);
}

// Input outside 0 to 1 is held at the ends. The ends are compared exactly, because a tile left at
// a value merely close to 1 would rest slightly off its slot.
TEST(WallMotions, TheSpringOvershootsByAboutFourPercentAndEndsExactlyOnOne) {
  EXPECT_EQ(wall::spring_curve(-0.1), 0.0);
  EXPECT_EQ(wall::spring_curve(0.0), 0.0);
  EXPECT_EQ(wall::spring_curve(1.0), 1.0);
  EXPECT_EQ(wall::spring_curve(1.5), 1.0);
  double peak = 0.0, at = 0.0;
  // Samples the open interval in steps of 0.001, fine enough for the 0.02 tolerance on where the
  // peak lies.
  for (int i = 1; i < 1000; ++i) {
    const double u = i / 1000.0;
    if (wall::spring_curve(u) > peak) {
      peak = wall::spring_curve(u);
      at = u;
    }
  }
  EXPECT_NEAR(peak, 1.042, 0.002);
  EXPECT_NEAR(at, 0.53, 0.02);
  // Just before the end the curve is back within a hair of 1.
  EXPECT_NEAR(wall::spring_curve(0.999), 1.0, 1e-3);
}
