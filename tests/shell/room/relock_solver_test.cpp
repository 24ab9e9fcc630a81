// The plane relock solver: which planes can pin a room frame, the fit of
// saved planes onto live ones inside the QR prior, and the planes of an old
// plane file that the saved mesh confirms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/math/scalar.h"
#include "shell/room/planes/relock_solver.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A plane whose normal (its y axis) is `normal`; for a wall its x axis runs
// along the wall and its z axis down.
PlaneRecord plane(const char* kind, Vec3 origin, Vec3 normal, Vec2 extents) {
  PlaneRecord r;
  r.kind = kind;
  const Vec3 n = normalized(normal);
  const Vec3 ref = std::abs(n.y) > 0.9f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
  const Vec3 x = normalized(glm::cross(ref, n));
  r.room_from_plane = Transform3D(Basis(x, n, glm::cross(x, n)), origin);
  r.extents = extents;
  r.seen = "saved";
  return r;
}

PlaneRecord wall(Vec3 origin, Vec3 normal, Vec2 extents = Vec2(4.0f, 2.6f)) { return plane("wall", origin, normal, extents); }
PlaneRecord floor_at(float y = 0.0f) { return plane("floor", Vec3(0, y, 0), Vec3(0, 1, 0), Vec2(5.0f, 5.0f)); }

Transform3D turn_and_shift(double yaw_deg, Vec3 shift) {
  return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(yaw_deg))), shift);
}

std::vector<PlaneRecord> moved(std::vector<PlaneRecord> planes, const Transform3D& by) {
  for (PlaneRecord& p : planes) p.room_from_plane = by * p.room_from_plane;
  return planes;
}

// Two walls meeting in a corner and the floor.
const std::vector<PlaneRecord> kCorner = {wall(Vec3(0, 1.3f, -2), Vec3(0, 0, 1)), wall(Vec3(-2.5f, 1.3f, 0), Vec3(1, 0, 0)),
                                          floor_at()};

}  // namespace

