// The room mesh made visible: wire and occluder columns of 2 m built on the
// worker only once shown, their rebuilds when tiles come and go, the code
// rain lent the occluders, the table outline's reuse and the status pill.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/job_pool.h"
#include "engine/render/mesh.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/widgets/status_pill.h"
#include "tests/shell/room_mesh/tile_support.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;
using test::rectangle;
using test::table_hit;
using test::tile_of;

namespace {

// The tiles and the table hits both use this height, so a hit lies in the plane of the tiles it is
// meant to find.
constexpr float kTableY = 0.8f;

// A level square filling most of a cell's footprint at the table's height.
TilePtr square_tile(int x, int z) {
  std::vector<Vec3> tris;
  const float s = RoomMeshTypes::TILE_SIZE_M;
  // The 0.02 m inset keeps every corner strictly inside the cell, clear of its borders. The key
  // comes from the cell's centre, where rounding cannot tip it into a neighbour: with 0.5 m cells,
  // x = 3 spans 1.52 to 1.98 and is keyed at 1.75.
  rectangle(tris, x * s + 0.02f, (x + 1) * s - 0.02f, z * s + 0.02f, (z + 1) * s - 0.02f, kTableY);
  return tile_of(RoomMeshTypes::tile_key(Vec3((x + 0.5f) * s, kTableY, (z + 0.5f) * s)), tris);
}

// The visuals alone, under a camera, fed from an archive the test owns.
// Each frame finishes the jobs it started, so the next frame collects them.
class Visuals {
 public:
  // Pass false to leave the tree without a current camera, which the status pill test needs.
  explicit Visuals(bool with_camera = true) {
    Node* root = t_.tree().root();
    if (with_camera) {
      camera = root->make_child<Camera>();
      camera->make_current();
      camera->set_transform(Transform3D::looking_at_from(Vec3(0, 1.6f, 1.0f), Vec3(0, 1.6f, 0)));
    }
    fb = root->add_child(std::make_unique<RoomMeshFeedback>());
    fb->set_wire_archive(&archive);
  }
  SceneTree& tree() { return t_.tree(); }
  void put(const TilePtr& tile) {
    // The notice carries only the key, so the archive must already hold the new tile when it is
    // sent.
    archive[tile->key] = tile;
    fb->wire_tile_changed(tile->key);
  }
  // The key is read again after the entry is gone, so it must not refer into the archive's own
  // entry. The tests pass the key of a tile they still hold.
  void erase(const CellKey& key) {
    archive.erase(key);
    fb->wire_tile_changed(key);
  }
  // On return, a build started by this step has finished but is not yet collected, so column_job()
  // is still set. Tests use that gap to change tiles or visibility in the middle of a build; the
  // next frame then decides what becomes of the result.
  void frame(double ms = 16.0) {
    t_.tree().step(ms);
    JobPool::of(t_.tree()).wait_all();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Triangles of a region's visual, or -1 without one.
  int triangles(MeshInstance* visual) const {
    if (!visual) return -1;
    // A visual that exists without a mesh counts 0, which keeps it apart from the -1 of a missing
    // visual.
    return visual->mesh() ? visual->mesh()->triangle_count() : 0;
  }
  int occluder_triangles(WireRegion r) const { return triangles(fb->occluder_visual(r)); }
  int wire_triangles(WireRegion r) const { return triangles(fb->wire_visual(r)); }

  // Declared before t_ and therefore destroyed after it: the feedback node in the tree was given a
  // pointer to this map, which has to outlive it.
  TileMap archive;
  RoomMeshFeedback* fb = nullptr;
  Camera* camera = nullptr;

 private:
  test::TempTree t_;
};

// Gives -1 when the value does not read as a float, so an unreadable parameter cannot pass for an
// expected 0.
float float_param(const ShaderMaterial& m, const char* name) {
  const auto v = value_as_float(m.get_parameter(name));
  return v.value_or(-1.0f);
}

}  // namespace

TEST(ColumnArrays, OccludersFlipEveryTriangleAndWireTagsItsCorners) {
  // Two tiles of two triangles each: a, b, c and a, c, d.
  const TilePtr one = square_tile(0, 0), two = square_tile(1, 0);
  const ColumnArrays occ = ColumnBuild::occluders({one, two});
  // A square's two triangles share two of their corners, so each tile has 4 points rather than 6.
  ASSERT_EQ(occ.positions.size(), 8u) << "all points of both tiles, once each";
  EXPECT_TRUE(occ.uvs.empty());
  // Swapping the last two corners turns (0, 1, 2) into (0, 2, 1) and (0, 2, 3) into (0, 3, 2). The
  // second tile repeats this with 4 added to each index.
  const std::vector<std::uint32_t> flipped{0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6};
  EXPECT_EQ(occ.indices, flipped) << "the second tile's indices start after the first tile's points";

  const ColumnArrays wire = ColumnBuild::wire({one});
  // Emitted as (a, c, b) and (a, d, c): a is shared in corner 0, c is used
  // in corners 1 and 2, so it is made twice.
  ASSERT_EQ(wire.positions.size(), 5u);
  ASSERT_EQ(wire.uvs.size(), 5u);
  EXPECT_EQ(wire.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 3, 4}));
  // A vertex holds a single uv, and the uv says which corner of the triangle it is. That is why a
  // point used in two different corners has to be made twice, while one that stays in the same
  // corner can be shared.
  for (std::size_t i = 0; i < wire.indices.size(); ++i)
    EXPECT_EQ(wire.uvs[wire.indices[i]], RoomMeshFeedback::WIRE_UV[i % 3]) << "corner " << i;
  // Position 1 is the second corner emitted. After the flip that is c, the third index of the
  // tile's first triangle.
  EXPECT_EQ(wire.positions[1], one->vertices[std::size_t(one->indices[2])]);
  EXPECT_EQ(wire.positions[4], wire.positions[1]) << "the same vertex in another corner";
}

