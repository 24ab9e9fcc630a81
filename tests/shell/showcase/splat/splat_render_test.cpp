// A generated bake drawn for real through EGL once its garden stands open.
// The picture is kept as a PNG in the test output folder under build/.
#include <gtest/gtest.h>

#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/splat/toss.h"
#include "tests/support/pixels.h"
#include "scripts/sample_assets/splat_bake.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Eight splats in two rows of four, 1.5 m ahead of the capture eye, each a
// warm orange blob about 5 cm across.
Vec3 splat_at(int k) { return Vec3(-0.3f + 0.2f * float(k % 4), -0.1f + 0.2f * float(k / 4), -1.5f); }

void write_garden(const std::string& dir) {
  test::SplatBakeRecipe recipe = test::small_bake();
  recipe.photo = false;
  test::write_splat_bake(dir, recipe);
  std::vector<float> pos, cov;
  for (int k = 0; k < 8; ++k) {
    const Vec3 p = splat_at(k);
    pos.insert(pos.end(), {p.x, p.y, p.z, 1.0f});
    cov.insert(cov.end(), {0.0025f, 0.0f, 0.0f, 0.0f});
  }
  ASSERT_EQ(fs::write_file(fs::join(dir, "pos.bin"), test::float_bytes(pos)), Error::Ok);
  ASSERT_EQ(fs::write_file(fs::join(dir, "cov_a.bin"), test::float_bytes(cov)), Error::Ok);
  ASSERT_EQ(fs::write_file(fs::join(dir, "cov_b.bin"), test::float_bytes(std::vector<float>(8 * 4, 0.0f))), Error::Ok);
  std::string col;
  for (int k = 0; k < 8; ++k) col += std::string("\xff\x50\x28\xff", 4);
  ASSERT_EQ(fs::write_file(fs::join(dir, "col.bin"), col), Error::Ok);
}

TEST(SplatRender, AnOpenGardenDrawsItsSplatsWhereTheBakePutsThem) {
  test::TempTree t;
  gl::GlRenderBackend* gl = gl::install_headless(t.tree(), Vec2i(160, 120));
  ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
  Viewport* viewport = RenderServer::of(t.tree()).main_viewport();
  viewport->set_clear_color(Color(0.02f, 0.02f, 0.03f));
  const Vec3 eye(0.0f, 1.4f, 0.0f);
  auto* camera = t.tree().root()->make_child<Camera>("Camera");
  camera->set_fov(45.0f);
  camera->look_at_from_position(eye, eye + Vec3(0.0f, 0.0f, -1.0f));
  camera->make_current();

  const std::string dir = fs::join(t.user_dir(), "garden");
  write_garden(dir);
  BakeResult<Bake> read = Toss::read_bake(dir, [] { return false; });
  ASSERT_TRUE(read.ok()) << fault_name(read.fault);
  auto* toss = t.tree().root()->make_child<Toss>();
  toss->floor_y = 0.0f;  // the eye over the floor is the bake's 1.4 m
  ASSERT_TRUE(toss->install_bake(read.value));
  const Transform3D head(Basis(), eye);
  toss->demo_toss(head);
  for (int i = 0; i < 20 && toss->stage() != Toss::Stage::Open; ++i) toss->step(Vec3(0.0f), false, Vec3(0.0f), head, 0.1f);
  ASSERT_EQ(toss->stage(), Toss::Stage::Open);

  const Image img = render_viewport(t.tree(), *viewport);
  ASSERT_FALSE(img.is_empty());
  EXPECT_EQ(gl->stats(viewport->id()).gl_errors, 0);
  const std::string out = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(out), Error::Ok);
  ASSERT_EQ(img.save_png(fs::join(out, "splat_garden_open.png")), Error::Ok);

  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const test::Pixel p = test::pixel(img, camera->unproject_position(toss->scene_xf().xform(splat_at(k))));
    EXPECT_GT(p.r, 120) << "no splat drawn at its place";
    EXPECT_GT(p.r, p.b + 60);
  }
  // Between the rows and at the corners the room stays dark.
  const test::Pixel gap = test::pixel(img, camera->unproject_position(toss->scene_xf().xform(Vec3(0.0f, 0.0f, -1.5f))));
  EXPECT_LT(gap.r, 40);
  const test::Pixel corner = test::pixel(img, Vec2(2.0f, 2.0f));
  EXPECT_LT(corner.r, 20);
}

}  // namespace
}  // namespace orv::shell
