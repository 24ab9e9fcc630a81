// The driver takes the backend's GL calls on a thread of its own, and GL's
// errors are still blamed on the drawing they came with, though the backend
// now reads them only where it waits for the driver anyway.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/gl/detail/gl_programs.h"
#include "tests/engine/gl/gl_fixture.h"
#include "tests/support/driver_threads.h"

namespace orv {
namespace {

using test::GlScene;

double this_thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A full-screen program whose fragment stage is its own: the software
// driver makes its drawing code when it first draws it.
GLuint distinct_program(int n) {
  std::string fs = "#version 330 core\nout vec4 c;\nvoid main() {\n  vec3 v = gl_FragCoord.xyz;\n";
  for (int j = 0; j < 40; ++j)
    fs += "  v = sin(v * " + std::to_string(j + n + 1) + ".0) + cos(v.zxy * " + std::to_string(n + 2) + ".0);\n";
  fs += "  c = vec4(v, 1.0);\n}\n";
  std::string why;
  const GLuint p = gl::link_glsl(gl::kScreenTriangleVertex, fs.c_str(), why);
  EXPECT_NE(p, 0u) << why;
  return p;
}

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

TEST(GlDriverThread, AProgramMadeAfterQueuedDrawsLeavesThemToTheDriversThread) {
  // Making a program asks GL for answers (names, statuses); the draws
  // still queued then must go to the driver's thread, not be carried out
  // on the caller's, as the frame that makes a program mid-pass needs.
  const char* asked = std::getenv("mesa_glthread");
  if (!asked || std::string(asked) != "true") GTEST_SKIP() << "no driver thread asked for";
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  if (s.gl->gl_renderer().find("llvmpipe") == std::string::npos) GTEST_SKIP() << "not Mesa's software renderer";
  s.quad(GlScene::unshaded(Color(1, 1, 1)), Vec3(0, 0, 0));
  s.camera(Vec3(0, 0, 2));
  ASSERT_FALSE(s.render().is_empty());
  // Two sets of programs never drawn: each first draw makes code.
  std::vector<GLuint> alone, before_link;
  for (int i = 0; i < 10; ++i) alone.push_back(distinct_program(i));
  for (int i = 10; i < 20; ++i) before_link.push_back(distinct_program(i));
  GLuint vao = 0, fbo = 0, colour = 0;
  glGenVertexArrays(1, &vao);
  glGenTextures(1, &colour);
  glBindTexture(GL_TEXTURE_2D, colour);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
  glViewport(0, 0, 64, 64);
  glBindVertexArray(vao);
  glFinish();
  auto queue_draws = [](const std::vector<GLuint>& programs) {
    for (GLuint p : programs) {
      glUseProgram(p);
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
  };
  // What carrying the draws out costs the caller: an answer asked for
  // while they are still queued has the caller's thread run them.
  queue_draws(alone);
  double from = this_thread_cpu_ms();
  (void)glGetError();
  const double run_here = this_thread_cpu_ms() - from;
  glFinish();
  queue_draws(before_link);
  from = this_thread_cpu_ms();
  std::string why;
  const GLuint made = gl::link_glsl(gl::kScreenTriangleVertex,
                                    "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", why);
  const double linking = this_thread_cpu_ms() - from;
  glFinish();
  EXPECT_NE(made, 0u) << why;
  EXPECT_LT(linking, run_here / 2.0) << "the queued draws' code was made on the caller's thread: " << linking
                                     << " ms making the program, " << run_here << " ms to run the draws here";
  glUseProgram(0);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &colour);
  glDeleteVertexArrays(1, &vao);
  for (GLuint p : alone) glDeleteProgram(p);
  for (GLuint p : before_link) glDeleteProgram(p);
  glDeleteProgram(made);
}

}  // namespace
}  // namespace orv
