// The backend as the program uses it: a desktop window under an X server
// the test starts itself, and drawing with no display at all.
#include <chrono>

#include <epoxy/gl.h>

#include "engine/core/log.h"
#include "engine/input/input_state.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_render_backend.h"
#include "tests/engine/gl/gl_fixture.h"
#include "tests/support/recording_gl_context.h"
#include "tests/support/xvfb.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::rgba8;
using orv::test::ScopedEnv;
using orv::test::Xvfb;

namespace {

// Steps the tree and presents frames until `done` holds; real input
// arrives asynchronously, so the cap is real time.
bool frames_until(SceneTree& tree, const std::function<bool()>& hook, const std::function<bool()>& done) {
  // steady_clock keeps the cap from moving if the system's wall clock is changed. The tree's own
  // ManualClock can't serve here, since it advances by the steps below and not by the time the X
  // server needs.
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < cap) {
    tree.step(16);
    hook();
    // The test comes after the step and the presented frame, so at least one frame passes even
    // when `done` holds from the start. Running out of time gives false, which fails the caller's
    // EXPECT_TRUE instead of hanging the test.
    if (done()) return true;
  }
  return false;
}

}  // namespace

TEST(GlWindow, TheSwapIntervalReachesTheContextAndReadsBack) {
  std::string why;
  auto egl = gl::create_egl_context(why);
  ASSERT_NE(egl, nullptr) << why;
  // Declared ahead of the tree and the backend, so that it is destroyed after them: the recording
  // context keeps a pointer to it.
  std::vector<int> asked;
  SceneTree tree(std::make_unique<ManualClock>());
  auto backend = gl::GlRenderBackend::create_on(tree, std::make_unique<test::RecordingGlContext>(std::move(egl), &asked),
                                                Vec2i(64, 48), &why);
  ASSERT_NE(backend, nullptr) << why;
  EXPECT_EQ(backend->swap_interval(), 0) << "a window never waits unless asked";
  // Making the backend sends no interval to the context; the 0 read back above is the backend's
  // own starting value.
  EXPECT_TRUE(asked.empty());
  backend->set_swap_interval(1);
  EXPECT_EQ(backend->swap_interval(), 1);
  // A negative interval is clamped, not refused: -3 reads back as 0, and 0 is also what the
  // context is asked for.
  backend->set_swap_interval(-3);
  EXPECT_EQ(backend->swap_interval(), 0);
  backend->set_swap_interval(0);
  // One entry a call: 1, then -3 clamped to 0, then 0. The last call changes nothing and still
  // reaches the context.
  EXPECT_EQ(asked, (std::vector<int>{1, 0, 0}));
  // With no context to draw on there is no backend: the answer is null.
  EXPECT_EQ(gl::GlRenderBackend::create_on(tree, nullptr, Vec2i(8, 8), &why), nullptr);
}

