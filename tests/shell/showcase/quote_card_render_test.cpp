// The quote card drawn for real through EGL in its details view, its
// summary view and sent. Each picture is kept as a PNG in the test output
// folder under build/.
#include <gtest/gtest.h>

#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/quote_card.h"
#include "tests/shell/showcase/quote_card_fixture.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::Pixel;
using test::pixel;

const Vec3 kEye(0.0f, 1.6f, 0.0f);

void keep(const Image& img, const std::string& name) {
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(img.save_png(fs::join(dir, name)), Error::Ok) << dir;
}

// A card presented to a camera at the eye, drawn once it has faded in.
struct DrawnCard {
  explicit DrawnCard(bool advert)
      : t(advert, [this](SceneTree& tree) { gl = gl::install_headless(tree, Vec2i(320, 200)); }) {
    if (!gl) return;
    viewport = RenderServer::of(t.tree()).main_viewport();
    viewport->set_clear_color(Color(0.02f, 0.02f, 0.03f));
    camera = t.tree().root()->make_child<Camera>("Camera");
    camera->set_fov(45.0f);
    camera->look_at_from_position(kEye, kEye + Vec3(0.0f, 0.0f, -1.0f));
    camera->make_current();
    t.card->present(QuoteCard::State::Ready, Transform3D::from_origin(kEye));
    t.seconds(0.5);
  }
  Image draw() {
    Image img = render_viewport(t.tree(), *viewport);
    EXPECT_FALSE(img.is_empty());
    EXPECT_EQ(gl->stats(viewport->id()).gl_errors, 0);
    return img;
  }
  Pixel at(const Image& img, Vec3 local) const { return pixel(img, camera->unproject_position(t.card->to_global(local))); }
  Pixel on_footer(const Image& img, Vec3 local) const {
    return pixel(img, camera->unproject_position(t.card->footer()->to_global(local)));
  }

  gl::GlRenderBackend* gl = nullptr;
  test::CardTree t;
  Viewport* viewport = nullptr;
  Camera* camera = nullptr;
};

// A place on the price panel, and one at the end of the send plate, clear of text.
const Vec3 kPanel(0.38f, 0.135f, 0.0f);
const Vec3 kSendEnd(0.388f, 0.0f, 0.0f);

TEST(QuoteCardRender, TheDetailsSummaryAndSentCardsDraw) {
  DrawnCard details(false);
  ASSERT_NE(details.gl, nullptr) << "EGL (Mesa) must be available";
  const Image a = details.draw();
  keep(a, "quote_card_details.png");
  DrawnCard summary(true);
  ASSERT_NE(summary.gl, nullptr);
  ASSERT_TRUE(summary.t.card->summary_shown());
  const Image b = summary.draw();
  keep(b, "quote_card_summary.png");
  ASSERT_TRUE(details.t.card->send(false));
  details.t.seconds(0.1);
  const Image c = details.draw();
  keep(c, "quote_card_sent.png");

  // The paper is light against the dark room, and the corners outside the
  // rounding stay dark.
  const Pixel paper = details.at(a, Vec3(-0.1f, 0.245f, 0.0f));
  EXPECT_GT(paper.r, 200);
  EXPECT_GT(paper.g, 200);
  const Pixel corner = details.at(a, Vec3(-0.438f, 0.272f, 0.0f));
  EXPECT_LT(corner.g, 60);
  const Pixel beside = details.at(a, Vec3(-0.5f, 0.0f, 0.0f));
  EXPECT_LT(beside.g, 20);
  // The price panel shows in the details view only.
  const Pixel panel = details.at(a, kPanel);
  const Pixel no_panel = summary.at(b, kPanel);
  EXPECT_LT(panel.r + 12, no_panel.r) << "the panel's pale green, against the paper";
  // The send plate is the send green, deeper once sent.
  const Pixel send = details.on_footer(a, kSendEnd);
  EXPECT_GT(send.g, send.r + 40);
  const Pixel sent = details.on_footer(c, kSendEnd);
  EXPECT_GT(sent.g, send.g + 10);
  // The sent wash turns the paper green.
  const Pixel washed = details.at(c, Vec3(-0.1f, 0.245f, 0.0f));
  EXPECT_LT(washed.r + 10, paper.r);
}

}  // namespace
}  // namespace orv::shell