TEST(MeshVisuals, NothingIsBuiltUntilShownThenOccludersAndWireByTwoMetreColumn) {
  Visuals v;
  // Cells 0 and 3 along x share the first 2 m column; cell 4 starts the next.
  v.put(square_tile(0, 0));
  v.put(square_tile(3, 0));
  v.put(square_tile(4, 0));
  // Three frames would be enough to start a build and collect it, so finding nothing afterwards
  // shows that no work was begun.
  v.frames(3);
  EXPECT_FALSE(v.fb->seeded());
  EXPECT_TRUE(v.fb->wire_cells().empty());
  EXPECT_EQ(v.fb->column_job(), nullptr);

  // Showing either visual for the first time sorts the archive's tiles into columns within the
  // call itself, so the cells are checked before any frame has run.
  v.fb->present_occlusion(true);
  EXPECT_TRUE(v.fb->seeded());
  EXPECT_TRUE(v.fb->occlusion_root()->is_visible());
  EXPECT_FALSE(v.fb->overlay_root()->is_visible());
  ASSERT_EQ(v.fb->wire_cells().size(), 2u);
  const WireRegion first{0, 0}, second{1, 0};
  EXPECT_EQ(v.fb->wire_cells().at(first).size(), 2u);
  // There is one column_job() at a time, so the two columns are built over several frames. The
  // first holds two tiles of two triangles, hence 4, and the second one tile, hence 2.
  v.frames(4);
  EXPECT_EQ(v.occluder_triangles(first), 4);
  EXPECT_EQ(v.occluder_triangles(second), 2);
  EXPECT_EQ(v.fb->wire_region_count(), 0) << "no wire while the wire is hidden";
  // Both columns stay marked as owing their wire, and the debt is paid once the overlay is shown
  // below.
  EXPECT_EQ(v.fb->wire_dirty().size(), 2u);
  MeshInstance* occluder = v.fb->occluder_visual(first);
  EXPECT_EQ(occluder->parent(), v.fb->occlusion_root());
  EXPECT_EQ(occluder->cast_shadow(), ShadowCasting::Off);
  ASSERT_NE(v.fb->occlusion_material(), nullptr);
  EXPECT_EQ(occluder->material_override(), v.fb->occlusion_material());
  EXPECT_EQ(v.fb->occlusion_material()->render_priority(), kRenderPriorityMin + 1);

  v.fb->present_overlay(true);
  v.frames(4);
  EXPECT_EQ(v.fb->wire_region_count(), 2);
  EXPECT_EQ(v.wire_triangles(first), 4);
  EXPECT_EQ(v.fb->wire_visual(first)->parent(), v.fb->overlay_root());
  const auto& wire = *v.fb->wire_material();
  EXPECT_EQ(wire.render_priority(), 1);
  EXPECT_FLOAT_EQ(float_param(wire, "opacity"), RoomMeshFeedback::WIRE_OPACITY);
  EXPECT_EQ(wire.get_parameter("show_all"), ShaderValue(true));
}

