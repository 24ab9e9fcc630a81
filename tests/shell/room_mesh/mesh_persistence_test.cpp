// The room mesh file in the driver's hands, on real files in a temporary
// user folder: the restore and its one cache line, the save policy, failed
// writes, the flushes, forgetting, and what never saves.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/core/log.h"
#include "shell/room/mesh/room_mesh_tiles.h"
#include "tests/shell/room_mesh/driver_support.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Makes the smallest tile that can be installed: one level triangle across its cell, wound so that
// its normal points up. The height of 0.25 m is half of the 0.5 m cell, which keeps the face clear
// of the neighbouring cells.
TilePtr cell_tile(CellKey key) {
  auto t = std::make_shared<MeshTile>();
  t->key = key;
  const Aabb cell = RoomMeshTiles::cell_bounds(key);
  const Vec3 lo = cell.position, hi = cell.end();
  const float y = lo.y + 0.25f;
  t->vertices = {Vec3(lo.x, y, lo.z), Vec3(lo.x, y, hi.z), Vec3(hi.x, y, hi.z)};
  t->indices = {0, 1, 2};
  // The box has no height because the triangle is level; its 0.5 m sides match the cell's, so it
  // encloses all three corners.
  t->bounds = Aabb(Vec3(lo.x, y, lo.z), Vec3(0.5f, 0.0f, 0.5f));
  return t;
}

// Follows the driver's file jobs frame by frame.
struct SaveWatch {
  // Keeps a reference, so the rig must outlive the watch.
  explicit SaveWatch(test::MeshRig& rig) : rig(rig) {}
  void frame() {
    rig.frame();
    const SidecarJobPtr& job = rig.mesh->file_job();
    // Each save is a new job object, so a changed pointer marks a start, and the saving flag
    // leaves out reads. The time is taken after the frame, which is why the tests allow for a
    // frame or two.
    if (job && job != last && job->saving) starts.push_back(rig.seconds());
    last = job;
  }
  void run(double seconds) {
    const double until = rig.seconds() + seconds;
    while (rig.seconds() < until) frame();
  }
  test::MeshRig& rig;
  // Held, so that no later job can take its place in memory.
  SidecarJobPtr last;
  std::vector<double> starts;
};

// The driver of a room without a source: its archive changes only by hand.
class Files : public ::testing::Test {
 protected:
  // The read has to be over before a test queues tiles, or its result would arrive in the middle
  // of the test. Without a source nothing else touches the archive.
  void SetUp() override {
    rig.readiness = "unavailable";
    rig.begin("bound-frame", std::nullopt, Vec3(0.0f));
    rig.frame();  // the missing file is read
    ASSERT_FALSE(rig.mesh->reading_sidecar());
  }
  // Reads through the store and not the driver, so it sees only what was published, and only under
  // the binding that SetUp used.
  MeshLoadResult on_disk() const { return rig.mesh->store().load_result("home", "bound-frame"); }
  std::string staging() const { return rig.mesh->store().path("home") + RoomMeshStore::STAGING_SUFFIX; }
  test::MeshRig rig{false};
};

}  // namespace

// Captures and saves with one driver, replaces it, and follows the new one's status for 8 s.
TEST(MeshRestore, ANewDriverRestoresShowsSavedForThreeSecondsThenHeld) {
  test::MeshRig rig;
  rig.capture_room();
  // Longer than the 3 s that a change waits before it is saved, so the file is complete before the
  // driver is replaced.
  rig.run(3.5);
  const std::size_t tiles = rig.mesh->archive().size();
  ASSERT_GT(tiles, 10u);
  ASSERT_EQ(rig.mesh->store().load_result("home", test::MeshRig::BINDING).tiles.size(), tiles);

  // Begins only now, so that the line printed for the first driver's own attempt is not counted.
  log::Capture lines(true);
  rig.renew();
  rig.begin();
  std::vector<std::pair<double, std::string>> shown;
  const double start = rig.seconds();
  while (rig.seconds() < start + 8.0) {
    const std::string status = rig.mesh->presentation_status();
    // Only changes of status are recorded, with the time each was first seen, so three entries
    // mean three phases and no flicker between them.
    if (shown.empty() || shown.back().second != status) shown.emplace_back(rig.seconds(), status);
    rig.frame();
  }
  ASSERT_EQ(shown.size(), 3u) << shown.back().second;
  EXPECT_EQ(shown[0].second, "restoring");
  EXPECT_EQ(shown[1].second, "saved");
  EXPECT_EQ(shown[2].second, "held");
  // The tolerance covers one frame of 16 ms.
  EXPECT_NEAR(shown[2].first - shown[1].first, 3.0, 0.02);
  EXPECT_EQ(rig.mesh->archive().size(), tiles);
  EXPECT_TRUE(rig.mesh->live());
  EXPECT_TRUE(rig.mesh->mapped());
  EXPECT_FALSE(rig.mesh->mapping()) << "a restored room needs no mapping pass";
  EXPECT_EQ(rig.mesh->cache_result(), "tiles=" + std::to_string(tiles));

  const auto cache = lines.matching("ROOM_MESH_CACHE");
  ASSERT_EQ(cache.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(cache[0], m, std::regex("ROOM_MESH_CACHE tiles=([0-9]+) first_collider_ms=([0-9]+)")))
      << cache[0];
  EXPECT_EQ(std::stoul(m[1]), tiles);
  EXPECT_LT(std::stoi(m[2]), 100) << "the first collider came in the frame that took the file's tiles";
  // The restored tiles came from the file.
  for (const auto& [key, tile] : rig.mesh->archive()) EXPECT_TRUE(tile->saved);
}

