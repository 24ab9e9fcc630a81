// The wall probe: which tracked planes can be the wall behind the QR code,
// and how a probe settles on one, times out or is cancelled.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/scalar.h"
#include "engine/os/platform_services.h"
#include "shell/room/planes/android_source.h"
#include "shell/room/qr_window.h"
#include "shell/room/wall_probe.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The QR code 1.5 m up, facing +z into the room, at the room origin's x.
const Transform3D kQr = RoomFrame::upright(Vec3(0, 1.5f, 0), 0.0f);

// A wall plane `depth` behind the code, turned `deg` about the vertical,
// `size` wide and tall; its normal (y axis) faces the room.
WallPlane wall(float depth, float deg = 0.0f, Vec2 size = Vec2(3.0f, 2.4f), Vec3 shift = Vec3(0.0f),
               std::string id = "w") {
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(deg)));
  // Plane space: y the normal (+z of the room), x along the wall, z up.
  const Basis b = turn * Basis(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, 1, 0));
  return {std::move(id), Transform3D(b, Vec3(0, 1.5f, -depth) + shift), size};
}

// Planes the test hands the probe directly.
class ListedPlanes : public WallPlaneSource {
 public:
  std::vector<WallPlane> walls;
  std::vector<WallPlane> live_walls() const override { return walls; }
  bool trackables_supported() const override { return true; }
  void search_when_due() override {}
};

}  // namespace

TEST(WallProbeCandidate, ParallelWallsBehindTheCodeAtAPlausibleDepth) {
  struct Case {
    const char* name;
    WallPlane plane;
    bool accepted;
  };
  const Case cases[] = {
      {"0.3 m behind, turned 10 degrees", wall(0.3f, 10.0f), true},
      {"turned 13 degrees", wall(0.3f, 13.0f), false},
      {"0.45 m behind", wall(0.45f), false},
      {"the code 1 cm from the wall", wall(0.01f), false},
      {"the code 2 cm from it, upright", wall(0.02f), true},
      {"2 cm, but turned so a TV corner reaches into it", wall(0.02f, 3.0f), false},
      {"a floor", {"f", Transform3D::from_origin(Vec3(0, 0, 0)), Vec2(4, 4)}, false},
      {"a plane under 5 cm across", wall(0.2f, 0.0f, Vec2(0.04f, 2.0f)), false},
      {"a small plane 0.2 m beside the TV's rectangle", wall(0.2f, 0.0f, Vec2(0.5f, 0.5f), Vec3(1.5f, 0, 0)), false},
      {"a small plane overlapping it", wall(0.2f, 0.0f, Vec2(0.5f, 0.5f), Vec3(1.0f, 0, 0)), true},
  };
  for (const Case& c : cases) {
    auto face = WallProbe::candidate(c.plane, kQr);
    EXPECT_EQ(face.has_value(), c.accepted) << c.name;
  }

  // The wall's normal is turned to the code's side whichever way the plane
  // faces, and the depth is measured along the code's normal.
  WallPlane back = wall(0.3f);
  back.pose.basis = back.pose.basis.rotated(Vec3(0, 1, 0), float(kPi));
  auto face = WallProbe::candidate(back, kQr);
  ASSERT_TRUE(face);
  EXPECT_TRUE(is_equal_approx(face->normal, Vec3(0, 0, 1), 1e-5f));
  EXPECT_NEAR(face->depth, 0.3f, 1e-5f);
  EXPECT_NEAR(face->center.z, -0.3f, 1e-5f);
  // A large wall: the face is the plane's rectangle, the code inside it.
  EXPECT_NEAR(face->extent.x, 1.5f, 1e-5f);
  EXPECT_NEAR(face->extent.y, 1.2f, 1e-5f);
  EXPECT_NEAR(face->score, 0.3f, 1e-5f);

  // A small plane overlapping the TV's rectangle: the face covers the plane
  // and the rectangle grown by 15 cm to the sides and 10 cm up and down.
  auto small = WallProbe::candidate(wall(0.2f, 0.0f, Vec2(0.5f, 0.5f), Vec3(1.0f, 0, 0)), kQr);
  ASSERT_TRUE(small);
  EXPECT_NEAR(small->center.x - small->extent.x, -0.95f - 0.15f, 1e-4f);
  EXPECT_NEAR(small->center.x + small->extent.x, 1.25f, 1e-4f);
  EXPECT_NEAR(small->extent.y, 0.54f + 0.1f, 1e-4f);
  EXPECT_NEAR(small->center.y, 1.5f, 1e-4f);
  // The code lies outside that plane: 0.75 m to its left, plus the depth.
  EXPECT_NEAR(small->score, 0.75f + 0.2f, 1e-4f);
}

