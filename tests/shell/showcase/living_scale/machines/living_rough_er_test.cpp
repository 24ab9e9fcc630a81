// The rough ER terraces: 31 cisternae with their polysome tracks, drawn
// from one seeded generator in a fixed order, on the flight's reticulum
// shader.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/reticulum.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

// Answers the middle of every range and counts the draws.
class CountingDraws : public RoughER::Draws {
 public:
  float uniform(float a, float b) override {
    ++count;
    return 0.5f * (a + b);
  }
  int count = 0;
};

TEST(RoughERLayout, ThirtySixDrawsAndFixedCountsPerCisterna) {
  Sculpt walls, studs;
  CountingDraws draws;
  int cisternae = 0;
  for (int bank = 0; bank < 6; ++bank)
    for (int row = 0; row < RoughER::BANKS[bank].cisternae; ++row) {
      SCOPED_TRACE(testing::Message() << bank << "/" << row);
      const int before_draws = draws.count, before_walls = walls.count, before_studs = studs.count;
      const std::size_t before_quads = walls.st.indices().size();
      RoughER::_cisterna(walls, studs, RoughER::Cistern(bank, row), RoughER::TINTS[bank], draws);
      EXPECT_EQ(draws.count - before_draws, 36);
      EXPECT_EQ(walls.count - before_walls, 1428);
      EXPECT_EQ((walls.st.indices().size() - before_quads) / 6, 1400u);
      EXPECT_EQ(studs.count - before_studs, 16 * 54);
      ++cisternae;
    }
  EXPECT_EQ(cisternae, 31);
}

TEST(RoughERLayout, WallMarginsAndStudChannels) {
  Sculpt walls, studs;
  CountingDraws draws;
  const RoughER::Cistern c(2, 1);
  RoughER::_cisterna(walls, studs, c, RoughER::TINTS[2], draws);
  const auto w = walls.mesh()->surface(0)->arrays;
  for (int i = 0; i <= RoughER::ROWS; ++i) {
    EXPECT_NEAR(w.uvs[i * 28 + 0].y, 1.0f, 1e-6f);   // a = 0, outer margin
    EXPECT_NEAR(w.uvs[i * 28 + 14].y, 1.0f, 1e-5f);  // a = pi, inner margin
    EXPECT_NEAR(w.uvs[i * 28 + 7].y, 0.0f, 1e-6f);   // the middle of a face
    EXPECT_FLOAT_EQ(w.uvs[i * 28 + 3].x, static_cast<float>(i) / 50);
  }
  // The end rings collapse to a point.
  for (int j = 1; j < 28; ++j) EXPECT_TRUE(is_equal_approx(w.positions[j], w.positions[0], 1e-6f)) << j;
  const auto s = studs.mesh()->surface(0)->arrays;
  for (const Vec2& uv : s.uvs) EXPECT_EQ(uv, Vec2(0.0f));
  // The wall follows the cisterna's point function at the high end.
  EXPECT_TRUE(is_equal_approx(w.positions[0], c.point(0, 0), 1e-6f));
  EXPECT_NEAR(w.positions[0].z, c.centre + c.extent, 1e-5f);
}

TEST(RoughERNode, TwoNodesOnTheReticulumShaderSameEveryBuild) {
  test::ShowcaseTree t;
  auto* a = t.tree().root()->make_child<RoughER>();
  a->build();
  ASSERT_EQ(a->child_count(), 2);
  struct Want {
    MeshInstance* node;
    const char* name;
    bool ribosome;
    int vertices;
  };
  for (const Want& want :
       {Want{a->cisternae(), "Cisternae", false, 31 * 1428}, Want{a->polysomes(), "Polysomes", true, 31 * 16 * 54}}) {
    SCOPED_TRACE(want.name);
    EXPECT_EQ(want.node->name(), want.name);
    EXPECT_EQ(want.node->cast_shadow(), ShadowCasting::Off);
    EXPECT_FLOAT_EQ(want.node->extra_cull_margin(), 0.001f);
    const auto material = std::dynamic_pointer_cast<ShaderMaterial>(want.node->material_override());
    ASSERT_NE(material, nullptr);
    ASSERT_NE(material->shader(), nullptr);
    EXPECT_TRUE(material->shader()->ok());
    EXPECT_EQ(material->render_priority(), 0);
    EXPECT_EQ(material->get_parameter("ribosome"), ShaderValue(want.ribosome));
    EXPECT_EQ(want.node->mesh()->surface(0)->arrays.vertex_count(), want.vertices);
  }
  EXPECT_EQ(a->transform(), Transform3D());
  // The seeded layout repeats exactly.
  auto* b = t.tree().root()->make_child<RoughER>("Again");
  b->build();
  EXPECT_EQ(a->polysomes()->mesh()->surface(0)->arrays, b->polysomes()->mesh()->surface(0)->arrays);
  EXPECT_EQ(a->cisternae()->mesh()->surface(0)->arrays, b->cisternae()->mesh()->surface(0)->arrays);
  // The studs lie between the nucleus and the cell wall.
  for (const Vec3& p : a->polysomes()->mesh()->surface(0)->arrays.positions) {
    ASSERT_GT(glm::length((p - OrganelleCanyon::CENTER) / OrganelleCanyon::RADII), 1.0f);
    ASSERT_LT(glm::length(p / Vec3(1.17f, 0.9f, 1.0f)), 1.0f);
  }
}

}  // namespace
}  // namespace orv::shell
