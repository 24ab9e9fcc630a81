// The room mesh driver over the fixture room with Bullet: capture into
// colliders, the surface queries and their refusals, classification,
// fences, the finish after 45 s without growth and the capture controls.
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/physics/physics_world.h"
#include "shell/room/mesh/fixture_room.h"
#include "tests/shell/room_mesh/driver_support.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Down casts start 1.2 m up and reach 2 m, so they end 0.8 m below the floor plane; a miss means
// that no face was there, not that the reach was too short.
const Vec3 kDown(0, -1, 0);
// Over the table's back left part, and over the floor beside the table.
const Vec3 kOverTable(-0.6f, 1.2f, -1.4f);
const Vec3 kOverFloor(-1.6f, 1.2f, 0.5f);

// A hit names its tile as a Vec3i while the maps are keyed by CellKey, so the two need this step
// before they can be compared.
CellKey key_of(const Vec3i& v) { return CellKey{v.x, v.y, v.z}; }

}  // namespace

// Follows a first capture one frame at a time: the missing file is read and refused, tiles pass
// from the pending queue into colliders, and the mapping pass ends in "held". What is installed is
// then checked against the archive.
TEST(MeshDriver, CaptureInstallsOneColliderPerPhysicsFrame) {
  test::MeshRig rig;
  rig.begin();
  // The rig's begin has already let the read finish in the pool, yet the driver takes a finished
  // job's result only in a later frame, so the status has not moved on.
  EXPECT_EQ(rig.mesh->presentation_status(), "restoring") << "the file is read first";
  rig.frame();
  EXPECT_EQ(rig.mesh->cache_result(), "No such file or directory");
  EXPECT_EQ(rig.mesh->presentation_status(), "scanning") << "a first capture is a mapping pass";
  std::size_t installed = 0;
  int frames_with_colliders = 0;
  // Both conditions are needed: auto_held says that capture has settled, and the empty queue says
  // that what it delivered is installed. The 600 frames of 16 ms bound the wait at 9.6 s, so a
  // capture that never settles fails the checks below instead of hanging.
  for (int i = 0; i < 600 && !(rig.mesh->scheduler()->auto_held() && rig.mesh->colliders().pending().empty()); ++i) {
    rig.frame();
    const std::size_t now = rig.mesh->tiles().size();
    // An upper bound only, since a frame may install nothing while the queue is empty.
    EXPECT_LE(now, installed + 1) << "frame " << i;
    frames_with_colliders += now > installed;
    installed = now;
  }
  ASSERT_GT(installed, 10u);
  // Together with the bound in the loop this also shows that no collider was removed on the way:
  // counts of 4, 5, 4, 5 would count the fifth collider's frame twice and exceed the total.
  EXPECT_EQ(std::size_t(frames_with_colliders), installed) << "one collider per frame, none skipped or doubled";
  EXPECT_TRUE(rig.mesh->live());
  // Every archived tile with faces off the floor has its collider; the
  // floor's own tiles give none while the floor plane is known.
  for (const auto& [key, tile] : rig.mesh->archive()) {
    // without_floor gives the tile without its faces on the floor plane, so no indices left means
    // that the tile held nothing else. The comparison below works both ways: a missing collider
    // needs a floor-only tile, and a floor-only tile must have no collider.
    const bool floor_only = RoomMeshTiles::without_floor(tile, test::MeshRig::FLOOR)->indices.empty();
    EXPECT_EQ(rig.mesh->tiles().count(key) == 0, floor_only) << key.x << " " << key.y << " " << key.z;
    if (StaticBody* body = rig.mesh->colliders().body(key)) {
      // Layer 1 marks a tile that takes part in contact. A fence sets the same body to layer 0 and
      // commit puts it back.
      EXPECT_EQ(body->collision_layer(), 1u);
      EXPECT_EQ(body->collision_mask(), 0u);
      EXPECT_EQ(body->get_meta("mesh_tile"), Record::array({key.x, key.y, key.z}));
      EXPECT_EQ(body->parent(), rig.mesh);
    }
  }
  EXPECT_EQ(rig.mesh->presentation_status(), "held") << "the mapping pass ended once the mesh settled";
  EXPECT_TRUE(rig.mesh->mapped());
  const std::string readout = rig.mesh->readout();
  char expected[128];
  // The first number counts installed tiles and the second archived ones, so they differ by the
  // floor-only tiles that have no collider.
  std::snprintf(expected, sizeof expected, "Mesh: Room ready \u00b7 %d/%d active tiles \u00b7 ",
                int(rig.mesh->tiles().size()), int(rig.mesh->archive().size()));
  // rfind from position 0 can match only at the start, which makes this a prefix test. The cook
  // time behind the prefix varies from run to run, so only its unit is looked for.
  EXPECT_EQ(readout.rfind(expected, 0), 0u) << readout;
  EXPECT_NE(readout.find(" ms cook"), std::string::npos);
}

