#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/primitives.h"

using namespace orv;

namespace {

Vertex at(Vec3 p) {
  Vertex v;
  v.position = p;
  return v;
}

Vertex at(Vec3 p, Vec3 n, Vec2 uv) {
  Vertex v;
  v.position = p;
  v.normal = n;
  v.uv = uv;
  return v;
}

void expect_near(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
  EXPECT_TRUE(is_equal_approx(a, b, eps)) << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                          << b.y << ", " << b.z << ")";
}

}  // namespace

TEST(MeshBuilder, SmoothNormalsMergeAcrossVerticesAtTheSamePosition) {
  // A tent of two triangles that share their ridge by position only: each
  // triangle has vertices of its own.
  const Vec3 r0(0, 1, 0), r1(0, 1, -2), left(-1, 0, -1), right(1, 0, -1);
  MeshBuilder b;
  b.add_triangle(at(r0), at(left), at(r1));
  b.add_triangle(at(r1), at(right), at(r0));
  ASSERT_EQ(b.generate_normals(), Error::Ok);
  SurfaceArrays a;
  ASSERT_EQ(b.commit_to_arrays(a), Error::Ok);
  ASSERT_EQ(a.normals.size(), 6u);
  const float h = std::sqrt(0.5f);
  for (int i = 0; i < 6; ++i) {
    const Vec3& p = a.positions[i];
    if (p.y == 1.0f) expect_near(a.normals[i], Vec3(0, 1, 0));  // the ridge: both faces
    else if (p.x < 0) expect_near(a.normals[i], Vec3(-h, h, 0));  // the eaves keep their own face
    else expect_near(a.normals[i], Vec3(h, h, 0));
  }
  ASSERT_EQ(b.generate_normals(true), Error::Ok);
  ASSERT_EQ(b.commit_to_arrays(a), Error::Ok);
  expect_near(a.normals[0], Vec3(0, -1, 0));

  // A strip turns every other triangle around; the normals must not.
  MeshBuilder s(PrimitiveType::TriangleStrip);
  for (Vec3 p : {Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, -1, 0)}) s.add_vertex(p);
  ASSERT_EQ(s.generate_normals(), Error::Ok);
  for (const Vertex& v : s.vertices()) expect_near(*v.normal, Vec3(0, 0, 1));
}

TEST(MeshBuilder, TangentsCarryTheSignOfTheUvLayout) {
  // A quad facing +z. With u to the right and v down the binormal n x t runs
  // up, against v, so the sign is -1; with the texture mirrored left to right
  // the tangent turns round and the sign becomes +1.
  struct Case {
    const char* name;
    bool mirrored;
    Vec3 tangent;
    float sign;
  };
  for (const Case& c : {Case{"plain", false, Vec3(1, 0, 0), -1.0f}, Case{"mirrored", true, Vec3(-1, 0, 0), 1.0f}}) {
    SCOPED_TRACE(c.name);
    auto u = [&](float x) { return c.mirrored ? 1.0f - x : x; };
    const Vec3 n(0, 0, 1);
    MeshBuilder b;
    Vertex tl = at({0, 1, 0}, n, {u(0), 0}), tr = at({1, 1, 0}, n, {u(1), 0});
    Vertex bl = at({0, 0, 0}, n, {u(0), 1}), br = at({1, 0, 0}, n, {u(1), 1});
    b.add_triangle(tl, tr, bl);
    b.add_triangle(tr, br, bl);
    ASSERT_EQ(b.generate_tangents(), Error::Ok);
    for (const Vertex& v : b.vertices()) {
      expect_near(Vec3(*v.tangent), c.tangent);
      EXPECT_EQ(v.tangent->w, c.sign);
      // The binormal runs down the texture (growing v is -y here).
      expect_near(glm::cross(*v.normal, Vec3(*v.tangent)) * v.tangent->w, Vec3(0, -1, 0));
    }
  }
  log::Capture quiet(true);
  MeshBuilder bare;
  bare.add_triangle(at({0, 0, 0}), at({1, 0, 0}), at({0, 1, 0}));
  EXPECT_EQ(bare.generate_tangents(), Error::InvalidParameter);
}

