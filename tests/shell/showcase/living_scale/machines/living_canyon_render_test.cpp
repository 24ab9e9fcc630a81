// The canyon and the rough ER terraces drawn through EGL, kept as pictures:
// the canyon seen from the cytoplasm outside the nucleus, the terraces from
// beside the cell.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/reticulum.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

class CanyonRender : public test::ShowcaseRender {};

TEST_F(CanyonRender, TheCanyonFromOutsideTheNucleus) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0, 0, 0), 60));
  darken();
  ASSERT_EQ(camera->set_near_far(0.002f, 10.0f), Error::Ok);
  camera->look_at_from_position(Vec3(0.26f, -0.34f, 0.70f), Vec3(0.0f, 0.0f, 0.42f), Vec3(0, 0, 1));
  camera->make_current();
  auto* sun = t.tree().root()->make_child<Light>(Light::Kind::Directional, "Sun");
  sun->look_at_from_position(Vec3(1, -1, 2), Vec3(0), Vec3(0, 0, 1));
  auto* macro = t.tree().root()->make_child<Node3D>("MacroRoot");
  auto* canyon = macro->make_child<OrganelleCanyon>();
  canyon->build({Transform3D(Basis(), Vec3(0.02f, 0.022f, 0.532f)), Transform3D(Basis(), Vec3(0.034f, 0.022f, 0.532f))},
                Color(0.07f, 0.21f, 0.33f));
  canyon->animate(0.6f);
  const Image all = draw();
  ASSERT_NO_FATAL_FAILURE(test::keep_picture(all, "organelle_canyon.png"));
  const int with_er = test::lit_pixels(all);
  EXPECT_GT(with_er, 160 * 120 / 20);
  // Without the five ER membranes less of the picture is covered.
  canyon->set_er_visible(false);
  const Image bare = draw();
  EXPECT_LT(test::lit_pixels(bare), with_er);
}

TEST_F(CanyonRender, TheRoughERTerraces) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0, 0, 0), 50));
  ASSERT_EQ(camera->set_near_far(0.01f, 10.0f), Error::Ok);
  camera->look_at_from_position(Vec3(0.15f, -1.1f, 0.95f), Vec3(0.0f, 0.0f, 0.64f), Vec3(0, 0, 1));
  camera->make_current();
  auto* sun = t.tree().root()->make_child<Light>(Light::Kind::Directional, "Sun");
  sun->look_at_from_position(Vec3(1, -1, 2), Vec3(0), Vec3(0, 0, 1));
  auto* terraces = t.tree().root()->make_child<RoughER>();
  terraces->build();
  const Image img = draw();
  ASSERT_NO_FATAL_FAILURE(test::keep_picture(img, "rough_er_terraces.png"));
  EXPECT_GT(test::lit_pixels(img), 160 * 120 / 25);
  // The studs alone still show along the margins.
  terraces->cisternae()->set_visible(false);
  const int studs = test::lit_pixels(draw());
  EXPECT_GT(studs, 0);
  EXPECT_LT(studs, test::lit_pixels(img));
}

}  // namespace
}  // namespace orv::shell
