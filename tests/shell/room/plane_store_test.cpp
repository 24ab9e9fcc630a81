// The JSON form of the room's plane records, as the room mesh file and the
// legacy plane file hold it.
#include <gtest/gtest.h>

#include "shell/room/planes/plane_store.h"

using namespace orv;
using namespace orv::shell;

TEST(PlaneStore, EncodesSortedKeysAndReadsBackAsSaved) {
  PlaneRecord p;
  p.id = 4;
  p.kind = "table";
  p.room_from_plane = Transform3D(Basis(), Vec3(0.5f, 0.75f, -1.0f));
  p.boundary = {Vec2(-0.5f, -0.25f), Vec2(0.5f, -0.25f), Vec2(0.5f, 0.25f)};
  p.extents = Vec2(1.0f, 0.5f);
  EXPECT_EQ(PlaneStore::encode({p}),
            R"([{"boundary":[[-0.5,-0.25],[0.5,-0.25],[0.5,0.25]],"extents":[1.0,0.5],"id":4,"kind":"table",)"
            R"("room_from_plane":[[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0],[0.5,0.75,-1.0]]}])");
  EXPECT_NE(PlaneStore::encode({p}, false).find(R"("boundary":[])"), std::string::npos);
  auto back = PlaneStore::decode(PlaneStore::encode({p}));
  ASSERT_EQ(back.size(), 1u);
  p.seen = "saved";
  EXPECT_EQ(back[0], p);
}

TEST(PlaneStore, DecodeKeepsOnlyValidRows) {
  const std::string frame = R"("room_from_plane":[[1,0,0],[0,1,0],[0,0,1],[0,0,0]])";
  const auto row = [&](const std::string& fields) { return "[{" + fields + "," + frame + "}]"; };
  struct Case {
    const char* name;
    std::string json;
    std::size_t rows;
    std::size_t boundary = 0;
  };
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