// Casts against the settled colliders of one rig. The order matters: the box put on the table
// later stays there, so the queries that need a clear table come before it or exclude it.
TEST(MeshDriver, SurfaceQueriesNameWhatWasHitOrWhyNot) {
  test::MeshRig rig;
  rig.capture_room();
  ASSERT_TRUE(rig.mesh->live());
  const float table_y = FixtureRoom::TABLE_Y;

  const MeshHit table = rig.mesh->surface_hit(kOverTable, kDown, "table", 2.0f);
  ASSERT_TRUE(table.ok) << table.reason;
  EXPECT_EQ(table.kind, "table");
  EXPECT_NEAR(table.point.y, table_y, 1e-4f);
  EXPECT_TRUE(is_equal_approx(table.normal, Vec3(0, 1, 0), 1e-4f));
  // The tile named by the hit must be the cell that holds the hit point, so that a caller can look
  // up the tile from either.
  EXPECT_EQ(key_of(table.tile), RoomMeshTypes::tile_key(table.point));
  EXPECT_EQ(table.reason, "");

  struct Case {
    const char* name;
    Vec3 origin;
    const char* kind;
    bool ok;
    const char* kind_or_reason;
  };
  // The kind asked for also picks the refusal: a missed table query has its own message, and the
  // other kinds share the general one. The floor is no table here because its faces were left out
  // of the colliders, so that cast meets nothing. The last origin, at z = -3.0, lies behind the
  // wall face at z = -2.55.
  const Case cases[] = {
      {"the table as any face", kOverTable, "any", true, "table"},
      {"the table as a wall", kOverTable, "wall", false, "Aim at a scanned part of the room."},
      {"the table as a floor", kOverTable, "floor", false, "Aim at a scanned part of the room."},
      {"the floor as a table", kOverFloor, "table", false, RoomMeshTypes::TABLE_MISS},
      {"nothing below the wall's foot", Vec3(0, 1.2f, -3.0f), "any", false, "Aim at a scanned part of the room."},
  };
  for (const Case& c : cases) {
    const MeshHit hit = rig.mesh->surface_hit(c.origin, kDown, c.kind, 2.0f);
    EXPECT_EQ(hit.ok, c.ok) << c.name << ": " << hit.reason;
    // The last column holds the kind for a hit and the reason for a refusal, so ok decides which
    // field it is compared with.
    EXPECT_EQ(c.ok ? hit.kind : hit.reason, c.kind_or_reason) << c.name;
    if (!c.ok) {
      EXPECT_EQ(hit.kind, "") << c.name;
      // A refused hit carries no kind and a zero point, even where the cast did meet a face of the
      // wrong kind.
      EXPECT_EQ(hit.point, Vec3(0.0f)) << c.name;
    }
  }

  // A wall query straight at the wall.
  const MeshHit wall = rig.mesh->surface_hit(Vec3(0.3f, 1.2f, -1.0f), Vec3(0, 0, -1), "wall", 3.0f);
  ASSERT_TRUE(wall.ok) << wall.reason;
  EXPECT_EQ(wall.kind, "wall");
  // The wall is 1.55 m from the origin at z = -1.0, well within the 3 m reach.
  EXPECT_NEAR(wall.point.z, -2.55f, 1e-4f);

  // Something placed on the table stands in the way of every kind.
  rig.thing_at(Vec3(-0.6f, table_y + 0.1f, -1.4f), Vec3(0.1f));
  // Wall and floor queries are in the list because this same cast was refused for them above with
  // the general message. Getting the other message now shows that the obstruction is judged before
  // the kind.
  for (const char* kind : {"table", "any", "wall", "floor"}) {
    EXPECT_EQ(rig.mesh->surface_hit(kOverTable, kDown, kind, 2.0f).reason,
              "Something is in the way. Look at a clear part of the table.")
        << kind;
  }
  // Bodies excluded by the caller are passed through.
  Exclusions skip;
  // Exclusions take the physics body's id, not the node's id() that the fence test compares.
  skip.add(static_cast<StaticBody*>(rig.content->find_child("Thing"))->body_id());
  EXPECT_TRUE(rig.mesh->surface_hit(kOverTable, kDown, "table", 2.0f, skip).ok);

  // Support straight below a point: 0.05 m above the table top is within
  // reach (from 0.13 m above it to 0.03 m below), 0.1 m above is not.
  const Vec3 beside(0.3f, 0.0f, -1.4f);
  // The box is still on the table at x = -0.6; these points at x = 0.3 keep clear of it. The base
  // point has y = 0, so the added offset is the whole height.
  EXPECT_TRUE(rig.mesh->support_at(beside + Vec3(0, table_y + 0.05f, 0), "any").ok);
  EXPECT_FALSE(rig.mesh->support_at(beside + Vec3(0, table_y + 0.1f, 0), "any").ok);
  EXPECT_EQ(rig.mesh->support_at(beside + Vec3(0, table_y + 0.05f, 0), "table").kind, "table");

  // A bad aim is refused before any cast.
  EXPECT_EQ(rig.mesh->surface_hit(kOverTable, Vec3(0.0f), "table", 2.0f).reason, RoomMeshTypes::TABLE_MISS);
  // The refusal follows the kind here too, so a caller cannot tell a bad aim from a cast that
  // found nothing.
  EXPECT_EQ(rig.mesh->surface_hit(Vec3(NAN, 1, 0), kDown, "wall", 2.0f).reason, "Aim at a scanned part of the room.");
}

