// The rules by which a rebuilt tile may replace an archived one.
#include <gtest/gtest.h>

#include "shell/room/mesh/tile_acceptance.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A tile of cell (0, 0, 0) from flat faces, with the chunk ids that built it.
TilePtr tile(const std::vector<Face>& faces, std::set<std::string> parts, bool with_surface = true) {
  // The key keeps its default, so tiles made here share one lineage slot.
  auto t = std::make_shared<MeshTile>();
  for (const Face& f : faces)
    for (const Vec3& p : f) {
      // The index is taken before the push, so it names the vertex about to be added. Corners are
      // never shared: kA and kB together give six vertices and indices 0 to 5.
      t->indices.push_back(static_cast<std::int32_t>(t->vertices.size()));
      t->vertices.push_back(p);
    }
  t->parts = std::move(parts);
  // Must follow the loop, since the surface is computed from the finished triangles. Passing false
  // leaves it null, as the file tile cases need.
  if (with_surface) t->surface = std::make_shared<const Surface>(RoomMeshTiles::surface(*t));
  return t;
}

// Three separate level triangles at y = 0.2: kB is kA moved 0.2 m along x, kC is kA moved 0.2 m
// along z. None can stand in for another when faces are compared.
const Face kA{Vec3(0.1f, 0.2f, 0.1f), Vec3(0.1f, 0.2f, 0.2f), Vec3(0.2f, 0.2f, 0.1f)};
const Face kB{Vec3(0.3f, 0.2f, 0.1f), Vec3(0.3f, 0.2f, 0.2f), Vec3(0.4f, 0.2f, 0.1f)};
const Face kC{Vec3(0.1f, 0.2f, 0.3f), Vec3(0.1f, 0.2f, 0.4f), Vec3(0.2f, 0.2f, 0.3f)};

}  // namespace

TEST(TileAcceptance, RejectedRegionsWithinTouchDistanceMakeCellsIncomplete) {
  const Aabb query(Vec3(-1.0f), Vec3(2.0f));
  const CellKey cell{0, 0, 0};
  struct Case {
    const char* name;
    std::vector<Aabb> rejected;
    bool unknown;
    bool complete;
  };
  // An Aabb takes a position and a size, so the second row's region ends at x = -0.5 + 0.499995 =
  // -0.000005, close enough to count as touching the cell at 0. The third ends at -0.001 and does
  // not.
  const Case cases[] = {
      {"nothing rejected", {}, false, true},
      {"a region ending 0.000005 m short of the cell", {Aabb(Vec3(-0.5f, 0, 0), Vec3(0.499995f, 0.1f, 0.1f))}, false, false},
      {"a region ending 0.001 m short", {Aabb(Vec3(-0.5f, 0, 0), Vec3(0.499f, 0.1f, 0.1f))}, false, true},
      {"a rejection without region", {}, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TileAcceptance::complete(query, cell, c.rejected, c.unknown), c.complete) << c.name;
  // The box spans 0.000005 to 0.499995; grown, it reaches from -0.000005 to 0.500005 and covers
  // the 0.5 m cell.
  EXPECT_TRUE(TileAcceptance::enclosed(Aabb(Vec3(0.000005f), Vec3(0.49999f)), cell)) << "grown by 0.00001 m";
  EXPECT_FALSE(TileAcceptance::enclosed(Aabb(Vec3(0.0f), Vec3(0.4f)), cell));
  EXPECT_TRUE(TileAcceptance::overlaps(Aabb(Vec3(0), Vec3(1)), Aabb(Vec3(1, 0, 0), Vec3(1)))) << "touching boxes overlap";
}

TEST(TileAcceptance, ANewTileMustKeepWhatTheArchivedTileHeld) {
  const TilePtr archived_ab = tile({kA, kB}, {"A", "B"});
  struct Case {
    const char* name;
    TilePtr old, prior, fresh;
    bool retains;
  };
  const Case cases[] = {
      {"no archived tile", nullptr, nullptr, tile({kC}, {"C"}), true},
      {"A, B and C over A and B", archived_ab, tile({kA, kB, kC}, {"A", "B", "C"}), tile({kA, kB, kC}, {"A", "B", "C"}), true},
      {"A and C without B's face", archived_ab, tile({kA, kC}, {"A", "C"}), tile({kA, kC}, {"A", "C"}), false},
      {"A and C that still hold every face", archived_ab, tile({kA, kB, kC}, {"A", "C"}), tile({kA, kB, kC}, {"A", "C"}), true},
      {"the prior lacks a chunk: faces decide", archived_ab, tile({kA}, {"A"}), tile({kA, kB}, {"A", "B"}), true},
      {"a file tile needs every face", tile({kA, kB}, {}, false), tile({kA, kC}, {"A", "C"}), tile({kA, kC}, {"A", "C"}), false},
      {"a file tile and all its faces", tile({kA, kB}, {}, false), tile({kA, kB}, {"A"}), tile({kA, kB}, {"A"}), true},
  };
  // The empty lineage leaves a file tile with no known chunks, so its faces decide. `fresh` is
  // dereferenced and must be set in every row, while `old` and `prior` may be null.
  for (const auto& c : cases)
    EXPECT_EQ(TileAcceptance::retains_contributions(c.old, c.prior, *c.fresh, Lineage()), c.retains) << c.name;

  // Once a consistent identical observation recorded the file tile's
  // lineage, its chunk set decides.
  const TilePtr from_file = tile({kA, kB}, {}, false);
  Lineage lineage;
  lineage[from_file->key] = LineageEntry{from_file, {"A", "B"}};
  const TilePtr abc = tile({kA, kC}, {"A", "B", "C"});
  // kB is gone from the new tile, so comparing faces would refuse it; it passes because {A, B, C}
  // contains the recorded {A, B}.
  EXPECT_TRUE(TileAcceptance::retains_contributions(from_file, abc, *abc, lineage));
  Lineage stale;
  // Same key and same triangles, but a different tile object, so the entry does not count and the
  // missing kB decides.
  stale[from_file->key] = LineageEntry{tile({kA, kB}, {}), {"A", "B"}};  // of another record
  EXPECT_FALSE(TileAcceptance::retains_contributions(from_file, abc, *abc, stale));

  // Neither the order of the faces nor the chunk ids matter to this comparison.
  EXPECT_TRUE(TileAcceptance::same_geometry(from_file, *tile({kB, kA}, {"X"}))) << "a file tile's surface is made on demand";
  EXPECT_FALSE(TileAcceptance::same_geometry(nullptr, *from_file));
  // The first tile's chunks must all be among the second's; the faces are alike in both checks.
  EXPECT_TRUE(TileAcceptance::keeps_prior_parts(*tile({kA}, {"A"}), *tile({kA}, {"A", "B"})));
  EXPECT_FALSE(TileAcceptance::keeps_prior_parts(*tile({kA}, {"A", "C"}), *tile({kA}, {"A", "B"})));
}
