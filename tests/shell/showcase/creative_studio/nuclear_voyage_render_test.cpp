// A scripted dive drawn through EGL from the wearer's eye at x1, x18, x180
// and x2400; the four frames are kept in the test output folder.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/render/environment.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

// Takes four stills from one continuous dive and checks that the picture keeps changing along the
// way. The fixture supplies the tree, the camera and draw(); the test adds a cell, a hidden
// cathedral and the voyage, and begins the voyage from the eye pose. It then ticks the voyage
// forward to rising magnifications, so each still continues from the state the one before left.
// The stills are saved as PNG files first and compared with their neighbours at the end.
class NuclearVoyageRender : public test::ShowcaseRender {};

TEST_F(NuclearVoyageRender, FramesOfAScriptedDive) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(96, 72), Color(0, 0, 0), 70.0f));
  const Transform3D eye(Basis(), Vec3(0.0f, 1.6f, 0.0f));
  camera->set_transform(eye);
  camera->make_current();
  auto* cell = t.tree().root()->add_child(std::make_unique<LivingCell>());
  cell->reset(Vec3(0.0f, 1.55f, -0.55f));
  auto* cathedral = t.tree().root()->add_child(std::make_unique<MolecularCathedral>());
  cathedral->set_visible(false);
  auto* voyage = t.tree().root()->add_child(std::make_unique<NuclearVoyage>());
  // The dive changes the fog of this environment as it goes, so the camera must use it for the
  // change to reach the frames.
  camera->set_environment(cathedral->atmosphere);
  voyage->begin(eye, *cell, *cathedral, std::make_shared<Environment>());
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);

  std::vector<Image> frames;
  NuclearVoyage::ScaleState state = voyage->state_at(0.0f);
  // The state carries over, so the milestones must rise. x1 needs no tick, as the dive starts
  // there. 2400 is the value the schedule ends on exactly; a higher milestone would keep the loop
  // running forever.
  for (const float milestone : {1.0f, 18.0f, 180.0f, 2400.0f}) {
    while (state.magnification < milestone) state = voyage->tick(1.0f / 30.0f);
    t.tree().step_frames(1, 16);
    frames.push_back(draw());
    const std::string name = "voyage_x" + std::to_string(static_cast<int>(milestone)) + ".png";
    ASSERT_EQ(frames.back().save_png(fs::join(dir, name)), Error::Ok);
  }
  EXPECT_FALSE(voyage->is_visible());
  const auto differ = [](const Image& a, const Image& b) {
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const Color p = a.get_pixel(x, y), q = b.get_pixel(x, y);
        // The three channel differences are summed, so 0.03 is about 8 steps of 255 in total. Over
        // 20 such pixels must change between neighbouring stills, out of 6912 in a 96 by 72 view.
        if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 0.03f) ++changed;
      }
    return changed;
  };
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(differ(frames[i - 1], frames[i]), 20) << i;
}

}  // namespace
}  // namespace orv::shell
