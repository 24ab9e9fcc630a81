// The JSON form of the room's plane records, as the room mesh file and the
// legacy plane file hold it.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"
#include "shell/room/planes/plane_store.h"

using namespace orv;
using namespace orv::shell;

// Checks plane records first as text, through encode and decode, then on disk, through
// save_records and load_records. Malformed input is pinned at two levels: a bad id, kind, extent
// or frame costs the whole row, while a bad boundary point costs only itself. Whole-record
// comparisons first set `seen` to "saved" on the expected side, because decoding gives that value
// to the rows it returns.
TEST(PlaneStore, EncodesSortedKeysAndReadsBackAsSaved) {
  PlaneRecord p;
  p.id = 4;
  p.kind = "table";
  p.room_from_plane = Transform3D(Basis(), Vec3(0.5f, 0.75f, -1.0f));
  p.boundary = {Vec2(-0.5f, -0.25f), Vec2(0.5f, -0.25f), Vec2(0.5f, 0.25f)};
  p.extents = Vec2(1.0f, 0.5f);
  // The literal pins the layout: keys in alphabetical order, whole floats written with a decimal
  // point, and the frame as three basis triples followed by the origin. `seen` is not written.
  EXPECT_EQ(PlaneStore::encode({p}),
            R"([{"boundary":[[-0.5,-0.25],[0.5,-0.25],[0.5,0.25]],"extents":[1.0,0.5],"id":4,"kind":"table",)"
            R"("room_from_plane":[[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0],[0.5,0.75,-1.0]]}])");
  // With false as the second argument the key stays but its array is empty, although p has three
  // points.
  EXPECT_NE(PlaneStore::encode({p}, false).find(R"("boundary":[])"), std::string::npos);
  auto back = PlaneStore::decode(PlaneStore::encode({p}));
  ASSERT_EQ(back.size(), 1u);
  p.seen = "saved";
  EXPECT_EQ(back[0], p);
}

TEST(PlaneStore, DecodeKeepsOnlyValidRows) {
  // One valid frame serves nearly all the rows, so a refusal comes from the field under test.
  const std::string frame = R"("room_from_plane":[[1,0,0],[0,1,0],[0,0,1],[0,0,0]])";
  const auto row = [&](const std::string& fields) { return "[{" + fields + "," + frame + "}]"; };
  struct Case {
    const char* name;
    std::string json;
    std::size_t rows;
    // Compared only when a row comes back. The bad-point case lists three entries, loses [1,"x"]
    // and expects 2.
    std::size_t boundary = 0;
  };
  // The flat frame has a zero third basis triple, so its determinant is 0 and it cannot be
  // inverted.
  const Case cases[] = {
      {"a good row", row(R"("id":1,"kind":"wall","extents":[2,1],"boundary":[])"), 1},
      {"extents [0, 1]", row(R"("id":1,"kind":"wall","extents":[0,1],"boundary":[])"), 0},
      {"one bad boundary point is left out", row(R"("id":1,"kind":"wall","extents":[2,1],"boundary":[[0,0],[1,"x"],[1,1]])"), 1, 2},
      {"an id of 1e300", row(R"("id":1e300,"kind":"wall","extents":[2,1],"boundary":[])"), 0},
      {"an id past 2^31 - 1", row(R"("id":2147483648,"kind":"wall","extents":[2,1],"boundary":[])"), 0},
      {"a fractional id", row(R"("id":2.5,"kind":"wall","extents":[2,1],"boundary":[])"), 0},
      {"an id of 0", row(R"("id":0,"kind":"wall","extents":[2,1],"boundary":[])"), 0},
      {"a kind that is no text", row(R"("id":1,"kind":3,"extents":[2,1],"boundary":[])"), 0},
      {"a flat frame", R"([{"id":1,"kind":"wall","extents":[2,1],"boundary":[],"room_from_plane":[[1,0,0],[0,1,0],[0,0,0],[0,0,0]]}])", 0},
      {"not an array", R"({"id":1})", 0},
      {"not JSON", "[{", 0},
  };
  for (const auto& c : cases) {
    auto rows = PlaneStore::decode(c.json);
    ASSERT_EQ(rows.size(), c.rows) << c.name;
    if (!rows.empty()) {
      EXPECT_EQ(rows[0].boundary.size(), c.boundary) << c.name;
      EXPECT_EQ(rows[0].seen, "saved");
    }
  }
}

