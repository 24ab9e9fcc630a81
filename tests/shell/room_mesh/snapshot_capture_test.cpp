// The scheduler on the snapshot path over the headset source and the
// simulated runtime's scene meshing.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/log.h"
#include "engine/jobs/job_pool.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "tests/shell/room_mesh/capture_support.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A square of the runtime's scene mesh, `half` metres each way around the
// submesh origin, wound as the runtime winds it (seen from above, clockwise).
SimSubmesh rect(Vec3 at, float hx, float hz, float lift = 0.0f) {
  // The vertices are relative to the pose, so `lift` raises the surface while the pose and extent
  // stay put: a submesh at 0.75 m with a lift of 0.03 has its face at 0.78 m. The extent holds
  // full widths, hence the doubled half sizes.
  SimSubmesh s;
  s.pose = Transform3D::from_origin(at);
  s.extent = Vec3(2 * hx, 0.1f, 2 * hz);
  s.vertices = {Vec3(-hx, lift, -hz), Vec3(hx, lift, -hz), Vec3(hx, lift, hz), Vec3(-hx, lift, hz)};
  // Two triangles share the diagonal from corner 0 to corner 2. By the right-hand rule their
  // normals point down, because the runtime's winding is the reverse of the one stored in tiles.
  s.indices = {0, 1, 2, 0, 2, 3};
  return s;
}
SimSubmesh square(Vec3 at, float half) { return rect(at, half, half); }

// Drives the scheduler by hand, one frame at a time. Published tiles are read from `archive`, and
// the scheduler's own account of a snapshot from the captured log lines.
class SnapshotCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    server = XRServer::of(t.tree());
    sim = server->add_interface(std::make_unique<SimulatedXR>());
    ASSERT_EQ(sim->load_script("{}"), Error::Ok);
    ASSERT_EQ(sim->initialize(), Error::Ok);
    Node* root = t.tree().root();
    room = root->make_child<Node3D>("Room");
    source = root->make_child<RoomMeshSourceAndroid>();
    scheduler = root->make_child<RoomMeshScheduler>();
    test::admit_into(*scheduler, archive);
    scheduler->set_room(room);
    scheduler->set_source(source);
  }
  // Waiting for the pool makes the tests deterministic: a job started by this step has finished on
  // return, but its result is not collected before a later step. That is why a task can still be
  // pending after `frame`.
  void frame(double now, Vec3 at = Vec3(0, 1.6f, 0)) {
    scheduler->step(now, at, RoomMeshTypes::POLL_SECONDS, gaze);
    JobPool::of(t.tree()).wait_all();
  }
  int field(const std::string& line, const std::string& name) const { return test::line_field(line, name); }
  std::vector<std::string> poll_lines() const { return lines.matching("ROOM_MESH box=room"); }

  test::TempTree t;
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  Node3D* room = nullptr;
  RoomMeshSourceAndroid* source = nullptr;
  RoomMeshScheduler* scheduler = nullptr;
  TileMap archive;
  // The ray slants right, down and forward from head height, so the cells of a level table top lie
  // at different distances from it.
  std::optional<GazeRay> gaze = GazeRay{Vec3(0, 1.6f, 0), normalized(Vec3(0.3f, -0.6f, -0.8f))};
  log::Capture lines{true};
};

}  // namespace