TEST(RelockSolver, FitsTheSavedRoomOntoTheLivePlanesOrSaysWhyNot) {
  const Transform3D offset = turn_and_shift(10.0, Vec3(0.3f, 0.0f, 0.0f));
  PlaneRecord reversed = kCorner[0];
  reversed.room_from_plane.basis = Basis(-reversed.room_from_plane.basis[0], -reversed.room_from_plane.basis[1],
                                         reversed.room_from_plane.basis[2]);
  const std::vector<PlaneRecord> parallel = {wall(Vec3(0, 1.3f, -2), Vec3(0, 0, 1)), wall(Vec3(0, 1.3f, 2), Vec3(0, 0, -1)),
                                             floor_at()};
  const std::vector<PlaneRecord> one_wall = {kCorner[0], kCorner[2]};
  // The front wall twice, 30 cm apart: two fits that explain the room equally.
  std::vector<PlaneRecord> doubled = kCorner;
  doubled.push_back(wall(Vec3(0, 1.3f, -2.3f), Vec3(0, 0, 1)));
  // With a back wall too, the right fit matches one plane more: still too few.
  std::vector<PlaneRecord> with_back = kCorner;
  with_back.push_back(wall(Vec3(0, 1.3f, 2), Vec3(0, 0, -1)));
  std::vector<PlaneRecord> doubled_with_back = doubled;
  doubled_with_back.push_back(with_back.back());
  struct Case {
    const char* name;
    std::vector<PlaneRecord> saved;
    std::vector<PlaneRecord> live;
    bool accepted;
    const char* reason;
    int inliers;                            // -1: no fit at all
    std::optional<Transform3D> transform;  // the expected one, when it is known
  };
  const Case cases[] = {
      {"seen live 0.3 m and 10 degrees off", kCorner, moved(kCorner, offset), true, RelockSolver::ACCEPTED, 3, offset},
      {"exactly where it was", kCorner, kCorner, true, RelockSolver::ACCEPTED, 3, Transform3D()},
      {"a live wall whose normal points the other way", kCorner, {reversed, kCorner[1], kCorner[2]}, true,
       RelockSolver::ACCEPTED, 3, Transform3D()},
      {"two parallel walls", parallel, parallel, false, RelockSolver::NO_FIT, -1, std::nullopt},
      {"one wall", one_wall, one_wall, false, RelockSolver::NEED_STRUCTURE, -1, std::nullopt},
      {"1 m off", kCorner, moved(kCorner, turn_and_shift(0.0, Vec3(1.0f, 0, 0))), false, RelockSolver::OUTSIDE_PRIOR, -1,
       std::nullopt},
      {"24 degrees off", kCorner, moved(kCorner, turn_and_shift(24.0, Vec3(0.0f))), false, RelockSolver::OUTSIDE_PRIOR,
       -1, std::nullopt},
      {"40 degrees off: no pair of walls turns that far", kCorner, moved(kCorner, turn_and_shift(40.0, Vec3(0.0f))),
       false, RelockSolver::NO_FIT, -1, std::nullopt},
      {"two distinct fits with the same count", kCorner, doubled, false, RelockSolver::AMBIGUOUS, 3, std::nullopt},
      {"two distinct fits one match apart", with_back, doubled_with_back, false, RelockSolver::AMBIGUOUS, 4,
       Transform3D()},
  };
  for (const Case& c : cases) {
    const RelockFit fit = RelockSolver::fit(c.saved, c.live);
    EXPECT_EQ(fit.accepted, c.accepted) << c.name;
    EXPECT_EQ(fit.reason, c.reason) << c.name;
    if (c.inliers < 0) {
      EXPECT_FALSE(fit.transform) << c.name;
      continue;
    }
    ASSERT_TRUE(fit.transform) << c.name << ": the best fit's transform is carried";
    EXPECT_EQ(fit.inliers, c.inliers) << c.name;
    EXPECT_GT(fit.hypotheses, 0) << c.name;
    if (c.transform) {
      EXPECT_TRUE(fit.transform->is_equal_approx(*c.transform, 1e-3f)) << c.name;
      EXPECT_NEAR(*fit.residual_m, 0.0, 1e-3) << c.name;
      EXPECT_NEAR(*fit.residual_deg, 0.0, 0.05) << c.name;
    }
  }
  // The rival fits lie 30 cm apart: either is the best, and it is one of them.
  const RelockFit ambiguous = RelockSolver::fit(kCorner, doubled);
  ASSERT_TRUE(ambiguous.transform);
  const float z = ambiguous.transform->origin.z;
  EXPECT_TRUE(std::abs(z) < 1e-3f || std::abs(z + 0.3f) < 1e-3f) << z;
  // Parallel walls are tried with no hypothesis at all.
  EXPECT_EQ(RelockSolver::fit(parallel, parallel).hypotheses, 0);
  EXPECT_EQ(RelockSolver::fit(one_wall, one_wall).hypotheses, 0);
}

