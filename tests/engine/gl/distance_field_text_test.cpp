// Text from multichannel distance-field fonts drawn through EGL: corners
// stay sharp when glyphs are magnified, on 2D views and on labels in 3D,
// and small text looks as its reference picture does.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/math/polygon.h"
#include "engine/render/font.h"
#include "engine/scene/control.h"
#include "engine/scene/text_label.h"
#include "engine/scene/view2d.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;

namespace {

constexpr const char* kPillBold = "assets/fonts/OrvaneSans-Bold.ttf";

// The shell's distance-field copies: 64-pixel glyphs, an 8-pixel range.
std::shared_ptr<Font> pill_font(bool multichannel) {
  std::shared_ptr<Font> f;
  EXPECT_EQ(Font::load(fs::join(ORVANE_PACKAGE_DIR, kPillBold), f,
                       FontOptions{.base_size = 64, .spread = 8, .multichannel = multichannel}),
            Error::Ok);
  return f;
}

// Paints one run of text at its origin (the left end of the baseline).
class TextRun2D : public Control {
 public:
  TextRun2D(std::shared_ptr<Font> font, std::string text, float size, Vec2 origin)
      : Control("Text"), font_(std::move(font)), text_(std::move(text)), size_(size), origin_(origin) {}

 protected:
  void _draw(Painter& painter) override { painter.text(origin_, text_, font_, size_, Color(1, 1, 1, 1)); }

 private:
  std::shared_ptr<Font> font_;
  std::string text_;
  float size_;
  Vec2 origin_;
};

using Loops = std::vector<std::vector<Vec2>>;

bool inside(const Loops& loops, Vec2 p) {
  int crossings = 0;  // glyph loops nest: inside is inside an odd number of them
  for (const auto& loop : loops) crossings += point_in_polygon(p, loop) ? 1 : 0;
  return crossings % 2 == 1;
}

// How the drawn glyph differs from its outline within three glyph pixels
// of the outline's corners, where rounding shows: the pixels drawn on the
// wrong side of the outline, and the coverage missing or added in all.
// `loops` are in the picture's pixels; `coverage` reads a drawn pixel's
// coverage 0..1.
struct Difference {
  int corner_pixels = 0;
  double corner_error = 0.0;
};

Difference compare(const Image& img, const Loops& loops, float corner_radius,
                   const std::function<float(int, int)>& coverage) {
  std::vector<Vec2> corners;
  for (const auto& loop : loops)
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const Vec2 in = glm::normalize(loop[i] - loop[(i + loop.size() - 1) % loop.size()]);
      const Vec2 out = glm::normalize(loop[(i + 1) % loop.size()] - loop[i]);
      if (glm::dot(in, out) < 0.5f) corners.push_back(loop[i]);  // turns by more than 60 degrees
    }
  EXPECT_GE(corners.size(), 4u) << "a glyph with sharp corners";
  Difference d;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Vec2 centre(float(x) + 0.5f, float(y) + 0.5f);
      const bool near_corner = std::any_of(corners.begin(), corners.end(),
                                           [&](const Vec2& c) { return glm::length(c - centre) < corner_radius; });
      if (!near_corner) continue;
      // Four by four samples of the outline in the pixel.
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          hits += inside(loops, Vec2(float(x) + (float(sx) + 0.5f) / 4.0f, float(y) + (float(sy) + 0.5f) / 4.0f));
      const float want = float(hits) / 16.0f, got = coverage(x, y);
      d.corner_error += std::abs(double(got - want));
      if (std::abs(got - want) > 0.5f) ++d.corner_pixels;
    }
  return d;
}

// A glyph of the pill font magnified eight times on a 2D view, with its
// outline in the view's pixels.
Difference draw_on_view(bool multichannel, char32_t c) {
  GlScene s{Vec2i(32, 32)};
  EXPECT_NE(s.gl, nullptr);
  if (!s.gl) return {};
  auto font = pill_font(multichannel);
  auto* view = s.root()->make_child<View2D>("View");
  view->set_size(Vec2i(400, 440));
  view->set_transparent_background(true);
  const float size = 8.0f * float(font->options().base_size);
  const Vec2 origin(20.0f, 400.0f);
  auto* run = view->make_child<TextRun2D>(font, encode_utf8(std::u32string(1, c)), size, origin);
  run->set_rect(Rect2(0, 0, 400, 440));
  Loops loops = font->glyph_outline(font->glyph_index(c), size, 0.5f);
  for (auto& loop : loops)
    for (Vec2& p : loop) p = Vec2(origin.x + p.x, origin.y - p.y);  // y down on the view
  const Image img = render_viewport(s.tree, *view);
  EXPECT_EQ(s.gl->stats(view->id()).gl_errors, 0);
  if (img.is_empty()) return {};
  if (multichannel) orv::test::keep_artefact(img, "multichannel-glyph-magnified.png");
  return compare(img, loops, 24.0f, [&](int x, int y) { return img.get_pixel(x, y).a; });
}