TEST(GlWindow, AWindowUnderXvfbDrawsFramesAndClosesTheLoop) {
  Xvfb x;
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  // DISPLAY has to name the test's server before install_backend opens the window. The order of
  // the locals matters at the end too: the tree goes first, then this setting, then the server.
  ScopedEnv display("DISPLAY", x.display().c_str());

  SceneTree tree(std::make_unique<ManualClock>());
  ASSERT_EQ(gl::install_backend(tree, {false, "Orvane test", Vec2i(160, 120)}), Error::Ok);
  gl::GlRenderBackend* gl = gl::backend_of(tree);
  ASSERT_NE(gl, nullptr);
  EXPECT_TRUE(gl->windowed());
  EXPECT_STREQ(gl->name(), "gl_window");
  EXPECT_FALSE(tree.os().headless());
  // 0 is X's None, so anything else is a window id the checks below can hand to the X server.
  EXPECT_NE(gl->native_window(), 0u);
  Viewport* main = RenderServer::of(tree).main_viewport();
  EXPECT_EQ(main->size(), Vec2i(160, 120));

  auto* cam = tree.root()->make_child<Camera>();
  // The quad stays at the origin and the camera one unit in front of it, so the quad covers the
  // view's middle and leaves the corners to the clear colour.
  cam->set_position(Vec3(0, 0, 1));
  auto* quad = tree.root()->make_child<MeshInstance>(primitives::quad({}));
  quad->set_material_override(GlScene::unshaded(Color(1, 0, 0)));

  auto hook = gl::frame_hook(tree);
  // Each step followed by the hook draws one frame, hence the count of 3 below. The hook's true
  // means that the main loop should go on.
  for (int i = 0; i < 3; ++i) {
    tree.step(16);
    EXPECT_TRUE(hook());
  }
  EXPECT_EQ(main->frames_drawn(), 3u);
  // The X server shows the drawing in the window.
  int r = 0, g = 0, b = 0;
  // (80, 60) is the middle of the 160 x 120 window. The pixel is asked of the X server and not of
  // GL, so it shows that the frame was presented and not just drawn.
  ASSERT_TRUE(x.window_pixel(gl->native_window(), 80, 60, r, g, b));
  EXPECT_TRUE(near_rgba({r, g, b, 255}, {255, 0, 0, 255}));
  // Two pixels in from the corner lies outside the quad, so the view's clear colour must show
  // there.
  ASSERT_TRUE(x.window_pixel(gl->native_window(), 2, 2, r, g, b));
  EXPECT_TRUE(near_rgba({r, g, b, 255}, rgba8(main->clear_color())));
  // The window gets the main view's colour copied in and nothing else: it
  // keeps no depth or stencil buffer of its own (the view's target has them).
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The starting values are ones the checks reject. GL leaves the variable alone when a query
  // fails, and since GL_NONE is 0, a depth or stencil starting at 0 would pass without an answer.
  GLint colour = 0, depth = -1, stencil = -1;
  // The default framebuffer's buffers go by the names GL_BACK_LEFT, GL_DEPTH and GL_STENCIL here;
  // the attachment points of framebuffer objects, such as GL_COLOR_ATTACHMENT0, are errors on it.
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &colour);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &depth);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &stencil);
  EXPECT_EQ(colour, GL_FRAMEBUFFER_DEFAULT);
  EXPECT_EQ(depth, GL_NONE);
  EXPECT_EQ(stencil, GL_NONE);
  // The queries above left framebuffer 0 bound behind the backend's back, and the next frame must
  // come out right all the same.
  EXPECT_TRUE(hook()) << "a frame after the check presents as before";
  ASSERT_TRUE(x.window_pixel(gl->native_window(), 80, 60, r, g, b));
  EXPECT_TRUE(near_rgba({r, g, b, 255}, {255, 0, 0, 255}));

  // Closing the window ends the main loop.
  gl->close_window();
  // The request to close shows in the hook's answer: after one more step it returns false where it
  // returned true before.
  tree.step(16);
  EXPECT_FALSE(hook());
}

TEST(GlWindow, KeysAndTheMouseReachTheTreesInput) {
  Xvfb x;
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  ScopedEnv display("DISPLAY", x.display().c_str());
  SceneTree tree(std::make_unique<ManualClock>());
  ASSERT_EQ(gl::install_backend(tree, {false, "Orvane input", Vec2i(160, 120)}), Error::Ok);
  gl::GlRenderBackend* gl = gl::backend_of(tree);
  ASSERT_TRUE(gl && gl->windowed());
  InputState* input = InputState::of(tree);
  auto hook = gl::frame_hook(tree);
  const unsigned long w = gl->native_window();

  ASSERT_TRUE(x.send_key(w, true, "w"));
  // Waiting until the press is seen gives the second wait its meaning: before the press arrives,
  // "not pressed" holds already and would prove nothing about the release.
  EXPECT_TRUE(frames_until(tree, hook, [&] { return input->is_key_pressed(Key::W); }));
  ASSERT_TRUE(x.send_key(w, false, "w"));
  EXPECT_TRUE(frames_until(tree, hook, [&] { return !input->is_key_pressed(Key::W); }));

  ASSERT_TRUE(x.send_motion(w, 40, 30));
  // Both coordinates are small whole numbers, which floats hold exactly, so comparing with == is
  // sound.
  EXPECT_TRUE(frames_until(tree, hook, [&] { return input->mouse_position() == Vec2(40, 30); }));
  ASSERT_TRUE(x.send_button(w, true, 3, 40, 30));  // X's button 3 is the right one
  EXPECT_TRUE(frames_until(tree, hook, [&] { return input->is_mouse_button_pressed(MouseButton::Right); }));
}

