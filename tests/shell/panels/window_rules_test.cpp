// The limits and wall rules a dragged window keeps to, on their own.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math/scalar.h"
#include "shell/host/scene.h"
#include "shell/panels/window_rules.h"

using namespace orv;
using namespace orv::shell::window_limits;
using orv::shell::SurfaceFace;
using orv::shell::WallRules;

namespace {

// A window facing the wearer (front normal +z) at `centre`.
Transform3D facing_wearer(const Vec3& centre) { return Transform3D(Basis(), centre); }

// The wall ahead of the wearer: its plane at z = -2, facing the room (+z),
// 4 m wide and 2.6 m high around (0, 1.3, -2).
SurfaceFace front_wall() {
  SurfaceFace f;
  f.kind = "wall";
  // The plane holds the points whose dot product with the normal equals the second argument, so +z
  // and -2 put it at z = -2.
  f.plane = Plane(Vec3(0, 0, 1), -2.0f);
  f.center = Vec3(0.0f, 1.3f, -2.0f);
  // Half sizes, measured from the centre to the edges.
  f.extent = Vec2(2.0f, 1.3f);
  return f;
}

// The rules of the room's walls as the scene places windows on them.
struct Walls {
  // Declared before rules, whose two callbacks ask it for placements, so it is built first and
  // destroyed last.
  shell::Scene scene;
  WallRules rules;
  // Both callbacks capture this, so a Walls must stay where it was built. A copy would go on
  // asking the scene of the first one.
  explicit Walls(std::vector<SurfaceFace> faces)
      : rules(faces, [this](const SurfaceFace& f, const Vec3& p, Vec2 s) { return scene.surface_transform(f, p, s); },
              [this](const SurfaceFace& f, const Vec3& p) { return scene.on_face(f, p); }) {}
};

}  // namespace

TEST(WindowLimits, TheSoftDepthEasesEverythingNearerThan60CmTowardHalfAMetre) {
  // Between 0.4 and 0.6 the values follow 0.5 + (x - 0.4)² / 0.4. At 0.5 that is 0.5 + 0.01 / 0.4
  // = 0.525. It gives 0.5 at 0.4 and 0.6 at 0.6, so the curve meets both straight parts without a
  // jump.
  const std::vector<std::pair<float, float>> cases = {
      {0.1f, 0.5f}, {0.4f, 0.5f}, {0.5f, 0.525f}, {0.55f, 0.55625f}, {0.6f, 0.6f}, {1.5f, 1.5f}};
  for (const auto& [x, soft] : cases) EXPECT_NEAR(soft_depth(x), soft, 1e-5f) << x;
}

// The near limit is a depth along the axis and not a distance. The centre at (0.5, 1.4, -0.1) has
// depth 0.1 and is moved 0.3 m along the axis, keeping its x and y.
TEST(WindowLimits, TheDepthBoundHoldsTheCentreBetween40CmAlongTheAxisAnd6MFromTheHead) {
  const Vec3 head(0.0f, 1.6f, 0.0f);
  const Vec3 axis(0.0f, 0.0f, -1.0f);
  struct Case {
    const char* name;
    Vec3 centre;
    Vec3 expected;
  };
  const std::vector<Case> cases = {
      {"too near straight ahead", Vec3(0.0f, 1.6f, -0.2f), Vec3(0.0f, 1.6f, -0.4f)},
      {"too near and off to the side: only the depth changes", Vec3(0.5f, 1.4f, -0.1f), Vec3(0.5f, 1.4f, -0.4f)},
      {"behind the head", Vec3(0.0f, 1.6f, 0.3f), Vec3(0.0f, 1.6f, -0.4f)},
      {"in between", Vec3(0.2f, 1.5f, -1.5f), Vec3(0.2f, 1.5f, -1.5f)},
      {"too far", Vec3(0.0f, 1.6f, -8.0f), Vec3(0.0f, 1.6f, -6.0f)},
  };
  for (const Case& c : cases) {
    const Vec3 out = depth_bound(c.centre, head, axis);
    EXPECT_TRUE(is_equal_approx(out, c.expected, 1e-5f)) << c.name << ": " << out.x << " " << out.y << " " << out.z;
  }
}

