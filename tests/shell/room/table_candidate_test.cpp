// Table candidates on one surface: the rectangle fit, the aim's rules, the
// bounded outline of a tracked plane, and the rim strip drawn around it.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/basis.h"
#include "engine/render/mesh.h"
#include "shell/room/surfaces.h"

using namespace orv;
using namespace orv::shell;

namespace {

const Vec3 kDown(0, -1, 0);

// The yaw is in radians about the y axis, so the surface stays level whichever way it is turned.
Transform3D level(Vec3 origin, float yaw = 0.0f) { return Transform3D(Basis::from_euler(Vec3(0, yaw, 0)), origin); }

// The distance from a point to the outline's nearest edge.
float edge_distance(Vec2 p, const std::vector<Vec2>& outline) {
  // The distance carries no sign, so it does not tell inside from outside. An empty outline gives
  // infinity.
  float best = INFINITY;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const Vec2 a = outline[i], b = outline[(i + 1) % outline.size()];
    // Clamping t to 0..1 keeps the nearest point on the edge itself; without it a point past a
    // corner would be measured to the endless line. The division needs edges of non-zero length,
    // so the outline must not repeat a point in a row.
    const float t = std::clamp(glm::dot(p - a, b - a) / glm::dot(b - a, b - a), 0.0f, 1.0f);
    best = std::min(best, glm::length(p - (a + (b - a) * t)));
  }
  return best;
}

}  // namespace

