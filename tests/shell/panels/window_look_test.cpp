// A put window as the hub sees it through a "look": the real window, its
// chrome and its desktop preview card drawn by the GL backend headless (EGL
// on Mesa), the picture read back with stb on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/window_frame.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"
#include "tests/support/look_picture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::decode_png;
using orv::test::Picture;
using orv::test::DrawingShell;

namespace {

constexpr int kPixels = 512;

// The close disc's red, the card's ink (near white) and the look's plain
// background #18212b.
bool close_red(Picture::Px p) { return p.r > 150 && p.r > p.g + 50 && p.r > p.b + 40; }
bool ink(Picture::Px p) { return p.r > 190 && p.g > 190 && p.b > 190; }
bool background(Picture::Px p) {
  return std::abs(p.r - 0x18) <= 3 && std::abs(p.g - 0x21) <= 3 && std::abs(p.b - 0x2b) <= 3;
}
int brightness(Picture::Px p) { return p.r + p.g + p.b; }

class WindowLook : public DrawingShell {
 protected:
  void SetUp() override {
    DrawingShell::SetUp();
    if (!HasFatalFailure()) add_head();
  }

  // The pixel of the look's square picture where a window-local point of a
  // window `ahead` metres straight in front of the head lands.
  Vec2 pixel_of(Vec2 local, float ahead) const {
    const float t = std::tan(head->fov() * 0.5f * 3.14159265f / 180.0f) * ahead;
    return Vec2((local.x / t * 0.5f + 0.5f) * kPixels, (0.5f - local.y / t * 0.5f) * kPixels);
  }
};

}  // namespace

TEST_F(WindowLook, APutWindowShowsItsFrameItsCloseDiscAndItsCardsText) {
  const float ahead = 1.0f;
  const Vec2 size(0.8f, 0.5f);
  Record window{{"id", "news"},
                {"kind", "panel"},
                {"title", "Morning News"},
                {"content", {{"type", "web"}, {"url", "https://news.example/today"}}},
                {"size", {size.x, size.y}},
                {"pose", ahead_of_head(ahead)}};
  Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", window}}}));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0]["ok"], true) << r[0].dump();
  ASSERT_NE(dynamic_cast<ARPanel*>(scene->node_for("news")), nullptr);
  // The preview card draws into its own view first.
  f.tree().step_frames(3, 1000.0 / 60.0);

  r = f.run_ops(Record::array({Record{{"op", "look"}, {"from", "wearer"}, {"size", kPixels}}}));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0]["ok"], true) << r[0].value("msg", "");
  const Picture pic = decode_png(r[0]);
  ASSERT_EQ(pic.width, kPixels);
  ASSERT_EQ(pic.height, kPixels);

  // The close disc, red, at its centre in the content's top-right corner; the
  // page beside it is not red.
  const Vec2 close = pixel_of(Frame::close_center(size), ahead);
  EXPECT_TRUE(close_red(pic.at(int(close.x), int(close.y) + 1)))
      << pic.at(int(close.x), int(close.y) + 1).r << "," << pic.at(int(close.x), int(close.y) + 1).g;
  const Vec2 page = pixel_of(Vec2(0.0f, -0.1f), ahead);
  EXPECT_FALSE(close_red(pic.at(int(page.x), int(page.y))));

  // The band: on each side, halfway through it, a glass lighter than both the
  // look's background outside the window and the card's fill inside it.
  const float band = Frame::chrome_width(size);
  const Vec2 half = size * 0.5f;
  struct Side {
    Vec2 in_band, outside, inside;
  };
  for (const Side& s : {Side{{half.x - band * 0.5f, 0.0f}, {half.x + 0.06f, 0.0f}, {half.x - band - 0.03f, 0.0f}},
                        Side{{-half.x + band * 0.5f, 0.0f}, {-half.x - 0.06f, 0.0f}, {-half.x + band + 0.03f, 0.0f}},
                        Side{{0.0f, -half.y + band * 0.5f}, {0.0f, -half.y - 0.06f}, {0.0f, -half.y + band + 0.03f}}}) {
    const Vec2 b = pixel_of(s.in_band, ahead), o = pixel_of(s.outside, ahead), i = pixel_of(s.inside, ahead);
    const Picture::Px band_px = pic.at(int(b.x), int(b.y));
    SCOPED_TRACE(testing::Message() << "band at " << s.in_band.x << "," << s.in_band.y << " = " << band_px.r << ","
                                    << band_px.g << "," << band_px.b);
    EXPECT_TRUE(background(pic.at(int(o.x), int(o.y))));
    EXPECT_FALSE(background(band_px));
    EXPECT_GT(brightness(band_px), brightness(pic.at(int(o.x), int(o.y))) + 15);
    EXPECT_GT(brightness(band_px), brightness(pic.at(int(i.x), int(i.y))) + 15);
  }

  // The card's title line, in its ink, across the upper part of the page;
  // none of it in the band or outside the window.
  const Vec2 content = Frame::content_size(size);
  const Vec2 top_left = pixel_of(Vec2(-content.x * 0.5f, content.y * 0.5f), ahead);
  const Vec2 bottom_right = pixel_of(Vec2(content.x * 0.5f, -content.y * 0.5f), ahead);
  const float middle = (top_left.y + bottom_right.y) * 0.5f;
  int ink_upper = 0, ink_lower = 0, ink_outside = 0;
  for (int y = 0; y < kPixels; ++y) {
    for (int x = 0; x < kPixels; ++x) {
      if (!ink(pic.at(x, y))) continue;
      const bool inside = x > top_left.x && x < bottom_right.x && y > top_left.y && y < bottom_right.y;
      (!inside ? ink_outside : y < middle ? ink_upper : ink_lower) += 1;
    }
  }
  EXPECT_GT(ink_upper + ink_lower, 150);
  // Upright: the title and the address are in the upper half, the lower
  // half holds the muted sample fields.
  EXPECT_GT(ink_upper, 3 * ink_lower) << ink_upper << " above, " << ink_lower << " below";
  // The cross on the close disc is white too: a handful of pixels at most.
  EXPECT_LT(ink_outside, 10);
}
