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

TEST(GlStencil, AFrameWhoseOnlyItemIsAMaskOrMaskedStillReplacesTheFrameBefore) {
  // A frame that draws nothing but a portal's leftover, a mask that writes
  // only the stencil or a surface nothing passes the test of, shows the
  // background, not what the frame before drew: in a view drawn through
  // its linear image (tone mapped, its resolve a pass of its own) and in
  // one drawn straight into its image.
  struct Case {
    const char* what;
    bool tone_mapped;
    bool mask;  // else the masked surface
  };
  const Case cases[] = {{"tone mapped, a mask", true, true},
                        {"tone mapped, a masked surface", true, false},
                        {"straight, a mask", false, true},
                        {"straight, a masked surface", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0, 0, 1, 1));
    Camera* cam = s.camera(Vec3(0, 0, 2));
    auto env = std::make_shared<Environment>();
    env->tonemap = c.tone_mapped ? ToneMapper::Filmic : ToneMapper::Linear;
    cam->set_environment(env);
    MeshInstance* red = s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0, 0, 0), Vec2(8.0f));
    const Image before = s.render();
    ASSERT_GT(rgba8(before, 32, 32).r, 150) << "the red quad is drawn first";
    red->free_now();
    if (c.mask) {
      s.quad(mask_material(), Vec3(0, 0, 0), Vec2(8.0f));
    } else {
      auto masked = GlScene::unshaded(Color(0, 1, 0));
      masked->stencil.compare = StencilCompare::Equal;
      masked->stencil.reference = 1;
      s.quad(masked, Vec3(0, 0, 0), Vec2(8.0f));
    }
    const Image after = s.render();
    const test::Rgba8 p = rgba8(after, 32, 32);
    EXPECT_LT(p.r, 40) << "the frame before still shows: " << p.r << " " << p.g << " " << p.b;
    EXPECT_LT(p.g, 40) << "nothing passes the masked surface's test";
    EXPECT_GT(p.b, 150) << "the background shows";
  }
}

}  // namespace
}  // namespace orv
