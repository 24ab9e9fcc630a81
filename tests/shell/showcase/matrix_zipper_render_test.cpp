// The giant zipper drawn for real through EGL: its two shaders link and
// draw, the metal shows nothing before it has assembled, the slit shows
// only while the zipper is parted, and pictures of the closed zipper and of
// the zipper fully open on a live gate are kept in the test output folder.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/image.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/matrix_zipper.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/shell/showcase/showcase_render.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::pixel;

class ZipperRender : public test::ShowcaseRender {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(96, 128), Color(0.0f, 0.0f, 0.0f), 60.0f));
    // The wearer in front of the zipper.
    camera->look_at_from_position(Vec3(0.0f, 1.15f, 2.2f), Vec3(0.0f, 1.15f, 0.0f));
    camera->make_current();
    zipper = t.tree().root()->add_child(std::make_unique<MatrixZipper>());
    zipper->reveal(1.0f, true);
    t.tree().step(16.0);
  }
  Image draw() {
    t.tree().step(16.0);
    return ShowcaseRender::draw();
  }
  static int lit(const Image& img, int threshold = 8) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const auto p = pixel(img, Vec2(float(x), float(y)));
        n += std::max({p.r, p.g, p.b}) > threshold;
      }
    return n;
  }
  // Only the slit is drawn (a redraw shows the stop and the seam again).
  void slit_alone() {
    for (Node* child : zipper->children())
      if (auto* n = dynamic_cast<Node3D*>(child); n && n != zipper->slit()) n->hide();
  }
  Vec2 at(float x, float y) const { return camera->unproject_position(zipper->to_global(Vec3(x, y, 0.0f))); }
  void keep(const Image& img, const char* name) {
    const std::string dir = ORVANE_TEST_OUTPUT_DIR;
    ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
    ASSERT_EQ(img.save_png(fs::join(dir, name)), Error::Ok);
  }

  MatrixZipper* zipper = nullptr;
};

TEST_F(ZipperRender, TheMetalShowsOnlyOnceItHasAssembled) {
  const Image built = draw();
  EXPECT_GT(lit(built), 20);
  // The metal shader alone decides: the node stays shown.
  zipper->set_code_build(0.0f);
  ASSERT_TRUE(zipper->is_visible());
  EXPECT_EQ(lit(draw()), 0);
  zipper->set_code_build(1.0f);
  EXPECT_GT(lit(draw()), 20);
}

TEST_F(ZipperRender, TheSlitShowsOnlyWhileTheZipperIsParted) {
  slit_alone();
  zipper->slit()->show();
  EXPECT_EQ(lit(draw()), 0) << "a closed zipper without the guide's passage has no slit to show";
  zipper->set_transit(0.7f);
  ASSERT_TRUE(zipper->slit()->is_visible());
  slit_alone();
  const Image parted = draw();
  keep(parted, "matrix_zipper_guide_passage_slit.png");
  EXPECT_GT(lit(parted), 20);
  // The arrival light on the centre line at the ribbon's height.
  EXPECT_GT(pixel(parted, at(0.0f, 1.23f)).g, 20);
  zipper->set_transit(1.0f);
  EXPECT_FALSE(zipper->slit()->is_visible());
  slit_alone();
  EXPECT_EQ(lit(draw()), 0);
}

TEST_F(ZipperRender, PicturesOfTheClosedZipperAndOfItOpenOnALiveGate) {
  const Image closed = draw();
  keep(closed, "matrix_zipper_closed.png");
  // The chain glows down the centre line.
  EXPECT_GT(pixel(closed, at(0.0f, 1.0f)).g, 20);

  auto g = std::make_unique<PortalGate>();
  g->show_frame = false;
  g->write_stencil = false;
  PortalGate* gate = zipper->add_child(std::move(g));
  zipper->attach_live_portal(gate);
  zipper->progress = 1.0f;
  gate->set_portal_open(1.0f);
  zipper->refresh_live_frame();
  const Image open = draw();
  keep(open, "matrix_zipper_open_live.png");
  // The opening is dark where the chain was; its edges carry the teeth.
  EXPECT_LT(pixel(open, at(0.0f, 1.0f)).g, 10);
  const float edge = gate->half_width(1.0f) + 0.012f;
  int green = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) green = std::max(green, pixel(open, at(edge, 1.0f) + Vec2(dx, dy)).g);
  EXPECT_GT(green, 20);
}

}  // namespace
}  // namespace orv::shell