TEST(MeshRestore, EveryAttemptPrintsOneLineWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(test::MeshRig&)> arrange;
    std::string line;
  };
  const Case cases[] = {
      {"no file", [](test::MeshRig&) {}, "ROOM_MESH_CACHE reject=No such file or directory first_collider_ms=n/a"},
      {"another binding's file",
       [](test::MeshRig& rig) {
         // This runs before begin, so the file is already there, under a binding other than the
         // rig's, when the driver looks for it.
         ASSERT_TRUE(rig.mesh->store().stage_save("home", "other-frame", {cell_tile(CellKey{0, 0, 0})}));
         ASSERT_TRUE(rig.mesh->store().publish_save("home"));
       },
       "ROOM_MESH_CACHE reject=header or binding mismatch first_collider_ms=n/a"},
  };
  for (const Case& c : cases) {
    test::MeshRig rig;
    c.arrange(rig);
    log::Capture lines(true);
    rig.begin();
    rig.run(12.0);
    // Capture gives colliders: the attempt is reported then, and only then.
    const auto cache = lines.matching("ROOM_MESH_CACHE");
    ASSERT_EQ(cache.size(), 1u) << c.name;
    // Only the part before the time is compared: these rigs do capture, so the time of the first
    // collider depends on the run.
    EXPECT_EQ(cache[0].substr(0, c.line.find(" first_collider_ms")), c.line.substr(0, c.line.find(" first_collider_ms")))
        << c.name;
  }
  // An unbound frame whose source cannot scan is reported at once.
  test::MeshRig rig;
  rig.readiness = "unavailable";
  log::Capture lines(true);
  rig.begin("");
  // No frame has run since begin: with no collider to wait for, the line is not held back.
  EXPECT_EQ(lines.matching("ROOM_MESH_CACHE"),
            std::vector<std::string>{"ROOM_MESH_CACHE reject=no frame binding first_collider_ms=n/a"});
}

// Changes come at 0.5 s, 1.5 s and so on up to 9.5 s. The first unsaved change sets the deadline
// and later ones do not push it back, so steady changes cannot put off a save for ever.
TEST_F(Files, OneChangeASecondSavesThreeSecondsAfterTheFirstThenAfterTheNext) {
  SaveWatch watch(rig);
  const double t0 = rig.seconds();
  for (int k = 0; k < 10; ++k) {
    while (rig.seconds() < t0 + 0.5 + k) watch.frame();
    // In 16 ms frames the change due at 0.5 s lands at 0.512 s and sets a deadline of 3.512 s. The
    // one due at 3.5 s lands at 3.504 s, so it still goes with that save. The next wait opens with
    // the change at 4.5 s, hence 7.5 s.
    rig.mesh->colliders().queue({cell_tile(CellKey{k, 0, 0})});
    ASSERT_TRUE(rig.mesh->dirty());
  }
  watch.run(1.0);
  ASSERT_EQ(watch.starts.size(), 2u);
  // Changes land on the first frame at or after their second, saves on the
  // first frame at or after their deadline.
  EXPECT_NEAR(watch.starts[0] - t0, 3.5, 0.04) << "3 s after the first change";
  EXPECT_NEAR(watch.starts[1] - t0, 7.5, 0.04) << "3 s after the first change since that save started";
  EXPECT_TRUE(rig.mesh->dirty()) << "the change at 8.5 s waits for 11.5 s";
  watch.run(2.5);
  EXPECT_EQ(watch.starts.size(), 3u);
  // The third save takes the changes of 8.5 s and 9.5 s together, and nothing is left behind.
  EXPECT_EQ(on_disk().tiles.size(), 10u);
}