// A double beyond the float range would become an infinity once it is a
// float: an extent, a pose or a boundary point holding one is refused like
// any other bad number, whatever field of it holds the value.
TEST(PlaneStore, NumbersBeyondTheFloatRangeAreRefusedInEveryField) {
  struct Case {
    const char* field;
    const char* value;
    std::size_t rows;
    std::size_t boundary;
  };
  // The largest finite float is about 3.4e38, so 1e39 overflows while 3e38 still fits. A boundary
  // point of 1e39 gives 1 row with 0 points; the same number in an extent or pose gives 0 rows.
  const Case cases[] = {
      {"extent", "1e39", 0, 0},      {"extent", "-1e39", 0, 0},      {"extent", "3e38", 1, 1},
      {"pose basis", "1e39", 0, 0},  {"pose basis", "-1e39", 0, 0},  {"pose basis", "-3e38", 1, 1},
      {"pose origin", "1e39", 0, 0}, {"pose origin", "-1e39", 0, 0}, {"pose origin", "3e38", 1, 1},
      {"boundary point", "1e39", 1, 0}, {"boundary point", "-1e39", 1, 0}, {"boundary point", "-3e38", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    const std::string v = c.value, field = c.field;
    const std::string extents = field == "extent" ? "[2," + v + "]" : "[2,1]";
    // The determinant stays 1 whatever `v` is, so a refusal here is due to the number's size and
    // not to a flat basis.
    const std::string basis_x = field == "pose basis" ? "[1,0," + v + "]" : "[1,0,0]";
    const std::string origin = field == "pose origin" ? "[" + v + ",0,0]" : "[0,0,0]";
    const std::string point = field == "boundary point" ? "[0.5," + v + "]" : "[0.5,0.5]";
    const std::string json = R"([{"id":1,"kind":"wall","extents":)" + extents + R"(,"boundary":[)" + point +
                             R"(],"room_from_plane":[)" + basis_x + ",[0,1,0],[0,0,1]," + origin + "]}]";
    const auto rows = PlaneStore::decode(json);
    EXPECT_EQ(rows.size(), c.rows) << json;
    // The count mismatch is already reported above; skipping on keeps rows[0] from being read when
    // there is none and lets the other cases run.
    if (rows.size() != c.rows || rows.empty()) continue;
    EXPECT_EQ(rows[0].boundary.size(), c.boundary);
    EXPECT_TRUE(rows[0].room_from_plane.is_finite());
    EXPECT_TRUE(std::isfinite(rows[0].extents.x) && std::isfinite(rows[0].extents.y));
  }
}

TEST(PlaneStore, NumbersRoundTripExactlyAndAFailedSaveKeepsThePreviousFile) {
  PlaneRecord p;
  // The largest id that fits, 2^31 - 1; one more is refused by decode.
  p.id = 2147483647;
  p.kind = "wall";
  // Values with no short decimal form.
  p.room_from_plane = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 1.0f / 3.0f), Vec3(0.1f, 1.0f / 7.0f, -2.3f));
  p.boundary = {Vec2(-0.7f, 1e-7f), Vec2(0.35f, -0.2f), Vec2(0.1f, 0.9f)};
  p.extents = Vec2(1.4f, 1.1f);
  const std::string dir = fs::make_temp_dir("orvane-plane-store");
  // The "room" folder does not exist in the new temporary folder, so the first save has to create
  // it.
  const std::string path = fs::join(dir, "room/home.abc.planes.json");
  ASSERT_TRUE(PlaneStore::save_records(path, {p})) << "the folder is made";
  auto back = PlaneStore::load_records(path);
  ASSERT_EQ(back.size(), 1u);
  p.seen = "saved";
  EXPECT_EQ(back[0], p) << "every float comes back bit for bit";
  // The text goes to the ".new" sibling first: when that cannot be written,
  // the file keeps its records.
  PlaneRecord other = p;
  other.id = 5;
  // A directory occupying the sibling's name keeps it from being opened as a file for writing.
  ASSERT_EQ(fs::make_dirs(path + ".new"), Error::Ok);
  EXPECT_FALSE(PlaneStore::save_records(path, {p, other}));
  // One record means the earlier contents survived; two would mean that the failed save had
  // replaced them.
  EXPECT_EQ(PlaneStore::load_records(path).size(), 1u);
  EXPECT_FALSE(PlaneStore::save_records("", {p}));
  EXPECT_TRUE(PlaneStore::load_records("").empty());
  // A missing file reads as an empty list, just as an empty path does, so callers cannot tell
  // either from a file without records.
  EXPECT_TRUE(PlaneStore::load_records(fs::join(dir, "missing.json")).empty());
  (void)fs::remove_all(dir);
}