TEST(MeshVisuals, ATileErasedWhileItsColumnBuildsDiscardsTheBuildAndTheLastTileTakesTheColumn) {
  Visuals v;
  const TilePtr a = square_tile(0, 0), b = square_tile(1, 0);
  v.put(a);
  v.put(b);
  v.fb->present_occlusion(true);
  v.frame();  // starts the build of the column
  ASSERT_NE(v.fb->column_job(), nullptr);
  // The finished build still holds both tiles, 4 triangles in all. The erase marks it invalidated,
  // so its result is dropped and the column is built afresh.
  v.erase(b->key);
  EXPECT_TRUE(v.fb->column_job()->invalidated);
  v.frames(3);
  EXPECT_EQ(v.occluder_triangles({0, 0}), 2) << "rebuilt with the one tile left, not the stale two";

  v.put(b);
  v.frame();
  ASSERT_NE(v.fb->column_job(), nullptr);
  // Here the build in flight has no column left to return to. The visual must go within the erase,
  // with no frame in between, and nothing may stay marked for rebuilding.
  v.erase(a->key);
  v.erase(b->key);
  EXPECT_EQ(v.fb->occluder_visual({0, 0}), nullptr) << "the emptied column goes at once";
  EXPECT_TRUE(v.fb->wire_cells().empty());
  v.frames(3);
  EXPECT_EQ(v.fb->occluder_visual({0, 0}), nullptr) << "and its stale build never brings it back";
  EXPECT_TRUE(v.fb->occluder_dirty().empty());
}

TEST(MeshVisuals, WireSwitchedOffDuringItsBuildIsRebuiltWhenSwitchedOnAgain) {
  Visuals v;
  v.put(square_tile(0, 0));
  v.fb->present_overlay(true);
  v.frame();
  ASSERT_NE(v.fb->column_job(), nullptr);
  EXPECT_TRUE(v.fb->column_job()->build_wire);
  v.fb->present_overlay(false);
  // These frames collect the build while the wire is hidden. Its result is not shown, and the
  // column must remain marked, or switching the wire on again would find nothing to do.
  v.frames(2);
  EXPECT_EQ(v.fb->wire_visual({0, 0}), nullptr);
  EXPECT_EQ(v.fb->wire_dirty().size(), 1u) << "still owed";
  v.fb->present_overlay(true);
  // One frame starts the build again and the next collects it.
  v.frames(2);
  EXPECT_EQ(v.wire_triangles({0, 0}), 2);
}

TEST(MeshVisuals, AResetKeepsTheColumnsOfAnArchiveAndDropsThoseOfNone) {
  Visuals v;
  v.put(square_tile(0, 0));
  v.fb->present_overlay(true);
  v.fb->present_occlusion(true);
  v.frames(3);
  ASSERT_NE(v.fb->wire_visual({0, 0}), nullptr);
  v.fb->reset_overlay();
  EXPECT_FALSE(v.fb->overlay_root()->is_visible());
  EXPECT_FALSE(v.fb->occlusion_root()->is_visible());
  EXPECT_NE(v.fb->wire_visual({0, 0}), nullptr) << "hidden, kept";
  EXPECT_TRUE(v.fb->seeded());

  // Clearing the map directly sends no tile notices, so it is the reset that has to find the
  // archive empty and let the columns go.
  v.archive.clear();
  v.fb->reset_overlay();
  EXPECT_EQ(v.fb->wire_visual({0, 0}), nullptr);
  EXPECT_EQ(v.fb->occluder_visual({0, 0}), nullptr);
  EXPECT_FALSE(v.fb->seeded());
  EXPECT_TRUE(v.fb->wire_cells().empty());
}