// Starts with neither a floor plane nor an up vector, then supplies the floor once everything is
// installed, so the same casts are judged before and after without a new capture.
TEST(MeshDriver, WithoutAFloorATableQueryAsksForTheFloor) {
  test::MeshRig rig;
  rig.begin(test::MeshRig::BINDING, std::nullopt, Vec3(0.0f));
  ASSERT_TRUE(rig.run_until([&] { return rig.mesh->live() && rig.mesh->colliders().pending().empty() &&
                                         rig.mesh->scheduler()->auto_held(); }));
  // The face under the cast is installed, but a table is defined by its height above the floor, so
  // the query asks for the missing plane. A wall query does not need that height and gets the
  // general refusal.
  EXPECT_EQ(rig.mesh->surface_hit(kOverTable, kDown, "table", 2.0f).reason,
            "Room floor unknown. Scan the floor or relock with floor tracking.");
  EXPECT_EQ(rig.mesh->surface_hit(kOverTable, kDown, "wall", 2.0f).reason, "Aim at a scanned part of the room.");
  // Without a floor every upward face is "any"; the floor's faces stay in the colliders.
  const MeshHit any = rig.mesh->surface_hit(kOverFloor, kDown, "any", 2.0f);
  ASSERT_TRUE(any.ok);
  EXPECT_EQ(any.kind, "any");
  // A floor arrives: the table is a table, and the floor's own tiles lose
  // their colliders at the next paging while the archive keeps them.
  const std::size_t archived = rig.mesh->archive().size();
  rig.mesh->set_floor(test::MeshRig::FLOOR, true);
  // set_floor only marks the work: no frame has run since, so the colliders are still those built
  // without a floor. The frame below replaces them.
  EXPECT_TRUE(rig.mesh->colliders().support_changed);
  EXPECT_TRUE(rig.mesh->dirty()) << "a newly measured floor is saved with the mesh";
  rig.frame();
  EXPECT_EQ(rig.mesh->archive().size(), archived);
  EXPECT_EQ(rig.mesh->surface_hit(kOverTable, kDown, "table", 2.0f).kind, "table");
  EXPECT_FALSE(rig.mesh->surface_hit(kOverFloor, kDown, "any", 2.0f).ok) << "the floor's faces left the colliders";
}

