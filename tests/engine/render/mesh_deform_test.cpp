// Blend shapes on meshes and the CPU form of what a draw does to a
// surface's vertices: shapes, then skinning by up to four binds.
#include "engine/render/mesh_deform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orv;

namespace {

// Three unindexed vertices with normals but no shapes, bones or weights, so each test adds just
// the arrays it is about.
SurfaceArrays triangle() {
  SurfaceArrays a;
  a.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  a.normals = {Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, 1)};
  return a;
}

}  // namespace

// The expected slots run from the strongest weight down, and equal weights come out by the lower
// bone number: bone 5 is listed first and sums to 0.25 + 0.25 = 0.5, yet bone 2 with 0.5 takes
// slot 0. In the case of eight, 0.3 + 0.2 + 0.1 + 0.1 = 0.7 is kept, so dividing by 0.7 brings the
// sum back to 1.
TEST(FoldInfluences, KeepsTheFourStrongestScaledToOne) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> bones;
    std::vector<float> weights;
    std::vector<std::uint32_t> want_bones;
    std::vector<float> want_weights;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"four stay as they are", {3, 1, 2, 0}, {0.1f, 0.4f, 0.3f, 0.2f}, {1, 2, 0, 3}, {0.4f, 0.3f, 0.2f, 0.1f}},
      {"eight fold into the strongest four",
       {0, 1, 2, 3, 4, 5, 6, 7},
       {0.05f, 0.3f, 0.05f, 0.2f, 0.1f, 0.1f, 0.1f, 0.1f},
       {1, 3, 4, 5},
       {0.3f / 0.7f, 0.2f / 0.7f, 0.1f / 0.7f, 0.1f / 0.7f}},
      {"one bone named twice is summed", {5, 5, 2, 0}, {0.25f, 0.25f, 0.5f, 0.0f}, {2, 5, 0, 0}, {0.5f, 0.5f, 0, 0}},
      {"unusable weights are dropped", {1, 2, 3, 4}, {-1.0f, nan, 2.0f, 0.0f}, {3, 0, 0, 0}, {1.0f, 0, 0, 0}},
      {"nothing usable leaves all weights 0", {1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Both arrays start uninitialised and four slots are read back, so fold_influences has to
    // write the unused slots too, as bone 0 with weight 0.
    std::uint32_t bones[kBonesPerVertex];
    float weights[kBonesPerVertex];
    fold_influences(c.bones, c.weights, bones, weights);
    for (int k = 0; k < kBonesPerVertex; ++k) {
      EXPECT_EQ(bones[k], c.want_bones[std::size_t(k)]) << c.what << " slot " << k;
      EXPECT_NEAR(weights[k], c.want_weights[std::size_t(k)], 1e-6f) << c.what << " slot " << k;
    }
  }
}

TEST(MeshBlendShapes, NamesComeFirstAndEverySurfaceHoldsOneEntryPerName) {
  Mesh mesh;
  ASSERT_EQ(mesh.add_blend_shape("smile"), Error::Ok);
  ASSERT_EQ(mesh.add_blend_shape("blink"), Error::Ok);
  EXPECT_EQ(mesh.add_blend_shape("smile"), Error::InvalidParameter);
  EXPECT_EQ(mesh.add_blend_shape(""), Error::InvalidParameter);
  // The index is the order of adding, so the second name gives 1; the refused names in between
  // took no slot.
  EXPECT_EQ(mesh.find_blend_shape("blink"), 1);
  EXPECT_EQ(mesh.find_blend_shape("frown"), -1);

  SurfaceArrays one = triangle();
  one.blend_shapes.resize(1);
  EXPECT_EQ(mesh.try_add_surface(PrimitiveType::Triangles, one), Error::InvalidParameter) << "two names, one shape";
  SurfaceArrays bad = triangle();
  bad.blend_shapes.resize(2);
  bad.blend_shapes[0].positions = {Vec3(0)};
  EXPECT_EQ(mesh.try_add_surface(PrimitiveType::Triangles, bad), Error::InvalidParameter) << "one offset, three vertices";
  SurfaceArrays good = triangle();
  // The second shape is left without offsets and is still accepted: an empty array passes, while
  // one of the wrong length does not.
  good.blend_shapes.resize(2);
  good.blend_shapes[0].positions = {Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, 1)};
  ASSERT_EQ(mesh.try_add_surface(PrimitiveType::Triangles, good), Error::Ok);
  ASSERT_EQ(mesh.try_add_surface(PrimitiveType::Triangles, triangle()), Error::Ok) << "a surface without shapes";
  EXPECT_EQ(mesh.add_blend_shape("late"), Error::InvalidParameter) << "surfaces already hold shapes";
}

TEST(DeformSurface, ShapesAddTheirWeightedOffsetsBeforeSkinning) {
  SurfaceArrays a = triangle();
  a.blend_shapes.resize(2);
  a.blend_shapes[0].positions = {Vec3(0, 0, 1), Vec3(0, 0, 0), Vec3(0, 0, 2)};
  a.blend_shapes[1].positions = {Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 0)};
  const std::vector<float> weights{1.0f, 0.5f};
  // With no binds the result is the shaped surface alone. Vertex 0 becomes (0,0,0) + 1.0 * (0,0,1)
  // + 0.5 * (1,0,0) = (0.5, 0, 1).
  DeformedVertices d = deform_surface(a, weights, {});
  EXPECT_TRUE(is_equal_approx(d.positions[0], Vec3(0.5f, 0, 1), 1e-6f));
  EXPECT_TRUE(is_equal_approx(d.positions[2], Vec3(0.5f, 1, 2), 1e-6f));

  // Then every vertex is skinned to one bind that moves it up by 3.
  a.bones.assign(3 * kBonesPerVertex, 0);
  a.weights = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // the last vertex is not skinned
  const std::vector<Transform3D> binds{Transform3D::from_origin(Vec3(0, 3, 0))};
  // Vertex 1 is first shaped to (1.5, 0, 0) and then lifted to (1.5, 3, 0). A plain weighted sum
  // would pull the last vertex to the origin, because its four weights are 0; it has to keep its
  // shaped position.
  d = deform_surface(a, weights, binds);
  EXPECT_TRUE(is_equal_approx(d.positions[0], Vec3(0.5f, 3, 1), 1e-6f));
  EXPECT_TRUE(is_equal_approx(d.positions[1], Vec3(1.5f, 3, 0), 1e-6f));
  EXPECT_TRUE(is_equal_approx(d.positions[2], Vec3(0.5f, 1, 2), 1e-6f)) << "weights all 0: left where it is";
}
