// The brass microscope and the slide case drawn for real through EGL on a
// grey floor; the pictures are kept in the test output folder.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/study_lab/modules/conservatory_instrument.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::Pixel;
using test::pixel;

class InstrumentRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend goes in before the viewport is fetched and anything is built, so all that
    // follows is drawn through it.
    gl = gl::install_headless(t.tree(), Vec2i(128, 128));
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on with a null
    // backend.
    ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
    viewport = RenderServer::of(t.tree()).main_viewport();
    // Black, so the microscope's test can tell the instrument from its background by brightness
    // alone.
    viewport->set_clear_color(Color(0.0f, 0.0f, 0.0f));
    auto* sun = t.tree().root()->make_child<Light>(Light::Kind::Directional, "Sun");
    sun->energy = 2.0f;
    // For a directional light the position serves to set the direction and nothing else: down and
    // from the front right.
    sun->look_at_from_position(Vec3(0.4f, 1.0f, 0.8f), Vec3(0.0f));
    camera = t.tree().root()->make_child<Camera>("Camera");
    camera->set_fov(40.0f);
  }
  // Kept out of SetUp because the floor would add a draw to the six that the microscope's test
  // counts.
  void add_floor() {
    auto grey = std::make_shared<StandardMaterial>();
    grey->albedo_color = Color(0.45f, 0.45f, 0.45f);
    primitives::PlaneShape plane;
    plane.size = Vec2(3.0f, 3.0f);
    Geometry::mesh(*t.tree().root(), primitives::plane(plane), grey);
  }
  // Needs a current camera, which each test sets first. It steps two frames so that newly built
  // nodes are taken up, renders, checks for GL errors and saves the picture before any pixel is
  // judged, so a failing test still leaves one to look at.
  Image draw(const char* file) {
    t.tree().step_frames(2, 16);
    Image img = render_viewport(t.tree(), *viewport);
    EXPECT_FALSE(img.is_empty());
    EXPECT_EQ(gl->stats(viewport->id()).gl_errors, 0);
    const std::string dir = ORVANE_TEST_OUTPUT_DIR;
    EXPECT_EQ(fs::make_dirs(dir), Error::Ok);
    EXPECT_EQ(img.save_png(fs::join(dir, file)), Error::Ok);
    return img;
  }

  test::ShowcaseTree t;
  gl::GlRenderBackend* gl = nullptr;
  Viewport* viewport = nullptr;
  Camera* camera = nullptr;
};

TEST_F(InstrumentRender, TheMicroscopeAloneCostsSixDraws) {
  ConservatoryInstrument::build(nullptr, *t.tree().root());
  camera->look_at_from_position(Vec3(0.9f, 0.7f, 1.1f), Vec3(0.0f, 0.35f, 0.0f));
  camera->make_current();
  const Image img = draw("microscope_alone.png");
  // Read after draw, so the figures are those of the render just made.
  const gl::DrawStats stats = gl->stats(viewport->id());
  // As many draws as objects: each part of the microscope costs a single call.
  EXPECT_EQ(stats.draw_calls, 6);
  EXPECT_EQ(stats.objects, 6);
  // The instrument stands out of the black behind it.
  const Pixel pillar = pixel(img, camera->unproject_position(Vec3(0.0f, 0.3f, 0.064f)));
  // unproject_position is used here to turn a world point into a place in the picture. The sum of
  // 30 means ten a channel on average, and the point beside the instrument must stay under 10 in
  // all.
  EXPECT_GT(int(pillar.r) + pillar.g + pillar.b, 30);
  const Pixel beside = pixel(img, camera->unproject_position(Vec3(0.0f, 0.95f, -0.5f)));
  EXPECT_LT(int(beside.r) + beside.g + beside.b, 10);
}

TEST_F(InstrumentRender, TheMicroscopeAndSlideCaseStandOnAGreyFloor) {
  add_floor();
  ConservatoryInstrument::build(nullptr, *t.tree().root());
  auto* props = t.tree().root()->make_child<Node3D>("TablePropsPivot");
  // Moves the case clear of the microscope, which stands at the origin.
  props->set_position(Vec3(0.3f, 0.0f, 0.15f));
  ConservatoryTableV4::_build_slide_case(*props);
  camera->look_at_from_position(Vec3(0.8f, 0.75f, 1.2f), Vec3(0.1f, 0.3f, 0.0f));
  camera->make_current();
  const Image img = draw("microscope_and_slide_case.png");
  // The walnut rim reads warm and the baize well green against the grey
  // floor beside them.
  const auto* box = static_cast<Node3D*>(props->find_child("SlideCase"));
  // The points are given in the case's own frame; to_global carries them through the pivot's
  // offset and the case's turn.
  const Pixel rim = pixel(img, camera->unproject_position(box->to_global(Vec3(0.04f, 0.016f, 0.0395f))));
  // x = 0.015 falls between the empty middle slot and the slide at 0.03, so the sample shows baize
  // and no glass.
  const Pixel baize = pixel(img, camera->unproject_position(box->to_global(Vec3(0.015f, 0.009f, 0.02f))));
  const Pixel floor = pixel(img, camera->unproject_position(Vec3(0.15f, 0.0f, 0.3f)));
  // The margin of 8 levels keeps rounding or a nearly grey surface from passing as a colour.
  EXPECT_GT(int(rim.r), int(rim.b) + 8) << int(rim.r) << "," << int(rim.g) << "," << int(rim.b);
  EXPECT_GT(int(baize.g), int(baize.r) + 8) << int(baize.r) << "," << int(baize.g) << "," << int(baize.b);
  EXPECT_LT(std::abs(int(floor.r) - int(floor.b)), 8);
  // Guards the check above: the black background is neutral too and would pass it if the floor
  // were not drawn.
  EXPECT_GT(int(floor.r), 20) << int(floor.r);
}

}  // namespace
}  // namespace orv::shell
