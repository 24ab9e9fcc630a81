// The tile archive and its colliders under their budgets, with Bullet:
// admission, nearest-first paging, evictions, the install order for drops
// and aims, the archive's capacity, and the swap-in of a refreshed mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/core/log.h"
#include "shell/room/mesh/fixture_room.h"
#include "shell/room/mesh/room_mesh_tiles.h"
#include "tests/shell/room_mesh/driver_support.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A tile that fills its cell's box: a level square through the middle of
// the cell, with `triangles` triangles in all (the square's two, then the
// first repeated).
TilePtr cell_tile(CellKey key, int triangles = 2, bool saved = false) {
  auto t = std::make_shared<MeshTile>();
  t->key = key;
  const Aabb cell = RoomMeshTiles::cell_bounds(key);
  const Vec3 lo = cell.position, hi = cell.end();
  const float y = lo.y + 0.25f;
  t->vertices = {Vec3(lo.x, lo.y, lo.z), Vec3(lo.x, y, hi.z), Vec3(hi.x, y, hi.z), Vec3(hi.x, hi.y, lo.z)};
  t->indices = {0, 1, 2, 0, 2, 3};
  for (int i = 2; i < triangles; ++i) t->indices.insert(t->indices.end(), {0, 1, 2});
  t->bounds = cell;
  t->saved = saved;
  return t;
}

// The driver without a source: nothing is captured, tiles come in by hand,
// and every scan only moves the focus.
class Archive : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.readiness = "unavailable";
    rig.begin("", std::nullopt, Vec3(0.0f));
    rig.focus = Vec3(0.1f, 0.2f, 0.1f);
  }
  ColliderArchive& colliders() { return rig.mesh->colliders(); }
  // The keys installed by the next frame.
  std::vector<CellKey> frame_installs() {
    const TileMap before = rig.mesh->tiles();
    rig.frame();
    std::vector<CellKey> out;
    for (const auto& [key, tile] : rig.mesh->tiles())
      if (!before.count(key)) out.push_back(key);
    return out;
  }
  test::MeshRig rig{false};
};

ColliderArchive& colliders_of(test::MeshRig& rig) { return rig.mesh->colliders(); }

}  // namespace

TEST_F(Archive, AModestArchiveGetsAColliderForEveryTileNearestFirst) {
  // 900 tiles, 148,500 indices in all: within both collider budgets.
  std::vector<TilePtr> tiles;
  for (int x = -15; x < 15; ++x)
    for (int z = -15; z < 15; ++z) tiles.push_back(cell_tile(CellKey{x, 0, z}, 55));
  std::shuffle(tiles.begin(), tiles.end(), std::mt19937(7));
  colliders().queue(tiles);
  EXPECT_EQ(rig.mesh->archive().size(), 900u);
  EXPECT_EQ(colliders().archive_indices(), 900u * 165u);
  EXPECT_TRUE(rig.mesh->dirty()) << "a tile from capture is an unsaved change";
  float last = -1.0f;
  for (int i = 0; i < 900; ++i) {
    const std::vector<CellKey> installed = frame_installs();
    ASSERT_EQ(installed.size(), 1u) << "frame " << i;
    const float d = RoomMeshTiles::distance_sq(RoomMeshTiles::cell_bounds(installed[0]), Vec3(0.0f, 0.25f, 0.0f));
    EXPECT_GE(d, last) << "frame " << i;
    last = d;
  }
  EXPECT_EQ(rig.mesh->tiles().size(), 900u);
  EXPECT_TRUE(colliders().pending().empty());
  EXPECT_EQ(colliders().indices(), 900u * 165u);
}

TEST_F(Archive, WithEveryColliderInUseANearerTileEvictsTheFarthestInTheSameFrame) {
  std::vector<TilePtr> tiles;
  for (int x = 0; x < 32; ++x)
    for (int z = 0; z < 32; ++z) tiles.push_back(cell_tile(CellKey{x, 0, z}));
  colliders().queue(tiles);
  for (int i = 0; i < 1024; ++i) rig.frame();
  ASSERT_EQ(rig.mesh->tiles().size(), 1024u);
  const CellKey farthest{31, 0, 31};
  StaticBody* far_body = colliders().body(farthest);
  ASSERT_NE(far_body, nullptr);
  const Ref<StaticBody> far_ref(far_body);
  colliders().support_paged = colliders().support_changed = false;

  const CellKey nearer{0, 1, 0};
  colliders().queue({cell_tile(nearer)});
  const std::vector<CellKey> installed = frame_installs();
  ASSERT_EQ(installed, std::vector<CellKey>{nearer});
  EXPECT_EQ(rig.mesh->tiles().size(), 1024u);
  EXPECT_EQ(rig.mesh->tiles().count(farthest), 0u) << "evicted in the frame that installed the nearer tile";
  EXPECT_EQ(colliders().body(farthest), nullptr);
  EXPECT_FALSE(far_ref.get() && far_ref->is_inside_tree()) << "the body left the physics scene at once";
  EXPECT_TRUE(colliders().support_changed);
  EXPECT_TRUE(colliders().support_paged);
  EXPECT_EQ(rig.mesh->archive().size(), 1025u) << "the archive keeps the evicted tile";
  EXPECT_EQ(colliders().wanted().count(farthest), 0u);
}

