// The molecular cathedral drawn through EGL from its viewing pose at two
// motor times; both pictures are kept in the test output folder.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/render/camera_attributes.h"
#include "tests/shell/showcase/creative_studio/cathedral_fixture.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using C = MolecularCathedral;

// Draws the cathedral twice from one fixed camera, at motor times 0 and 5.6, and compares the two
// pictures pixel by pixel. The test sets up the camera and calls begin() once, then for each
// picture sets the time, steps the tree one frame and draws. The images are saved before the
// comparison, so they can be looked at when a count fails.
class CathedralRender : public test::ShowcaseRender {};

TEST_F(CathedralRender, TheCathedralMovesBetweenTwoMotorTimes) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(128, 96), Color(0, 0, 0), 60.0f));
  auto* cathedral = t.tree().root()->add_child(std::make_unique<C>());
  ASSERT_TRUE(cathedral->available());
  camera->set_transform(C::viewing_pose());
  // The layer is or-ed in, so the camera keeps the layers it already draws.
  camera->set_cull_mask(camera->cull_mask() | C::MOLECULAR_LAYER);
  camera->set_environment(cathedral->atmosphere);
  camera->make_current();
  cathedral->begin();
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);

  cathedral->set_time(0.0f);
  t.tree().step_frames(1, 16);
  const Image first = draw();
  ASSERT_EQ(first.save_png(fs::join(dir, "cathedral_t0.png")), Error::Ok);
  cathedral->set_time(5.6f);
  t.tree().step_frames(1, 16);
  const Image second = draw();
  ASSERT_EQ(second.save_png(fs::join(dir, "cathedral_t5_6.png")), Error::Ok);

  // Only the first picture is tested for light; a pixel counts as changed when its three channel
  // differences add up to more than 0.02.
  int lit = 0, changed = 0;
  for (int y = 0; y < first.height(); ++y)
    for (int x = 0; x < first.width(); ++x) {
      const Color a = first.get_pixel(x, y), b = second.get_pixel(x, y);
      if (a.r + a.g + a.b > 0.05f) ++lit;
      if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 0.02f) ++changed;
    }
  EXPECT_GT(lit, 50);
  EXPECT_GT(changed, 10);
}

}  // namespace
}  // namespace orv::shell
