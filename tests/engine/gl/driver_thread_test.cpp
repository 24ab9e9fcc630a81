// The driver takes the backend's GL calls on a thread of its own, and GL's
// errors are still blamed on the drawing they came with, though the backend
// now reads them only where it waits for the driver anyway.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/engine/gl/gl_fixture.h"
#include "tests/support/driver_threads.h"

namespace orv {
namespace {

using test::GlScene;

TEST(GlDriverThread, MesaCarriesTheBackendsCallsOutOnAThreadOfItsOwn) {
  const char* asked = std::getenv("mesa_glthread");
  ASSERT_NE(asked, nullptr) << "the GL library asks for the driver's thread before main";
  if (std::string(asked) != "true") GTEST_SKIP() << "whoever ran the tests chose mesa_glthread=" << asked;
  const std::size_t before = test::driver_threads().size();
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  if (s.gl->gl_renderer().find("llvmpipe") == std::string::npos) GTEST_SKIP() << "not Mesa's software renderer";
  s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0, 0, 0));
  s.camera(Vec3(0, 0, 2));
  const Image img = s.render();
  ASSERT_FALSE(img.is_empty());
  EXPECT_GT(img.get_pixel(32, 32).r, 0.9f) << "what the thread drew is what is read back";
  EXPECT_EQ(test::driver_threads().size() - before, 1u) << "one for the scene's context";
}

TEST(GlDriverThread, AnErrorGlRaisedBetweenDrawingsIsCountedAgainstTheNextAndOnlyThat) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.quad(GlScene::unshaded(Color(1, 1, 1)), Vec3(0, 0, 0));
  s.camera(Vec3(0, 0, 2));
  ASSERT_FALSE(s.render().is_empty());
  glBindTexture(GL_TEXTURE_2D, 4000000u);  // never made: an invalid operation
  ASSERT_FALSE(render_viewport(s.tree, *s.main()).is_empty());
  EXPECT_EQ(s.gl->stats(s.main()->id()).gl_errors, 1);
  EXPECT_EQ(s.gl->stats(s.main()->id()).gl_errors, 1) << "asking again counts nothing twice";
  ASSERT_FALSE(s.render().is_empty());  // and finds no error of its own
}

}  // namespace
}  // namespace orv
