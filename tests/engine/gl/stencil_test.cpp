// A material's stencil test and write: a mask drawn first (a portal's
// quad) decides where what is drawn after it shows.
#include <memory>

#include "tests/engine/gl/gl_fixture.h"

namespace orv {
namespace {

using test::GlScene;
using test::near_rgba;
using test::rgba8;

// A mask quad at priority -100 that writes 1 into the stencil where it
// covers, shows nothing itself and hides nothing behind it.
std::shared_ptr<StandardMaterial> mask_material() {
  auto m = GlScene::unshaded(Color(1, 1, 1));
  m->depth_draw = DepthDraw::Never;
  m->stencil.write = true;
  m->stencil.reference = 1;
  m->stencil.color_write = false;
  m->set_render_priority(-100);
  return m;
}

TEST(GlStencil, AMaskQuadDecidesWhereWhatIsDrawnAfterItShows) {
  struct Case {
    const char* what;
    StencilCompare compare;
    bool transparent;  // the masked surface is drawn in the alpha pass
    bool inside, outside;  // where the masked surface shows
  };
  const Case cases[] = {
      {"equal: only through the mask", StencilCompare::Equal, false, true, false},
      {"not equal: everywhere but the mask", StencilCompare::NotEqual, false, false, true},
      {"a transparent surface is masked alike", StencilCompare::Equal, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    // The mask in front (the nearer depth would draw it last among the
    // opaque items but for its priority), the masked wall behind it.
    s.quad(mask_material(), Vec3(0, 0, 0.5f), Vec2(0.5f));
    auto wall = GlScene::unshaded(Color(1, 0, 0, c.transparent ? 0.999f : 1.0f));
    if (c.transparent) wall->transparency = Transparency::Alpha;
    wall->stencil.compare = c.compare;
    wall->stencil.reference = 1;
    s.quad(wall, Vec3(0, 0, -0.5f), Vec2(8.0f));
    const Image img = s.render();
    const bool red_inside = near_rgba(rgba8(img, 32, 32), {255, 0, 0, 255});
    const bool red_outside = near_rgba(rgba8(img, 4, 4), {255, 0, 0, 255});
    EXPECT_EQ(red_inside, c.inside);
    EXPECT_EQ(red_outside, c.outside);
    EXPECT_TRUE(red_inside || near_rgba(rgba8(img, 32, 32), {0, 0, 0, 255})) << "the mask itself shows nothing";
  }
}

TEST(GlStencil, EachViewStartsWithAClearStencil) {
  // Drawn twice, the second drawing's mask is the only one: a pixel the
  // first drawing's mask covered and the second's does not stays unmasked.
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  s.camera(Vec3(0, 0, 2));
  MeshInstance* mask = s.quad(mask_material(), Vec3(-0.3f, 0, 0.5f), Vec2(0.4f));
  auto wall = GlScene::unshaded(Color(1, 0, 0));
  wall->stencil.compare = StencilCompare::Equal;
  s.quad(wall, Vec3(0, 0, -0.5f), Vec2(8.0f));
  const Image first = s.render();
  mask->set_position(Vec3(0.3f, 0, 0.5f));
  const Image second = s.render();
  EXPECT_TRUE(near_rgba(rgba8(first, 22, 32), {255, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(second, 22, 32), {0, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(second, 42, 32), {255, 0, 0, 255}));
}

}  // namespace
}  // namespace orv
