// Finding the room's QR code on the simulated runtime: which marker is
// watched, how its samples fill the window, and the first lock's QR pose.
#include <gtest/gtest.h>

#include "engine/math/scalar.h"
#include "engine/scene/node3d.h"
#include "shell/room/qr_lock.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

class QrScan : public ::testing::Test {
 protected:
  // The room's code read at 90 Hz 2 m ahead at 1.5 m, with `extra` codes
  // (script entries) before it in the room.
  void start(const std::string& room_code, const std::string& extra = "") {
    x->start(R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": {"qr_codes": [)" + extra + room_code + "]}}");
    origin = x->tree.root()->make_child<Node3D>("Origin");
    origin->set_position(Vec3(0.0f, 0.0f, 1.0f));
    qr = std::make_unique<QrLock>(x->server, origin);
    ASSERT_TRUE(x->tree.step_until([&] { return qr->context().readiness(RoomFrame::now(x->tree)).empty(); }));
  }
  // Scans every frame at 120 Hz for up to `seconds`; the locked pose, if any.
  std::optional<Transform3D> scan_for(double seconds) {
    const double until = RoomFrame::now(x->tree) + seconds;
    while (RoomFrame::now(x->tree) < until) {
      x->tree.step(1000.0 / 120.0);
      if (auto pose = qr->scan(RoomFrame::now(x->tree))) return pose;
    }
    return std::nullopt;
  }
  std::unique_ptr<test::SimXR> owned = std::make_unique<test::SimXR>();
  test::SimXR* x = owned.get();
  Node3D* origin = nullptr;
  std::unique_ptr<QrLock> qr;
};

const char* kSteady = R"({"id": "tv", "text": "orvane-room-1", "hz": 90,
    "keys": [{"at_ms": 0, "position": [0.2, 1.5, -2], "euler_deg": [0, 20, 0]}]})";

}  // namespace

TEST_F(QrScan, TheRoomCodeLocksAfterASteadySecondAtItsWorldPose) {
  // A poster with another payload comes first in the room; it is ignored.
  start(kSteady, R"({"id": "poster", "text": "orvane-room-2", "keys": [{"at_ms": 0, "position": [1, 1, -2]}]},)");
  const double start_at = RoomFrame::now(x->tree);
  auto pose = scan_for(3.0);
  ASSERT_TRUE(pose);
  // The first search finds it within a second, then a second of samples.
  EXPECT_GE(RoomFrame::now(x->tree) - start_at, 1.0);
  EXPECT_LE(RoomFrame::now(x->tree) - start_at, 2.2);
  // In the world: the tracking origin sits 1 m behind tracking space's.
  EXPECT_TRUE(is_equal_approx(pose->origin, Vec3(0.2f, 1.5f, -1.0f), 1e-4f));
  EXPECT_NEAR(RoomFrame::yaw_from_basis(pose->basis), deg_to_rad(20.0), 1e-4);
  EXPECT_FALSE(qr->watching());  // a lock ends the watch
  EXPECT_EQ(qr->window().size(), 0u);
}

TEST_F(QrScan, ShakyDroppingOrForeignCodesNeverLock) {
  struct Case {
    const char* name;
    const char* code;
  };
  const Case cases[] = {
      {"3 cm of shake every 300 ms", R"({"id": "tv", "text": "orvane-room-1", "hz": 90, "keys": [
          {"at_ms": 0, "position": [0, 1.5, -2], "hold": true}, {"at_ms": 300, "position": [0.03, 1.5, -2], "hold": true},
          {"at_ms": 600, "position": [0, 1.5, -2], "hold": true}, {"at_ms": 900, "position": [0.03, 1.5, -2], "hold": true},
          {"at_ms": 1200, "position": [0, 1.5, -2], "hold": true}, {"at_ms": 1500, "position": [0.03, 1.5, -2], "hold": true},
          {"at_ms": 1800, "position": [0, 1.5, -2], "hold": true}, {"at_ms": 2100, "position": [0.03, 1.5, -2], "hold": true},
          {"at_ms": 2400, "position": [0, 1.5, -2], "hold": true}, {"at_ms": 2700, "position": [0.03, 1.5, -2]}]})"},
      {"out of view for 250 ms every 900 ms", R"({"id": "tv", "text": "orvane-room-1", "hz": 90,
          "keys": [{"at_ms": 0, "position": [0, 1.5, -2]}], "lost": [[900, 1150], [1800, 2050], [2700, 2950]]})"},
      {"another payload", R"({"id": "tv", "text": "Orvane-Room-1", "keys": [{"at_ms": 0, "position": [0, 1.5, -2]}]})"},
      {"a micro QR code", R"({"id": "tv", "text": "orvane-room-1", "type": "micro_qr",
          "keys": [{"at_ms": 0, "position": [0, 1.5, -2]}]})"},
      {"lying flat", R"({"id": "tv", "text": "orvane-room-1", "keys": [{"at_ms": 0, "position": [0, 0.8, -1],
          "euler_deg": [-90, 0, 0]}]})"},
  };
  for (const Case& c : cases) {
    qr.reset();
    owned = std::make_unique<test::SimXR>();
    x = owned.get();
    start(c.code);
    EXPECT_FALSE(scan_for(3.2)) << c.name;
  }
}

TEST_F(QrScan, AMarkerOfAnotherContextIsNotWatched) {
  start(kSteady);
  XRSpatialEntities* entities = x->sim->spatial_entities();
  auto other = entities->create_context({{SpatialCapability::QrCodeMarkers}, 0});
  ASSERT_TRUE(x->tree.step_until([&] { return !other->is_running(); }));
  auto search = entities->discover(other->result_handle(), {SpatialComponent::Marker});
  ASSERT_TRUE(x->tree.step_until([&] { return !search->is_running(); }));
  // The other context's marker is tracked, ours not yet found: none watched.
  x->tree.step(16);
  (void)qr->scan(RoomFrame::now(x->tree));
  EXPECT_FALSE(qr->watching());
  ASSERT_TRUE(scan_for(3.0));
}

TEST(QrFirstLock, TheRoomOriginLiesOnTheFloorBelowTheCodeOnlyInAFloorRelativePlayArea) {
  const Transform3D qr_world = RoomFrame::upright(Vec3(0.4f, 1.45f, -2.0f), 0.6f);
  const Transform3D play_space = Transform3D::from_origin(Vec3(0.0f, 0.0f, 0.5f));
  // Sitting: the room origin is the code itself.
  EXPECT_TRUE(QrLock::first_room_from_qr(qr_world, play_space, false).is_equal_approx(Transform3D()));
  const Transform3D room_from_qr = QrLock::first_room_from_qr(qr_world, play_space, true);
  EXPECT_TRUE(room_from_qr.is_equal_approx(Transform3D::from_origin(Vec3(0, 1.45f, 0)), 1e-5f));
  // The room frame: on the floor below the code, with the code's heading.
  const Transform3D room = qr_world * room_from_qr.affine_inverse();
  EXPECT_TRUE(is_equal_approx(room.origin, Vec3(0.4f, 0.0f, -2.0f), 1e-5f));
  EXPECT_NEAR(RoomFrame::yaw_from_basis(room.basis), 0.6f, 1e-5f);
}