TEST(MeshBuilder, CommitKeepsEveryAttributeAndIndexMergesEqualVertices) {
  MeshBuilder b;
  for (int i = 0; i < 4; ++i) {
    float f = float(i);
    b.set_normal(Vec3(0, 0, 1));
    b.set_tangent(Vec4(1, 0, 0, i % 2 ? 1.0f : -1.0f));
    b.set_color(Color(f / 4, 0.5f, 1, 1));
    b.set_uv(Vec2(f, 0));
    b.set_uv2(Vec2(0, f));
    b.set_custom(0, Vec4(f, 9, 9, 9), 1);
    b.set_custom(1, Vec4(f, f + 1, 9, 9), 2);
    b.set_custom(3, Vec4(f, f + 1, f + 2, f + 3));
    b.set_bones({1, 2, 3, std::uint32_t(i)});
    b.set_weights({0.25f, 0.25f, 0.25f, 0.25f});
    b.add_vertex(Vec3(f, f * 2, 0));
  }
  for (std::uint32_t i : {0u, 2u, 1u, 1u, 2u, 3u}) b.add_index(i);
  auto mesh = b.commit();
  ASSERT_TRUE(mesh);
  const SurfaceArrays& a = mesh->surface(0)->arrays;
  EXPECT_EQ(a.vertex_count(), 4);
  EXPECT_EQ(a.custom[0].components, 1);
  EXPECT_EQ(a.custom[1].components, 2);
  EXPECT_EQ(a.custom[2].components, 0);
  EXPECT_EQ(a.custom[3].components, 4);
  EXPECT_EQ(a.custom[1].data, (std::vector<float>{0, 1, 1, 2, 2, 3, 3, 4}));
  EXPECT_EQ(a.custom[3].data[4 * 3 + 3], 6.0f);
  EXPECT_EQ(a.tangents[1].w, 1.0f);
  EXPECT_EQ(a.colors[2], Color(0.5f, 0.5f, 1, 1));
  EXPECT_EQ(a.uv2s[3], Vec2(0, 3));
  EXPECT_EQ(a.bones[3 * 4 + 3], 3u);
  EXPECT_EQ(a.weights.size(), 16u);
  EXPECT_EQ(a.indices, (std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3}));

  // A quad given as two triangles of separate vertices shares four of them.
  MeshBuilder q;
  EXPECT_EQ(q.append_from(primitives::quad_arrays({}), PrimitiveType::Triangles, Transform3D()), Error::Ok);
  q.deindex();
  EXPECT_EQ(q.vertex_count(), 6);
  q.index();
  EXPECT_EQ(q.vertex_count(), 4);
  EXPECT_EQ(q.indices().size(), 6u);

  // Indices past the vertices are not committed.
  log::Capture quiet(true);
  MeshBuilder bad;
  bad.add_vertex(Vec3(0));
  for (std::uint32_t i : {0u, 0u, 7u}) bad.add_index(i);
  EXPECT_EQ(bad.commit(), nullptr);
}

TEST(MeshBuilder, AppendMovesGeometryAndAMirrorKeepsFacesInFront) {
  const SurfaceArrays quad = primitives::quad_arrays({.size = {2, 2}});
  struct Case {
    const char* name;
    Transform3D xform;
    bool mirrors;
  };
  const Case cases[] = {
      {"turned and moved", Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), kPiF / 2), Vec3(5, 0, 0)), false},
      {"mirrored in x", Transform3D(Basis::from_scale(Vec3(-1, 1, 1)), Vec3(0, 0, 0)), true},
      {"squashed", Transform3D(Basis::from_scale(Vec3(1, 3, 1)), Vec3(0, 1, 0)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshBuilder b;
    ASSERT_EQ(b.append_from(quad, PrimitiveType::Triangles, c.xform), Error::Ok);
    SurfaceArrays a;
    ASSERT_EQ(b.commit_to_arrays(a), Error::Ok);
    ASSERT_EQ(a.vertex_count(), 4);
    for (int i = 0; i < 4; ++i) {
      expect_near(a.positions[i], c.xform.xform(quad.positions[i]));
      EXPECT_EQ(a.tangents[i].w, c.mirrors ? -quad.tangents[i].w : quad.tangents[i].w);
    }
    for (int t = 0; t < a.element_count() / 3; ++t) {
      const Vec3 p0 = a.positions[a.element(3 * t)], p1 = a.positions[a.element(3 * t + 1)],
                 p2 = a.positions[a.element(3 * t + 2)];
      Vec3 front = normalized(glm::cross(p2 - p0, p1 - p0));
      // Winding, normal and the moved original normal all agree.
      expect_near(front, a.normals[a.element(3 * t)], 1e-4f);
      expect_near(front, normalized(c.xform.basis.inverse().transposed().xform(Vec3(0, 0, 1))), 1e-4f);
    }
  }
  MeshBuilder lines(PrimitiveType::Lines);
  EXPECT_EQ(lines.append_from(quad, PrimitiveType::Triangles, Transform3D()), Error::InvalidParameter);
}