TEST_F(Archive, ATileTooLargeForAColliderIsKeptOnlyWhenItComesFromTheFile) {
  // 250,002 indices: more than the 240,000 any one collider may have.
  const CellKey big{1, 0, 1}, small{0, 0, 0};
  const TilePtr huge = cell_tile(big, 83334);
  ASSERT_EQ(huge->indices.size(), 250002u);
  colliders().queue({huge, cell_tile(small)});
  EXPECT_EQ(rig.mesh->archive().count(big), 0u) << "from capture it never enters the archive";
  EXPECT_EQ(rig.mesh->archive().count(small), 1u);

  // The same tile read from the room mesh file stays in the archive.
  const RoomMeshStore& store = rig.mesh->store();
  ASSERT_TRUE(store.stage_save("home", "with-a-huge-tile", {cell_tile(big, 83334, true), cell_tile(small, 2, true)}));
  ASSERT_TRUE(store.publish_save("home"));
  rig.begin("with-a-huge-tile");
  rig.frame();
  ASSERT_FALSE(rig.mesh->reading_sidecar());
  ASSERT_EQ(rig.mesh->archive().count(big), 1u);
  EXPECT_EQ(rig.mesh->archive().at(big)->indices.size(), 250002u);
  rig.run(0.5);
  EXPECT_EQ(rig.mesh->tiles().count(small), 1u);
  EXPECT_EQ(rig.mesh->tiles().count(big), 0u) << "never a collider";
  EXPECT_FALSE(rig.mesh->cache_installing()) << "the restore did not wait for it";
}

TEST_F(Archive, EqualDistancesGoToTheSmallerKeyFirst) {
  // Two tiles as far from the focus as each other, too large together for
  // the index budget: the smaller key is selected, the other waits.
  rig.focus = Vec3(0.25f, 0.25f, 0.25f);
  const CellKey lower{0, 0, 1}, upper{0, 1, 0};
  colliders().queue({cell_tile(upper, 50000), cell_tile(lower, 50000)});
  rig.run(0.2);
  EXPECT_EQ(rig.mesh->tiles().count(lower), 1u);
  EXPECT_EQ(rig.mesh->tiles().count(upper), 0u);
  EXPECT_EQ(colliders().wanted(), std::set<CellKey>{lower});
}

TEST_F(Archive, APausedDropGetsItsTileBeforeTheAimAndTheAimBeforeTheNearest) {
  const CellKey near{0, 0, 0}, under_drop{6, 0, 6}, under_aim{-6, 0, -6};
  colliders().queue({cell_tile(near), cell_tile(under_drop), cell_tile(under_aim)});
  const Vec3 aim_at = RoomMeshTiles::cell_bounds(under_aim).center();
  rig.aim = MeshSegment(aim_at + Vec3(0, 3, 0), Vec3(0, -1, 0));
  // A paused thing above the far tile, found by its drop segment.
  auto* thing = rig.content->make_child<RigidBody>("Thing");
  thing->add_shape(Shape::sphere(0.05f));
  thing->set_position(RoomMeshTiles::cell_bounds(under_drop).center() + Vec3(0, 1, 0));
  thing->set_meta("thing_id", "ball");
  thing->set_meta("room_paused", false);
  thing->set_freeze(true);
  EXPECT_EQ(frame_installs(), std::vector<CellKey>{under_drop});
  EXPECT_EQ(frame_installs(), std::vector<CellKey>{under_aim});
  EXPECT_EQ(frame_installs(), std::vector<CellKey>{near});
  // `pending_on` names the tile whose box a world segment enters first.
  rig.aim.reset();
  thing->free_now();
  colliders().queue({cell_tile(CellKey{2, 0, 0}), cell_tile(CellKey{3, 0, 0}), cell_tile(CellKey{4, 0, 0})});
  EXPECT_EQ(frame_installs(), (std::vector<CellKey>{CellKey{2, 0, 0}}));
  EXPECT_EQ(rig.mesh->pending_on({Vec3(5, 0.25f, 0.25f), Vec3(0, 0.25f, 0.25f)}), (CellKey{4, 0, 0}));
  EXPECT_EQ(rig.mesh->pending_on({Vec3(0, 0.25f, 0.25f), Vec3(5, 0.25f, 0.25f)}), (CellKey{3, 0, 0}));
  EXPECT_FALSE(rig.mesh->pending_on({Vec3(0, 3, 0), Vec3(5, 3, 0)}));
}

