// Placement onto walls on the headset: a request that may land on a wall
// waits while the wall probe runs, then lands on the wall it found.
#include "tests/shell/room/headset_room.h"

#include "engine/core/task.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"

using namespace orv;
using namespace orv::shell;
using orv::test::HeadsetRoom;

namespace {

Record box_on(Record place) {
  Record thing{{"id", "crate"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.02}}}}};
  return Record{{"op", "put"}, {"thing", thing}, {"place", std::move(place)}};
}

Task<> apply(Scene* scene, Record op, Record* out) { *out = co_await scene->apply_op(std::move(op), INT64_MAX / 2); }

class HeadsetPlacement : public HeadsetRoom {
 protected:
  // The room locked by its code, with the wall 25 cm behind the code
  // (room z = -0.25) and the probe still running.
  void lock_with_probe() {
    start(script(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": [)" + test::kTvWall + "]}"));
    ASSERT_TRUE(run_until([&] { return room->locked(); }, 6.0));
    ASSERT_TRUE(room->wall_probe_pending());
  }
  // Starts the put; its result lands in `result` once answered.
  void put(Record place) {
    result = Record();
    t->tree().spawn(nullptr, apply(t->tree().singleton<Scene>(), box_on(std::move(place)), &result));
  }
  Record result;
};

}  // namespace

TEST_F(HeadsetPlacement, AWallRequestWaitsForTheProbeAndLandsOnTheWallItFound) {
  lock_with_probe();
  put(Record{{"at", "surface"}, {"surface", "wall"}, {"near", {0.4, 1.2, 0.0}}});
  t->tree().step(kFrameMs);
  EXPECT_TRUE(result.is_null()) << "answered while the probe ran: " << result;
  ASSERT_TRUE(run_until([&] { return !result.is_null(); }, 6.0));
  EXPECT_FALSE(room->wall_probe_pending());
  ASSERT_EQ(result["ok"], true) << result;
  // On the measured wall, not on the approximate one through the code.
  EXPECT_NEAR(ZMP::vec(result["pose"]["p"]).z, -0.25f + Scene::SKIN, 2e-3f);
}

TEST_F(HeadsetPlacement, RequestsThatCannotLandOnAWallDoNotWait) {
  lock_with_probe();
  put(Record{{"at", "point"}, {"p", {0.0, 1.0, 1.0}}});
  t->tree().step(kFrameMs);
  ASSERT_FALSE(result.is_null());
  EXPECT_EQ(result["ok"], true) << result;
  EXPECT_TRUE(room->wall_probe_pending());
  // A point on the wall through the code does wait.
  put(Record{{"at", "point"}, {"p", {0.2, 1.0, 0.0}}});
  t->tree().step(kFrameMs);
  EXPECT_TRUE(result.is_null());
  ASSERT_TRUE(run_until([&] { return !result.is_null(); }, 6.0));
  EXPECT_NEAR(ZMP::vec(result["pose"]["p"]).z, -0.25f + Scene::SKIN, 2e-3f);
}

TEST_F(HeadsetPlacement, ARoomThatStopsBeingLockedDuringTheWaitLeavesThePlaceUnresolved) {
  lock_with_probe();
  put(Record{{"at", "surface"}, {"surface", "wall"}, {"near", {0.4, 1.2, 0.0}}});
  sim->set_head_tracked(false);
  ASSERT_TRUE(run_until([&] { return !result.is_null(); }, 3.0));
  EXPECT_EQ(room->state(), RoomState::Lost);
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["msg"], "place unresolved") << result;
}

TEST_F(HeadsetPlacement, ATrackedTableIsAPlaceUnderItsPlaneId) {
  // A table 0.75 m up, 1 m in front of the code's wall (room z = 1).
  start(script(std::string(R"({"qr_codes": [)") + test::kRoomCode + R"(], "planes": [)" + test::kTvWall +
               R"(, {"id": "desk", "label": "table", "extents": [1.2, 0.8],
                     "pose": {"position": [0.5, 0.75, -1]}}]})"));
  ASSERT_TRUE(run_until([&] { return room->locked() && !room->wall_probe_pending(); }, 8.0));
  std::string id;
  ASSERT_TRUE(run_until([&] {
    for (const PlaneRecord& r : room->tracked_planes())
      if (r.kind == "table" && r.seen == "live") id = std::to_string(r.id);
    return !id.empty();
  }, 2.0));
  put(Record{{"at", "placement"},
             {"placement", {{"kind", "on_surface"}, {"plane", id}, {"uv", {0.75, 0.5}}}}});
  ASSERT_TRUE(run_until([&] { return !result.is_null(); }, 2.0));
  ASSERT_EQ(result["ok"], true) << result;
  const Vec3 p = ZMP::vec(result["pose"]["p"]);
  // A quarter of the way along the table's 1.2 m, standing on its top.
  EXPECT_NEAR(p.x, 0.2f + 0.3f, 2e-3f);
  EXPECT_NEAR(p.z, 1.0f, 2e-3f);
  EXPECT_NEAR(p.y, 0.75f + 0.1f, 2e-3f);
  // An id no plane has is refused as such.
  put(Record{{"at", "placement"}, {"placement", {{"kind", "on_surface"}, {"plane", "99"}}}});
  ASSERT_TRUE(run_until([&] { return !result.is_null(); }, 2.0));
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["reason"], "unknown_plane") << result;
}