// No source and no begin are needed, as the answer here follows from the floor plane, the point
// and the normal alone. The cases leave a gap between the kinds: 0.05 m from the plane is floor,
// 0.3 m above it is table, and 0.2 m is neither and gives "any".
TEST(MeshDriver, ClassifyByHeightAboveTheFloorAndSlope) {
  test::MeshRig rig(false);
  const Vec3 up(0, 1, 0);
  // The angle is measured from up, so 80 degrees gives a normal of about (0.985, 0.174, 0), a
  // steep face that leans back slightly and still counts as a wall.
  const float tilt80 = 80.0f * kPiF / 180.0f;
  struct Case {
    const char* name;
    bool floor;
    Vec3 point;
    Vec3 normal;
    const char* kind;
  };
  const Case cases[] = {
      {"a face 0.75 m up", true, Vec3(0, 0.75f, 0), up, "table"},
      {"a face 0.3 m up", true, Vec3(0, 0.3f, 0), up, "table"},
      {"a face 0.05 m up", true, Vec3(0, 0.05f, 0), up, "floor"},
      {"a face 0.05 m down", true, Vec3(0, -0.05f, 0), up, "floor"},
      {"a face 0.2 m up", true, Vec3(0, 0.2f, 0), up, "any"},
      {"a face 0.2 m down", true, Vec3(0, -0.2f, 0), up, "any"},
      {"without a floor", false, Vec3(0, 0.75f, 0), up, "any"},
      {"80 degrees from up", true, Vec3(0, 1, 0), Vec3(std::sin(tilt80), std::cos(tilt80), 0), "wall"},
      {"a ceiling", true, Vec3(0, 2.5f, 0), -up, "any"},
  };
  for (const Case& c : cases) {
    // One rig serves all cases, so the floor has to be cleared explicitly; otherwise the case
    // without one would be judged against the plane of the case before.
    rig.mesh->set_floor(c.floor ? std::optional<Plane>(test::MeshRig::FLOOR) : std::nullopt);
    EXPECT_EQ(rig.mesh->classify(c.point, c.normal), c.kind) << c.name;
  }
}

// No frame is run, so no collider exists and each refusal can come only from the driver's state.
TEST(MeshDriver, QueriesBeforeCaptureSayWhy) {
  test::MeshRig rig;
  struct Case {
    const char* name;
    std::string readiness;
    const char* reason;
  };
  const Case cases[] = {
      {"no source can run", "unavailable", "Room mesh unavailable."},
      {"a source without permission", "permission needed", "Enable detailed scene access for the room mesh."},
      {"capture runs, nothing installed yet", "scanning", "Scan the tabletop, or open Room and choose Refresh."},
  };
  for (const Case& c : cases) {
    // The callback that begin hands over reads this member when it is called, so the new value
    // must be in place first.
    rig.readiness = c.readiness;
    rig.mesh->reset("unavailable");
    rig.begin("");
    EXPECT_EQ(rig.mesh->surface_hit(kOverTable, kDown, "table", 2.0f).reason, c.reason) << c.name;
  }
  // Readiness is still "scanning" from the last case, so the different reason comes from the
  // fence.
  rig.mesh->fence("lost");
  EXPECT_EQ(rig.mesh->surface_hit(kOverTable, kDown, "table", 2.0f).reason, RoomMeshTypes::WAITING);
}