TEST_F(Archive, AFullArchiveTakesNewVersionsOfItsCellsButNoNewCell) {
  std::vector<TilePtr> tiles;
  for (int x = 0; x < 128; ++x)
    for (int z = 0; z < 64; ++z) tiles.push_back(cell_tile(CellKey{x, 0, z}));
  log::Capture lines(true);
  colliders().queue(tiles);
  ASSERT_EQ(rig.mesh->archive().size(), 8192u);
  EXPECT_FALSE(colliders().archive_full_logged());
  colliders().queue({cell_tile(CellKey{200, 0, 0})});
  EXPECT_EQ(rig.mesh->archive().count(CellKey{200, 0, 0}), 0u);
  EXPECT_TRUE(colliders().archive_full_logged());
  const TilePtr newer = cell_tile(CellKey{5, 0, 5}, 4);
  colliders().queue({newer});
  EXPECT_EQ(rig.mesh->archive().at(CellKey{5, 0, 5}), newer) << "a new version of an archived cell fits";
  colliders().queue({cell_tile(CellKey{201, 0, 0})});
  EXPECT_EQ(lines.matching("WARNING: Room mesh archive at capacity; keeping existing cells").size(), 1u)
      << "printed once per binding";
}

TEST(ArchiveRefresh, AStagedRefreshThatSupportsTheWearerReplacesTheInstalledCollider) {
  // The fixture room captured, then its table moved (and raised) before a
  // refresh pass: the old colliders stay while the pass stages, and once a
  // staged tile gives support near the wearer it takes its cell's collider.
  test::MeshRig rig;
  rig.capture_room();
  // The front of the table, nearest the wearer, before and after the move.
  const Vec3 over_front(-0.7f, 1.2f, -0.9f), down(0, -1, 0);
  const MeshHit before = rig.mesh->surface_hit(over_front, down, "table", 2.0f);
  ASSERT_TRUE(before.ok) << before.reason;
  ASSERT_NEAR(before.point.y, FixtureRoom::TABLE_Y, 1e-4f);
  const CellKey key{before.tile.x, before.tile.y, before.tile.z};
  ASSERT_NE(colliders_of(rig).body(key), nullptr);
  const ObjectId old_body = colliders_of(rig).body(key)->id();
  const TilePtr old_tile = rig.mesh->tiles().at(key);

  log::Capture lines(true);
  rig.source->queue_update(MeshChange::MovedTable);
  rig.mesh->refresh();
  rig.frame();
  ASSERT_TRUE(rig.mesh->scheduler()->staging()) << "the refresh pass stages what it sees";
  ASSERT_TRUE(rig.run_until(
      [&] {
        if (!lines.matching("ROOM_MESH_REFRESH ").empty()) return true;
        EXPECT_EQ(rig.mesh->tiles().at(key), old_tile) << "the old collider stays until the swap-in";
        return false;
      },
      20.0))
      << "the staged mesh was never swapped in";
  EXPECT_FALSE(rig.mesh->scheduler()->staging()) << "the swap-in ends the staging";
  EXPECT_TRUE(rig.mesh->scheduler()->stage().empty());

  // The cell's collider was built anew from the staged tile, which is now
  // the archive's, and queries meet the moved table.
  StaticBody* body = colliders_of(rig).body(key);
  ASSERT_NE(body, nullptr);
  EXPECT_NE(body->id(), old_body);
  const TilePtr swapped = rig.mesh->tiles().at(key);
  EXPECT_GT(swapped->revision, old_tile->revision);
  EXPECT_EQ(rig.mesh->archive().at(key), swapped);
  for (const Vec3& v : swapped->vertices) EXPECT_NEAR(v.y, FixtureRoom::TABLE_Y + RoomMeshSourceDesktop::TABLE_MOVE.y, 1e-4f);
  const MeshHit after = rig.mesh->surface_hit(over_front, down, "table", 2.0f);
  ASSERT_TRUE(after.ok) << after.reason;
  EXPECT_EQ(after.tile, before.tile);
  EXPECT_NEAR(after.point.y, FixtureRoom::TABLE_Y + RoomMeshSourceDesktop::TABLE_MOVE.y, 1e-4f);
}
