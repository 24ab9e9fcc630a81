// The channel through the membrane: the barrel wall's formula at its
// mouths and throat, the barrel grid and its bare copy, and the collar that
// closes barrel and film into one funnel with the film's colours passed on.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::LivingWorldScene;
using World = LivingScaleWorld;
constexpr int kColumns = 97;
constexpr double kTau = 2.0 * M_PI;

float azimuth(int j) { return static_cast<float>(kTau * (j % 96) / 96); }

TEST(ChannelMouth, TheBarrelWallAtItsMouthsAndThroat) {
  struct Case {
    float u, a;
    Vec3 expected;
  };
  const Case cases[] = {
      {0.0f, 0.0f, {0.086272f, 0.0f, 1.028f}},
      {0.5f, 0.0f, {0.025091f, 0.011334f, 0.999973f}},
      {1.0f, 0.0f, {0.075621f, 0.0f, 0.96f}},
      {0.5f, static_cast<float>(M_PI / 2), {0.00456f, 0.043131f, 0.990887f}},
      // Within the mouths, worked out by hand from the formula: the inner
      // mouth's trailing side (a = pi - 0.58) opens linearly, its leading
      // side and the outer mouth with the cosine ease.
      {0.9f, 2.5616f, {-0.037299f, 0.024437f, 0.963676f}},
      {0.9f, 0.2f, {0.040221f, 0.020348f, 0.96285f}},
      {0.1f, 1.0f, {0.037197f, 0.050784f, 1.030239f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u " << c.u << ", a " << c.a);
    const Vec3 p = World::_fold_point_in_pore(c.u, c.a);
    EXPECT_NEAR(p.x, c.expected.x, 1.5e-6f);
    EXPECT_NEAR(p.y, c.expected.y, 1.5e-6f);
    EXPECT_NEAR(p.z, c.expected.z, 1.5e-6f);
  }
  EXPECT_NEAR(World::_barrel_radius(0.0f, 0.0f), 0.106509f * 0.81f, 1e-6f);
  EXPECT_NEAR(World::_barrel_radius(1.0f, 0.0f), 0.106509f * 0.71f, 1e-6f);
  // Continuous where the throat meets each mouth, all the way round.
  for (const float edge : {0.23f, 0.77f})
    for (int j = 0; j < 96; ++j) {
      const float a = azimuth(j);
      const Vec3 below = World::_fold_point_in_pore(edge - 1e-5f, a);
      const Vec3 above = World::_fold_point_in_pore(edge + 1e-5f, a);
      const Vec3 at = World::_fold_point_in_pore(edge, a);
      EXPECT_LT(glm::length(below - at), 2e-5f) << edge << " " << j;
      EXPECT_LT(glm::length(above - at), 2e-5f) << edge << " " << j;
    }
}

struct Channel {
  Scene s;
  World& w = *s.world;
  std::vector<Vec3> film_before;
  Channel() {
    s.run_steps(0, 1);
    film_before = w._glass.points;
    s.run_steps(1, 2);
  }
};

TEST(ChannelMouth, TheBarrelGridAndItsBareCopy) {
  Channel c;
  World& w = c.w;
  // The step gathers the film's two lip rows and no more.
  for (int j = 0; j < kColumns; ++j) {
    EXPECT_NE(w._glass.points[j], c.film_before[j]);
    EXPECT_NE(w._glass.points[kColumns + j], c.film_before[kColumns + j]);
    EXPECT_EQ(w._glass.points[2 * kColumns + j], c.film_before[2 * kColumns + j]);
  }
  const auto& b = w._barrel;
  // The grid comes first; the barrel's decorations follow it.
  ASSERT_GT(b.size(), 65 * kColumns);
  ASSERT_GT(b.indices.size(), static_cast<std::size_t>(6 * 64 * 96));
  int facing = 0, throat = 0;
  for (int i = 0; i <= 64; ++i) {
    Vec3 centre(0.0f);
    for (int j = 0; j < 96; ++j) centre += b.points[i * kColumns + j] / 96.0f;
    for (int j = 0; j < kColumns; ++j) {
      const int v = i * kColumns + j;
      const float u = static_cast<float>(i) / 64.0f;
      ASSERT_NEAR(glm::length(b.points[v] - w._fold_point(u, azimuth(j))), 0.0f, 1e-7f);
      EXPECT_EQ(b.uv[v], Vec2(1.0f, u));
      EXPECT_EQ(b.colors[v], Color(1, 1, 1, 1));
      // Through the throat the wall faces into the channel (bar a few pleats).
      if (i >= 20 && i <= 44) {
        ++throat;
        facing += glm::dot(b.normals[v], b.points[v] - centre) < 0.0f;
      }
    }
  }
  EXPECT_GT(facing, throat * 97 / 100);
  for (int i = 0; i <= 64; ++i) EXPECT_EQ(b.points[i * kColumns], b.points[i * kColumns + 96]);

  ASSERT_NE(w._fold_skin, nullptr);
  EXPECT_EQ(w._fold_skin->vertex_count(), 6305);
  ASSERT_NE(w._fold, nullptr);
  EXPECT_EQ(w._fold->name(), "FlutedProteinBarrel");
  EXPECT_EQ(w._fold->parent(), w.macro_root);
  EXPECT_EQ(w._fold->mesh(), w._fold_detail);
  EXPECT_NE(w._fold_detail, w._fold_skin);
  const SurfaceArrays& skin = w._fold_skin->surface(0)->arrays;
  const SurfaceArrays& detail = w._fold_detail->surface(0)->arrays;
  ASSERT_GE(detail.vertex_count(), 6305);
  EXPECT_TRUE(std::equal(skin.positions.begin(), skin.positions.end(), detail.positions.begin()));
  EXPECT_TRUE(std::equal(skin.normals.begin(), skin.normals.end(), detail.normals.begin()));
  EXPECT_TRUE(std::equal(skin.uvs.begin(), skin.uvs.end(), detail.uvs.begin()));

  const auto wall = std::dynamic_pointer_cast<ShaderMaterial>(w._fold->material_override());
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->shader(), w._cell_shell());
  EXPECT_EQ(std::get<std::int32_t>(wall->get_parameter("layer")), 2);
  EXPECT_FLOAT_EQ(std::get<float>(wall->get_parameter("emission_gain")), 0.42f);
  EXPECT_EQ(std::get<bool>(wall->get_parameter("barrel_motion")), true);
  // The membrane-protein variant of the kit's protein shader.
  ASSERT_NE(w.kit.protein(), nullptr);
  ASSERT_NE(w._surface_shader, nullptr);
  EXPECT_TRUE(w._surface_shader->ok()) << w._surface_shader->error()->message;
  EXPECT_TRUE(w._surface_shader->defines().contains("MEMBRANE_PROTEIN"));
  EXPECT_FALSE(w.kit.protein()->defines().contains("MEMBRANE_PROTEIN"));
}

TEST(ChannelMouth, TheCollarClosesBarrelAndFilmIntoOneFunnel) {
  Channel c;
  World& w = c.w;
  const auto& k = w._collar;
  ASSERT_EQ(k.size(), kColumns * 8);
  ASSERT_EQ(k.indices.size(), static_cast<std::size_t>(6 * 96 * 7));
  const auto& b = w._barrel;
  const auto& film = w._glass;
  for (int j = 0; j < kColumns; ++j) {
    SCOPED_TRACE(j);
    const int top = 8 * j;
    // Column-major: the outer mouth, the film's lip, the inner mouth.
    EXPECT_NEAR(glm::length(k.points[top] - b.points[j]), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(k.points[top + 7] - b.points[64 * kColumns + j]), 0.0f, 1e-6f);
    EXPECT_EQ(k.points[top + 3], film.points[j]);
    EXPECT_EQ(k.normals[top], b.normals[j]);
    EXPECT_EQ(k.normals[top + 3], film.normals[j]);
    // Rows 1 to 3 carry the film's raw lip channels, red as the roll's reach.
    const float reds[] = {0.7407f, 0.2593f, 0.0f};
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(k.colors[top + i].r, reds[i - 1], 1e-4f) << i;
      EXPECT_NEAR(k.colors[top + i].g, film.colors[j].g, 1e-5f) << i;
      EXPECT_NEAR(k.colors[top + i].b, film.colors[j].b, 1e-5f) << i;
    }
    for (int i : {0, 4, 5, 6, 7}) EXPECT_EQ(k.colors[top + i], Color(1, 1, 1, 1)) << i;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(k.uv[top + i], Vec2(0.0f, i <= 3 ? 0.0f : i / 7.0f)) << i;
      EXPECT_NEAR(glm::length(k.normals[top + i]), 1.0f, 1e-5f) << i;
    }
  }
  // Some lip colours are not trivial, so the pass-through is seen.
  float green = 0.0f;
  for (int j = 0; j < 96; ++j) green = std::max(green, k.colors[8 * j + 2].g);
  EXPECT_GT(green, 0.5f);
  auto* node = dynamic_cast<MeshInstance*>(w.macro_root->find_child("ScallopedChannelCollar"));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->cast_shadow(), ShadowCasting::Off);
  const auto m = std::dynamic_pointer_cast<ShaderMaterial>(node->material_override());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->shader(), w._cell_shell());
  EXPECT_EQ(std::get<std::int32_t>(m->get_parameter("layer")), 2);
  EXPECT_FLOAT_EQ(std::get<float>(m->get_parameter("emission_gain")), 0.55f);
  EXPECT_FALSE(m->has_parameter_value("barrel_motion"));
  EXPECT_EQ(node->mesh()->vertex_count(), kColumns * 8);
}

}  // namespace
}  // namespace orv::shell