TEST(WindowLimits, HoldingClearPushesTheWindowBackUntilTheEyeIsTheSafeDistanceFromItsRectangle) {
  const Vec3 head(0.0f, 1.6f, 0.0f);
  const Vec2 size(0.6f, 0.4f);
  struct Case {
    const char* name;
    Vec3 centre;
    // When set, this replaces the soft depth as the distance to keep.
    std::optional<float> minimum;
    float eye_distance;  // afterwards
  };
  // The 1 mm margin is taken off before the soft depth and put back after it: 0.45 becomes 0.449,
  // eases to 0.506 and ends at 0.507. At 0.70 the two cancel and the window stays. In the row
  // beside the head the nearest edge is 0.2 m to the side, so the window goes back to about 0.459
  // m, where the slanted distance is 0.501.
  const std::vector<Case> cases = {
      {"45 cm ahead: out to the soft depth", Vec3(0.0f, 1.6f, -0.45f), std::nullopt, soft_depth(0.449f) + 0.001f},
      {"40 cm ahead: out to just over half a metre", Vec3(0.0f, 1.6f, -0.4f), std::nullopt, 0.501f},
      {"55 cm ahead: a little", Vec3(0.0f, 1.6f, -0.55f), std::nullopt, soft_depth(0.549f) + 0.001f},
      {"70 cm ahead: stays", Vec3(0.0f, 1.6f, -0.7f), std::nullopt, 0.7f},
      {"beside the head, past its edge", Vec3(0.5f, 1.6f, -0.2f), std::nullopt, 0.501f},
      {"a pair's minimum", Vec3(0.0f, 1.6f, -0.3f), 0.35f, 0.351f},
      {"a pair's minimum that already holds", Vec3(0.0f, 1.6f, -0.4f), 0.35f, 0.4f},
  };
  for (const Case& c : cases) {
    const Vec3 out = hold_clear(c.centre, Basis(), size, head, c.minimum);
    // Measured to the nearest point of the rectangle and not to its centre, which is why the
    // window beside the head moves at all.
    EXPECT_NEAR(length(eye_offset(facing_wearer(out), size, head)), c.eye_distance, 1e-4f) << c.name;
    EXPECT_LE(out.z, c.centre.z) << c.name << ": pushed away from the head only";
    EXPECT_FLOAT_EQ(out.x, c.centre.x) << c.name << ": along the window's normal only";
  }
}

// One factor scales both sides, so the stricter side decides. For 1.2 x 0.8 m the smallest size,
// 0.24 x 0.18, asks for at least 0.2 and 0.225, and the larger wins. The largest, 2.6 x 1.8,
// allows 2.167 and 2.25, and the smaller wins. A range that would leave out 1 is widened to reach
// it.
TEST(WindowLimits, APairScalesWithinTheSmallestAndLargestSizesWithoutForcingAChange) {
  struct Case {
    Vec2 size;
    double low;
    double high;
  };
  const std::vector<Case> cases = {
      {Vec2(1.2f, 0.8f), 0.225, 2.6 / 1.2},
      {Vec2(0.6f, 0.4f), 0.45, 2.6 / 0.6},
      {Vec2(0.2f, 0.15f), 1.0, 12.0},  // already below the smallest: it may not shrink
      {Vec2(3.0f, 2.0f), 0.09, 1.0},   // already above the largest: it may not grow
  };
  for (const Case& c : cases) {
    const ScaleLimits l = pair_scale_limits(c.size);
    EXPECT_NEAR(l.low, c.low, 1e-5) << c.size.x;
    EXPECT_NEAR(l.high, c.high, 1e-5) << c.size.x;
  }
  // The 1.2 x 0.8 m window then ends between 0.27 x 0.18 and 2.6 x 1.733 m.
  const ScaleLimits l = pair_scale_limits(Vec2(1.2f, 0.8f));
  EXPECT_NEAR(1.2 * l.low, 0.27, 1e-5);
  EXPECT_NEAR(0.8 * l.low, 0.18, 1e-5);
  EXPECT_NEAR(0.8 * l.high, 1.7333, 1e-4);
}