TEST_F(SnapshotCapture, TilesArriveThirtyTwoAFrameNearestTheGazeFirst) {
  // Cells are 0.5 m wide, so 3 m gives 6 by 6 = 36 of them. That is four more than one frame
  // publishes, which forces the acceptance to spread over two frames.
  sim->set_submesh(1, square(Vec3(0, 0.75f, 0), 1.5f));  // a 3 x 3 m table top: 36 cells
  scheduler->refresh();
  frame(0.0);
  ASSERT_NE(scheduler->task(), nullptr);
  EXPECT_EQ(scheduler->task()->name(), "Room mesh stream");
  EXPECT_TRUE(is_equal_approx(scheduler->query().center(), Vec3(0, 1.6f, 0)));
  EXPECT_EQ(scheduler->query().size, Vec3(16, 8, 16));

  frame(0.5);  // collected: the first 32 tiles, and no new snapshot meanwhile
  EXPECT_EQ(archive.size(), 32u);
  EXPECT_EQ(scheduler->task(), nullptr);
  EXPECT_TRUE(scheduler->applying());
  EXPECT_TRUE(poll_lines().empty()) << "the line follows the whole acceptance";
  // The four left for the next frame are the farthest from the gaze ray.
  const Vec3 wearer = scheduler->query().center();
  // Records the distance of the farthest tile published so far, using the source's own measure, so
  // the second batch can be compared with the first.
  double worst_published = 0.0;
  for (const auto& [key, tile] : archive)
    worst_published = std::max(worst_published, RoomMeshSourceAndroid::ray_priority(tile->bounds.center(), gaze->origin, gaze->direction, wearer).first);

  frame(1.0);
  ASSERT_EQ(archive.size(), 36u);
  EXPECT_FALSE(scheduler->applying());
  EXPECT_EQ(scheduler->task(), nullptr) << "no snapshot in a frame that applied tiles";
  // Counts over the whole archive, so the farthest tile of the first batch and any tie with it
  // count as well. The expectation is therefore a lower bound, not an exact four.
  int later = 0;
  for (const auto& [key, tile] : archive)
    if (RoomMeshSourceAndroid::ray_priority(tile->bounds.center(), gaze->origin, gaze->direction, wearer).first >= worst_published) ++later;
  EXPECT_GE(later, 4);
  ASSERT_EQ(poll_lines().size(), 1u);
  const std::string line = poll_lines()[0];
  EXPECT_EQ(field(line, "native_created"), 1) << line;
  // One line covers both frames of the acceptance: 32 tiles and then 4 add up to 36.
  EXPECT_EQ(field(line, "upserts"), 36) << line;
  EXPECT_EQ(field(line, "replacements"), 0) << line;
  EXPECT_EQ(field(line, "archive"), 36) << line;
  EXPECT_EQ(source->status(), "live");
  // 0.75 m divided by the 0.5 m cell height is 1.5, which falls in layer 1.
  for (const auto& [key, tile] : archive) EXPECT_EQ(key.y, 1) << "the table top at 0.75 m";

  // The next snapshot finds the submesh unchanged: nothing new is published,
  // and the cells now have a prior observation from the same box.
  for (double now : {1.5, 2.0, 2.5}) frame(now);
  ASSERT_EQ(poll_lines().size(), 2u);
  EXPECT_EQ(field(poll_lines()[1], "native_unchanged"), 1);
  EXPECT_EQ(field(poll_lines()[1], "upserts"), 0);
  EXPECT_EQ(scheduler->covered().size(), 36u);
}

TEST_F(SnapshotCapture, TheBoxFollowsTheWearerOnlyAfterHalfAMetre) {
  scheduler->refresh();
  const Vec3 start(0, 1.6f, 0);
  frame(0.0, start);
  frame(0.5, start);
  // The box keeps its old centre while the wearer is within half a metre of it, yet a snapshot is
  // still taken from there.
  frame(1.0, start + Vec3(0.3f, 0, 0));
  EXPECT_NE(scheduler->task(), nullptr) << "a snapshot was taken";
  EXPECT_TRUE(is_equal_approx(scheduler->query().center(), start)) << "0.3 m does not move the box";
  frame(1.5, start + Vec3(0.3f, 0, 0));
  // The distance counts from the box's centre, not from the last frame: this step is 0.3 m, but
  // the wearer is now 0.6 m from the start. The box then centres on the wearer.
  frame(2.0, start + Vec3(0.6f, 0, 0));
  EXPECT_TRUE(is_equal_approx(scheduler->query().center(), start + Vec3(0.6f, 0, 0)));
  EXPECT_EQ(scheduler->status(), "scanning") << "an empty room gave no mesh";
}