TEST(GlWindow, WithoutADisplayTheBackendDrawsHeadless) {
  ScopedEnv no_display("DISPLAY", nullptr);
  struct Case {
    const char* what;
    bool headless;
    bool warns;
  };
  // Both cases end in the same offscreen backend. They differ in the warning alone: falling back
  // from a window is reported, while asking for headless is not.
  const Case cases[] = {
      {"asked for headless", true, false},
      {"asked for a window that cannot open", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture has to start before install_backend, which logs the lines checked below.
    log::Capture log(true);
    SceneTree tree(std::make_unique<ManualClock>());
    ASSERT_EQ(gl::install_backend(tree, {c.headless, "Orvane", Vec2i(96, 64)}), Error::Ok);
    gl::GlRenderBackend* gl = gl::backend_of(tree);
    ASSERT_NE(gl, nullptr);
    EXPECT_FALSE(gl->windowed());
    EXPECT_TRUE(tree.os().headless());
    EXPECT_EQ(log.contains("drawing offscreen instead"), c.warns);
    EXPECT_FALSE(log.matching("ORVANE_RENDER backend=egl").empty());

    Viewport* main = RenderServer::of(tree).main_viewport();
    EXPECT_EQ(main->size(), Vec2i(96, 64));
    auto* cam = tree.root()->make_child<Camera>();
    cam->set_position(Vec3(0, 0, 1));
    auto* quad = tree.root()->make_child<MeshInstance>(primitives::quad({}));
    quad->set_material_override(GlScene::unshaded(Color(0, 0, 1)));
    auto hook = gl::frame_hook(tree);
    tree.step(16);
    EXPECT_TRUE(hook());
    // (48, 32) is the middle of the 96 x 64 view, where the blue quad stands.
    EXPECT_TRUE(near_rgba(rgba8(main->get_image(), 48, 32), {0, 0, 255, 255}));
    // A second backend is refused; the first stays.
    EXPECT_EQ(gl::install_backend(tree, {true}), Error::InvalidParameter);
    // Comparing the pointers shows that the refused call did not replace the backend already
    // drawing.
    EXPECT_EQ(gl::backend_of(tree), gl);
  }
}

TEST(GlWindow, AHookWithoutTheGlBackendKeepsTheLoopGoing) {
  SceneTree tree(std::make_unique<ManualClock>());
  RenderServer::of(tree);  // the null backend
  EXPECT_EQ(gl::backend_of(tree), nullptr);
  // The hook can be made and called on a tree with no GL backend; it then answers true, so a loop
  // run on it is not ended by the lack of a window.
  auto hook = gl::frame_hook(tree);
  tree.step(16);
  EXPECT_TRUE(hook());
}

TEST(GlWindow, AHeadlessStartInTheBackgroundAnswersAtOnceAndDrawsFromTheFirstFrame) {
  ScopedEnv no_display("DISPLAY", nullptr);
  log::Capture log(true);
  SceneTree tree(std::make_unique<ManualClock>());
  gl::BackendOptions options{true, "Orvane", Vec2i(96, 64)};
  // Has to be set before install_backend, which then returns Ok without waiting for the context.
  options.start_in_background = true;
  ASSERT_EQ(gl::install_backend(tree, options), Error::Ok);
  gl::GlRenderBackend* gl = gl::backend_of(tree);
  ASSERT_NE(gl, nullptr);
  EXPECT_TRUE(tree.os().headless());
  // The nodes are made while the context may still be starting: nothing
  // they ask of the backend needs it, so its line has not come yet.
  Viewport* main = RenderServer::of(tree).main_viewport();
  EXPECT_EQ(main->size(), Vec2i(96, 64));
  EXPECT_FALSE(gl->windowed());
  auto* cam = tree.root()->make_child<Camera>();
  cam->set_position(Vec3(0, 0, 1));
  auto* quad = tree.root()->make_child<MeshInstance>(primitives::quad({}));
  quad->set_material_override(GlScene::unshaded(Color(0, 0, 1)));
  EXPECT_TRUE(log.matching("ORVANE_RENDER").empty());
  // The first frame waits for it, says which renderer came up once, and draws.
  auto hook = gl::frame_hook(tree);
  tree.step(16);
  EXPECT_TRUE(hook());
  EXPECT_EQ(log.matching("ORVANE_RENDER backend=egl renderer=").size(), 1u);
  EXPECT_FALSE(gl->gl_renderer().empty());
  EXPECT_STREQ(gl->name(), "gl_headless");
  // The two answers about being headless differ on purpose: the tree's os has no window, while the
  // backend does draw, as the pixel below shows.
  EXPECT_FALSE(gl->is_headless());
  EXPECT_TRUE(near_rgba(rgba8(main->get_image(), 48, 32), {0, 0, 255, 255}));
  tree.step(16);
  EXPECT_TRUE(hook());
  // The second frame logs no further line: the renderer is announced when the context comes up,
  // not once a frame.
  EXPECT_EQ(log.matching("ORVANE_RENDER").size(), 1u);
}