TEST(MeshBuilder, NormalModesWeightOrSplitTheFaces) {
  // An indexed fan at the origin: one big triangle and one small one, at a
  // right angle to each other, sharing the corner (0,0,0) and the edge to (0,0,-1).
  // Big: in the x-z plane (normal +y when wound from above), area 2.
  // Small: in the y-z plane (normal +x), area 0.25.
  auto build = [] {
    MeshBuilder b;
    for (Vec3 p : {Vec3(0, 0, 0), Vec3(0, 0, -1), Vec3(-4, 0, 0), Vec3(0, 0.5f, 0)}) b.add_vertex(p);
    for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 1u}) b.add_index(i);
    return b;
  };
  struct Case {
    MeshBuilder::NormalMode mode;
    int vertices;
    Vec3 shared_corner;  // the normal of vertex 0 after the call
  };
  const float h = std::sqrt(0.5f);
  const Vec3 area_weighted = normalized(Vec3(0.25f, 2.0f, 0) * 2.0f);
  const Case cases[] = {
      {MeshBuilder::NormalMode::Smooth, 4, area_weighted},
      {MeshBuilder::NormalMode::SmoothEqual, 4, Vec3(h, h, 0)},
      {MeshBuilder::NormalMode::Flat, 6, Vec3(0, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    MeshBuilder b = build();
    ASSERT_EQ(b.generate_normals(c.mode), Error::Ok);
    EXPECT_EQ(b.vertex_count(), c.vertices);
    expect_near(*b.vertices()[0].normal, c.shared_corner, 1e-4f);
    SurfaceArrays a;
    ASSERT_EQ(b.commit_to_arrays(a), Error::Ok);
    EXPECT_EQ(a.element_count(), 6);
    if (c.mode == MeshBuilder::NormalMode::Flat) {
      // The small face's three vertices all carry its own normal.
      for (int i = 3; i < 6; ++i) expect_near(a.normals[std::size_t(i)], Vec3(1, 0, 0));
      EXPECT_TRUE(a.indices.empty());
    }
  }
  MeshBuilder strip(PrimitiveType::TriangleStrip);
  for (Vec3 p : {Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(0, 0, 0)}) strip.add_vertex(p);
  EXPECT_EQ(strip.generate_normals(MeshBuilder::NormalMode::Flat), Error::InvalidParameter);
}

TEST(MeshBuilder, ReservedRoomKeepsWhatIsLaidInPlaceAsItGrows) {
  MeshBuilder grown, reserved;
  reserved.reserve(3000, 9000);
  const Vertex* first_vertex = nullptr;
  const std::uint32_t* first_index = nullptr;
  for (int i = 0; i < 3000; ++i) {
    for (MeshBuilder* st : {&grown, &reserved}) {
      st->set_normal(Vec3(0, 0, 1));
      st->set_uv(Vec2(float(i), 0.5f));
      st->add_vertex(Vec3(float(i), float(i % 7), 0.0f));
      for (int k = 0; k < 3; ++k) st->add_index(std::uint32_t((i / 3) * 3 + k));
    }
    if (i == 0) {
      first_vertex = reserved.vertices().data();
      first_index = reserved.indices().data();
    }
    ASSERT_EQ(reserved.vertices().data(), first_vertex) << i;
    ASSERT_EQ(reserved.indices().data(), first_index) << i;
  }
  SurfaceArrays a, b;
  ASSERT_EQ(grown.commit_to_arrays(a), Error::Ok);
  ASSERT_EQ(reserved.commit_to_arrays(b), Error::Ok);
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_EQ(a.uvs, b.uvs);
  EXPECT_EQ(a.indices, b.indices);
}