TEST(WallProbe, AWallThatHoldsStillFor0_6sIsFoundAndTheBestScoreWins) {
  ListedPlanes planes;
  WallProbe probe;
  probe.setup(&planes);
  probe.begin(10.0, kQr);
  EXPECT_TRUE(probe.is_active());
  // Two stable walls: one with the code inside it, one that only overlaps
  // the TV rectangle.
  planes.walls = {wall(0.3f, 0.0f, Vec2(0.6f, 0.6f), Vec3(1.2f, 0, 0), "beside"), wall(0.3f, 0.0f, Vec2(3, 2.4f), {}, "behind")};
  WallProbe::Answer a;
  double t = 10.0;
  for (; t < 11.0 && a.outcome == WallProbe::Outcome::Probing; t += 0.05) a = probe.step(t, true, Transform3D());
  ASSERT_EQ(a.outcome, WallProbe::Outcome::Found);
  EXPECT_NEAR(t - 0.05 - 10.0, 0.6, 0.06);  // the fourth sample, 0.6 s after the first
  EXPECT_NEAR(a.wall.source_center.x, 0.0f, 1e-5f);  // "behind" won
  EXPECT_FALSE(probe.is_active());
}

TEST(WallProbe, RunsRestartOnChangesAndGapsAndTheProbeTimesOut) {
  ListedPlanes planes;
  WallProbe probe;
  probe.setup(&planes);
  probe.begin(0.0, kQr);
  // A second begin keeps the first pose and deadline.
  probe.begin(3.0, RoomFrame::upright(Vec3(5, 5, 5), 1.0f));
  // The wall moves 7 cm at every sample, so it never matches itself.
  WallProbe::Answer a;
  int i = 0;
  for (double t = 0.0; t < 4.99; t += 0.2, ++i) {
    planes.walls = {wall(0.2f + (i % 2) * 0.07f)};
    a = probe.step(t, true, Transform3D());
    ASSERT_EQ(a.outcome, WallProbe::Outcome::Probing) << t;
  }
  EXPECT_EQ(probe.step(5.0, true, Transform3D()).outcome, WallProbe::Outcome::TimedOut);
  EXPECT_FALSE(probe.is_active());
  EXPECT_EQ(probe.step(5.2, true, Transform3D()).outcome, WallProbe::Outcome::Probing);  // inactive

  // Not allowed to sample (the mesh is live, the room untracked): it never
  // samples and ends with a timeout.
  probe.begin(10.0, kQr);
  planes.walls = {wall(0.2f)};
  for (double t = 10.0; t < 14.99; t += 0.1)
    ASSERT_EQ(probe.step(t, false, Transform3D()).outcome, WallProbe::Outcome::Probing);
  EXPECT_EQ(probe.step(15.0, false, Transform3D()).outcome, WallProbe::Outcome::TimedOut);

  // A sighting gap over 0.45 s restarts the run; cancel forgets everything.
  probe.begin(20.0, kQr);
  EXPECT_EQ(probe.step(20.0, true, Transform3D()).outcome, WallProbe::Outcome::Probing);
  planes.walls.clear();
  EXPECT_EQ(probe.step(20.2, true, Transform3D()).outcome, WallProbe::Outcome::Probing);
  planes.walls = {wall(0.2f)};
  for (double t = 20.4; t < 20.95; t += 0.2)
    EXPECT_EQ(probe.step(t, true, Transform3D()).outcome, WallProbe::Outcome::Probing) << t;
  EXPECT_EQ(probe.step(21.0, true, Transform3D()).outcome, WallProbe::Outcome::Found);
  probe.begin(30.0, kQr);
  probe.cancel();
  EXPECT_FALSE(probe.is_active());
}

TEST(WallProbe, WithoutPlanesOfTheRoomItReadsTheRuntimesOwnPlanes) {
  test::SimXR x;
  x.tree.os().set_feature("android", true);
  auto permissions = std::make_unique<GrantingPermissions>();
  permissions->request(AndroidSource::PERMISSION);
  PlatformServices::of(x.tree).set_permissions(std::move(permissions));
  // A wall 25 cm behind a code in tracking space; the room frame sits 1 m
  // to the right of the tracking origin, so the code is at room x = -1.
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": {"planes": [
      {"id": "tv-wall", "label": "wall", "extents": [3, 2.4],
       "pose": {"position": [0, 1.5, -2.25], "euler_deg": [90, 0, 0]}},
      {"id": "floor", "label": "floor", "extents": [4, 4], "pose": {"position": [0, 0, 0]}}]}})");
  x.tree.step_frames(3, 16);
  const Transform3D room_from_origin = Transform3D::from_origin(Vec3(-1, 0, 0));
  const Transform3D qr = room_from_origin * RoomFrame::upright(Vec3(0, 1.5f, -2.0f), 0.0f);
  WallProbe probe;
  probe.setup(nullptr, &x.tree);
  ASSERT_TRUE(probe.native()->trackables_supported());
  probe.begin(RoomFrame::now(x.tree), qr);
  WallProbe::Answer a;
  ASSERT_TRUE(x.tree.step_until([&] {
    a = probe.step(RoomFrame::now(x.tree), true, room_from_origin);
    return a.outcome != WallProbe::Outcome::Probing;
  }));
  ASSERT_EQ(a.outcome, WallProbe::Outcome::Found);
  EXPECT_NEAR(a.wall.depth, 0.25f, 1e-4f);
  EXPECT_TRUE(is_equal_approx(a.wall.source_center, Vec3(-1, 1.5f, -2.25f), 1e-4f));
  EXPECT_NEAR(a.wall.source_size.x, 3.0f, 1e-6f);
  EXPECT_NEAR(a.wall.source_size.y, 2.4f, 1e-6f);
}
