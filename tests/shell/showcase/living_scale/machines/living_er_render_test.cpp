// The fenestrated ER sheet with its budding carrier and the cytosol drawn
// through EGL and kept as pictures: the carrier on its neck before the
// release and drifting off after it, and the cytosol from the camera path.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytosol.h"
#include "shell/showcase/living_scale/machines/fenestrated_er.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/showcase_render.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

class ERRender : public test::ShowcaseRender {
 protected:
  static int differing(const Image& a, const Image& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const Color p = a.get_pixel(x, y), q = b.get_pixel(x, y);
        if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 0.05f) ++n;
      }
    return n;
  }
  void light() {
    auto* sun = t.tree().root()->make_child<Light>(Light::Kind::Directional, "Sun");
    sun->look_at_from_position(Vec3(1, 2, 1), Vec3(0), Vec3(0, 0, 1));
  }
};

TEST_F(ERRender, TheCarrierBeforeAndAfterItsRelease) {
  test::write_living_kit(t.user("kit"));
  Kit kit(t.user("kit"), t.tree().paths());
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0, 0, 0), 50));
  ASSERT_EQ(camera->set_near_far(0.001f, 2.0f), Error::Ok);
  // The exit site stands near (3.2, -4.6, 512.8) sheet units, normal up.
  const Vec3 site(0.0032f, -0.0046f, 0.5128f);
  camera->look_at_from_position(site + Vec3(0.05f, 0.035f, -0.045f), site + Vec3(0, 0.012f, 0), Vec3(0, 1, 0));
  camera->make_current();
  light();
  auto* sheet = t.tree().root()->add_child(std::make_unique<FenestratedER>("FenestratedER", t.user("kit")));
  sheet->build(kit);
  sheet->buds->animate(1.0f, 15.0f);
  const Image before = draw();
  ASSERT_NO_FATAL_FAILURE(test::keep_picture(before, "fenestrated_er_before_release.png"));
  sheet->buds->animate(1.0f, 17.5f);
  const Image after = draw();
  ASSERT_NO_FATAL_FAILURE(test::keep_picture(after, "fenestrated_er_after_release.png"));
  EXPECT_GT(test::lit_pixels(before), 160 * 120 / 10);
  // The carrier has left its neck: the picture changes where it stood.
  EXPECT_GT(differing(before, after), 160 * 120 / 100);
  EXPECT_FALSE(sheet->buds->neck()->is_visible());
}

TEST_F(ERRender, TheCytosolFromTheCameraPath) {
  test::write_living_kit(t.user("kit"));
  Kit kit(t.user("kit"), t.tree().paths());
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0, 0, 0), 60));
  ASSERT_EQ(camera->set_near_far(0.0005f, 2.0f), Error::Ok);
  const LivingJourney journey;
  const LivingJourney::Sample eye = journey.sample(300);
  const Vec3 at(static_cast<float>(eye.x), static_cast<float>(eye.y), static_cast<float>(eye.z));
  camera->look_at_from_position(at, at + Vec3(0.0f, 0.0f, -0.1f), Vec3(0, 1, 0));
  camera->make_current();
  light();
  auto* cytosol = t.tree().root()->make_child<Cytosol>();
  cytosol->build(kit, journey, Kit::close_mesh(Cytosol::RIBOSOME, t.user("kit")));
  const Image img = draw();
  ASSERT_NO_FATAL_FAILURE(test::keep_picture(img, "cytosol_from_the_path.png"));
  const int all = test::lit_pixels(img);
  EXPECT_GT(all, 0);
  // The mist and crowd are part of what the eye sees.
  for (int i = 1; i < cytosol->child_count(); ++i) static_cast<Node3D*>(cytosol->child(i))->set_visible(false);
  EXPECT_LT(test::lit_pixels(draw()), all);
}

}  // namespace
}  // namespace orv::shell
