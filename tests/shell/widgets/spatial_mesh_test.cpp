// The glass kit's geometry: slab meshes and their sharing, the rounded
// rectangle test, the ray test against a plate and the hover spring.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/widgets/spatial.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::AimRay;
using orv::shell::Spatial;
using orv::shell::SpringState;

namespace {

int triangles(const Mesh& m) { return m.triangle_count(); }

// Every triangle of a convex slab, wound clockwise seen from outside, has
// (C - A) x (B - A) pointing away from the slab's centre.
int inward_triangles(const Mesh& m) {
  const SurfaceArrays& a = m.surface(0)->arrays;
  int inward = 0;
  for (int e = 0; e + 2 < a.element_count(); e += 3) {
    const Vec3 A = a.positions[a.element(e)], B = a.positions[a.element(e + 1)], C = a.positions[a.element(e + 2)];
    const Vec3 outward = glm::cross(C - A, B - A);
    if (glm::length(outward) < 1e-12f) continue;  // a sliver of no area
    if (glm::dot(outward, (A + B + C) / 3.0f) <= 0.0f) ++inward;
  }
  return inward;
}

}  // namespace

TEST(SpatialMesh, OutlinePointsVertexAndTriangleCountsFollowTheShape) {
  test::TempTree t;
  struct Case {
    const char* what;
    float width, height, radius;
    int segments;
    int n;  // outline points
  };
  const Case cases[] = {
      {"a rounded rectangle", 0.3f, 0.2f, 0.02f, 8, 4 * 9},
      {"a stadium: radius half the height", 0.118f, 0.044f, 0.022f, 8, 4 * 9 - 2},
      {"a radius larger than half the height is a stadium too", 0.118f, 0.044f, 0.5f, 8, 4 * 9 - 2},
      {"a circle", 0.038f, 0.038f, 0.019f, 12, 4 * 12},
      {"zero arc segments behave as one", 0.3f, 0.2f, 0.02f, 0, 4 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = Spatial::beveled_rect(t.tree(), c.width, c.height, c.radius, 0.01f, 0.002f, c.segments);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vertex_count(), 6 * c.n);
    EXPECT_EQ(triangles(*m), 2 * (c.n - 2) + 6 * c.n);
    EXPECT_EQ(inward_triangles(*m), 0) << "front faces wind clockwise seen from outside";
    const Aabb box = m->aabb();
    EXPECT_NEAR(box.size.x, c.width, 1e-5f);
    EXPECT_NEAR(box.size.y, c.height, 1e-5f);
    EXPECT_NEAR(box.size.z, 0.01f, 1e-6f);
  }
}

TEST(SpatialMesh, TheBevelsFrontFaceIsFlatAndItsChamferTurnsTowardTheWall) {
  test::TempTree t;
  auto m = Spatial::beveled_rect(t.tree(), 0.2f, 0.1f, 0.02f, 0.01f, 0.002f, 4);
  const SurfaceArrays& a = m->surface(0)->arrays;
  const int n = m->vertex_count() / 6;
  // Ring 0: the flat face's edge, inset by the bevel, normal +z. Ring 1 at
  // the same place leans out. Ring 2 is the wall, on the outline itself.
  EXPECT_EQ(a.positions[0], a.positions[n]);
  EXPECT_NEAR(a.positions[0].x, 0.1f - 0.002f, 1e-6f);
  EXPECT_NEAR(a.positions[0].z, 0.005f, 1e-7f);
  EXPECT_EQ(a.normals[0], Vec3(0, 0, 1));
  EXPECT_NEAR(a.normals[n].x, 0.4f / std::sqrt(0.4f * 0.4f + 0.92f * 0.92f), 1e-5f);
  EXPECT_NEAR(a.positions[2 * n].x, 0.1f, 1e-6f);
  EXPECT_NEAR(a.positions[2 * n].z, 0.005f - 0.002f, 1e-7f);
  EXPECT_NEAR(a.normals[2 * n].x, 1.0f, 1e-6f);
  // Texture coordinates span the plate's full size.
  EXPECT_NEAR(a.uvs[2 * n].x, 1.0f, 1e-5f);
  EXPECT_NEAR(a.uvs[2 * n].y, 0.5f + 0.03f / 0.1f, 1e-5f);
}