TEST(TableCandidate, TheRectangleFitIsCappedByTheLimitTheMarginsAndATurnedSurface) {
  struct Case {
    const char* name;
    Transform3D pose;
    Vec2 plane_half;
    Vec3 point;
    Vec2 half;
  };
  // This is both the sine and the cosine of 45 degrees. A corner of the 0.4 by 0.25 rectangle
  // reaches (0.4 + 0.25) * r = 0.46 m along a desk axis; fitting that into 0.3 m scales both
  // halves by 0.653, to about 0.261 by 0.163.
  const float r = std::sqrt(0.5f);
  // On the straight desks each half is the smaller of its limit and the room left to that side: at
  // x = 0.9 on a 1.0 m half, 0.1 is left and the other half stays 0.25. Points off the side or off
  // the plane give zero, never a negative half.
  const Case cases[] = {
      {"the middle of a big desk", level(Vec3(0, 0.75f, 0)), Vec2(1.0f, 0.6f), Vec3(0, 0.75f, 0), Vec2(0.4f, 0.25f)},
      {"10 cm from the right side", level(Vec3(0, 0.75f, 0)), Vec2(1.0f, 0.6f), Vec3(0.9f, 0.75f, 0), Vec2(0.1f, 0.25f)},
      {"5 cm from the far side", level(Vec3(0, 0.75f, 0)), Vec2(1.0f, 0.6f), Vec3(0, 0.75f, -0.55f), Vec2(0.4f, 0.05f)},
      {"off the side", level(Vec3(0, 0.75f, 0)), Vec2(1.0f, 0.6f), Vec3(1.2f, 0.75f, 0), Vec2(0.0f)},
      {"5 cm above the surface", level(Vec3(0, 0.75f, 0)), Vec2(1.0f, 0.6f), Vec3(0, 0.8f, 0), Vec2(0.0f)},
      // A square desk turned 45 degrees: the room-aligned rectangle's corners
      // reach out along both desk axes, so it is scaled to fit the 0.3 m margin.
      {"a desk turned 45 degrees", level(Vec3(0, 0.75f, 0), float(M_PI / 4)), Vec2(0.3f, 0.3f), Vec3(0, 0.75f, 0),
       Vec2(0.4f, 0.25f) * (0.3f / (r * 0.65f))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec2 half = Surfaces::table_half_at(c.point, c.pose, c.plane_half);
    EXPECT_NEAR(half.x, c.half.x, 1e-4f);
    EXPECT_NEAR(half.y, c.half.y, 1e-4f);
  }
}

TEST(TableCandidate, AnAimGivesNoCandidateUnlessItMeetsALevelEnoughSurfaceFromAbove) {
  const Transform3D desk = level(Vec3(0, 0.75f, -1.0f));
  const Vec3 eye(0, 1.6f, 0);
  // From the eye to the middle of the desk is 0.85 m down and 1 m ahead, about 1.31 m in all. A
  // nearest hit at 10 m therefore leaves the desk in view, while one at 1 m blocks it.
  const Vec3 at_desk = normalized(Vec3(0, 0.75f, -1.0f) - eye);
  struct Case {
    const char* name;
    Transform3D pose;
    Vec2 extent;
    Vec3 direction;
    float nearest;
    bool found;
  };
  // The two tilts, 0.262 and 0.349 radians, are 15 and 20 degrees and bracket the limit for a
  // level enough surface. In the last case the aim crosses the desk's plane at x = 0.9, past its
  // 0.6 m half, and a miss is not pulled back onto the desk.
  const Case cases[] = {
      {"straight at the desk", desk, Vec2(0.6f, 0.4f), at_desk, 10.0f, true},
      {"looking up", desk, Vec2(0.6f, 0.4f), Vec3(0, 0.5f, -1), 10.0f, false},
      {"a surface tilted 20 degrees", Transform3D(Basis::from_euler(Vec3(0.349f, 0, 0)), desk.origin),
       Vec2(0.6f, 0.4f), at_desk, 10.0f, false},
      {"a surface tilted 15 degrees", Transform3D(Basis::from_euler(Vec3(0.262f, 0, 0)), desk.origin),
       Vec2(0.6f, 0.4f), at_desk, 10.0f, true},
      {"something nearer in the way", desk, Vec2(0.6f, 0.4f), at_desk, 1.0f, false},
      {"a surface under 2 cm", desk, Vec2(0.6f, 0.015f), at_desk, 10.0f, false},
      {"past the desk's side", desk, Vec2(0.6f, 0.4f), normalized(Vec3(0.9f, 0.75f, -1.0f) - eye), 10.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = Surfaces::table_candidate(c.pose, c.extent, eye, c.direction, c.nearest);
    ASSERT_EQ(found.has_value(), c.found);
    // An empty optional has nothing to read, so the refused cases end here.
    if (!found) continue;
    // The accepted aims meet the surface at its middle, where there is room on all sides and no
    // reason to move the centre off the hit.
    EXPECT_TRUE(is_equal_approx(found->center, found->hit, 1e-5f));
    EXPECT_TRUE(found->boundary.empty());
    EXPECT_LE(found->half.x, Surfaces::TABLE_HALF_X);
    EXPECT_LE(found->half.y, Surfaces::TABLE_HALF_Y);
  }
}

TEST(TableCandidate, AHitByTheEdgeMovesTheCentreInwardsRatherThanGivingATinyTable) {
  const Transform3D desk = level(Vec3(0, 0.75f, -1.0f));
  const Vec2 extent(0.6f, 0.4f);
  // 5 mm inside the right side.
  const Vec3 hit(0.595f, 0.75f, -1.0f);
  // The reported hit stays where the ray met the desk, while the centre may move. Callers that
  // need the aimed point must use hit, not center.
  const auto c = Surfaces::table_candidate(desk, extent, hit + Vec3(0, 1, 0), kDown, 10.0f);
  ASSERT_TRUE(c);
  EXPECT_TRUE(is_equal_approx(c->hit, hit, 1e-5f));
  // inner = 0.6 - min(0.3, 0.2) = 0.4: the centre steps in to x = 0.4.
  EXPECT_NEAR(c->center.x, 0.4f, 1e-5f);
  EXPECT_NEAR(c->center.y, 0.75f, 1e-5f);
  // With the centre at x = 0.4, 0.2 m is left to the side at 0.6. Left at the hit, the table would
  // have had a half width of only 5 mm. In depth the hit is already in the middle, so the full
  // 0.25 fits.
  EXPECT_NEAR(c->half.x, 0.2f, 1e-5f);
  EXPECT_NEAR(c->half.y, 0.25f, 1e-5f);
}

TEST(TableCandidate, OnABoundedPlaneTheTableKeepsInsideTheOutline) {
  const Transform3D plane = level(Vec3(1.0f, 0.7f, -1.0f));
  // An L-shaped tabletop in the plane's own x-z.
  const std::vector<Vec2> boundary = {Vec2(-0.5f, -0.5f), Vec2(0.5f, -0.5f), Vec2(0.5f, 0.0f),
                                      Vec2(0.0f, 0.0f),   Vec2(0.0f, 0.5f),  Vec2(-0.5f, 0.5f)};
  // The plane is not turned, so going from its own x-z to the room's is a plain shift by its
  // origin. A turned pose would need the rotation as well.
  auto room_flat = [&](Vec2 p) { return Vec2(p.x + 1.0f, p.y - 1.0f); };
  std::vector<Vec2> outline;
  for (Vec2 b : boundary) outline.push_back(room_flat(b));
  struct Case {
    const char* name;
    Vec2 at;  // plane coordinates
    bool found;
    bool moved;
  };
  // The notch point lies within the 0.5 m half extent passed below but outside the L, so only the
  // outline can refuse it. The second point is 1 cm from the left edge and has to be moved inwards
  // to leave room for a table.
  const Case cases[] = {
      {"well inside", Vec2(-0.25f, -0.25f), true, false},
      {"1 cm from the outline", Vec2(-0.49f, 0.2f), true, true},
      {"in the notch of the L", Vec2(0.25f, 0.25f), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 hit = plane * Vec3(c.at.x, 0.0f, c.at.y);
    const auto found = Surfaces::table_candidate(plane, Vec2(0.5f), hit + Vec3(0, 1, 0), kDown, 10.0f, boundary);
    ASSERT_EQ(found.has_value(), c.found);
    if (!found) continue;
    EXPECT_EQ(found->boundary, boundary);
    const Vec2 centre(found->center.x, found->center.z);
    const float moved = glm::length(centre - Vec2(hit.x, hit.z));
    if (c.moved) {
      EXPECT_GT(moved, 0.0f);
      // The centre may move, but by no more than 8 cm, so the table stays close to where the user
      // aimed.
      EXPECT_LE(moved, 0.08f + 1e-5f);
    } else {
      EXPECT_NEAR(moved, 0.0f, 1e-6f);
    }
    EXPECT_NEAR(found->center.y, 0.7f, 1e-5f);
    // The rectangle's half diagonal never reaches past the outline.
    EXPECT_LE(glm::length(found->half), edge_distance(centre, outline) + 1e-5f);
  }
}

TEST(TableCandidate, TheRimStripRunsRoundThePolygonSixCentimetresWide) {
  const std::vector<Vec2> square = {Vec2(-0.5f, -0.5f), Vec2(0.5f, -0.5f), Vec2(0.5f, 0.5f), Vec2(-0.5f, 0.5f)};
  const auto mesh = Surfaces::rim_strip(square);
  ASSERT_EQ(mesh->surface_count(), 1);
  const Surface* s = mesh->surface(0);
  EXPECT_EQ(s->primitive, PrimitiveType::TriangleStrip);
  // Every vertex, then the first again, each as an inner and an outer point.
  ASSERT_EQ(s->arrays.positions.size(), 10u);
  for (std::size_t k = 0; k < 5; ++k) {
    // The fifth pair wraps round to corner 0. Even positions are inner points and odd ones outer
    // points, and u runs from 0 to 1 across the rim.
    const Vec2 corner = square[k % 4];
    const Vec3 inner = s->arrays.positions[2 * k], outer = s->arrays.positions[2 * k + 1];
    EXPECT_EQ(s->arrays.uvs[2 * k], Vec2(0, 0));
    EXPECT_EQ(s->arrays.uvs[2 * k + 1], Vec2(1, 0));
    EXPECT_FLOAT_EQ(inner.y, 0.0f);
    // At a right-angled corner the mitre lengthens the offset by sqrt(2):
    // each straight side of the rim is still 6 cm wide.
    const Vec2 mid((inner.x + outer.x) * 0.5f, (inner.z + outer.z) * 0.5f);
    EXPECT_LT(glm::length(mid - corner), 1e-5f);
    EXPECT_NEAR(glm::length(Vec2(outer.x - inner.x, outer.z - inner.z)), 0.06f * std::sqrt(2.0f), 1e-5f);
    // The sides run along x and z, so the x offset alone is the width of a side, 6 cm, while the
    // diagonal across the corner is about 8.5 cm.
    EXPECT_NEAR(std::abs(outer.x - inner.x), 0.06f, 1e-5f);
  }
  // A needle-sharp corner is lengthened at most two-fold.
  const std::vector<Vec2> needle = {Vec2(0, 0), Vec2(1.0f, 0.02f), Vec2(1.0f, -0.02f)};
  const auto sharp = Surfaces::rim_strip(needle);
  const auto& p = sharp->surface(0)->arrays.positions;
  // At the tip the sides run only about 1.1 degrees off the axis, so an uncapped mitre would be
  // 0.06 / 0.02, some 3 m long. Twice 6 cm gives the 12 cm limit.
  EXPECT_LE(glm::length(p[1] - p[0]), 0.12f + 1e-5f);
}