TEST(RelockSolver, AReferenceNeedsTwoIndependentLargeWallsAndAFloorOrCeiling) {
  PlaneRecord ceiling = plane("ceiling", Vec3(0, 2.6f, 0), Vec3(0, -1, 0), Vec2(5, 5));
  PlaneRecord narrow = wall(Vec3(-2.5f, 1.3f, 0), Vec3(1, 0, 0), Vec2(0.2f, 2.6f));
  PlaneRecord tilted = wall(Vec3(-2.5f, 1.3f, 0), Vec3(1, 0.1f, 0));
  PlaneRecord shallow = wall(Vec3(-2.5f, 1.3f, 0), Vec3(0.4f, 0, 1));  // 22 degrees from the front wall
  PlaneRecord table = plane("table", Vec3(0, 0.75f, 0), Vec3(0, 1, 0), Vec2(1, 1));
  struct Case {
    const char* name;
    std::vector<PlaneRecord> planes;
    bool usable;
  };
  const Case cases[] = {
      {"a corner and the floor", kCorner, true},
      {"a corner and the ceiling, facing down", {kCorner[0], kCorner[1], ceiling}, true},
      {"a corner and a table", {kCorner[0], kCorner[1], table}, false},
      {"a side wall too narrow", {kCorner[0], narrow, kCorner[2]}, false},
      {"a side wall leaning 6 degrees", {kCorner[0], tilted, kCorner[2]}, false},
      {"two walls at 22 degrees", {kCorner[0], shallow, kCorner[2]}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(RelockSolver::usable_reference(c.planes), c.usable) << c.name;
}

namespace {

// A mesh tile with one rectangle of faces `w` by `h` on the plane of `r`,
// `lift` off it along its normal, turned `tilt_deg` about the plane's x axis.
TilePtr faces_on(const PlaneRecord& r, float w, float h, float lift = 0.0f, float tilt_deg = 0.0f) {
  auto tile = std::make_shared<MeshTile>();
  const Basis tilt = Basis::from_axis_angle(Vec3(1, 0, 0), float(deg_to_rad(tilt_deg)));
  const Vec2 corners[4] = {Vec2(-w / 2, -h / 2), Vec2(w / 2, -h / 2), Vec2(w / 2, h / 2), Vec2(-w / 2, h / 2)};
  for (const Vec2& c : corners) tile->vertices.push_back(r.room_from_plane * (tilt * Vec3(c.x, 0, c.y) + Vec3(0, lift, 0)));
  tile->indices = {0, 2, 1, 0, 3, 2};
  Aabb box(tile->vertices[0], Vec3(0.0f));
  for (const Vec3& v : tile->vertices) box = box.expand(v);
  tile->bounds = box;
  return tile;
}

}  // namespace

TEST(RelockSolver, TheSavedMeshConfirmsFloorsByItsFloorPlaneAndOtherPlanesByFacesSpreadOverThem) {
  const PlaneRecord front = kCorner[0];
  const Plane mesh_floor(Vec3(0, 1, 0), 0.0f);
  struct Case {
    const char* name;
    PlaneRecord record;
    std::vector<TilePtr> tiles;
    std::optional<Plane> floor;
    bool kept;
  };
  const Case cases[] = {
      {"a floor 5 cm above the mesh floor", floor_at(0.05f), {}, mesh_floor, true},
      {"a floor 10 cm above it", floor_at(0.1f), {}, mesh_floor, false},
      {"a floor the faces support but the floor plane does not", floor_at(0.1f),
       {faces_on(floor_at(0.1f), 1.0f, 1.0f)}, mesh_floor, false},
      {"a floor without a floor plane, on faces", floor_at(0.1f), {faces_on(floor_at(0.1f), 1.0f, 1.0f)}, std::nullopt,
       true},
      {"a wall with 0.25 m2 of faces 0.5 m each way", front, {faces_on(front, 0.5f, 0.5f)}, std::nullopt, true},
      {"a wall with 0.25 m2 of faces only 0.3 m wide", front, {faces_on(front, 0.3f, 0.8334f)}, std::nullopt, false},
      {"a wall with too little face", front, {faces_on(front, 0.4f, 0.45f)}, std::nullopt, false},
      {"faces 10 cm in front of the wall", front, {faces_on(front, 1.0f, 1.0f, 0.1f)}, std::nullopt, false},
      {"faces 5 cm in front of the wall", front, {faces_on(front, 1.0f, 1.0f, 0.05f)}, std::nullopt, true},
      {"faces across the wall", front, {faces_on(front, 1.0f, 0.12f, 0.0f, 90.0f)}, std::nullopt, false},
      {"faces tilted 10 degrees", front, {faces_on(front, 1.0f, 0.5f, 0.0f, 10.0f)}, std::nullopt, true},
      {"a table on faces", plane("table", Vec3(0, 0.75f, 0), Vec3(0, 1, 0), Vec2(1, 1)),
       {faces_on(plane("table", Vec3(0, 0.75f, 0), Vec3(0, 1, 0), Vec2(1, 1)), 1.0f, 1.0f)}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto kept = RelockSolver::corroborate({c.record}, c.tiles, c.floor);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
  }
  // Faces beyond the plane's outline support nothing.
  PlaneRecord small = wall(Vec3(0, 1.3f, -2), Vec3(0, 0, 1), Vec2(1.0f, 1.0f));
  PlaneRecord beside = small;
  beside.room_from_plane.origin.x += 1.2f;
  EXPECT_TRUE(RelockSolver::corroborate({small}, {faces_on(beside, 1.0f, 1.0f)}, std::nullopt).empty());
}
