// The creative studio drawn through EGL: the renderer-wide subsurface
// scattering it sets on the full-featured renderer and gives back, and a
// look at the desk against a look at the molecular world, kept as artefacts.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "shell/showcase/creative_studio/studio_room.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Quality = RenderSettings::Quality;

// The fixture adds nothing to its base: t, camera, open_view() and draw() all come from
// test::ShowcaseRender.
class StudioRoomRender : public test::ShowcaseRender {};

TEST(StudioRoomSubsurface, TheNullRendererKeepsItsSettings) {
  test::ShowcaseTree t;
  RenderSettings& rs = RenderServer::of(t.tree()).settings();
  // Only the quality is set here. The 0.05 and 0.01 checked below are what a fresh tree already
  // holds, so a room that writes any of the three settings is caught.
  rs.subsurface_scattering_quality = Quality::Medium;
  auto* room = t.tree().root()->add_child(std::make_unique<StudioRoom>());
  EXPECT_EQ(rs.subsurface_scattering_quality, Quality::Medium);
  EXPECT_EQ(rs.subsurface_scattering_scale, 0.05f);
  EXPECT_EQ(rs.subsurface_scattering_depth_scale, 0.01f);
  room->free_now();
  EXPECT_EQ(rs.subsurface_scattering_quality, Quality::Medium);
}

TEST_F(StudioRoomRender, TheFullRendererScattersUnderTheSkinUntilTheStudioGoes) {
  // A fatal assertion inside open_view() returns only from that function, so the wrapper is what
  // stops this test when no view could be opened.
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(32, 24), Color(0, 0, 0), 70.0f));
  RenderSettings& rs = RenderServer::of(t.tree()).settings();
  // All three values differ from the studio's own (High, 0.036, 0.012) and go in before the room
  // joins the tree, so the last checks can tell a real restore from a reset.
  rs.subsurface_scattering_quality = Quality::Low;
  rs.subsurface_scattering_scale = 0.07f;
  rs.subsurface_scattering_depth_scale = 0.02f;
  auto* room = t.tree().root()->add_child(std::make_unique<StudioRoom>());
  EXPECT_EQ(rs.subsurface_scattering_quality, Quality::High);
  EXPECT_EQ(rs.subsurface_scattering_scale, 0.036f);
  EXPECT_EQ(rs.subsurface_scattering_depth_scale, 0.012f);
  EXPECT_TRUE(room->studio_environment()->ssao_enabled);
  // The room is destroyed within this call, so the settings can be read on the next line. The room
  // pointer must not be used after it.
  room->free_now();
  EXPECT_EQ(rs.subsurface_scattering_quality, Quality::Low);
  EXPECT_EQ(rs.subsurface_scattering_scale, 0.07f);
  EXPECT_EQ(rs.subsurface_scattering_depth_scale, 0.02f);
}

TEST_F(StudioRoomRender, TheMolecularWorldLooksNothingLikeTheStudy) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(96, 72), Color(0, 0, 0), 70.0f));
  auto* room = t.tree().root()->add_child(std::make_unique<StudioRoom>());
  camera->set_global_transform(
      Transform3D(Basis(), Vec3(0.08f, 1.2f, 1.75f)).looking_at(room->cell->global_position()));
  camera->make_current();
  room->bind_viewer(camera);
  room->set_portal_open(1.0f);
  room->enter_studio();
  room->tick(1.0f / 30.0f);
  ASSERT_TRUE(room->gate()->inside());
  const Image study = draw();
  ASSERT_TRUE(room->enter_microscopic_world());
  // 400 ticks of 1/30 s allow about 13.3 s. The cap turns a voyage that never ends into a failed
  // assertion instead of a hang.
  for (int i = 0; i < 400 && room->voyage->is_visible(); ++i) room->tick(1.0f / 30.0f);
  ASSERT_TRUE(room->microscopic_visible());
  const Image molecular = draw();
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(study.save_png(fs::join(dir, "studio_desk.png")), Error::Ok);
  ASSERT_EQ(molecular.save_png(fs::join(dir, "studio_molecular_world.png")), Error::Ok);
  int changed = 0, lit = 0;
  for (int y = 0; y < study.height(); ++y)
    for (int x = 0; x < study.width(); ++x) {
      const Color p = study.get_pixel(x, y), q = molecular.get_pixel(x, y);
      // The three channel differences are summed, so 0.01 + 0.01 + 0.02 = 0.04 counts as a change,
      // while the same total of 0.03 or less does not.
      if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 0.03f) ++changed;
      if (p.r + p.g + p.b > 0.01f) ++lit;
    }
  // A quarter of the 6912 pixels is 1728. The lit count keeps a black study picture from passing
  // merely because the molecular one differs from it.
  EXPECT_GT(lit, 96 * 72 / 4);
  EXPECT_GT(changed, 96 * 72 / 4);
}

}  // namespace
}  // namespace orv::shell