TEST(SpatialMesh, EqualParametersAfterClampingShareOneMesh) {
  test::TempTree t;
  SceneTree& tree = t.tree();
  auto a = Spatial::beveled_rect(tree, 0.1f, 0.04f, 0.02f, 0.01f, 0.002f, 8);
  EXPECT_EQ(Spatial::beveled_rect(tree, 0.1f, 0.04f, 0.02f, 0.01f, 0.002f, 8), a) << "the same arguments";
  EXPECT_EQ(Spatial::beveled_rect(tree, 0.1f, 0.04f, 0.9f, 0.01f, 0.002f, 8), a) << "a radius clamped to 0.02";
  EXPECT_NE(Spatial::beveled_rect(tree, 0.1f, 0.04f, 0.019f, 0.01f, 0.002f, 8), a) << "a different radius";
  EXPECT_EQ(Spatial::beveled_rect(tree, 0.1f, 0.04f, 0.02f, 0.01f, 0.002f, 0),
            Spatial::beveled_rect(tree, 0.1f, 0.04f, 0.02f, 0.01f, 0.002f, 1))
      << "zero segments are one";
  EXPECT_EQ(Spatial::beveled_rect(tree, 0.1f, 0.04f, 0.02f, 0.01f, 0.5f, 8),
            Spatial::beveled_rect(tree, 0.1f, 0.04f, 0.02f, 0.01f, 0.0049f, 8))
      << "a bevel cut to 0.49 of the depth";
  auto lens = Spatial::convex_lens(tree, 0.118f, 0.044f, 0.022f, 0.0102f, 0.0066f, 2, 1);
  EXPECT_EQ(lens, Spatial::convex_lens(tree, 0.118f, 0.044f, 0.022f, 0.0102f, 0.0066f, 4, 3)) << "2/1 is 4/3";
  EXPECT_NE(lens, a);
  // Another run keeps its own meshes.
  test::TempTree other;
  EXPECT_NE(Spatial::beveled_rect(other.tree(), 0.1f, 0.04f, 0.02f, 0.01f, 0.002f, 8), a);
}

TEST(SpatialMesh, TheLensIsDomedBevelledBehindAndClosed) {
  test::TempTree t;
  const float w = 0.118f, h = 0.044f, depth = 0.0102f, dome = 0.0066f;
  auto m = Spatial::convex_lens(t.tree(), w, h, 0.022f, depth, dome, 14, 7);
  const int n = 4 * 15 - 2;  // a stadium
  const int rings = 7;
  EXPECT_EQ(m->vertex_count(), (rings + 1) * n + 1 + 4 * n);
  EXPECT_EQ(triangles(*m), n + 2 * n * rings + 2 * n * 3 + (n - 2));
  // Without the crown's sag the dome's edge meets the wall exactly, and the
  // whole slab winds outward (the close button's disc, a squarer plate).
  EXPECT_EQ(inward_triangles(*Spatial::convex_lens(t.tree(), 0.038f, 0.038f, 0.019f, 0.0092f, 0.0056f)), 0);
  EXPECT_EQ(inward_triangles(*Spatial::convex_lens(t.tree(), 0.05f, 0.045f, 0.01f, 0.008f, 0.004f)), 0);
  const SurfaceArrays& a = m->surface(0)->arrays;
  const Vec3 apex = a.positions[(rings + 1) * n];
  EXPECT_EQ(apex, Vec3(0.0f, 0.0f, depth / 2));
  EXPECT_EQ(a.normals[(rings + 1) * n], Vec3(0, 0, 1));
  // The outermost dome ring lies on the outline at the shoulder, lowered at
  // the plate's ends by the crown's sag (this tile is wide).
  const Vec3 edge = a.positions[rings * n];
  EXPECT_NEAR(edge.x, w / 2, 1e-6f);
  EXPECT_NEAR(edge.z, depth / 2 - dome - 0.14f * dome * 0.28f, 1e-6f);
  const Aabb box = m->aabb();
  EXPECT_NEAR(box.position.z, -depth / 2, 1e-7f);
  EXPECT_NEAR(box.end().z, depth / 2, 1e-7f);
  // The back face is flat and its bevel is inset.
  const int back = (rings + 1) * n + 1 + 3 * n;
  EXPECT_NEAR(a.positions[back].z, -depth / 2, 1e-7f);
  EXPECT_LT(a.positions[back].x, w / 2 - 1e-4f);
  EXPECT_EQ(a.normals[back], Vec3(0, 0, -1));
}