TEST(MeshVisuals, CodeRainShowsTheOccludersWithItsMaterialUntilItEnds) {
  Visuals v;
  v.put(square_tile(0, 0));
  int resets = 0;
  v.fb->matrix_reset.connect(v.fb, [&] { ++resets; });
  // Only the wire is asked for, so the rain below has to bring up the occluders by itself.
  v.fb->present_overlay(true);
  v.frames(3);
  ASSERT_FALSE(v.fb->occlusion_root()->is_visible()) << "occlusion is off";

  v.fb->begin_matrix(Vec3(1, 2, 3));
  const auto rain = v.fb->matrix_material();
  ASSERT_NE(rain, nullptr);
  EXPECT_TRUE(v.fb->occlusion_root()->is_visible());
  EXPECT_FALSE(v.fb->overlay_root()->is_visible()) << "the wire gives way to the rain";
  EXPECT_EQ(rain->render_priority(), kRenderPriorityMin + 2);
  EXPECT_EQ(rain->get_parameter("wave_origin"), ShaderValue(Vec3(1, 2, 3)));
  EXPECT_FLOAT_EQ(float_param(*rain, "wave_radius"), 0.0f);
  v.frames(3);
  ASSERT_NE(v.fb->occluder_visual({0, 0}), nullptr);
  EXPECT_EQ(v.fb->occluder_visual({0, 0})->material_override(), rain);
  // Three different values, so that arguments passed on in the wrong order would show.
  v.fb->set_matrix_state(2.0f, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(float_param(*rain, "wave_radius"), 2.0f);
  EXPECT_FLOAT_EQ(float_param(*rain, "blackout_radius"), 1.0f);
  EXPECT_FLOAT_EQ(float_param(*rain, "blackout_strength"), 0.5f);

  // Ending the rain goes back to what was last asked for, wire on and occlusion off. The occluder
  // column stays, with its ordinary material again.
  v.fb->end_matrix();
  EXPECT_EQ(v.fb->matrix_material(), nullptr);
  EXPECT_FALSE(v.fb->occlusion_root()->is_visible());
  EXPECT_TRUE(v.fb->overlay_root()->is_visible());
  EXPECT_EQ(v.fb->occluder_visual({0, 0})->material_override(), v.fb->occlusion_material());
  EXPECT_EQ(resets, 0) << "the mode ended it itself";

  // Dropped from this side, the mode hears it.
  v.fb->begin_matrix(Vec3(0.0f));
  v.fb->reset_overlay();
  EXPECT_EQ(v.fb->matrix_material(), nullptr);
  EXPECT_EQ(resets, 1);
}

TEST(MeshVisuals, AnotherHitOnTheSameTableKeepsItsOutlineAndOnlyAChangedTileStalesIt) {
  Visuals v;
  // A 0.9 m square table over four cells.
  std::vector<TilePtr> table;
  for (int x = 0; x < 2; ++x)
    for (int z = 0; z < 2; ++z) {
      std::vector<Vec3> tris;
      // The pieces meet at 0.5 m, on the border between cells, and together run from 0.05 to 0.95.
      // Their keys are taken from the cell centres because that shared edge belongs to neither
      // side clearly.
      rectangle(tris, x == 0 ? 0.05f : 0.5f, x == 0 ? 0.5f : 0.95f, z == 0 ? 0.05f : 0.5f, z == 0 ? 0.5f : 0.95f,
                kTableY);
      // With x in the outer loop the order is (0, 0), (0, 1), (1, 0), (1, 1), so table[3] below is
      // the corner diagonally opposite table[0].
      table.push_back(tile_of(RoomMeshTypes::tile_key(Vec3(x * 0.5f + 0.25f, kTableY, z * 0.5f + 0.25f)), tris));
    }
  // The outline gets its tiles through update_tile; the wire archive is left empty in this test.
  for (const TilePtr& t : table) v.fb->update_tile(t);
  v.fb->show_hit(table_hit(Vec3(0.2f, kTableY, 0.2f)));
  v.frames(3);
  ASSERT_NE(v.fb->patch(), nullptr);
  EXPECT_TRUE(v.fb->outline()->is_visible());
  const TableOutline* patch = v.fb->patch();
  EXPECT_EQ(patch->faces.size(), 4u);

  // The far corner of the same table: the same patch, no new job.
  v.fb->show_hit(table_hit(Vec3(0.8f, kTableY, 0.8f)));
  v.frame();
  EXPECT_EQ(v.fb->outline_job(), nullptr);
  EXPECT_EQ(v.fb->patch(), patch);
  EXPECT_TRUE(v.fb->outline()->is_visible());

  // A copy with equal arrays changes nothing; a changed tile stales the patch.
  v.fb->update_tile(std::make_shared<MeshTile>(*table[0]));
  EXPECT_FALSE(v.fb->patch_dirty());
  // The change is made on a copy, since the original is shared with the feedback and editing it in
  // place would leave no difference to detect.
  auto moved = std::make_shared<MeshTile>(*table[3]);
  moved->vertices[0].x += 0.01f;
  v.fb->update_tile(moved);
  EXPECT_TRUE(v.fb->patch_dirty());

  // Taking away a tile under the outline hides and forgets it at once.
  v.fb->remove_tile(table[1]->key);
  EXPECT_EQ(v.fb->patch(), nullptr);
  EXPECT_FALSE(v.fb->outline()->is_visible());
  EXPECT_FALSE(v.fb->has_request());
}

TEST(MeshVisuals, TheStatusPillShowsEachHeadingForItsTimeOnce) {
  struct Case {
    const char* status;
    std::int64_t shown_ms;  // -1: until the heading changes
  };
  const Case cases[] = {
      {RoomMeshTypes::STATUS_SCANNING, -1}, {RoomMeshTypes::STATUS_RESTORING, -1},
      {RoomMeshTypes::STATUS_SAVING, -1},   {RoomMeshTypes::STATUS_LIVE, 2000},
      {RoomMeshTypes::STATUS_HELD, 2000},   {RoomMeshTypes::STATUS_SAVED, 3000},
      {RoomMeshTypes::STATUS_LOST, 3000},   {RoomMeshTypes::STATUS_NOT_SAVED, 3000},
  };
  for (const Case& c : cases) {
    // A fresh tree for each status, so no display time carries over from the case before.
    Visuals v;
    StatusPill* pill = v.fb->status_pill();
    const std::string heading = RoomMeshTypes::status_text(c.status);
    // Sent every frame, as the room does: the time runs from the first.
    const std::int64_t until = c.shown_ms < 0 ? 10000 : c.shown_ms;
    // The loop stops one frame short of the limit: for 2000 ms it runs 19 frames, to 1900 ms. The
    // three frames after it reach 2200 ms, so the exact frame of the change is left open. Sending
    // the same status again must not restart the time, or the pill would still be showing then.
    for (std::int64_t ms = 0; ms + 100 < until; ms += 100) {
      v.fb->set_status(c.status);
      v.frame(100.0);
      ASSERT_TRUE(pill->shown()) << c.status << " at " << ms << " ms";
      ASSERT_EQ(pill->text(), heading);
    }
    for (int i = 0; i < 3; ++i) {
      v.fb->set_status(c.status);
      v.frame(100.0);
    }
    EXPECT_EQ(pill->shown(), c.shown_ms < 0) << c.status;
  }
}

TEST(MeshVisuals, TheStatusPillSitsBeforeTheCameraAndShowsNothingWithoutOne) {
  Visuals v;
  v.fb->set_status(RoomMeshTypes::STATUS_NO_MESH, "Using planes. Open Room to refresh.");
  v.frame();
  StatusPill* pill = v.fb->status_pill();
  EXPECT_TRUE(pill->shown());
  EXPECT_EQ(pill->text(), "No room mesh yet\nUsing planes. Open Room to refresh.");
  const Transform3D eye = v.camera->global_transform();
  // The offset is given in the camera's own axes, so it is turned by the camera's basis before the
  // eye's position is added.
  EXPECT_TRUE(is_equal_approx(pill->global_transform().origin, eye.origin + eye.basis * RoomMeshFeedback::STATUS_OFFSET,
                              1e-4f));

  // A reason without a heading shows nothing.
  v.fb->set_status("", "a reason");
  v.frame();
  EXPECT_FALSE(pill->shown());

  // The same kind of status that shows a pill under a camera must leave it hidden here, as there
  // is no view to place it in.
  Visuals blind(false);
  blind.fb->set_status(RoomMeshTypes::STATUS_SCANNING);
  blind.frame();
  EXPECT_FALSE(blind.fb->status_pill()->shown());
}
