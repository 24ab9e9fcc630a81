/*
 * Grows garden edges from a small flat photo and checks them by reading node state, mesh arrays
 * and instance transforms; nothing is drawn. The fixture holds a temporary tree, and grow() hangs
 * a new node under its root and sets it up. Setup turns a table of placements into instances of
 * one shared spray mesh, and land() later shows or hides the whole node from a bloom value. Setup
 * has to succeed before the view, multimesh or material is read, so the test of a failed setup
 * touches none of them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/splat/garden_edges.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

Image photo() {
  Image img(8, 4, ImageFormat::RGBA8);
  img.fill(Color(0.3f, 0.6f, 0.2f, 1.0f));
  return img;
}

class GardenEdgesTest : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because the function returns a value, so a failed setup is
  // recorded but the test carries on with the node. A second call adds a sibling and leaves the
  // first node in place.
  GardenEdges* grow(float floor_y = -1.4f) {
    auto* edges = t_.tree().root()->make_child<GardenEdges>();
    EXPECT_TRUE(edges->setup(photo(), floor_y));
    return edges;
  }
  test::TempTree t_;
};

TEST_F(GardenEdgesTest, IsOneHiddenInstancedDrawOfTheSprayMesh) {
  GardenEdges* edges = grow();
  ASSERT_TRUE(edges->is_set_up());
  EXPECT_FALSE(edges->is_visible());
  ASSERT_EQ(edges->child_count(), 1);
  EXPECT_EQ(edges->view()->multimesh(), edges->multimesh());
  // The 43 instances are 8 beds (0 to 7), 11 pairs of foot and raised clumps (8 to 29), 9 crowns
  // (30 to 38) and 4 turf strips (39 to 42). The tests below index by these offsets, so inserting
  // a placement shifts them.
  EXPECT_EQ(edges->multimesh()->instance_count(), 43);
  EXPECT_TRUE(edges->multimesh()->use_custom_data());
  EXPECT_EQ(edges->view()->cast_shadow(), ShadowCasting::Off);
  const auto& material = edges->material();
  ASSERT_NE(material->shader(), nullptr);
  EXPECT_TRUE(material->shader()->ok());
  EXPECT_EQ(material->render_priority(), -1);
  for (const char* name : {"photo", "bloom"}) EXPECT_NE(material->shader()->find_uniform(name), nullptr) << name;
  const auto photo_texture = std::dynamic_pointer_cast<Texture2D>(value_as_texture(material->get_parameter("photo")));
  ASSERT_NE(photo_texture, nullptr);
  EXPECT_TRUE(photo_texture->image().has_mipmaps());
}

TEST_F(GardenEdgesTest, TheSprayIsTwelveHundredQuadsOfSixVerticesAtOnePoint) {
  const Surface* s = grow()->spray()->surface(0);
  ASSERT_NE(s, nullptr);
  const SurfaceArrays& a = s->arrays;
  ASSERT_EQ(a.vertex_count(), 7200);
  EXPECT_TRUE(a.indices.empty());
  // Two triangles that share the corners (0,0) and (1,1). The mesh has no indices, so those two
  // corners are written twice and a quad takes six vertices, giving 1200 * 6 = 7200.
  const Vec2 corners[6] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  int distinct = 0;
  for (int q = 0; q < 1200; ++q) {
    for (int v = 0; v < 6; ++v) {
      const int i = q * 6 + v;
      // All six vertices sit on one point, so a quad has no area in the mesh and only its UVs tell
      // the corners apart. The seed in uv2 must also agree across the six, or one quad would carry
      // several seeds.
      ASSERT_EQ(a.positions[i], a.positions[q * 6]) << q;
      ASSERT_EQ(a.uv2s[i], a.uv2s[q * 6]) << q;
      ASSERT_EQ(a.uvs[i], corners[v]) << q << ":" << v;
    }
    const Vec2 seed = a.uv2s[q * 6];
    ASSERT_TRUE(seed.x >= 0.0f && seed.x <= 1.0f && seed.y >= 0.0f && seed.y <= 1.0f);
    // Every point lies within reach of the unit ball its twigs fill.
    ASSERT_LT(length(a.positions[q * 6]), 1.0f + 6.0f * 0.058f) << q;
    if (q > 0 && a.positions[q * 6] != a.positions[(q - 1) * 6]) ++distinct;
  }
  // Counts neighbours that differ; quad 0 has no predecessor, so 1199 means no quad repeats the
  // point of the one before it.
  EXPECT_EQ(distinct, 1199);
}

TEST_F(GardenEdgesTest, BedsStandWhereTheirTableSays) {
  GardenEdges* edges = grow();
  const auto& p = edges->placements();
  ASSERT_EQ(p.size(), 43u);
  EXPECT_EQ(p[0].centre, Vec3(-2.38f, -0.51f, -1.46f));
  EXPECT_EQ(p[7].span, Vec3(0.66f, 0.45f, 0.7f));
  for (int i = 0; i <= 10; ++i) {
    SCOPED_TRACE(i);
    const auto& foot = p[8 + 2 * i];
    const auto& raised = p[9 + 2 * i];
    // Eleven even steps along a line on the ground. At i = 5 the foot stands at x = (4.9 + 0.94) /
    // 2 = 2.92 and z = (-2.3 - 8.35) / 2 = -5.325.
    const Vec3 expected = Vec3(4.9f, -0.52f, -2.3f) + (Vec3(0.94f, -0.52f, -8.35f) - Vec3(4.9f, -0.52f, -2.3f)) * (i / 10.0f);
    EXPECT_NEAR(foot.centre.x, expected.x, 1e-5f);
    EXPECT_NEAR(foot.centre.z, expected.z, 1e-5f);
    EXPECT_EQ(foot.span, Vec3(0.68f, 1.0f, 0.81f));
    EXPECT_NEAR(raised.centre.x - foot.centre.x, -0.2f, 1e-5f);
    EXPECT_NEAR(raised.centre.z - foot.centre.z, 0.13f, 1e-5f);
    const float r = raised.centre.y - foot.centre.y;
    EXPECT_TRUE(r >= 0.85f && r <= 1.8f) << r;
    EXPECT_EQ(raised.span, Vec3(0.85f, 0.72f, 0.88f));
  }
  for (int i = 0; i <= 8; ++i) {
    SCOPED_TRACE(i);
    const auto& crown = p[30 + i];
    const float along = i / 8.0f;
    EXPECT_NEAR(crown.centre.x, -5.28f + along * (0.55f + 5.28f), 1e-5f);
    // Removes the rising base line to leave the random part. For i = 4, along is 0.5 and the base
    // is 1.19, so the crown's height may lie between 0.93 and 1.83.
    const float jitter = crown.centre.y - (1.0f + along * 0.38f);
    EXPECT_TRUE(jitter >= -0.26f - 1e-5f && jitter <= 0.64f + 1e-5f) << jitter;
    EXPECT_TRUE(crown.span.y >= 0.57f && crown.span.y <= 1.02f) << crown.span.y;
    EXPECT_EQ(crown.span.x, 1.09f);
  }
  for (int i = 0; i < 39; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::abs(p[i].yaw) <= 0.28f);
    EXPECT_EQ(p[i].custom.z, 0.0f);
    EXPECT_EQ(p[i].custom.w, 1.0f);
    // Turned first, then stretched along the garden's own axes: the image of
    // x keeps the span's x on x and takes the span's z on z.
    const Transform3D t = edges->multimesh()->instance_transform(i);
    // With a yaw of 0.1 and a span of (0.66, 0.45, 0.7), x is 0.66 * cos(0.1) = 0.657 and z is
    // -0.7 * sin(0.1) = -0.070. Stretching before turning would put 0.66 in the z term instead.
    EXPECT_NEAR(t.basis[0].x, p[i].span.x * std::cos(p[i].yaw), 1e-5f);
    EXPECT_NEAR(t.basis[0].z, -p[i].span.z * std::sin(p[i].yaw), 1e-5f);
    EXPECT_NEAR(t.basis[1].y, p[i].span.y, 1e-5f);
    EXPECT_EQ(t.origin, p[i].centre);
  }
}

TEST_F(GardenEdgesTest, TurfStripsFollowTheFloor) {
  struct Strip {
    float x;
    float depth;
  };
  const Strip strips[] = {{-0.54f, 0.8f}, {-0.11f, 0.95f}, {0.32f, 0.86f}, {0.75f, 0.71f}};
  // A floor other than grow()'s default, so a height that ignored the argument would fail. The
  // strips then lie at -1.25 - 0.065 = -1.315.
  GardenEdges* edges = grow(-1.25f);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& s = edges->placements()[39 + i];
    EXPECT_NEAR(s.centre.x, strips[i].x, 1e-5f);
    EXPECT_NEAR(s.centre.y, -1.25f - 0.065f, 1e-5f);
    EXPECT_EQ(s.centre.z, -2.55f);
    EXPECT_NEAR(s.span.z, strips[i].depth, 1e-5f);
    EXPECT_EQ(s.span.x, 0.56f);
    EXPECT_EQ(s.yaw, 0.0f);
    // A strip carries its own footprint in the custom data, where the 39 plants before it hold 0
    // and 1 in the last two components.
    EXPECT_EQ(s.custom, Vec4(s.centre.x, s.centre.z, s.span.x, s.span.z));
    const Transform3D t = edges->multimesh()->instance_transform(39 + i);
    EXPECT_NEAR(t.basis[2].z, strips[i].depth, 1e-5f);
    EXPECT_NEAR(t.basis[0].z, 0.0f, 1e-6f);
  }
}

TEST_F(GardenEdgesTest, LandShowsOnlyPastHalfBloom) {
  struct Case {
    float bloom;
    bool shown;
  };
  for (const Case& c : {Case{0.0f, false}, Case{0.5f, false}, Case{0.51f, true}, Case{1.0f, true}}) {
    SCOPED_TRACE(c.bloom);
    GardenEdges* edges = grow();
    edges->land(c.bloom);
    EXPECT_EQ(edges->is_visible(), c.shown);
    // While hidden the parameter reads 0.5, even after land(0.0). A new node per case keeps an
    // earlier bloom from deciding this value.
    EXPECT_FLOAT_EQ(*value_as_float(edges->material()->get_parameter("bloom")), c.shown ? c.bloom : 0.5f);
    edges->free_now();
  }
}

TEST_F(GardenEdgesTest, TwoSetupsGrowTheSameGarden) {
  GardenEdges* a = grow();
  GardenEdges* b = grow();
  EXPECT_EQ(a->multimesh()->buffer(), b->multimesh()->buffer());
  EXPECT_EQ(a->spray()->surface(0)->arrays.positions, b->spray()->surface(0)->arrays.positions);
  EXPECT_EQ(a->spray()->surface(0)->arrays.uv2s, b->spray()->surface(0)->arrays.uv2s);
  // Set up again in place, the same node grows the same garden once more.
  const std::vector<float> first = a->multimesh()->buffer();
  ASSERT_TRUE(a->setup(photo(), -1.4f));
  EXPECT_EQ(a->multimesh()->buffer(), first);
  // The second setup must reuse or replace the instanced view; one left behind would draw the
  // garden twice.
  EXPECT_EQ(a->child_count(), 1);
}

TEST_F(GardenEdgesTest, NoPhotoGrowsNoEdges) {
  auto* edges = t_.tree().root()->make_child<GardenEdges>();
  EXPECT_FALSE(edges->setup(Image(), -1.4f));
  EXPECT_FALSE(edges->is_set_up());
  EXPECT_EQ(edges->child_count(), 0);
  // Landing after a failed setup must be harmless, although there are no edges to show.
  edges->land(1.0f);
  EXPECT_FALSE(edges->is_set_up());
}

}  // namespace
}  // namespace orv::shell
