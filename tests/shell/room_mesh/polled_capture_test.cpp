// The scheduler on the polled path over the desktop source: poll timing,
// admission under the caps, worker builds, and tile acceptance.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/jobs/job_pool.h"
#include "engine/scene/camera.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_source_desktop.h"
#include "tests/shell/room_mesh/capture_support.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The scheduler as the room frame and the driver wire it: a room at the
// world's origin, a camera at the wearer's head looking ahead and down, the
// desktop source, and an archive that admits every published tile (as the
// driver does while it has room).
class PolledCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    Node* root = t.tree().root();
    room = root->make_child<Node3D>("Room");
    camera = root->make_child<Camera>();
    camera->set_transform(Transform3D::looking_at_from(head, head + Vec3(0, -0.5f, -0.866f)));
    source = root->make_child<RoomMeshSourceDesktop>();
    scheduler = root->make_child<RoomMeshScheduler>();
    test::admit_into(*scheduler, archive, &batches);
    scheduler->set_room(room);
    scheduler->set_source(source);
    scheduler->set_half_extent(Vec3(3.0f, 1.5f, 3.0f));
    scheduler->set_floor_up(Vec3(0.0f));  // keep the floor's faces in the tiles
  }

  // One frame at `now`; then the worker may finish, so the next frame collects it.
  void frame(double now) {
    scheduler->step(now, head);
    JobPool::of(t.tree()).wait_all();
  }
  // The "box=" words of the poll lines printed so far.
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const std::string& l : lines.matching("ROOM_MESH box=")) out.push_back(l.substr(14, 4));
    return out;
  }
  int field(const std::string& line, const std::string& name) const { return test::line_field(line, name); }
  std::string last_line() const { return lines.matching("ROOM_MESH box=").back(); }
  TilePtr tile(CellKey key) const {
    auto it = archive.find(key);
    return it == archive.end() ? nullptr : it->second;
  }

  test::TempTree t;
  const Vec3 head{0.0f, 1.6f, 0.0f};
  Node3D* room = nullptr;
  Camera* camera = nullptr;
  RoomMeshSourceDesktop* source = nullptr;
  RoomMeshScheduler* scheduler = nullptr;
  TileMap archive;
  std::vector<std::vector<TilePtr>> batches;
  log::Capture lines{true};
};

}  // namespace

TEST_F(PolledCapture, NearPollOwesALookThenNearPollsFollowAndQuietPollsRest) {
  scheduler->refresh();
  EXPECT_EQ(scheduler->status(), "scanning");
  EXPECT_EQ(source->status(), "scanning") << "the pass started the source";
  const double times[] = {0.0, 0.25, 0.5, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0, 3.5};
  for (double now : times) frame(now);
  // Lines are printed as jobs are accepted: the near poll at 0, the look at
  // 0.5, then near polls every 0.5 s (none at the quarter seconds).
  EXPECT_EQ(boxes(), (std::vector<std::string>{"near", "look", "near", "near", "near", "near"}));
  // The near box hangs 0.65 m below the focus.
  EXPECT_TRUE(is_equal_approx(scheduler->query().center(), head + Vec3(0, -0.65f, 0)));
  EXPECT_EQ(scheduler->query().size, Vec3(6.0f, 3.0f, 6.0f));
  // Three polls with the same input, nothing new and no rejection: the capture rests.
  EXPECT_EQ(scheduler->status(), "held");
  EXPECT_TRUE(scheduler->auto_held());
  const std::size_t lines_when_held = boxes().size();
  for (double now = 4.0; now < 12.5; now += 0.5) frame(now);
  EXPECT_EQ(boxes().size(), lines_when_held) << "a resting capture polls every 10 s";
  frame(12.5);
  EXPECT_EQ(boxes().size(), lines_when_held + 1);
  EXPECT_EQ(scheduler->status(), "held");

  // The fixture room became tiles: the floor, the wall and the table top.
  bool floor = false, wall = false, table = false;
  for (const auto& [key, tile] : archive) {
    for (const Vec3& v : tile->vertices) {
      floor = floor || (key.y == 0 && v.y == 0.0f && key.z > -5);
      wall = wall || (key.z == -6 && v.z == -2.55f && v.y > 0.5f);
      table = table || (key.y == 1 && v.y == 0.78f);
    }
  }
  EXPECT_TRUE(floor);
  EXPECT_TRUE(wall);
  EXPECT_TRUE(table);
  // Published tiles carry fresh revision stamps, one per tile.
  std::set<std::int64_t> revisions;
  for (const auto& batch : batches)
    for (const TilePtr& tile : batch) EXPECT_TRUE(revisions.insert(tile->revision).second);
  EXPECT_EQ(*revisions.begin(), 1);
  EXPECT_EQ(*revisions.rbegin(), scheduler->revision());

  // A move of the focus by 0.5 m wakes the capture.
  scheduler->step(14.0, head + Vec3(0.6f, 0, 0));
  EXPECT_EQ(scheduler->status(), "scanning");
  EXPECT_FALSE(scheduler->auto_held());
}