// Asks the same floor casts before capture and once live. Tiles that hold only floor get no
// collider, so the proxy has to answer for them in both states, and only for the kind "floor".
TEST(MeshDriver, FloorQueriesMeetTheRoomsFloorProxyBeforeAndAfterTheCollidersAreLive) {
  test::MeshRig rig;
  // The room frame's floor proxy: an endless plane on the room layer.
  auto* proxy = rig.room->make_child<StaticBody>("Proxy_floor");
  proxy->set_collision_layer(1);
  proxy->set_collision_mask(0);
  proxy->add_shape(Shape::infinite_plane(test::MeshRig::FLOOR));
  // Over the floor beside the table, and over the floor far off in another tile.
  const Vec3 far_floor(2.1f, 1.2f, 1.7f);
  struct Case {
    const char* name;
    Vec3 origin;
    const char* kind;
    const char* reason;  // "" for a hit on the proxy
  };
  const auto check = [&](const char* when, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const MeshHit hit = rig.mesh->surface_hit(c.origin, kDown, c.kind, 2.0f);
      const std::string name = std::string(when) + ", " + c.name;
      // An empty reason in the table stands for an expected hit.
      EXPECT_EQ(hit.ok, *c.reason == '\0') << name << ": " << hit.reason;
      EXPECT_EQ(hit.reason, c.reason) << name;
      if (!hit.ok) continue;
      EXPECT_EQ(hit.kind, "floor") << name;
      // 0,0,0 is also a valid cell, so the tile alone does not tell a proxy hit from a hit in that
      // cell.
      EXPECT_EQ(hit.tile, Vec3i(0, 0, 0)) << name << ": the proxy belongs to no tile";
      EXPECT_NEAR(hit.point.y, 0.0f, 1e-4f) << name;
      EXPECT_NEAR(hit.point.x, c.origin.x, 1e-4f) << name;
      EXPECT_TRUE(is_equal_approx(hit.normal, Vec3(0, 1, 0), 1e-4f)) << name;
      EXPECT_EQ(hit.collider, nullptr) << name;
    }
  };
  rig.begin();
  ASSERT_FALSE(rig.mesh->live());
  // The proxy body is already in the room on layer 1 at this point. Being there is not enough: the
  // driver answers from it only after set_floor_proxy has named it.
  EXPECT_EQ(rig.mesh->surface_hit(kOverFloor, kDown, "floor", 2.0f).reason,
            "Scan the tabletop, or open Room and choose Refresh.")
      << "without a proxy nothing answers before the colliders";
  rig.mesh->set_floor_proxy(proxy->body_id());
  check("before capture", {
                              {"the floor", kOverFloor, "floor", ""},
                              {"the far floor", far_floor, "floor", ""},
                              {"the floor as any face", kOverFloor, "any", "Scan the tabletop, or open Room and choose Refresh."},
                              {"the table", kOverTable, "table", "Scan the tabletop, or open Room and choose Refresh."},
                          });
  // This begins again with the same binding, and the checks below rely on the proxy's id surviving
  // that.
  rig.capture_room();
  ASSERT_TRUE(rig.mesh->live());
  // The last case shows that the proxy does not answer through furniture: the plane lies within
  // reach under the table, but the table's face is met first.
  check("once live", {
                         {"the floor", kOverFloor, "floor", ""},
                         {"the far floor", far_floor, "floor", ""},
                         {"the floor as any face", kOverFloor, "any", "Aim at a scanned part of the room."},
                         {"the table as a floor", kOverTable, "floor", "Aim at a scanned part of the room."},
                     });
}

TEST(MeshDriver, FenceThenCommitPutsTheSameBodiesBackOnTheRoomLayer) {
  test::MeshRig rig;
  rig.capture_room();
  std::map<CellKey, ObjectId> before;
  // Ids are kept rather than pointers, because a rebuilt body could be given the address of a
  // freed one and pass for the same.
  for (const auto& [key, tile] : rig.mesh->tiles()) before[key] = rig.mesh->colliders().body(key)->id();
  ASSERT_FALSE(before.empty());
  rig.mesh->fence("lost");
  EXPECT_EQ(rig.mesh->status(), "lost");
  EXPECT_FALSE(rig.mesh->live());
  // The fence leaves the bodies in place and only takes them off their layer, so contact stops at
  // once and nothing has to be cooked again.
  for (const auto& [key, id] : before) EXPECT_EQ(rig.mesh->colliders().body(key)->collision_layer(), 0u);
  EXPECT_FALSE(rig.mesh->surface_hit(kOverTable, kDown, "any", 2.0f).ok);
  EXPECT_EQ(rig.mesh->scheduler()->status(), "unavailable") << "capture stopped";

  // No begin and no scan come first: commit alone brings contact back after a fence.
  rig.mesh->commit();
  EXPECT_TRUE(rig.mesh->live());
  ASSERT_EQ(rig.mesh->tiles().size(), before.size());
  for (const auto& [key, id] : before) {
    StaticBody* body = rig.mesh->colliders().body(key);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->id(), id) << "kept, not rebuilt";
    EXPECT_EQ(body->collision_layer(), 1u);
  }
  // Suspending contact while locked but untracked does the same without a fence of capture.
  rig.mesh->suspend_contact();
  EXPECT_EQ(rig.mesh->colliders().body(before.begin()->first)->collision_layer(), 0u);
  rig.mesh->commit();
  EXPECT_EQ(rig.mesh->colliders().body(before.begin()->first)->collision_layer(), 1u);
}