TEST(SpatialMesh, OnlyALensWiderThanOnePointOneFiveTimesItsHeightSags) {
  test::TempTree t;
  const float h = 0.04f;
  struct Case {
    const char* what;
    float width;
    bool sags;
  };
  const Case cases[] = {
      {"exactly 1.15 times as wide", 1.15f * h, false},
      {"just wider", std::nextafter(1.15f * h, 1.0f), true},
      {"a launcher tile", 0.118f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = Spatial::convex_lens(t.tree(), c.width, h, 0.01f, 0.01f, 0.006f, 6, 3);
    const SurfaceArrays& a = m->surface(0)->arrays;
    const int n = 4 * 7;
    // Ring 0 is the inner plateau: flat unless the crown sags toward the ends.
    float lowest = 1.0f, highest = -1.0f;
    for (int i = 0; i < n; ++i) {
      lowest = std::min(lowest, a.positions[i].z);
      highest = std::max(highest, a.positions[i].z);
    }
    EXPECT_EQ(highest - lowest > 1e-7f, c.sags) << highest - lowest;
  }
}

TEST(SpatialMesh, ContainsTheRoundedRectangleAndItsBoundaryOnly) {
  const Vec2 size(0.2f, 0.1f);
  const float r = 0.02f;
  // The corner arc's centre, and a point on the arc at 45 degrees.
  const Vec2 centre(0.08f, 0.03f);
  const Vec2 on_arc = centre + Vec2(r * 0.5f, r * 0.5f) * std::sqrt(2.0f) * 0.99999f;
  struct Case {
    const char* what;
    Vec2 point;
    bool inside;
  };
  const Case cases[] = {
      {"the centre", Vec2(0.0f), true},
      {"on the straight right side", Vec2(0.1f, 0.0f), true},
      {"just past the right side", Vec2(0.1001f, 0.0f), false},
      {"on the corner arc", on_arc, true},
      {"just outside the arc, inside the box", centre + Vec2(r * 0.75f, r * 0.75f), false},
      {"the box's very corner", Vec2(0.1f, 0.05f), false},
      {"mirrored to the lower left", -on_arc, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Spatial::contains(c.point, size, r), c.inside) << c.what;
}

TEST(SpatialMesh, HitBodyMeetsThePlateFromTheFrontOnly) {
  test::TempTree t;
  auto* body = t.tree().root()->make_child<MeshInstance>(
      Spatial::beveled_rect(t.tree(), 0.2f, 0.1f, 0.02f, 0.01f, 0.002f, 8), "Plate");
  // Turned to face +x, scaled twice, 1 m up.
  body->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), kPiF / 2) * Basis::from_scale(Vec3(2.0f)),
                                  Vec3(0.0f, 1.0f, 0.0f)));
  const float front = 0.01f;  // half the depth, scaled
  struct Case {
    const char* what;
    AimRay ray;
    float reach;
    std::optional<Vec3> hit;
  };
  const Case cases[] = {
      {"straight at the front face", AimRay::of(Vec3(1, 1, 0), Vec3(-1, 0, 0)), 10.0f, Vec3(front, 1.0f, 0.0f)},
      {"beyond its reach", AimRay::of(Vec3(1, 1, 0), Vec3(-1, 0, 0)), 0.5f, std::nullopt},
      {"away from the front face, crossing the plate from behind",
       AimRay::of(Vec3(-1, 1, 0), Vec3(1, 0, 0)), 10.0f, std::nullopt},
      {"along the face, drifting away from it", AimRay::of(Vec3(0.005f, 1, -1), normalized(Vec3(0.001f, 0, 1))), 10.0f,
       std::nullopt},
      {"from inside the plate toward its back", AimRay::of(Vec3(0.0f, 1, 0), Vec3(-1, 0, 0)), 10.0f, std::nullopt},
      {"through the gap outside a rounded corner", AimRay::of(Vec3(1, 1.098f, 0.198f), Vec3(-1, 0, 0)), 10.0f,
       std::nullopt},
      {"no ray at all", AimRay{}, 10.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hit = Spatial::hit_body(body, c.ray, c.reach);
    ASSERT_EQ(hit.has_value(), c.hit.has_value());
    if (hit) {
      EXPECT_TRUE(is_equal_approx(*hit, *c.hit, 1e-5f)) << hit->x << " " << hit->y << " " << hit->z;
    }
  }
  // Starting inside the box but outside the rounded corner, a ray that meets
  // the side wall from outside is a hit.
  const Vec3 corner_gap(0.002f, 1.0f + 0.098f, 0.198f);  // local (-0.099, 0.049, 0.001)
  const auto side = Spatial::hit_body(body, AimRay::of(corner_gap, normalized(Vec3(-0.2f, -1.0f, -1.0f))), 10.0f);
  ASSERT_TRUE(side.has_value());
  EXPECT_LT(side->z, corner_gap.z);
}

TEST(SpatialMesh, TheSpringRisesWithoutOvershootAndSettlesExactly) {
  SpringState s;
  float last = 0.0f;
  int frames = 0;
  while (!(s == SpringState{1.0f, 0.0f}) && frames < 600) {
    s = Spatial::spring(s, 1.0f, 1.0f / 60.0f);
    EXPECT_GE(s.position, last) << "frame " << frames;
    EXPECT_LE(s.position, 1.0f) << "frame " << frames;
    last = s.position;
    ++frames;
  }
  EXPECT_EQ(s, (SpringState{1.0f, 0.0f}));
  EXPECT_LT(frames, 30) << "a 42/s spring settles within half a second";
  EXPECT_GT(frames, 5);
}

TEST(SpatialMesh, TheSpringIsExactForAnyFrameTime) {
  // Two frames of 5 ms land where one of 10 ms does.
  const SpringState start{0.2f, 3.0f};
  const SpringState two = Spatial::spring(Spatial::spring(start, 1.0f, 0.005f), 1.0f, 0.005f);
  const SpringState one = Spatial::spring(start, 1.0f, 0.010f);
  EXPECT_NEAR(two.position, one.position, 1e-5f);
  EXPECT_NEAR(two.velocity, one.velocity, 1e-4f);
  // A frame time of 0 changes nothing, unless the state is within the
  // settling limits already.
  EXPECT_EQ(Spatial::spring(start, 1.0f, 0.0f), start);
  EXPECT_EQ(Spatial::spring({0.9995f, 0.01f}, 1.0f, 0.0f), (SpringState{1.0f, 0.0f}));
  EXPECT_EQ(Spatial::spring({0.9995f, 0.03f}, 1.0f, 0.0f), (SpringState{0.9995f, 0.03f}));
}