TEST_F(PolledCapture, AChangedArchivedTileNeedsASecondAgreeingObservation) {
  scheduler->refresh();
  for (double now : {0.0, 0.5, 1.0, 1.5, 2.0}) frame(now);
  const CellKey overlap{-1, 1, -3};  // the table top before and after the move
  const CellKey fresh{-3, 1, -3};    // only the moved table reaches it
  const TilePtr before = tile(overlap);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(tile(fresh), nullptr);
  const std::size_t published = batches.size();

  source->queue_update(MeshChange::MovedTable);
  frame(2.5);  // the poll sees the move; its build runs on the worker
  frame(3.0);  // collected: first observation; the next poll is the same input
  EXPECT_NE(tile(fresh), nullptr) << "a cell the archive did not hold is published at once";
  // The first observation is printed before the second poll is accepted.
  const auto near_lines = lines.matching("ROOM_MESH box=near");
  ASSERT_GE(near_lines.size(), 2u);
  const std::string first = near_lines[near_lines.size() - 2];
  EXPECT_GT(field(first, "upserts"), 0);
  EXPECT_EQ(field(first, "replacements"), 0) << "no archived tile was replaced on the first observation";
  EXPECT_GT(field(first, "cells_rebuilt"), 0);
  // The second observation from the same box agrees: now the tile is replaced.
  const std::string second = near_lines.back();
  EXPECT_GT(field(second, "replacements"), 0);
  EXPECT_EQ(field(second, "cells_rebuilt"), 0) << "the same input reuses the last result";
  const TilePtr after = tile(overlap);
  ASSERT_NE(after, before);
  EXPECT_TRUE(std::all_of(after->vertices.begin(), after->vertices.end(),
                          [](const Vec3& v) { return std::abs(v.y - 0.82f) < 1e-5f; }));
  EXPECT_GT(batches.size(), published);
  EXPECT_GT(after->revision, before->revision);
}

TEST_F(PolledCapture, FortyChunksAdmitTheThirtyTwoNearest) {
  std::vector<SurfaceFace> walls;
  for (int i = 0; i < 40; ++i) {
    const float angle = 0.07f * float(i);
    SurfaceFace f;
    f.kind = "wall";
    f.plane = Plane(Vec3(std::cos(angle), 0.0f, std::sin(angle)), Vec3(0.07f * float(i), 1.6f, 0.0f));
    f.center = Vec3(0.07f * float(i), 1.6f, 0.0f);
    f.extent = Vec2(0.02f, 0.02f);
    walls.push_back(f);
  }
  source->use_simulator(walls, Transform3D());
  scheduler->refresh();
  frame(0.0);
  frame(0.5);
  const std::string line = lines.matching("ROOM_MESH box=near").front();
  EXPECT_EQ(field(line, "admitted"), 32) << line;
  EXPECT_EQ(field(line, "rejected_cap"), 8) << line;
  EXPECT_EQ(field(line, "rejected_bounds"), 0) << line;
  ASSERT_NE(scheduler->last_sample(), nullptr);
  const ChunkMap& admitted = scheduler->last_sample()->chunks;
  ASSERT_EQ(admitted.size(), 32u);
  float farthest = 0.0f;
  for (const auto& [key, chunk] : admitted) farthest = std::max(farthest, chunk.bounds.center().x);
  EXPECT_LT(farthest, 0.07f * 32) << "the 8 farthest were the ones left out";
  EXPECT_TRUE(scheduler->last_sample()->blocked()) << "capped chunks leave their cells in doubt";
}

TEST_F(PolledCapture, ARefreshPassStagesConfirmedTilesAndPublishesNothing) {
  scheduler->refresh(true);
  EXPECT_TRUE(scheduler->staging());
  frame(0.0);
  frame(0.5);  // the near poll is accepted: nothing confirmed yet; a look starts
  EXPECT_TRUE(scheduler->stage().empty());
  const std::int64_t before = scheduler->stage_revision();
  // The look is accepted and wants a confirmation; the confirming poll of the
  // same box has the same input and confirms every cell it saw completely.
  frame(1.0);
  EXPECT_EQ(boxes(), (std::vector<std::string>{"near", "look", "look"}));
  EXPECT_FALSE(scheduler->confirm_look()) << "a retry asks for no further confirmation";
  EXPECT_TRUE(batches.empty()) << "a staging pass publishes nothing";
  EXPECT_TRUE(archive.empty());
  const std::size_t staged = scheduler->stage().size();
  ASSERT_GT(staged, 0u);
  EXPECT_EQ(scheduler->stage_revision(), before + 1 + static_cast<std::int64_t>(staged))
      << "one for the poll's clear, one per staged entry";
  for (const auto& [key, tile] : scheduler->stage()) EXPECT_GT(tile->revision, 0) << "staged copies are stamped";

  const std::int64_t at_install = scheduler->stage_revision();
  scheduler->refresh_installed();
  EXPECT_FALSE(scheduler->staging());
  EXPECT_TRUE(scheduler->stage().empty());
  EXPECT_EQ(scheduler->stage_revision(), at_install);
  scheduler->pause();
  EXPECT_EQ(scheduler->stage_revision(), at_install + 1);
}

