/*
 * Pins down the conventions and edge cases of the math library: rotations, transforms, boxes,
 * planes, polygons, rectangles, colours, scalar helpers and random numbers. The tests share no
 * state, so each can run alone and in any order. Most walk a table of cases or compare a result
 * with the same value worked out by hand, and vector results go through one tolerant comparison
 * that prints both sides on failure. Where a call may return nothing or a list of unknown length,
 * an ASSERT checks that first, so a failure ends the test before the value is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "engine/math/color_names.h"
#include "engine/math/math.h"

using namespace orv;

namespace {
constexpr float kHalfPi = kPiF / 2.0f;
::testing::AssertionResult near(const Vec3& a, const Vec3& b, float eps = 1e-4f) {
  if (is_equal_approx(a, b, eps)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << "," << a.y << "," << a.z << ") vs (" << b.x << "," << b.y << ","
                                       << b.z << ")";
}
}  // namespace

TEST(Quat, SlerpTakesTheShortArc) {
  Quat a = Quat::from_axis_angle(Vec3(0, 1, 0), 0.1f);
  Quat b = -Quat::from_axis_angle(Vec3(0, 1, 0), 0.5f);  // same rotation, opposite sign
  Quat mid = a.slerp(b, 0.5f);
  // Compared as a rotation, since either sign of the quaternion is a right answer.
  EXPECT_TRUE(mid.same_rotation(Quat::from_axis_angle(Vec3(0, 1, 0), 0.3f)));
  EXPECT_TRUE(a.slerp(a, 0.7f).same_rotation(a));  // identical ends never divide by zero
  EXPECT_NEAR(Quat().angle_to(Quat::from_axis_angle(Vec3(1, 0, 0), 1.0f)), 1.0f, 1e-5f);
}

TEST(Quat, ShortestArcIncludingOppositeAndZeroVectors) {
  // Equal and opposite directions both have a zero cross product, so no axis can be read from it.
  // For opposite ones any perpendicular axis will do, which is why the test checks where the
  // vector lands and not which quaternion was chosen.
  const Vec3 pairs[][2] = {
      {Vec3(1, 0, 0), Vec3(0, 1, 0)}, {Vec3(0, 0, -1), Vec3(0, 0, -1)}, {Vec3(0, 0, -1), Vec3(0, 0, 1)},
      {Vec3(1, 0, 0), Vec3(-1, 0, 0)}, {Vec3(0, 1, 0), Vec3(0, -3, 0)}, {Vec3(1, 2, 3), Vec3(-3, 1, 0.5f)},
  };
  for (const auto& p : pairs) {
    Quat q = Quat::shortest_arc(p[0], p[1]);
    EXPECT_TRUE(q.is_normalized());
    // Both sides are normalized because only direction counts: (0,-3,0) has length 3, and a
    // rotation cannot change length.
    EXPECT_TRUE(near(q * normalized(p[0]), normalized(p[1])));
  }
  // A zero vector has no direction to turn from, and the answer is the identity.
  EXPECT_TRUE(Quat::shortest_arc(Vec3(0), Vec3(1, 0, 0)).is_equal_approx(Quat()));
}

TEST(Basis, EulerYXZBothWays) {
  // Each pitch (x) lies strictly within 90 degrees either way, where the YXZ angles are unique.
  // That is what lets the round trip below compare the angles themselves.
  const Vec3 angles[] = {Vec3(0.3f, -1.2f, 0.7f), Vec3(-0.5f, 2.8f, -2.0f), Vec3(0, 0, 0), Vec3(1.0f, 0.0f, 0.0f)};
  for (const Vec3& e : angles) {
    Basis b = Basis::from_euler(e);
    // R = Ry * Rx * Rz, written out.
    Basis manual = Basis::from_axis_angle(Vec3(0, 1, 0), e.y) * Basis::from_axis_angle(Vec3(1, 0, 0), e.x) *
                   Basis::from_axis_angle(Vec3(0, 0, 1), e.z);
    EXPECT_TRUE(b.is_equal_approx(manual, 1e-5f));
    EXPECT_TRUE(near(b.get_euler(), e, 1e-4f));
    EXPECT_TRUE(Quat::from_euler(e).same_rotation(b.get_rotation_quat()));
  }
  // Looking straight down: pitch -90 degrees, the yaw survives in y.
  Vec3 down(-kHalfPi, 0.6f, 0.0f);
  Basis b = Basis::from_euler(down);
  // At a pitch of -90 degrees yaw and roll turn about the same axis, so different angle triples
  // describe one rotation. The rebuilt basis is compared instead of the angles.
  EXPECT_TRUE(Basis::from_euler(b.get_euler()).is_equal_approx(b, 1e-4f));
}

TEST(Basis, LookingAtFallsBackWhenUpIsParallel) {
  // Forward is -Z: looking along it gives the identity, and the length 2 of the direction has no
  // effect.
  Basis fwd = Basis::looking_at(Vec3(0, 0, -2));
  EXPECT_TRUE(fwd.is_equal_approx(Basis(), 1e-6f));
  Basis right = Basis::looking_at(Vec3(1, 0, 0));
  EXPECT_TRUE(near(right * Vec3(0, 0, -1), Vec3(1, 0, 0)));
  // Indexing a basis gives a column, so [1] is its up axis, which stays upright for a level
  // direction.
  EXPECT_TRUE(near(right[1], Vec3(0, 1, 0)));
  // Both directions are parallel to the up vector, so their cross product gives no side axis. Only
  // the aim and a finite, orthonormal result are required; the roll about the aim is left open.
  for (Vec3 dir : {Vec3(0, -1, 0), Vec3(0, 5, 0)}) {
    Basis b = Basis::looking_at(dir);
    EXPECT_TRUE(b.is_orthonormal());
    EXPECT_TRUE(near(b * Vec3(0, 0, -1), normalized(dir)));
    EXPECT_TRUE(b.is_finite());
  }
  // With the last argument true, +Z points at the target instead of -Z.
  EXPECT_TRUE(near(Basis::looking_at(Vec3(0, 0, 1), Vec3(0, 1, 0), true)[2], Vec3(0, 0, 1)));
}

TEST(Basis, OrthonormalizeInverseAndScale) {
  Basis sheared(Vec3(2, 0.3f, 0), Vec3(0.5f, 3, 0), Vec3(0, 0.2f, 0.5f));
  Basis o = sheared.orthonormalized();
  EXPECT_TRUE(o.is_orthonormal());
  // The X column keeps its direction and only loses its length; the other two are the ones bent to
  // fit it. Code that relies on X surviving needs this order.
  EXPECT_TRUE(near(o[0], normalized(sheared[0])));
  EXPECT_TRUE((sheared * sheared.inverse()).is_equal_approx(Basis(), 1e-5f));
  // The determinant is -1 * 2 * 3 = -6. Its sign shows that there is a mirroring but not along
  // which axis, so (-1, 2, 3) cannot be told apart from other mirrored scales with a different
  // rotation.
  Basis mirrored = Basis::from_scale(Vec3(-1, 2, 3));
  // A mirroring basis reports its scale with a negative sign throughout.
  EXPECT_TRUE(near(mirrored.get_scale(), Vec3(-1, -2, -3)));
  // Columns of length zero cannot be normalized by dividing, yet the result must still be a usable
  // set of axes.
  EXPECT_TRUE(Basis(Vec3(0), Vec3(0), Vec3(0)).orthonormalized().is_orthonormal());
}

TEST(Transform3D, InverseMultiplyInterpolate) {
  // Rotation and uneven scale together, so the inverse has to undo both as well as the offset.
  Transform3D t(Basis::from_euler(Vec3(0.2f, 1.0f, -0.4f)).scaled_local(Vec3(2, 1, 0.5f)), Vec3(1, 2, 3));
  Vec3 p(0.3f, -4, 7);
  EXPECT_TRUE(near(t.affine_inverse() * (t * p), p, 1e-4f));
  EXPECT_TRUE((t * t.affine_inverse()).is_equal_approx(Transform3D(), 1e-5f));
  // inverse and xform_inv are tried only on this transform, which has no scale; the scaled one
  // above goes through affine_inverse.
  Transform3D rigid(Basis::from_axis_angle(Vec3(0, 1, 0), 0.8f), Vec3(4, 0, -1));
  EXPECT_TRUE(rigid.inverse().is_equal_approx(rigid.affine_inverse(), 1e-5f));
  EXPECT_TRUE(near(rigid.xform_inv(rigid * p), p, 1e-4f));

  Transform3D a(Basis(), Vec3(0));
  Transform3D b(Basis::from_axis_angle(Vec3(0, 1, 0), kHalfPi).scaled_local(Vec3(3)), Vec3(10, 0, 0));
  // Origin, scale and rotation are each halfway on their own: 0 to 10 gives 5, 1 to 3 gives 2, and
  // 90 degrees gives 45. Averaging the matrix columns directly would shorten them and miss the
  // scale of 2.
  Transform3D mid = a.interpolate_with(b, 0.5f);
  EXPECT_TRUE(near(mid.origin, Vec3(5, 0, 0)));
  EXPECT_TRUE(near(mid.basis.get_scale_abs(), Vec3(2)));
  EXPECT_TRUE(mid.basis.get_rotation_quat().same_rotation(Quat::from_axis_angle(Vec3(0, 1, 0), kHalfPi / 2)));
  EXPECT_FALSE(Transform3D(Basis(), Vec3(std::nanf(""), 0, 0)).is_finite());
}

TEST(Aabb, MergeIntersectTransformAndRays) {
  // The arguments are a corner and a size, not two corners: this box runs from -1 to 1.
  Aabb box(Vec3(-1), Vec3(2));
  EXPECT_TRUE(box.has_point(Vec3(0.5f)));
  EXPECT_FALSE(box.has_point(Vec3(1.5f, 0, 0)));
  EXPECT_TRUE(box.intersects(Aabb(Vec3(0.5f), Vec3(1))));
  EXPECT_FALSE(box.intersects(Aabb(Vec3(1), Vec3(1))));  // touching faces do not overlap
  // The second box spans 3 to 4, so the union runs from -1 to 4, a size of 5.
  EXPECT_TRUE(box.merge(Aabb(Vec3(3), Vec3(1))).is_equal_approx(Aabb(Vec3(-1), Vec3(5))));
  // The result is the axis-aligned box around the turned one. A 2 x 2 square turned by 45 degrees
  // is as wide as its diagonal, 2 * sqrt(2), or about 2.83.
  Aabb turned = box.transformed(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), kPiF / 4), Vec3(0)));
  EXPECT_NEAR(turned.size.x, 2 * std::sqrt(2.0f), 1e-4f);
  // The ray starts at x = -5 and enters at the face x = -1. Its direction has length 1, so the
  // parameter 4 is also the distance.
  auto t = box.intersects_ray(Vec3(-5, 0, 0), Vec3(1, 0, 0));
  ASSERT_TRUE(t);
  EXPECT_NEAR(*t, 4.0f, 1e-5f);
  // A box behind the origin is no hit, nor is one the ray passes above (y = 3 against a top of 1).
  EXPECT_FALSE(box.intersects_ray(Vec3(-5, 0, 0), Vec3(-1, 0, 0)));
  EXPECT_FALSE(box.intersects_ray(Vec3(-5, 3, 0), Vec3(1, 0, 0)));
}

TEST(Plane, DistanceProjectionAndWinding) {
  // Built from a normal and a point on the plane, here the level y = 0.5. A point at y = 2 is
  // therefore 1.5 above it, and projecting changes only y.
  Plane floor(Vec3(0, 1, 0), Vec3(0, 0.5f, 0));
  EXPECT_NEAR(floor.distance_to(Vec3(3, 2, 1)), 1.5f, 1e-6f);
  EXPECT_TRUE(near(floor.project(Vec3(3, 2, 1)), Vec3(3, 0.5f, 1)));
  auto hit = floor.intersects_ray(Vec3(0, 3, 0), Vec3(0, -1, 0));
  ASSERT_TRUE(hit);
  EXPECT_TRUE(near(*hit, Vec3(0, 0.5f, 0)));
  // The ray points away from the plane, and a crossing behind its start does not count.
  EXPECT_FALSE(floor.intersects_ray(Vec3(0, 3, 0), Vec3(0, 1, 0)));
  // Seen from +z, these wind clockwise: the plane faces +z.
  Plane p = Plane::from_points(Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0));
  // The cross product of (0,1,0) and (1,0,0), the edges from the first point, is (0,0,-1). The
  // normal is its opposite, so swapping two points turns the plane round.
  EXPECT_TRUE(near(p.normal, Vec3(0, 0, 1)));
}

TEST(Polygon, RectangleOverlapsByCornerVertexOrCrossingEdgesButNotInTheNotch) {
  // An L: the square 0..2 without its top-right quarter.
  const std::vector<Vec2> ell{Vec2(0, 0), Vec2(2, 0), Vec2(2, 1), Vec2(1, 1), Vec2(1, 2), Vec2(0, 2)};
  // A band 0.2 high that runs right through the unit square. No vertex of one lies in the other,
  // so only a test of edge against edge can find this overlap.
  const std::vector<Vec2> strip{Vec2(-1, 0.4f), Vec2(3, 0.4f), Vec2(3, 0.6f), Vec2(-1, 0.6f)};
  const std::vector<Vec2> segment{Vec2(0, 0), Vec2(1, 1)};
  struct Case {
    const char* what;
    const std::vector<Vec2>& poly;
    Vec2 lo, hi;
    bool overlaps;
  };
  // The notch case lies within the L's bounding box, so a comparison of bounds alone would wrongly
  // report an overlap. The segment lies wholly inside its rectangle and still gives false, as two
  // points enclose nothing.
  const Case cases[] = {
      {"inside the polygon", ell, Vec2(0.2f, 0.2f), Vec2(0.4f, 0.4f), true},
      {"around the whole polygon", ell, Vec2(-1, -1), Vec2(3, 3), true},
      {"one corner over the edge", ell, Vec2(1.8f, 0.5f), Vec2(2.5f, 0.8f), true},
      {"a strip through it, no corner of either inside the other", strip, Vec2(0, 0), Vec2(1, 1), true},
      {"wholly in the notch", ell, Vec2(1.2f, 1.2f), Vec2(1.8f, 1.8f), false},
      {"beside it", ell, Vec2(2.5f, 0), Vec2(3, 1), false},
      {"fewer than three points", segment, Vec2(-1, -1), Vec2(2, 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(rect_overlaps_polygon(c.lo, c.hi, c.poly), c.overlaps) << c.what;
}

TEST(Polygon, RectangleInsideCountsTouchingEdgesButNotNotchesBetweenCorners) {
  const std::vector<Vec2> square{Vec2(-1, -1), Vec2(1, -1), Vec2(1, 1), Vec2(-1, 1)};
  // A U: the square with a slot cut down from its top edge between x = -0.2 and 0.2.
  const std::vector<Vec2> u{Vec2(-1, -1), Vec2(1, -1), Vec2(1, 1), Vec2(0.2f, 1), Vec2(0.2f, 0), Vec2(-0.2f, 0), Vec2(-0.2f, 1), Vec2(-1, 1)};
  // Points on the boundary count as inside here, so a rectangle equal to the polygon fits.
  EXPECT_TRUE(rect_inside_polygon(Vec2(-1, -1), Vec2(1, 1), square)) << "flush with every edge";
  EXPECT_TRUE(rect_inside_polygon(Vec2(0.5f, 0.5f), Vec2(1, 1), square)) << "flush in a corner";
  EXPECT_FALSE(rect_inside_polygon(Vec2(0.5f, 0.5f), Vec2(1.1f, 1), square));
  // The rectangle's top is at y = -0.1 and the slot ends at y = 0, so the wide strip beneath it is
  // solid.
  EXPECT_TRUE(rect_inside_polygon(Vec2(-0.9f, -0.9f), Vec2(0.9f, -0.1f), u)) << "below the slot";
  // Every corner lies on an arm of the U, but the slot runs through the middle.
  EXPECT_FALSE(rect_inside_polygon(Vec2(-0.9f, 0.5f), Vec2(0.9f, 0.9f), u));
  // The slot's floor at y = 0 lies between the rectangle's -0.5 and 0.5, while all four corners
  // are still on solid ground. Testing corners alone would accept it.
  EXPECT_FALSE(rect_inside_polygon(Vec2(-0.9f, -0.5f), Vec2(0.9f, 0.5f), u)) << "the slot's end pokes in";
}

TEST(Polygon, IntersectionGivesEveryPatchTheTwoShareWhateverTheirWinding) {
  const std::vector<Vec2> square{Vec2(0, 0), Vec2(2, 0), Vec2(2, 2), Vec2(0, 2)};
  std::vector<Vec2> clockwise(square.rbegin(), square.rend());
  // A U over the square's top: its arms come down into the square, its
  // bar lies above it, so the square holds two separate pieces of it.
  const std::vector<Vec2> u{Vec2(0.2f, 1), Vec2(0.6f, 1), Vec2(0.6f, 2.5f), Vec2(1.4f, 2.5f), Vec2(1.4f, 1),
                            Vec2(1.8f, 1), Vec2(1.8f, 3), Vec2(0.2f, 3)};
  const std::vector<Vec2> far{Vec2(5, 5), Vec2(6, 5), Vec2(6, 6)};
  const std::vector<Vec2> bow{Vec2(0, 0), Vec2(2, 2), Vec2(2, 0), Vec2(0, 2)};  // crosses itself
  const std::vector<Vec2> doubled{Vec2(0, 0), Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1), Vec2(0, 0)};
  const std::vector<Vec2> touching{Vec2(2, 0), Vec2(3, 0), Vec2(3, 2), Vec2(2, 2)};
  const std::vector<Vec2> nan_point{Vec2(0, 0), Vec2(1, 0), Vec2(NAN, 1)};
  struct Case {
    const char* what;
    const std::vector<Vec2>& a;
    const std::vector<Vec2>& b;
    std::vector<float> areas;  // largest first
  };
  // Each arm is 0.4 wide and reaches from y = 1 to the square's top at 2, hence two patches of
  // 0.4. A shared edge has no area and gives no patch, and a ring that crosses itself gives
  // nothing at all, not its two lobes.
  const Case cases[] = {
      {"a square with itself, one clockwise", square, clockwise, {4.0f}},
      {"two arms of a U", square, u, {0.4f, 0.4f}},
      {"apart", square, far, {}},
      {"only an edge in common", square, touching, {}},
      {"a ring that crosses itself", square, bow, {}},
      {"repeated points are one point", square, doubled, {1.0f}},
      {"a point that is not finite", square, nan_point, {}},
  };
  for (const Case& c : cases) {
    auto patches = polygon_intersection(c.a, c.b);
    std::vector<float> areas;
    for (const auto& p : patches) {
      // The patches come out counter-clockwise even when an input is clockwise, so callers can
      // rely on the sign of the area.
      EXPECT_GT(polygon_signed_area2(p), 0.0f) << c.what << ": counter-clockwise";
      areas.push_back(polygon_area(p));
    }
    // The order of the patches is not part of the contract. Sorting through reverse iterators puts
    // the largest first, as the table lists them.
    std::sort(areas.rbegin(), areas.rend());
    ASSERT_EQ(areas.size(), c.areas.size()) << c.what;
    for (std::size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], c.areas[i], 1e-5f) << c.what;
  }
}

TEST(Polygon, EarClippingCoversTheShapeWithTrianglesWoundAsItIs) {
  const std::vector<Vec2> square{Vec2(0, 0), Vec2(2, 0), Vec2(2, 2), Vec2(0, 2)};
  const std::vector<Vec2> ell{Vec2(0, 0), Vec2(2, 0), Vec2(2, 1), Vec2(1, 1), Vec2(1, 2), Vec2(0, 2)};
  const std::vector<Vec2> u{Vec2(-1, -1), Vec2(1, -1), Vec2(1, 1), Vec2(0.2f, 1), Vec2(0.2f, 0), Vec2(-0.2f, 0),
                            Vec2(-0.2f, 1), Vec2(-1, 1)};
  const std::vector<Vec2> ell_clockwise(ell.rbegin(), ell.rend());
  // A point in the middle of an edge leaves one flat corner.
  const std::vector<Vec2> with_flat{Vec2(0, 0), Vec2(1, 0), Vec2(2, 0), Vec2(2, 2), Vec2(0, 2)};
  struct Case {
    const char* what;
    std::vector<Vec2> poly;
  };
  const Case cases[] = {{"convex", square}, {"one notch", ell}, {"a slot", u}, {"clockwise", ell_clockwise},
                        {"a flat corner", with_flat}};
  for (const Case& c : cases) {
    const std::vector<int> tris = triangulate_polygon(c.poly);
    ASSERT_EQ(tris.size() % 3, 0u) << c.what;
    // Twice the signed area: 6 for the L, whose area is 3, and -6 for the same outline clockwise.
    const float want = polygon_signed_area2(c.poly);
    float covered = 0.0f;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
      const std::vector<Vec2> tri{c.poly[std::size_t(tris[t])], c.poly[std::size_t(tris[t + 1])],
                                  c.poly[std::size_t(tris[t + 2])]};
      const float a2 = polygon_signed_area2(tri);
      // A flat corner may give a triangle of no area, never one wound the other way.
      EXPECT_GE(a2 * want, 0.0f) << c.what << ": triangle " << t / 3 << " is wound the other way";
      // A triangle without area has its centroid on an edge, where inside or outside could go
      // either way, so it is left out of this check.
      if (a2 != 0.0f) {
        EXPECT_TRUE(point_in_polygon((tri[0] + tri[1] + tri[2]) / 3.0f, c.poly)) << c.what << ": outside the shape";
      }
      covered += a2;
    }
    // The sum settles what the checks per triangle cannot: a hole would leave it short, and
    // overlapping triangles would carry it too far.
    EXPECT_NEAR(covered, want, 1e-4f) << c.what;
  }

  // Degenerate outlines still get P - 2 triangles, and they cover no area.
  const std::vector<Vec2> flat{Vec2(0, 0), Vec2(1, 1), Vec2(2, 2)};
  // Three points on one line still give 3 - 2 = 1 triangle, three indices, so callers can size
  // buffers from the point count.
  EXPECT_EQ(triangulate_polygon(flat).size(), 3u);
  EXPECT_TRUE(triangulate_polygon({Vec2(0, 0), Vec2(1, 0)}).empty());
}

TEST(Rect2, HoldsItsLeftAndTopEdgesButNotItsRightAndBottomOnes) {
  // Position and size, so the right edge is at 10 + 30 = 40 and the bottom one at 20 + 40 = 60.
  const Rect2 r(10, 20, 30, 40);
  struct Case {
    Vec2 p;
    bool inside;
  };
  const Case cases[] = {{Vec2(10, 20), true},      {Vec2(39.99f, 59.99f), true}, {Vec2(40, 30), false},
                        {Vec2(20, 60), false},     {Vec2(9.99f, 30), false},     {Vec2(25, 19.99f), false}};
  for (const Case& c : cases) EXPECT_EQ(r.has_point(c.p), c.inside) << c.p.x << "," << c.p.y;
  // Rows that tile share no pixel; a gap between them belongs to neither.
  EXPECT_FALSE(Rect2(0, 0, 10, 10).intersects(Rect2(10, 0, 10, 10)));
  // The overlap runs from 5 to 10 on both axes: position 5, size 5.
  EXPECT_EQ(Rect2(0, 0, 10, 10).intersection(Rect2(5, 5, 10, 10)), Rect2(5, 5, 5, 5));
  // Shrinking by 6 on each side would make the size 10 - 12 = -2; it stops at 0, so no negative
  // size gets out.
  EXPECT_EQ(Rect2(0, 0, 10, 10).grown(-6).size, Vec2(0, 0));
}

TEST(Color, WebFormsReadHexAndColourNamesInAnyCase) {
  struct Case {
    const char* text;
    const char* hex;  // nullptr: not a colour
  };
  // Eight digits are read with alpha last, and a short form doubles each digit, so f80 becomes
  // ff8800. A name must match whole: neither a beginning of one, nor one with more letters, a
  // space or a leading # is accepted.
  const Case cases[] = {
      {"#3ac8ef", "3ac8efff"}, {"3AC8EF", "3ac8efff"}, {"#f80", "ff8800ff"}, {"ff800080", "ff800080"},
      {"red", "ff0000ff"},     {"RED", "ff0000ff"},    {"Red", "ff0000ff"},  {"CornflowerBlue", "6495edff"},
      {"aliceblue", "f0f8ffff"}, {"yellowgreen", "9acd32ff"}, {"rebeccapurple", "663399ff"},
      {"grey", "808080ff"},    {"gray", "808080ff"},
      {"", nullptr},           {"redd", nullptr},      {"re", nullptr},      {" red", nullptr},
      {"#red", nullptr},       {"light blue", nullptr}, {"lightgoldenrodyellowish", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<Color> got = color_from_html(c.text);
    ASSERT_EQ(got.has_value(), c.hex != nullptr) << '"' << c.text << '"';
    if (c.hex) {
      EXPECT_EQ(got->to_hex(), c.hex) << c.text;
    }
  }
}

TEST(Color, HexFormsAndSrgbConversions) {
  struct Case {
    const char* text;
    bool ok;
    Color c;
  };
  // 0x80 is 128, and a lone 8 doubles to 0x88, which is 136. Four digits carry alpha as the last
  // one. Five digits fit no form and are refused, as are an empty text and a bare #.
  const Case cases[] = {
      {"#ff8000", true, Color(1, 128 / 255.0f, 0, 1)}, {"FF8000", true, Color(1, 128 / 255.0f, 0, 1)},
      {"#ff800080", true, Color(1, 128 / 255.0f, 0, 128 / 255.0f)}, {"#f80", true, Color(1, 136 / 255.0f, 0, 1)},
      {"#f808", true, Color(1, 136 / 255.0f, 0, 136 / 255.0f)}, {"#12345", false, {}}, {"#gg0000", false, {}},
      {"", false, {}}, {"#", false, {}},
  };
  for (const auto& c : cases) {
    auto got = Color::from_hex(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(got->is_equal_approx(c.c)) << c.text;
    }
  }
  // Passing false leaves the alpha digits out, and no # is written.
  EXPECT_EQ(Color::from_hex("#172638")->to_hex(false), "172638");
  EXPECT_FALSE(Color::from_hex("red").has_value()) << "names are the web form's";
  EXPECT_NEAR(srgb_to_linear(0.5f), 0.214041f, 1e-5f);
  EXPECT_NEAR(linear_to_srgb(0.214041f), 0.5f, 1e-5f);
  EXPECT_NEAR(srgb_to_linear(0.02f), 0.02f / 12.92f, 1e-7f);  // the linear toe
  Color c(0.3f, 0.6f, 0.9f, 0.25f);
  EXPECT_TRUE(c.srgb_to_linear().linear_to_srgb().is_equal_approx(c, 1e-5f));
  // Alpha is coverage, not light, so it must pass through the curve untouched; hence the exact
  // comparison.
  EXPECT_EQ(c.srgb_to_linear().a, 0.25f);
}

TEST(Scalar, StepModuloAndAngles) {
  EXPECT_DOUBLE_EQ(smoothstep(0, 1, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(smoothstep(0, 1, -1), 0.0);
  // With edges 1 and 0, x = 0.25 gives (0.25 - 1) / (0 - 1) = 0.75, the same fraction as on the
  // right.
  EXPECT_DOUBLE_EQ(smoothstep(1, 0, 0.25), smoothstep(0, 1, 0.75));  // reversed edges
  // Equal edges would divide by zero; the curve becomes a plain step there, 0 below the edge.
  EXPECT_DOUBLE_EQ(smoothstep(2, 2, 1.9), 0.0);
  EXPECT_DOUBLE_EQ(fposmod(-1.0, 3.0), 2.0);
  EXPECT_DOUBLE_EQ(fposmod(7.5, 3.0), 1.5);
  // Adding 3 to -1e-20 rounds to exactly 3.0, which is outside the half-open range. A caller that
  // uses the result as an index depends on this bound.
  EXPECT_GE(fposmod(-1e-20, 3.0), 0.0);
  EXPECT_LT(fposmod(-1e-20, 3.0), 3.0);
  // The built-in % gives -1 here, since it takes the sign of the left side.
  EXPECT_EQ(posmod(-7, 3), 2);
  EXPECT_EQ(posmod(7, 3), 1);
  // 270 degrees becomes -90. The next line shows that the lower end, -pi, belongs to the range and
  // is not turned into +pi.
  EXPECT_NEAR(wrap_angle(3 * kPi / 2), -kPi / 2, 1e-12);
  EXPECT_NEAR(wrap_angle(-kPi), -kPi, 1e-12);
  // From 170 to -170 degrees goes the 20 degree way round.
  EXPECT_NEAR(lerp_angle(deg_to_rad(170), deg_to_rad(-170), 0.5), deg_to_rad(180), 1e-9);
  EXPECT_NEAR(lerp(2, 4, 0.25), 2.5, 1e-12);
}

TEST(Rng, SameSeedSameSequenceAndRangesHold) {
  Rng a(1234), b(1234), c(1235);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    std::uint32_t x = a.next_u32();
    EXPECT_EQ(x, b.next_u32());
    // Two streams may agree on single draws, so one difference within the hundred is enough.
    differs = differs || x != c.next_u32();
  }
  EXPECT_TRUE(differs);
  // PCG32's published first output for seed 42, stream 54.
  Rng reference(42, 54);
  EXPECT_EQ(reference.next_u32(), 0xa15c02b7u);
  EXPECT_EQ(reference.next_u32(), 0x7b47f409u);

  Rng r(7);
  std::set<std::int64_t> seen;
  double sum = 0, sq = 0;
  for (int i = 0; i < 20000; ++i) {
    double f = r.randf_range(-2.0, 3.0);
    EXPECT_GE(f, -2.0);
    EXPECT_LE(f, 3.0);
    // The bounds are passed the wrong way round on purpose: the range is still -1 to 5 with both
    // ends included, which is seven values.
    std::int64_t k = r.randi_range(5, -1);
    EXPECT_GE(k, -1);
    EXPECT_LE(k, 5);
    seen.insert(k);
    double n = r.randfn(10.0, 2.0);
    sum += n;
    sq += n * n;
  }
  EXPECT_EQ(seen.size(), 7u);  // both ends reachable
  // The variance is the mean square less the squared mean, about 104 - 100 = 4. The mean of 20000
  // draws with deviation 2 strays by about 0.014, so a tolerance of 0.1 is wide.
  double mean = sum / 20000, var = sq / 20000 - mean * mean;
  EXPECT_NEAR(mean, 10.0, 0.1);
  EXPECT_NEAR(std::sqrt(var), 2.0, 0.1);
}

TEST(Color, LightenedAndDarkenedMoveEachChannelTowardWhiteOrBlackAndKeepAlpha) {
  // "#AF68D2" lightened by 0.14, as a palette mixes it before the linear conversion.
  const Color palm = *Color::from_hex("#AF68D2");
  struct Case {
    Color got;
    Color want;
  };
  // Lightening moves each channel by a share of its distance to 1, so at 0.5 green goes from 0 to
  // 0.5 and blue from 0.5 to 0.75. Darkening by 0.28 multiplies by 0.72. At an amount of 1 the
  // colour is gone but alpha stays 0.3.
  const Case cases[] = {
      {palm.lightened(0.14f), Color(palm.r + (1 - palm.r) * 0.14f, palm.g + (1 - palm.g) * 0.14f,
                                    palm.b + (1 - palm.b) * 0.14f)},
      {palm.darkened(0.28f), Color(palm.r * 0.72f, palm.g * 0.72f, palm.b * 0.72f)},
      {Color(0.2f, 0.4f, 0.6f, 0.3f).lightened(1.0f), Color(1, 1, 1, 0.3f)},
      {Color(0.2f, 0.4f, 0.6f, 0.3f).darkened(1.0f), Color(0, 0, 0, 0.3f)},
      {Color(0.2f, 0.4f, 0.6f, 0.3f).lightened(0.0f), Color(0.2f, 0.4f, 0.6f, 0.3f)},
      {Color(1, 0, 0.5f, 0.8f).lightened(0.5f), Color(1, 0.5f, 0.75f, 0.8f)},
      {Color(1, 0, 0.5f, 0.8f).darkened(0.5f), Color(0.5f, 0, 0.25f, 0.8f)},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.got.is_equal_approx(c.want)) << c.got.to_hex() << " vs " << c.want.to_hex();
}

TEST(Scalar, QuinticFadeIsFlatAtBothEndsAndTheStepClampsOutsideItsEdges) {
  EXPECT_DOUBLE_EQ(quintic_fade(0.0), 0.0);
  EXPECT_DOUBLE_EQ(quintic_fade(1.0), 1.0);
  EXPECT_DOUBLE_EQ(quintic_fade(0.5), 0.5);
  EXPECT_FLOAT_EQ(quintic_fade(0.25f), float(quintic_fade(0.25)));
  // Zero slope and zero curvature at both ends, unlike smoothstep's curvature.
  const double h = 1e-4;
  // Central differences with h = 1e-4. The curve starts like 10t^3, so the slope comes out near
  // 10h^2 = 1e-7, inside its tolerance. Smoothstep has a curvature of 6 at 0 and would fail the
  // second check.
  for (double end : {0.0, 1.0}) {
    const double slope = (quintic_fade(end + h) - quintic_fade(end - h)) / (2 * h);
    const double curvature = (quintic_fade(end + h) - 2 * quintic_fade(end) + quintic_fade(end - h)) / (h * h);
    EXPECT_NEAR(slope, 0.0, 1e-6) << end;
    EXPECT_NEAR(curvature, 0.0, 1e-3) << end;
  }
  // The curve is symmetric about (0.5, 0.5), so a fade out mirrors a fade in.
  for (double t = 0.0; t <= 1.0; t += 0.05) EXPECT_NEAR(quintic_fade(1.0 - t), 1.0 - quintic_fade(t), 1e-12);

  struct Case {
    double first, last, x, want;
  };
  // 430 lies (430 - 426) / 22 = 4/22 of the way. With edges 10 and 0, x = 2.5 gives -7.5 / -10 =
  // 0.75. Equal edges make a jump: 0 below the edge and 1 from the edge on.
  const Case cases[] = {
      {0, 72, -5, 0.0},   {0, 72, 0, 0.0},    {0, 72, 36, 0.5},   {0, 72, 72, 1.0},
      {0, 72, 100, 1.0},  {426, 448, 430, quintic_fade(4.0 / 22.0)},
      {494, 508, 494, 0}, {10, 0, 2.5, quintic_fade(0.75)},  // reversed edges fall instead of rise
      {5, 5, 4.9, 0.0},   {5, 5, 5.0, 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(quintic_step(c.first, c.last, c.x), c.want, 1e-12) << c.first << " " << c.x;
}

TEST(Rng, ShuffleWalksDownFromTheLastIndexWithOneDrawEachAndHitsEveryOrder) {
  // The documented walk, step by step, from the same seed: a layout that
  // depends on the draw order gets the same order.
  std::vector<int> items(40);
  for (int i = 0; i < 40; ++i) items[std::size_t(i)] = i;
  std::vector<int> walked = items;
  Rng by_hand(80923);
  // The partner is drawn from 0 to i with i included, so an item may swap with itself. Index 0 has
  // nothing left to swap with and takes no draw: 40 items cost 39 draws.
  for (std::size_t i = walked.size() - 1; i >= 1; --i) std::swap(walked[i], walked[std::size_t(by_hand.randi_range(0, std::int64_t(i)))]);
  Rng rng(80923);
  shuffle(items, rng);
  EXPECT_EQ(items, walked);
  // Equal states mean that whatever draws next from the same generator also gets the same numbers.
  EXPECT_EQ(rng.state(), by_hand.state());  // no draw more, none less
  std::vector<int> sorted = items;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(sorted[std::size_t(i)], i);

  // Every order of three is reached about equally often: a walk that never
  // lets an item stay where it is (j below i) reaches only two of the six.
  std::map<std::vector<int>, int> seen;
  // One generator serves all the rounds; seeding it anew each time would repeat a single order
  // 6000 times.
  Rng many(5);
  for (int n = 0; n < 6000; ++n) {
    std::vector<int> three{0, 1, 2};
    shuffle(three, many);
    ++seen[three];
  }
  EXPECT_EQ(seen.size(), 6u);
  // Six equally likely orders share 6000 rounds, 1000 each, with a standard deviation of about 29.
  // The band of 150 is some five of those.
  for (const auto& [order, count] : seen) EXPECT_NEAR(count, 1000, 150);

  // For an empty list size() - 1 wraps round to a huge index, so the walk must not start; a single
  // item has no partner and stays put.
  std::vector<int> empty, one{7};
  shuffle(empty, rng);
  shuffle(one, rng);
  EXPECT_EQ(one, std::vector<int>{7});
}