// Each side grows by travel times sign and is then limited by itself, unlike the shared factor of
// a pair. From the bottom left, -0.1 times -1 adds 0.1 m. The lower limit is the smaller of 0.24 x
// 0.18 m and the window's present size.
TEST(WindowLimits, ACornerResizeGrowsTowardTheGrabbedCornerWithinTheSizeLimits) {
  struct Case {
    const char* name;
    Vec2 size;
    Vec2 travel;
    Vec2i signs;
    Vec2 expected;
  };
  const std::vector<Case> cases = {
      {"top right outward", Vec2(0.6f, 0.4f), Vec2(0.1f, 0.05f), Vec2i(1, 1), Vec2(0.7f, 0.45f)},
      {"bottom left outward", Vec2(0.6f, 0.4f), Vec2(-0.1f, -0.05f), Vec2i(-1, -1), Vec2(0.7f, 0.45f)},
      {"top right inward, to the smallest", Vec2(0.6f, 0.4f), Vec2(-0.5f, -0.5f), Vec2i(1, 1), Vec2(0.24f, 0.18f)},
      {"beyond the largest", Vec2(2.0f, 1.5f), Vec2(1.0f, 1.0f), Vec2i(1, 1), Vec2(2.6f, 1.8f)},
      {"a small window cannot shrink", Vec2(0.2f, 0.15f), Vec2(-0.1f, -0.1f), Vec2i(1, 1), Vec2(0.2f, 0.15f)},
      {"a small window can grow", Vec2(0.2f, 0.15f), Vec2(0.1f, 0.1f), Vec2i(1, 1), Vec2(0.3f, 0.25f)},
  };
  for (const Case& c : cases) {
    const Vec2 out = resized(c.size, c.travel, c.signs);
    EXPECT_NEAR(out.x, c.expected.x, 1e-5f) << c.name;
    EXPECT_NEAR(out.y, c.expected.y, 1e-5f) << c.name;
  }
}

TEST(WallRules, AMoveIntoAWallStopsAtItsPlaneOrItsSkinWhenTheTurnCounts) {
  Walls walls({front_wall()});
  const Vec2 size(0.6f, 0.4f);
  const Vec3 ahead(0.0f, 1.3f, -1.5f);
  struct Case {
    const char* name;
    Vec3 origin;
    Vec3 centre;
    Basis rotation;
    bool count_turn;
    float z;
  };
  // A quarter turn about the upright axis lays the window's width along the wall's normal, so half
  // of it, 0.3 m, reaches toward the wall.
  const Basis edge_on = Basis::from_axis_angle(Vec3(0, 1, 0), float(kPi / 2));
  // Only z is corrected. The diagonal path meets z = -2 after 0.5 of its 0.8 m of depth, at x =
  // 1.875, inside the wall's half width of 2 m, yet the result keeps x = 3. The edge-on row adds
  // the 0.3 m reach to the 18 mm skin.
  const std::vector<Case> cases = {
      {"through the wall, flat", ahead, Vec3(0.0f, 1.3f, -2.3f), Basis(), false, -2.0f},
      {"through the wall, flat, counting the turn", ahead, Vec3(0.0f, 1.3f, -2.3f), Basis(), true, -2.0f + 0.018f},
      {"edge on, counting the turn: half its width off", ahead, Vec3(0.0f, 1.3f, -2.3f), edge_on, true,
       -2.0f + 0.318f},
      {"short of the wall", ahead, Vec3(0.0f, 1.3f, -1.9f), Basis(), false, -1.9f},
      {"diagonally, crossing inside its extent", ahead, Vec3(3.0f, 1.3f, -2.3f), Basis(), false, -2.0f},
      {"beside the wall's extent", Vec3(3.0f, 1.3f, -1.5f), Vec3(3.0f, 1.3f, -2.3f), Basis(), false, -2.3f},
      {"starting behind the wall", Vec3(0.0f, 1.3f, -2.5f), Vec3(0.0f, 1.3f, -2.3f), Basis(), false, -2.3f},
  };
  for (const Case& c : cases) {
    const Vec3 out = walls.rules.stop(c.origin, c.centre, c.rotation, size, c.count_turn, std::nullopt);
    EXPECT_NEAR(out.z, c.z, 1e-4f) << c.name;
    EXPECT_FLOAT_EQ(out.x, c.centre.x) << c.name;
  }
  // A window mounted on the wall is stopped by it even beside its extent.
  const Vec3 beside = walls.rules.stop(Vec3(3.0f, 1.3f, -1.5f), Vec3(3.0f, 1.3f, -2.3f), Basis(), size, false, 0);
  // The last argument is the index of the wall the window is mounted on. The same path went
  // through in the loop above, where none was given.
  EXPECT_NEAR(beside.z, -2.0f, 1e-4f);
}