// Runs simulated time in 16 ms frames, so the minutes here depend on the tree's clock and not on
// the machine.
TEST(MeshDriver, TrackedCaptureWithoutGrowthFinishesAfter45Seconds) {
  test::MeshRig rig;
  rig.capture_room();
  const std::size_t tiles = rig.mesh->archive().size();
  // Untracked time (and time easing an anchor correction) stops the timer.
  for (int round = 0; round < 3; ++round) {
    // Each round stays below 45 s, but two of them add up to 60 s. Not finishing therefore shows
    // that an untracked stretch starts the count again from zero instead of merely halting it.
    rig.run(30.0);
    rig.run(1.0, false);
  }
  EXPECT_FALSE(rig.mesh->finished()) << "no 45 s of tracked capture in one stretch";
  EXPECT_EQ(rig.mesh->archive().size(), tiles);
  rig.run(44.0);
  EXPECT_FALSE(rig.mesh->finished());
  // 44 s and 1.1 s make 45.1 s since the last untracked frame, just past the limit.
  rig.run(1.1);
  EXPECT_TRUE(rig.mesh->finished());
  EXPECT_EQ(rig.mesh->scheduler()->status(), "finished");
  // The finish may fall in the last frame of the run or a few frames earlier, so the save is
  // either still to be collected or already done.
  EXPECT_TRUE(rig.mesh->file_job_running() || !rig.mesh->dirty()) << "a finished capture saves at once";
  rig.frame();
  EXPECT_EQ(rig.mesh->presentation_status(), "finished");
  EXPECT_TRUE(rig.mesh->store().exists("home"));
}

// Walks one driver through running, finished and running again, and calls in each state the
// control that does not belong there.
TEST(MeshDriver, CaptureControlsIgnoreTheWrongState) {
  test::MeshRig rig;
  rig.capture_room();
  // A checkpoint would move the deadline, so an unchanged value shows that none was asked for.
  const std::int64_t deadline = rig.mesh->save_deadline();
  rig.mesh->scan_more([] { return "scanning"; });
  EXPECT_FALSE(rig.mesh->finished()) << "scan more while capture runs does nothing";
  EXPECT_EQ(rig.mesh->save_deadline(), deadline) << "and checkpoints nothing";
  ASSERT_TRUE(rig.mesh->finish_room());
  EXPECT_FALSE(rig.mesh->finish_room()) << "already finished";
  rig.mesh->refresh();
  rig.frame();
  // A frame has run since the refresh, so a request that was only deferred would have shown up by
  // now.
  EXPECT_EQ(rig.mesh->scheduler()->status(), "finished") << "a refresh of a finished capture does nothing";
  rig.frame();
  EXPECT_EQ(rig.mesh->presentation_status(), "finished");
  rig.mesh->scan_more([] { return "scanning"; });
  EXPECT_FALSE(rig.mesh->finished());
  rig.frame();
  // The source may be in any of several states after resuming, so the check only excludes
  // "finished".
  EXPECT_EQ(rig.mesh->scheduler()->status() == "finished", false) << "capture resumes";
  EXPECT_FALSE(rig.mesh->mapping()) << "the room was mapped: no mapping pass";
}

// The fence takes the colliders out of contact but leaves the archive, and begin with an equal
// binding builds on that archive.
TEST(MeshDriver, RelockingTheSameBindingKeepsTheArchiveWithoutReadingTheFile) {
  test::MeshRig rig;
  rig.capture_room();
  // The copy shares its tiles with the driver, so the later comparison fails if equal tiles were
  // read from the file into new records.
  const TileMap archive = rig.mesh->archive();
  rig.mesh->fence("unavailable");
  rig.begin();
  EXPECT_FALSE(rig.mesh->reading_sidecar());
  // Reuse goes through the same restoring state as a file does, although nothing is read.
  EXPECT_TRUE(rig.mesh->cache_installing());
  EXPECT_EQ(rig.mesh->presentation_status(), "restoring");
  ASSERT_TRUE(rig.run_until([&] { return !rig.mesh->cache_installing(); }, 5.0));
  EXPECT_EQ(rig.mesh->archive(), archive) << "the very same records";
  EXPECT_TRUE(rig.mesh->live());
  // A different binding starts afresh.
  rig.begin("another-binding");
  // begin empties the archive at once but leaves the installed colliders to the next commit, and
  // clear_installed carries that request across.
  EXPECT_TRUE(rig.mesh->archive().empty());
  EXPECT_TRUE(rig.mesh->clear_installed());
  rig.frame();
  EXPECT_TRUE(rig.mesh->tiles().empty()) << "the old colliders went at the next commit";
}