// The running save was taken before the finish, so its file cannot say that the capture is
// finished. A second save has to follow it.
TEST_F(Files, FinishingWhileASaveRunsSavesAgainAsSoonAsItEnds) {
  SaveWatch watch(rig);
  rig.mesh->colliders().queue({cell_tile(CellKey{0, 0, 0})});
  while (watch.starts.empty()) watch.frame();
  // The rig has let the worker finish, but the driver counts the job as running until the next
  // frame collects it, which gives the finish its overlap.
  ASSERT_TRUE(rig.mesh->file_job_running());
  ASSERT_TRUE(rig.mesh->finish_room());
  EXPECT_EQ(rig.mesh->presentation_status(), "saving");
  watch.frame();
  ASSERT_EQ(watch.starts.size(), 2u);
  // One frame both collects the first job and starts the second.
  EXPECT_NEAR(watch.starts[1] - watch.starts[0], 0.016, 0.001) << "no further 3 s wait";
  watch.frame();
  EXPECT_EQ(rig.mesh->presentation_status(), "finished");
  EXPECT_TRUE(on_disk().finished);
}

TEST_F(Files, AFailedWriteIsRetriedAndTheExitFlushSaves) {
  SaveWatch watch(rig);
  // A folder where the staging file goes makes every write fail.
  std::filesystem::create_directories(staging());
  log::Capture lines(true);
  rig.mesh->colliders().queue({cell_tile(CellKey{0, 0, 0})});
  watch.run(3.6);
  // 3.6 s has room for one attempt only, as the retry waits another 3 s.
  ASSERT_EQ(watch.starts.size(), 1u);
  EXPECT_TRUE(rig.mesh->save_failed());
  EXPECT_EQ(lines.matching("WARNING: Could not save the room mesh").size(), 1u);
  EXPECT_EQ(rig.mesh->presentation_status(), "not_saved") << "shown during capture too";
  EXPECT_TRUE(rig.mesh->dirty()) << "what failed is still unsaved";
  EXPECT_FALSE(rig.mesh->store().exists("home"));

  std::filesystem::remove(staging());
  watch.run(3.1);
  ASSERT_EQ(watch.starts.size(), 2u) << "tried again 3 s later without a further change";
  EXPECT_FALSE(rig.mesh->save_failed());
  EXPECT_EQ(on_disk().tiles.size(), 1u);
  EXPECT_NE(rig.mesh->presentation_status(), "not_saved");

  // Failing again, then the program ends: the flush on the way out writes.
  std::filesystem::create_directories(staging());
  rig.mesh->colliders().queue({cell_tile(CellKey{1, 0, 0})});
  watch.run(3.1);
  EXPECT_TRUE(rig.mesh->save_failed());
  // The way is cleared before the driver leaves, and the removal follows without a frame, so the
  // file can come only from the flush.
  std::filesystem::remove(staging());
  rig.mesh->colliders().queue({cell_tile(CellKey{2, 0, 0})});
  // Leaving the tree is what flushes, not destruction: the node lives on in this pointer, and it
  // must, since on_disk still asks it for its store. The three tiles are the published one, the
  // one whose write failed and the one just queued.
  std::unique_ptr<Node> gone = rig.room->remove_child(rig.mesh);
  EXPECT_EQ(on_disk().tiles.size(), 3u);
}

TEST_F(Files, PausingFlushesAndAResetSavesTheOldBindingFirst) {
  rig.mesh->colliders().queue({cell_tile(CellKey{0, 0, 0})});
  rig.mesh->flush(false);
  EXPECT_EQ(on_disk().tiles.size(), 1u) << "written before the program goes on";
  rig.mesh->colliders().queue({cell_tile(CellKey{1, 0, 0})});
  // No frame has run since the second tile was queued, so only the reset can have written it. It
  // went out under the old binding, or on_disk would not get it back.
  rig.begin("next-frame", std::nullopt, Vec3(0.0f));
  EXPECT_EQ(on_disk().tiles.size(), 2u) << "the reset saved the old binding's change";
  EXPECT_TRUE(rig.mesh->archive().empty());
}

TEST_F(Files, ALoadRunningAtAResetNeverReachesTheNewBinding) {
  ASSERT_TRUE(rig.mesh->store().stage_save("home", "old-frame", {cell_tile(CellKey{0, 0, 0})}));
  ASSERT_TRUE(rig.mesh->store().publish_save("home"));
  // Calls the driver directly, because the rig's begin waits for the pool and the point is to
  // reset while the read is outstanding.
  rig.mesh->begin("home", "old-frame", [] { return "unavailable"; }, std::nullopt, Vec3(0.0f));
  ASSERT_TRUE(rig.mesh->reading_sidecar());
  rig.mesh->begin("home", "new-frame", [] { return "unavailable"; }, std::nullopt, Vec3(0.0f));
  rig.run(0.5);
  EXPECT_TRUE(rig.mesh->archive().empty());
  // The refusal belongs to the second read, which finds the old binding in the same file. A late
  // result of the first would have left one tile in the archive.
  EXPECT_EQ(rig.mesh->cache_result(), "header or binding mismatch");
}