// The same on a label in 3D, whose glyph quad the camera shows eight screen
// pixels to a glyph pixel.
Difference draw_on_label(bool multichannel, char32_t c) {
  GlScene s{Vec2i(400, 440)};
  EXPECT_NE(s.gl, nullptr);
  if (!s.gl) return {};
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  Camera* cam = s.camera(Vec3(0, 0, 1));
  auto font = pill_font(multichannel);
  const float per_pixel = 2.0f * std::tan(glm::radians(cam->fov()) * 0.5f) / 440.0f;  // metres a screen pixel at 1 m
  auto* label = s.root()->make_child<TextLabel>("Label");
  label->set_font(font);
  label->set_font_size(font->options().base_size);
  label->set_pixel_size(8.0f * per_pixel);
  label->set_outline_size(0);
  label->set_text(encode_utf8(std::u32string(1, c)));
  EXPECT_EQ(label->glyph_quads().size(), 1u);
  if (label->glyph_quads().size() != 1) return {};
  // The pen, from the quad and the glyph's place in it.
  const GlyphQuad& q = label->glyph_quads()[0];
  const GlyphInfo& info = font->glyph(font->glyph_index(c));
  const float px = label->pixel_size();
  const Vec2 pen(q.position.x - info.offset.x * px, q.position.y + q.size.y + info.offset.y * px);
  Loops loops = font->glyph_outline(font->glyph_index(c), float(label->font_size()), 0.1f);
  for (auto& loop : loops)
    for (Vec2& p : loop) p = cam->unproject_position(label->to_global(Vec3(pen + p * px, 0.0f)));
  const Image img = s.render();
  if (img.is_empty()) return {};
  // White over black: the drawn colour is the coverage, stored as sRGB.
  return compare(img, loops, 24.0f, [&](int x, int y) { return srgb_to_linear(img.get_pixel(x, y).r); });
}

}  // namespace

// Magnified, a single field rounds every corner by about a glyph pixel; the
// multichannel field keeps them: far fewer pixels near the corners fall on
// the wrong side of the outline, and the coverage there is nearer to it.
TEST(MultichannelText, CornersStaySharpWhenGlyphsAreMagnified) {
  struct Case {
    const char* what;
    Difference (*draw)(bool, char32_t);
  };
  const Case cases[] = {{"on a 2D view", &draw_on_view}, {"on a label in 3D", &draw_on_label}};
  for (const Case& c : cases)
    for (char32_t glyph : {U'L', U'E'}) {
      SCOPED_TRACE(std::string(c.what) + " '" + encode_utf8(std::u32string(1, glyph)) + "'");
      const Difference single = c.draw(false, glyph);
      const Difference multi = c.draw(true, glyph);
      EXPECT_GT(single.corner_pixels, 30) << "a single field rounds the corners visibly";
      EXPECT_LT(multi.corner_pixels * 4, single.corner_pixels)
          << "multichannel " << multi.corner_pixels << " against single " << single.corner_pixels;
      EXPECT_LT(multi.corner_error, 0.7 * single.corner_error)
          << "multichannel " << multi.corner_error << " against single " << single.corner_error;
    }
}

// A pill's caption as a headset shows it: capitals 9 mm tall at 1 m (font
// size 48, 0.009 / 35 metres a font pixel), about twenty screen pixels to
// a degree, white on a dark plate.
TEST(MultichannelText, APillSizeCaptionLooksAsItsReference) {
  GlScene s{Vec2i(160, 40)};
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0.08f, 0.1f, 0.16f, 1));
  Camera* cam = s.camera(Vec3(0, 0, 1));
  cam->set_fov(2.0f);  // 40 pixels high
  auto* label = s.root()->make_child<TextLabel>("Caption");
  label->set_font(pill_font(true));
  label->set_font_size(48);
  label->set_pixel_size(0.009f / 35.0f);
  label->set_outline_size(0);
  label->set_text("Listening 42%");
  const Image img = s.render();
  orv::test::keep_artefact(img, "multichannel-pill-caption.png");
  orv::test::expect_matches_golden(img, "multichannel_pill_caption.png");
}