TEST_F(SnapshotCapture, APauseDuringAJobDropsItsResultAndRestartsTheSource) {
  // The square spans 0.05 to 0.45 m in x and z, well inside one cell, so exactly one tile results.
  // Its later place spans 1.05 to 1.45 m in x, which is cell 2.
  sim->set_submesh(1, square(Vec3(0.25f, 0.75f, 0.25f), 0.2f));
  scheduler->refresh();
  frame(0.0);
  frame(0.5);
  ASSERT_EQ(archive.size(), 1u);
  // Both pointers are kept to compare identity later, which tells an untouched tile or entry from
  // an equal one built anew.
  const TilePtr first = archive.begin()->second;
  const SubmeshEntryPtr entry = source->entries().at("1");

  sim->set_submesh(1, square(Vec3(1.25f, 0.75f, 0.25f), 0.2f));  // re-meshed elsewhere
  frame(1.0);
  ASSERT_NE(scheduler->task(), nullptr);
  // The job has already run, but its result is not collected yet. Pausing here makes that result
  // belong to an older generation than the scheduler's.
  scheduler->pause();
  EXPECT_TRUE(scheduler->restart_source());
  frame(1.5);  // the job completes into an older generation
  EXPECT_EQ(poll_lines().size(), 2u) << "it is only logged";
  EXPECT_EQ(field(poll_lines()[1], "upserts"), 0);
  EXPECT_EQ(archive.size(), 1u);
  EXPECT_EQ(archive.begin()->second, first);
  EXPECT_EQ(source->entries().at("1"), entry) << "the source did not adopt the dropped snapshot";

  // The next snapshot starts the source afresh: the runtime reports anew.
  frame(2.0);
  // Taking the snapshot consumes the request to restart, so the source starts afresh once.
  EXPECT_FALSE(scheduler->restart_source());
  frame(2.5);
  ASSERT_EQ(poll_lines().size(), 3u);
  // The runtime had already reported this submesh before the pause. It counts as created again
  // because the restarted source begins without that history.
  EXPECT_EQ(field(poll_lines()[2], "native_created"), 1) << poll_lines()[2];
  EXPECT_EQ(archive.size(), 2u) << "the new cell is published at once";
  EXPECT_EQ(archive.at(first->key), first) << "the old cell keeps its tile";
}

TEST_F(SnapshotCapture, AWithdrawnPermissionStopsTheCapture) {
  sim->set_submesh(1, square(Vec3(0.25f, 0.75f, 0.25f), 0.2f));
  scheduler->refresh();
  frame(0.0);
  frame(0.5);
  t.tree().os().set_feature("android", true);  // and no start-up scene granted it
  frame(1.0);
  EXPECT_EQ(scheduler->status(), "permission needed") << "taken from the source before stopping it";
  EXPECT_FALSE(source->has_provider());
  EXPECT_FALSE(scheduler->started());
  frame(1.5);
  EXPECT_EQ(scheduler->task(), nullptr) << "a stopped capture takes no snapshot";
  scheduler->refresh();
  EXPECT_EQ(scheduler->status(), "permission needed") << "a new pass finds the source blocked again";
}

TEST_F(SnapshotCapture, DoubtfulSubmeshesKeepTheArchivedTilesTheyTouch) {
  // A long table over three cells.
  sim->set_submesh(1, rect(Vec3(0.75f, 0.75f, 0.25f), 0.7f, 0.2f));
  scheduler->refresh();
  for (double now : {0.0, 0.5, 1.0, 1.5}) frame(now);
  ASSERT_EQ(archive.size(), 3u);
  const TilePtr kept = archive.at(CellKey{2, 1, 0});
  // The table rises by 3 cm, and a shelf appears above its third cell whose
  // data has seven indices: the shelf's region cannot be trusted.
  sim->set_submesh(1, rect(Vec3(0.75f, 0.75f, 0.25f), 0.7f, 0.2f, 0.03f));
  // The shelf spans 1.05 to 1.45 m in x at a height of 0.9 m, so it shares cell (2, 1, 0) with the
  // table's far end and leaves cells 0 and 1 clear.
  SimSubmesh broken = square(Vec3(1.25f, 0.9f, 0.25f), 0.2f);
  // Triangles need indices in threes, so a seventh makes the whole submesh unreadable.
  broken.indices.push_back(0);
  sim->set_submesh(2, broken);
  frame(2.0);
  frame(2.5);
  EXPECT_NE(archive.at(CellKey{0, 1, 0})->vertices[0].y, 0.78f) << "one observation is not enough";
  for (double now : {3.0, 3.5, 4.0, 4.5}) frame(now);
  EXPECT_NEAR(archive.at(CellKey{0, 1, 0})->vertices[0].y, 0.78f, 1e-5f)
      << "a clear cell takes the change after two agreeing snapshots";
  EXPECT_NEAR(archive.at(CellKey{1, 1, 0})->vertices[0].y, 0.78f, 1e-5f);
  EXPECT_EQ(archive.at(CellKey{2, 1, 0}), kept) << "the cell the doubtful region touches is never replaced";
  const auto lines_now = poll_lines();
  // The first two lines belong to the four frames before the table moved, so index 2 is the first
  // snapshot that met the shelf.
  ASSERT_GE(lines_now.size(), 3u);
  EXPECT_EQ(field(lines_now[2], "rejected_read"), 1) << lines_now[2];
}
