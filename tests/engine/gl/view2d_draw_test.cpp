// The 2D layer of an offscreen view drawn through EGL: rounded panels, text
// and clipping, read back top row first, and the view's image shown upright
// on a quad of a 3D view.
#include <memory>

#include "engine/render/font.h"
#include "engine/scene/label.h"
#include "engine/scene/panel.h"
#include "engine/scene/view2d.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::Rgba8;
using orv::test::rgba8;

namespace {

const Color kRed(1.0f, 0.0f, 0.0f, 1.0f);

struct ViewDrawing : ::testing::Test {
  GlScene s{Vec2i(64, 64)};
  View2D* view = nullptr;

  void SetUp() override {
    ASSERT_NE(s.gl, nullptr) << "EGL (Mesa) must be available";
    view = s.root()->make_child<View2D>("View");
    view->set_size(Vec2i(256, 128));
    view->set_transparent_background(true);
  }

  Panel* panel(const Rect2& rect, const BoxStyle& style, Control* parent = nullptr) {
    auto* p = (parent ? static_cast<Node*>(parent) : static_cast<Node*>(view))->make_child<Panel>("Panel");
    p->set_rect(rect);
    p->set_style(style);
    return p;
  }

  Image draw_view() {
    Image img = render_viewport(s.tree, *view);
    EXPECT_EQ(s.gl->stats(view->id()).gl_errors, 0);
    return img;
  }
};

int opaque_in(const Image& img, const Rect2& r) {
  int n = 0;
  for (int y = int(r.position.y); y < int(r.end().y); ++y)
    for (int x = int(r.position.x); x < int(r.end().x); ++x) n += rgba8(img, x, y).a > 128 ? 1 : 0;
  return n;
}

}  // namespace

TEST_F(ViewDrawing, ARoundedRedRectShowsRedInsideAndStaysTransparentAtItsRoundedCorner) {
  panel(Rect2(32, 16, 192, 96), BoxStyle{.fill = kRed, .radii = CornerRadii::all(24.0f)});
  const Image img = draw_view();
  ASSERT_EQ(img.width(), 256);
  ASSERT_EQ(img.height(), 128);
  EXPECT_TRUE(near_rgba(rgba8(img, 128, 64), Rgba8{255, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 40, 64), Rgba8{255, 0, 0, 255})) << "the straight left edge is filled";
  // The square corner of the rect lies outside its 24 px rounding.
  EXPECT_EQ(rgba8(img, 33, 17).a, 0) << "the rounded corner is cut away";
  EXPECT_EQ(rgba8(img, 222, 110).a, 0);
  EXPECT_EQ(rgba8(img, 10, 10).a, 0) << "the background is transparent";
  EXPECT_EQ(rgba8(img, 250, 120).a, 0);
}

TEST_F(ViewDrawing, TextDrawsInItsColourAndAClippingParentCutsItsChildren) {
  auto* label = view->make_child<Label>("Text", "HELLO");
  label->set_font_size(48);
  label->set_color(Color(1.0f, 1.0f, 1.0f, 1.0f));
  label->set_rect(Rect2(8, 8, 240, 60));
  // A clipping box whose child reaches far past its right edge.
  Panel* box = panel(Rect2(0, 80, 100, 40), BoxStyle{});
  box->set_clip_contents(true);
  panel(Rect2(0, 0, 256, 40), BoxStyle{.fill = kRed}, box);
  const Image img = draw_view();
  ASSERT_EQ(img.width(), 256);

  int white = 0;
  for (int y = 8; y < 68; ++y)
    for (int x = 8; x < 248; ++x) {
      const Rgba8 p = rgba8(img, x, y);
      white += (p.a > 200 && p.r > 200 && p.g > 200 && p.b > 200) ? 1 : 0;
    }
  EXPECT_GT(white, 200) << "the glyphs are drawn";
  EXPECT_EQ(opaque_in(img, Rect2(8, 70, 240, 8)), 0) << "nothing below the label";

  EXPECT_EQ(opaque_in(img, Rect2(0, 80, 100, 40)), 100 * 40) << "the child fills its clip";
  EXPECT_EQ(opaque_in(img, Rect2(101, 80, 155, 40)), 0) << "and nothing past it";
}