TEST_F(PolledCapture, ResetsAndBlockedSourcesStopTheCapture) {
  scheduler->refresh();
  frame(0.0);
  frame(0.5);
  EXPECT_TRUE(scheduler->floor_candidate() == std::nullopt);
  const std::int64_t revision = scheduler->revision();
  ASSERT_GT(revision, 0);
  scheduler->reset();
  EXPECT_EQ(scheduler->status(), "unavailable");
  EXPECT_EQ(scheduler->query().size, Vec3(0.0f));
  EXPECT_EQ(scheduler->query().position, Vec3(0.0f));
  EXPECT_EQ(scheduler->task(), nullptr);
  EXPECT_EQ(source->status(), "unavailable") << "the source was stopped";
  EXPECT_EQ(scheduler->revision(), revision) << "stamps keep rising across resets";

  // Without a room frame a pass cannot start.
  scheduler->set_room(nullptr);
  scheduler->refresh();
  EXPECT_EQ(scheduler->status(), "unavailable");
  scheduler->set_room(room);

  // A finished capture stops the source; a pass after it starts it again.
  scheduler->refresh();
  frame(1.0);
  scheduler->finish_capture();
  EXPECT_EQ(scheduler->status(), "finished");
  EXPECT_FALSE(scheduler->started());
  EXPECT_EQ(source->status(), "unavailable");
  JobPool::of(t.tree()).wait_all();
  scheduler->finish_job();  // the cancelled job is collected as stale
  EXPECT_EQ(scheduler->task(), nullptr);
}

TEST_F(PolledCapture, TheFloorSearchGivesACandidateOnNearPollsOnly) {
  const auto floor_faces = [this] {
    int n = 0;
    for (const auto& [key, tile] : archive)
      for (std::size_t i = 0; i + 2 < tile->indices.size(); i += 3)
        n += tile->vertices[tile->indices[i]].y == 0.0f && tile->vertices[tile->indices[i + 1]].y == 0.0f &&
             tile->vertices[tile->indices[i + 2]].y == 0.0f;
    return n;
  };
  scheduler->set_floor_up(Vec3(0, 1, 0));
  scheduler->refresh();
  frame(0.0);
  frame(0.5);  // the near poll is accepted; a look starts
  ASSERT_TRUE(scheduler->floor_candidate());
  EXPECT_NEAR(scheduler->floor_candidate()->d, 0.0f, 1e-6f);
  EXPECT_EQ(scheduler->floor_candidate()->normal, Vec3(0, 1, 0));
  EXPECT_TRUE(scheduler->near_floor_seen());
  EXPECT_FALSE(archive.empty());
  EXPECT_EQ(floor_faces(), 0) << "the near tiles were built without the floor";
  // A look never searches, and leaves the candidate as it was.
  frame(1.0);
  EXPECT_EQ(boxes().at(1), "look");
  EXPECT_TRUE(scheduler->floor_candidate());
  // With a floor plane in force the candidate is no longer taken.
  scheduler->set_floor_plane(Plane(Vec3(0, 1, 0), 0.0f));
  scheduler->clear_floor_candidate();
  for (double now : {1.5, 2.0, 2.5}) frame(now);
  EXPECT_FALSE(scheduler->floor_candidate());
  EXPECT_TRUE(scheduler->near_floor_seen());
}

TEST_F(PolledCapture, ALookFollowsATurnHeldForHalfASecond) {
  struct Case {
    const char* name;
    std::vector<float> yaw_degrees;  // the camera's turn at each quarter second
    int looks;
  };
  const Case cases[] = {
      {"turned 40 degrees and held", {40, 40, 40, 40, 40, 40}, 1},
      {"turned only 25 degrees", {25, 25, 25, 25, 25, 25}, 0},
      {"wandering by 15 degrees", {40, 55, 70, 85, 100, 115}, 0},
  };
  const Vec3 ahead(0, -0.5f, -0.866f);
  for (const auto& c : cases) {
    camera->set_transform(Transform3D::looking_at_from(head, head + ahead));
    scheduler->reset();
    scheduler->refresh();
    for (double now : {0.0, 0.5, 1.0, 1.5}) frame(now);
    lines.clear();
    double now = 1.75;
    for (float yaw : c.yaw_degrees) {
      const Vec3 d = Basis::from_euler(Vec3(0, yaw * kPiF / 180.0f, 0)) * ahead;
      camera->set_transform(Transform3D::looking_at_from(head, head + d));
      frame(now);
      now += 0.25;
    }
    frame(now);
    const auto all = boxes();
    EXPECT_EQ(std::count(all.begin(), all.end(), "look"), c.looks) << c.name;
  }
}