// The callback writes the setting, and its result decides: the driver stops saving only after Ok,
// so the setting and the driver cannot disagree.
TEST_F(Files, MappingOffStopsSavingUntilTheNextBinding) {
  // A settings write that fails changes nothing: saving goes on.
  EXPECT_EQ(rig.mesh->suspend_checkpoints([] { return Error::FileCantWrite; }), Error::FileCantWrite);
  EXPECT_FALSE(rig.mesh->checkpoints_suspended());
  EXPECT_EQ(rig.mesh->binding(), "bound-frame");

  EXPECT_EQ(rig.mesh->suspend_checkpoints([] { return Error::Ok; }), Error::Ok);
  EXPECT_TRUE(rig.mesh->checkpoints_suspended());
  EXPECT_EQ(rig.mesh->status(), "unavailable");
  // Whatever changes now is never written, not even on the way out.
  rig.mesh->set_dirty();
  rig.mesh->colliders().queue({cell_tile(CellKey{0, 0, 0})});
  // Runs past the 3 s deadline, so the save policy had its chance before the flush is tried.
  rig.run(4.0);
  rig.mesh->flush(true);
  EXPECT_FALSE(rig.mesh->store().exists("home"));
  // The next lock binds again and saves again.
  rig.begin("bound-frame", std::nullopt, Vec3(0.0f));
  EXPECT_FALSE(rig.mesh->checkpoints_suspended());
  // Lets the driver take the result of the new read before the tile is queued.
  rig.frame();
  rig.mesh->colliders().queue({cell_tile(CellKey{0, 0, 0})});
  rig.run(3.5);
  EXPECT_EQ(on_disk().tiles.size(), 1u);
}

// Forgets while a save is outstanding, the one moment at which a late write could bring the file
// back.
TEST_F(Files, ForgettingWaitsForTheSaveAndDeletesTheFile) {
  SaveWatch watch(rig);
  rig.mesh->colliders().queue({cell_tile(CellKey{0, 0, 0})});
  while (watch.starts.empty()) watch.frame();
  rig.mesh->forget();
  EXPECT_FALSE(rig.mesh->file_job_running());
  EXPECT_FALSE(rig.mesh->store().exists("home")) << "no save recreates it";
  EXPECT_TRUE(rig.mesh->archive().empty());
  EXPECT_EQ(rig.mesh->status(), "no room mesh yet");
  EXPECT_TRUE(rig.mesh->no_mesh());
  // Longer than the 3 s wait, so a deadline left over from before would show; these frames also
  // let commit remove the colliders.
  rig.run(4.0);
  EXPECT_FALSE(rig.mesh->store().exists("home"));
  EXPECT_TRUE(rig.mesh->tiles().empty());
}

// Writes the file through the store first and then compares its modification time, which would
// show a rewrite even with equal contents.
TEST(MeshArchiveOnly, ThePcUsesItsFileUnchangedAndNeverWrites) {
  test::MeshRig rig(false);
  const RoomMeshStore& store = rig.mesh->store();
  ASSERT_TRUE(store.stage_save("home", "pc-frame", {cell_tile(CellKey{0, 0, 0}), cell_tile(CellKey{1, 0, 0})}));
  ASSERT_TRUE(store.publish_save("home"));
  const auto written = std::filesystem::last_write_time(store.path("home"));
  rig.readiness = "unavailable";
  rig.begin("pc-frame", std::nullopt, Vec3(0.0f), true);
  rig.run(1.0);
  EXPECT_TRUE(rig.mesh->finished()) << "a file with tiles finishes the capture at once";
  EXPECT_EQ(rig.mesh->presentation_status(), "finished");
  EXPECT_EQ(rig.mesh->tiles().size(), 2u);
  // A measured floor and the dirty mark each lead to a save in an ordinary driver; here neither
  // the policy nor the flush may act on them.
  rig.mesh->set_floor(Plane(Vec3(0, 1, 0), 0.1f), true);
  rig.mesh->set_dirty();
  rig.run(4.0);
  rig.mesh->flush(true);
  EXPECT_EQ(std::filesystem::last_write_time(store.path("home")), written);
  EXPECT_FALSE(rig.mesh->finish_room());
}