TEST_F(ViewDrawing, TheViewsImageShowsUprightOnAQuadOfA3DView) {
  // Red above, blue below.
  panel(Rect2(0, 0, 256, 64), BoxStyle{.fill = kRed});
  panel(Rect2(0, 64, 256, 64), BoxStyle{.fill = Color(0.0f, 0.0f, 1.0f, 1.0f)});
  auto material = std::make_shared<StandardMaterial>();
  material->shading = ShadingMode::Unshaded;
  material->albedo_texture = view->texture();
  s.quad(material, Vec3(0.0f), Vec2(2.0f, 1.0f));
  s.camera(Vec3(0.0f, 0.0f, 1.5f));
  // The view draws before the main view that shows it, in the same frame.
  const Image img = s.render();
  ASSERT_EQ(img.width(), 64);
  // The 2 x 1 quad covers rows 18 to 46 of the main view.
  const Rgba8 upper = rgba8(img, 32, 25), lower = rgba8(img, 32, 39);
  EXPECT_TRUE(upper.r > 200 && upper.g < 40 && upper.b < 40) << upper.r << "," << upper.g << "," << upper.b;
  EXPECT_TRUE(lower.b > 200 && lower.r < 40 && lower.g < 40) << lower.r << "," << lower.g << "," << lower.b;
  // Above the quad the main view keeps its clear colour.
  const Rgba8 top = rgba8(img, 32, 1);
  EXPECT_LT(top.r, 100);
  EXPECT_LT(top.b, 100);
}

TEST_F(ViewDrawing, AViewWiderThanTheDriverTakesDrawsScaledDownToFitWithItsClipsAndShowsOnAQuad) {
  const int side = s.gl->max_view_side();
  ASSERT_GT(side, 0);
  EXPECT_LE(side, s.gl->texture_limits().max_size_2d);
  // Half as wide again as any target may be: red on the left half, blue on
  // the right, and a clipping box over the first quarter whose green child
  // reaches across the whole view.
  const int width = side + side / 2;
  view->set_size(Vec2i(width, 96));
  panel(Rect2(0, 0, float(width) / 2, 96), BoxStyle{.fill = kRed});
  panel(Rect2(float(width) / 2, 0, float(width) / 2, 96), BoxStyle{.fill = Color(0.0f, 0.0f, 1.0f, 1.0f)});
  Panel* box = panel(Rect2(0, 0, float(width) / 4, 48), BoxStyle{});
  box->set_clip_contents(true);
  panel(Rect2(0, 0, float(width), 48), BoxStyle{.fill = Color(0.0f, 1.0f, 0.0f, 1.0f)}, box);
  const Image img = draw_view();
  // Both sides shrink by the same two thirds.
  ASSERT_EQ(img.width(), side);
  ASSERT_EQ(img.height(), 64);
  EXPECT_TRUE(near_rgba(rgba8(img, side / 8, 16), Rgba8{0, 255, 0, 255})) << "inside the clip";
  EXPECT_TRUE(near_rgba(rgba8(img, side / 4 + 4, 16), Rgba8{255, 0, 0, 255})) << "the clip ends a quarter across";
  EXPECT_TRUE(near_rgba(rgba8(img, side / 4, 48), Rgba8{255, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, side * 3 / 4, 48), Rgba8{0, 0, 255, 255}));

  auto material = std::make_shared<StandardMaterial>();
  material->shading = ShadingMode::Unshaded;
  material->albedo_texture = view->texture();
  s.quad(material, Vec3(0.0f), Vec2(2.0f, 0.5f));
  s.camera(Vec3(0.0f, 0.0f, 1.5f));
  const Image shown = s.render();
  const Rgba8 left = rgba8(shown, 20, 32), right = rgba8(shown, 44, 32);
  EXPECT_TRUE(left.r > 200 && left.b < 40) << left.r << "," << left.g << "," << left.b;
  EXPECT_TRUE(right.b > 200 && right.r < 40) << right.r << "," << right.g << "," << right.b;
}

// A 3D view whose last item subtracts leaves GL subtracting; a 2D view drawn
// after it still blends its panels over the background by adding.
TEST_F(ViewDrawing, PanelsBlendByAddingAfterAViewWhoseLastItemSubtracted) {
  panel(Rect2(32, 16, 192, 96), BoxStyle{.fill = kRed});
  s.camera(Vec3(0.0f, 0.0f, 2.0f));
  auto takes_away = std::make_shared<ShaderMaterial>(Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded, blend_sub;\nvoid fragment() {\n  ALBEDO = vec3(0.0, 1.0, 0.0);\n}\n"));
  s.quad(takes_away, Vec3(0.0f), Vec2(1.0f));
  (void)draw_view();
  (void)s.render();
  const Image img = draw_view();
  EXPECT_TRUE(near_rgba(rgba8(img, 128, 64), Rgba8{255, 0, 0, 255}));
}
