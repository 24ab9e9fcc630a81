/*
 * Builds the primitive shapes from one table and checks their counts, winding, normals and
 * tangents, then checks what a Mesh stores and refuses. The table pairs a generator with exact
 * counts and a function giving a point inside the shape, and two tests walk it, so a new shape
 * added there gets both checks. Triangles are read through the surface's element lookup, so the
 * geometry checks see the corners in drawing order. The Mesh tests compare a stored surface with
 * its source arrays, and then spoil a valid triangle in one way at a time to see it refused.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"

using namespace orv;
namespace prim = orv::primitives;

namespace {

struct PrimitiveCase {
  std::string name;
  std::function<SurfaceArrays()> make;
  // Counts index triples, including those of zero area at a pole: the sphere has 112 segments in
  // 56 + 1 bands, so 2 * 112 * 57 = 12768.
  int triangles;
  // The column at the uv seam is there twice, which is why 112 segments need 113 vertices per row.
  int vertices;
  // The point the outside of the shape faces away from, per vertex.
  std::function<Vec3(const Vec3&)> inside;
};

// Enough for convex shapes centred on the origin, where outward means away from the centre.
Vec3 origin_of(const Vec3&) { return Vec3(0.0f); }

std::vector<PrimitiveCase> primitive_cases() {
  // The origin would not do for a torus: faces on the inner wall of the tube point towards the
  // axis, so outward has to be measured from the middle of the tube.
  auto torus_core = [](const Vec3& p) {
    // The nearest point of the tube's centre circle (radius 0.75 for the case below).
    Vec3 flat(p.x, 0.0f, p.z);
    return normalized(flat) * 0.75f;
  };
  // A subdivision count of n gives n + 1 cells, so the box with 1, 2, 3 has 2, 3 and 4 cells along
  // its sides: 24 + 48 + 32 = 104 triangles and 24 + 40 + 30 = 94 vertices, as faces share none.
  // The cone has one cap, since a top radius of 0 leaves nothing to close. The quad and the plane
  // have no inside, so their point lies one unit behind the face and fixes the facing to +Z and
  // +Y. The capsule's point is clamped to the straight part of its axis, height 2 less two radii
  // of 0.5.
  return {
      {"sphere 112x56", [] { return prim::sphere_arrays({.radius = 1, .height = 2, .radial_segments = 112, .rings = 56}); },
       12768, 58 * 113, origin_of},
      {"box", [] { return prim::box_arrays({}); }, 12, 24, origin_of},
      {"box subdivided 1,2,3",
       [] { return prim::box_arrays({.size = {2, 3, 4}, .subdivide_width = 1, .subdivide_height = 2, .subdivide_depth = 3}); },
       2 * (2 * 3 * 2) + 2 * (4 * 3 * 2) + 2 * (2 * 4 * 2), 2 * 12 + 2 * 20 + 2 * 15, origin_of},
      {"quad", [] { return prim::quad_arrays({}); }, 2, 4, [](const Vec3& p) { return p - Vec3(0, 0, 1); }},
      {"plane 3x2", [] { return prim::plane_arrays({.subdivide_width = 3, .subdivide_depth = 2}); }, 2 * 4 * 3, 5 * 4,
       [](const Vec3& p) { return p - Vec3(0, 1, 0); }},
      {"cylinder capped",
       [] { return prim::cylinder_arrays({.radial_segments = 16, .rings = 2}); }, 2 * 16 * 3 + 2 * 16,
       4 * 17 + 2 * 17, origin_of},
      {"cylinder without caps",
       [] { return prim::cylinder_arrays({.radial_segments = 16, .rings = 2, .cap_top = false, .cap_bottom = false}); },
       2 * 16 * 3, 4 * 17, origin_of},
      {"cone", [] { return prim::cylinder_arrays({.top_radius = 0, .bottom_radius = 1, .radial_segments = 16, .rings = 2}); },
       2 * 16 * 3 + 16, 4 * 17 + 17, origin_of},
      {"capsule", [] { return prim::capsule_arrays({.radius = 0.5f, .height = 2, .radial_segments = 12, .rings = 3}); },
       2 * 12 * (2 * 3 + 3), (2 * 3 + 4) * 13, [](const Vec3& p) { return Vec3(0, std::clamp(p.y, -0.5f, 0.5f), 0); }},
      {"torus", [] { return prim::torus_arrays({.inner_radius = 0.5f, .outer_radius = 1.0f, .rings = 24, .ring_segments = 12}); },
       2 * 24 * 12, 25 * 13, torus_core},
  };
}

// Takes the corners through element(), so t counts triangles in drawing order. A triangle of zero
// area has no direction; a caller that may meet one passes area and checks it before using the
// normal.
Vec3 face_normal(const SurfaceArrays& a, int t, float* area = nullptr) {
  const Vec3& p0 = a.positions[a.element(3 * t)];
  const Vec3& p1 = a.positions[a.element(3 * t + 1)];
  const Vec3& p2 = a.positions[a.element(3 * t + 2)];
  // Front faces wind clockwise: (c - a) x (b - a) points out of the front.
  Vec3 n = glm::cross(p2 - p0, p1 - p0);
  // The length of the cross product is twice the area, and it has to be taken before normalizing
  // discards it.
  if (area) *area = 0.5f * glm::length(n);
  return normalized(n);
}

}  // namespace

TEST(Primitives, CountsFollowSegmentsAndRingsExactly) {
  for (const auto& c : primitive_cases()) {
    SCOPED_TRACE(c.name);
    SurfaceArrays a = c.make();
    // Validation comes first and ends the test on failure, because the counts mean little for
    // arrays that disagree with each other.
    ASSERT_EQ(a.validate(PrimitiveType::Triangles), Error::Ok);
    EXPECT_EQ(primitive_count(PrimitiveType::Triangles, a.element_count()), c.triangles);
    EXPECT_EQ(a.vertex_count(), c.vertices);
  }
  // The same sphere made as a Mesh has to report the same number of triangles as its arrays.
  auto mesh = prim::sphere({.radius = 1, .height = 2, .radial_segments = 112, .rings = 56});
  EXPECT_EQ(mesh->triangle_count(), 12768);
}

TEST(Primitives, FacesWindClockwiseFromOutsideAndTangentsFollowTheUvs) {
  for (const auto& c : primitive_cases()) {
    SCOPED_TRACE(c.name);
    SurfaceArrays a = c.make();
    ASSERT_EQ(a.normals.size(), a.positions.size());
    ASSERT_EQ(a.tangents.size(), a.positions.size());
    // Counts the triangles that were really looked at, so that a shape whose triangles were all
    // skipped as empty fails instead of passing unchecked.
    int checked = 0;
    for (int t = 0; t < a.element_count() / 3; ++t) {
      float area = 0;
      Vec3 fn = face_normal(a, t, &area);
      if (area < 1e-7f) continue;  // the pole bands' empty halves
      ++checked;
      std::uint32_t idx[3] = {a.element(3 * t), a.element(3 * t + 1), a.element(3 * t + 2)};
      Vec3 centroid = (a.positions[idx[0]] + a.positions[idx[1]] + a.positions[idx[2]]) / 3.0f;
      EXPECT_GT(glm::dot(fn, centroid - c.inside(centroid)), 0.0f) << "triangle " << t << " faces inward";
      // dP/dv of the triangle from its uvs: the binormal must run that way.
      const Vec3 e1 = a.positions[idx[1]] - a.positions[idx[0]], e2 = a.positions[idx[2]] - a.positions[idx[0]];
      const Vec2 w1 = a.uvs[idx[1]] - a.uvs[idx[0]], w2 = a.uvs[idx[2]] - a.uvs[idx[0]];
      // Twice the signed area of the triangle in uv space. With e1 = w1.x * du + w1.y * dv and the
      // same for e2, du cancels out of e2 * w1.x - e1 * w2.x and leaves dv * r. For w1 = (1, 0)
      // and w2 = (0, 1), r is 1 and dv is e2.
      const float r = w1.x * w2.y - w2.x * w1.y;
      for (std::uint32_t i : idx) {
        // The limit is loose because smooth vertex normals lean away from the flat normal of the
        // face; a flipped normal would still give a negative value.
        EXPECT_GT(glm::dot(a.normals[i], fn), 0.2f) << "vertex normal disagrees with the winding";
        const Vec4& tan = a.tangents[i];
        EXPECT_NEAR(glm::length(Vec3(tan)), 1.0f, 1e-4f);
        EXPECT_NEAR(std::abs(glm::dot(Vec3(tan), a.normals[i])), 0.0f, 1e-4f);
        // The sign in w is multiplied into the binormal, so a value other than 1 or -1 would scale
        // it.
        EXPECT_TRUE(tan.w == 1.0f || tan.w == -1.0f);
        // A triangle with no area in uv space has no v direction, and r would be a division by
        // zero.
        if (std::abs(r) > 1e-9f) {
          Vec3 dv = (e2 * w1.x - e1 * w2.x) / r;
          Vec3 binormal = glm::cross(a.normals[i], Vec3(tan)) * tan.w;
          EXPECT_GT(glm::dot(binormal, dv), 0.0f) << "tangent sign flips the v direction";
        }
      }
    }
    EXPECT_GT(checked, 0);
  }
}

TEST(Primitives, CylinderCapsAreThereOnlyWhenAsked) {
  auto cap_triangles = [](const SurfaceArrays& a, float y_sign) {
    int n = 0;
    for (int t = 0; t < a.element_count() / 3; ++t) {
      Vec3 fn = face_normal(a, t);
      // A cosine above 0.99 means within about 8 degrees of straight up or down. The side of this
      // cylinder has level normals and is not counted.
      if (fn.y * y_sign > 0.99f) ++n;
    }
    return n;
  };
  const prim::CylinderShape open{.radial_segments = 20, .rings = 1, .cap_top = false, .cap_bottom = false};
  SurfaceArrays no_caps = prim::cylinder_arrays(open);
  EXPECT_EQ(cap_triangles(no_caps, 1.0f), 0);
  EXPECT_EQ(cap_triangles(no_caps, -1.0f), 0);
  // With the caps off, each vertex left must lie on the side at the default radius of 0.5; a stray
  // cap centre would be at distance 0.
  for (const Vec3& p : no_caps.positions) EXPECT_NEAR(glm::length(Vec2(p.x, p.z)), 0.5f, 1e-5f) << "a vertex off the side";

  prim::CylinderShape top_only = open;
  top_only.cap_top = true;
  SurfaceArrays one = prim::cylinder_arrays(top_only);
  // One cap triangle per radial segment.
  EXPECT_EQ(cap_triangles(one, 1.0f), 20);
  EXPECT_EQ(cap_triangles(one, -1.0f), 0);
}

TEST(Mesh, SurfaceRoundTripsEveryArray) {
  SurfaceArrays a;
  a.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  a.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  a.tangents = {{1, 0, 0, 1}, {1, 0, 0, -1}, {1, 0, 0, 1}, {1, 0, 0, -1}};
  a.colors = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0.25f}, {1, 1, 1, 0}};
  a.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  a.uv2s = {{0.5f, 0.5f}, {0.25f, 0.75f}, {0.125f, 0.5f}, {1, 0}};
  for (int c = 0; c < 4; ++c) {
    // Channel c has c + 1 components, so the four hold 4, 8, 12 and 16 floats. Values start at c *
    // 50 and go up by a half, reaching at most 7.5 above that, so no two channels share a number
    // and a swap would show.
    a.custom[c].components = c + 1;
    for (int i = 0; i < 4 * (c + 1); ++i) a.custom[c].data.push_back(float(c * 100 + i) * 0.5f);
  }
  a.bones = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  a.weights = {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0.25f, 0.25f, 0.25f, 0.25f, 0.7f, 0.3f, 0, 0};
  a.indices = {0, 2, 1, 1, 2, 3};

  auto material = std::make_shared<StandardMaterial>();
  Mesh mesh;
  ASSERT_EQ(mesh.try_add_surface(PrimitiveType::Triangles, a, material, "plate"), Error::Ok);
  ASSERT_EQ(mesh.surface_count(), 1);
  const Surface* s = mesh.surface(0);
  EXPECT_EQ(s->arrays, a);
  EXPECT_EQ(s->material, material);
  EXPECT_EQ(s->name, "plate");
  EXPECT_EQ(s->primitive_count(), 2);
  // An Aabb is a corner and a size, here flat in z. The custom box set next replaces the computed
  // one instead of growing it.
  EXPECT_TRUE(mesh.aabb().is_equal_approx(Aabb(Vec3(0), Vec3(1, 1, 0))));
  mesh.set_custom_aabb(Aabb(Vec3(-5), Vec3(10)));
  EXPECT_TRUE(mesh.aabb().is_equal_approx(Aabb(Vec3(-5), Vec3(10))));

  // A strip and a line list of the same vertices.
  SurfaceArrays strip = a;
  // Without indices the vertices are taken in order: four make 4 - 2 = 2 strip triangles, or 4 / 2
  // = 2 lines.
  strip.indices.clear();
  ASSERT_EQ(mesh.try_add_surface(PrimitiveType::TriangleStrip, strip), Error::Ok);
  EXPECT_EQ(mesh.surface(1)->primitive_count(), 2);
  ASSERT_EQ(mesh.try_add_surface(PrimitiveType::Lines, strip), Error::Ok);
  EXPECT_EQ(mesh.surface(2)->primitive_count(), 2);
  // Two from the indexed list and two from the strip; lines add no triangles.
  EXPECT_EQ(mesh.triangle_count(), 4);
}

TEST(Mesh, SurfacesThatDisagreeWithThemselvesAreRefused) {
  auto base = [] {
    SurfaceArrays a;
    a.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    return a;
  };
  struct Case {
    const char* name;
    PrimitiveType primitive;
    // Changes the valid triangle in place. The last case changes nothing, as three vertices are
    // already one too many for whole lines.
    std::function<void(SurfaceArrays&)> spoil;
  };
  // The cases break one rule at a time. Custom data of 3 components needs 3 * 3 = 9 floats and
  // gets 8, whereas the channel of 5 components has the right 15, so its component count alone is
  // at fault. The 12 bones are also the right number for three vertices and lack just their
  // weights.
  const Case cases[] = {
      {"no positions", PrimitiveType::Triangles, [](SurfaceArrays& a) { a.positions.clear(); }},
      {"short normals", PrimitiveType::Triangles, [](SurfaceArrays& a) { a.normals = {{0, 0, 1}}; }},
      {"short uv2s", PrimitiveType::Triangles, [](SurfaceArrays& a) { a.uv2s = {{0, 0}, {0, 0}}; }},
      {"custom data of the wrong length", PrimitiveType::Triangles,
       [](SurfaceArrays& a) { a.custom[2] = {3, std::vector<float>(8, 0.0f)}; }},
      {"custom of 5 components", PrimitiveType::Triangles,
       [](SurfaceArrays& a) { a.custom[0] = {5, std::vector<float>(15, 0.0f)}; }},
      {"bones without weights", PrimitiveType::Triangles,
       [](SurfaceArrays& a) { a.bones = std::vector<std::uint32_t>(12, 0); }},
      {"index past the vertices", PrimitiveType::Triangles, [](SurfaceArrays& a) { a.indices = {0, 1, 3}; }},
      {"partial triangle", PrimitiveType::Triangles, [](SurfaceArrays& a) { a.indices = {0, 1, 2, 0}; }},
      {"strip of two", PrimitiveType::TriangleStrip, [](SurfaceArrays& a) { a.indices = {0, 1}; }},
      {"odd lines", PrimitiveType::Lines, [](SurfaceArrays&) {}},
  };
  log::Capture quiet(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceArrays a = base();
    c.spoil(a);
    // A new mesh for each case, so a count of 0 afterwards shows that the refused surface left
    // nothing behind.
    Mesh mesh;
    EXPECT_EQ(mesh.try_add_surface(c.primitive, a), Error::InvalidParameter);
    EXPECT_EQ(mesh.surface_count(), 0);
  }
  EXPECT_FALSE(quiet.matching("WARNING: Mesh: surface rejected").empty());
}