TEST(WallRules, ATurnThatWouldCutIntoAWallIsTurnedBackTowardLyingFlat) {
  Walls walls({front_wall()});
  const Vec2 size(0.6f, 0.4f);
  const SurfaceFace& wall = walls.rules.walls()[0];
  const Vec3 centre(0.0f, 1.3f, -1.9f);  // 10 cm in front
  const Basis axes = walls.rules.axes(wall, centre, size);
  struct Case {
    const char* name;
    float degrees;
    bool hits;
  };
  // The window is 0.6 m wide and its centre is 0.1 m off the wall. At 10 degrees its edge reaches
  // 0.3 sin 10° = 0.052 m and fits; at 45 degrees it reaches 0.212 m and cuts in.
  const std::vector<Case> cases = {{"flat", 0.0f, false}, {"a little", 10.0f, false}, {"45 degrees", 45.0f, true},
                                   {"edge on", 90.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Basis wanted = Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(c.degrees)));
    EXPECT_EQ(walls.rules.turn_hits_wall(wall, centre, wanted, size, axes, 0.0f), c.hits);
    const Basis safe = walls.rules.wall_safe(centre, wanted, size);
    EXPECT_FALSE(walls.rules.turn_hits_wall(wall, centre, safe, size, axes, 0.0f)) << "out of the wall";
    if (!c.hits) {
      EXPECT_TRUE(safe.is_equal_approx(wanted, 1e-5f)) << "a turn that fits is kept";
    } else {
      // Turned back only as far as it must: its nearest corner keeps 3 mm
      // off the plane, within one of eight halvings of the wanted turn.
      const float turn = std::acos(std::clamp(glm::dot(safe[2], Vec3(0, 0, 1)), -1.0f, 1.0f));
      // The 10 cm gap less the 3 mm kept free, over the half width: about 18.9 degrees.
      const float most = std::asin(0.097f / 0.3f);
      EXPECT_LT(turn, most + 1e-4f);
      // Eight halvings of a 90 degree turn leave steps of 90 / 256, about 0.35 degrees, so the
      // result may fall short of the limit by that much at most.
      EXPECT_GT(turn, most - float(deg_to_rad(c.degrees)) / 256.0f);
    }
  }
  // A rectangle beside the wall's extent never hits it.
  const Basis edge_on = Basis::from_axis_angle(Vec3(0, 1, 0), float(kPi / 2));
  EXPECT_FALSE(walls.rules.turn_hits_wall(wall, Vec3(2.5f, 1.3f, -1.9f), edge_on, size, axes, 0.0f));
}

TEST(WallRules, AWindowSnapsToTheNearestWallWithin6CmWhoseBoundsHoldIt) {
  SurfaceFace side;
  side.kind = "wall";
  side.plane = Plane(Vec3(1, 0, 0), -1.7f);
  side.center = Vec3(-1.7f, 1.3f, -0.5f);
  side.extent = Vec2(2.0f, 1.3f);
  SurfaceFace floor;
  floor.kind = "floor";
  floor.plane = Plane(Vec3(0, 1, 0), 0.0f);
  floor.center = Vec3(0.0f);
  Walls walls({front_wall(), side, floor});
  ASSERT_EQ(walls.rules.walls().size(), 2u) << "only walls count";
  struct Case {
    const char* name;
    Vec3 point;
    // An index into the walls the rules kept, front first and side second; the floor takes no
    // number.
    std::optional<std::size_t> face;
  };
  // In the corner the point is 4 cm from the side wall and 5 cm from the front one, both within
  // reach, and the nearer is chosen. At x = 2.3 the front wall has already ended, as it reaches
  // only 2 m from its centre.
  const std::vector<Case> cases = {
      {"5 cm in front of the front wall", Vec3(0.0f, 1.3f, -1.95f), 0},
      {"5 cm behind it", Vec3(0.0f, 1.3f, -2.05f), 0},
      {"7 cm in front", Vec3(0.0f, 1.3f, -1.93f), std::nullopt},
      {"past its end", Vec3(2.3f, 1.3f, -1.95f), std::nullopt},
      {"nearer the side wall in the corner", Vec3(-1.66f, 1.3f, -1.95f), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(walls.rules.snap_face(c.point), c.face) << c.name;

  // Mounted: on the wall's skin, facing the room.
  const Transform3D on_wall(Basis(), Vec3(0.0f, 1.3f, -2.0f + WallRules::SKIN));
  EXPECT_EQ(walls.rules.mounted(on_wall), std::optional<std::size_t>(0));
  // Half a radian, about 29 degrees, at the very same place: being on the skin is not enough
  // without facing along the wall's normal.
  const Transform3D turned(Basis::from_axis_angle(Vec3(0, 1, 0), 0.5f), on_wall.origin);
  EXPECT_EQ(walls.rules.mounted(turned), std::nullopt);
  EXPECT_EQ(walls.rules.mounted(facing_wearer(Vec3(0.0f, 1.3f, -1.9f))), std::nullopt);
}
