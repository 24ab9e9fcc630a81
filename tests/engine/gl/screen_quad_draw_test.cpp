// The quads that cover the whole view at the near and the far end of the
// depth range, by the renderer's depth convention: a shield in front of
// everything, a background behind everything.
#include <memory>

#include "engine/scene/screen_quads.h"
#include "tests/engine/gl/gl_fixture.h"

namespace orv {
namespace {

using test::GlScene;
using test::near_rgba;
using test::rgba8;

TEST(GlScreenQuads, AShieldHidesEverythingDrawnAfterItWhereverTheCameraLooks) {
  struct Case {
    const char* what;
    Vec3 eye, target;
  };
  const Case cases[] = {
      {"looking at the shield's node", Vec3(0, 0, 2), Vec3(0.0f)},
      {"looking away from it, a box ahead", Vec3(0, 0, 2), Vec3(0, 0, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0, 0, 1, 1));
    s.camera(c.eye, c.target);
    auto* red = s.root()->make_child<MeshInstance>(primitives::box({Vec3(1.0f)}), "Red");
    red->set_material_override(GlScene::unshaded(Color(1, 0, 0)));
    red->set_position(c.eye + normalized(c.target - c.eye) * 1.5f);
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {255, 0, 0, 255})) << "the box, before the shield";
    s.root()->add_child(screen_quads::make_shield(1u));
    const Image img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), {0, 0, 0, 0})) << "black, and the background's alpha taken away";
    EXPECT_TRUE(near_rgba(rgba8(img, 2, 2), {0, 0, 0, 0}));
    EXPECT_EQ(s.gl->stats(s.main()->id()).draw_calls, 2) << "the box is still drawn";
  }
}

TEST(GlScreenQuads, ABackgroundShowsOnlyWhereNothingOpaqueIs) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 1, 1));
  s.camera(Vec3(0, 0, 2));
  // The quad at the background's own priority, nearer than the background's
  // node: drawn before the background, which must still stay behind it.
  auto red = GlScene::unshaded(Color(1, 0, 0));
  red->set_render_priority(kRenderPriorityMin);
  s.quad(red, Vec3(0, 0, -5), Vec2(2.0f));  // far, and small in the view
  auto background = screen_quads::make_background(Color(0, 1, 0));
  background->set_position(Vec3(0, 0, -10));
  s.root()->add_child(std::move(background));
  const Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), {255, 0, 0, 255})) << "the quad, in front of the background";
  EXPECT_TRUE(near_rgba(rgba8(img, 2, 2), {0, 255, 0, 255})) << "the background, not the clear colour";
}

}  // namespace
}  // namespace orv
