// The headset's frames as the PC path makes them: a window under an X server
// of the test's own, its GLX context bound to an OpenXR session of the test
// runtime (through the real loader, the core validation layer on), and the
// backend's stereo drawing copied into the runtime's swapchain textures.
#include <dlfcn.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/gl_xr.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_quad_layer.h"
#include "engine/xr/xr_server.h"
#include "tests/engine/gl/gl_fixture.h"
#include "tests/support/openxr_test_runtime/core_validation.h"
#include "tests/support/openxr_test_runtime/runtime_state.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"
#include "tests/support/xvfb.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::ScopedEnv;
using orv::test::Xvfb;

namespace {

// `lib` receives the library's handle, which the fixture keeps for dlclose in TearDown. The state
// returned belongs to that library, so it must not be used once the handle is closed. On failure
// the result is null and SetUp prints dlerror.
xrtest::TestRuntimeState* open_runtime(void*& lib) {
  return orv::xrtest::open_runtime_state(ORVANE_OPENXR_TEST_RUNTIME_LIB, lib);
}

// Plain ints rather than bytes, so that EXPECT_NEAR can take differences without wrapping.
struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};

Rgba pixel(const xrtest::ImageCopy& img, int x, int y) {
  // Four bytes a pixel, rows with no padding: in an image 720 wide, pixel (2, 2) starts at byte (2
  // x 720 + 2) x 4 = 5768. Nothing checks the range, so x and y must lie inside the image.
  const std::size_t i = (std::size_t(y) * img.width + std::size_t(x)) * 4;
  return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
}

// The mean column and row of the pixels that are mostly red, or -1.
Vec2 red_centre(const xrtest::ImageCopy& img) {
  double sx = 0.0, sy = 0.0;
  int n = 0;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const Rgba p = pixel(img, int(x), int(y));
      // The limits are loose, since the box's red is about 231 once encoded, yet they leave out
      // the empty background and the other colours the tests paint.
      if (p.r > 100 && p.g < 40 && p.b < 40) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  // No red pixel gives (-1, -1), which lies outside any image: callers check that x is at least 0
  // before using the centre, and this keeps the division from running with n = 0.
  return n ? Vec2(float(sx / n), float(sy / n)) : Vec2(-1.0f);
}

// Fills a quad layer's image with one colour, bytes as given (no encoding).
void paint_with(XRQuadLayer& layer, std::array<float, 4> rgba) {
  auto* surface = static_cast<OpenXRQuadSurface*>(layer.surface());
  // ASSERT in a helper leaves the helper alone, not the test that called it: the failure is
  // recorded and the test goes on without a painter.
  ASSERT_NE(surface, nullptr) << "the session handed the layer no surface";
  // The colour is captured by value because the painter is stored and runs later, when a frame
  // needs the image, long after this function has returned.
  surface->paint = [rgba](std::uint32_t texture, Vec2i size) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // With sRGB encoding on, a clear to 0.2 could be stored as about 124 instead of the 51 (0.2 x
    // 255) the tests expect. The scissor goes off too, because glClear obeys it and could fill
    // just a part of the image.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, size.x, size.y);
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    // The default framebuffer is left bound for whatever draws next. Just the framebuffer object
    // is deleted; the texture belongs to the swapchain.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
  };
}

// Tests change `runtime` (extensions, swapchain formats) after SetUp and before the interface is
// initialized, because the session is negotiated then. Most of them call make_scene and then
// start; the ones that expect a headless session initialize the interface themselves.
class XrFrames : public ::testing::Test {
 protected:
  // The backend's context: a window's GLX one, or (headless) EGL offscreen
  // with no X server at all.
  virtual bool headless() const { return false; }

  // The environment comes first: the OpenXR loader and its layers take their settings from it, and
  // the window is opened on DISPLAY. GoogleTest skips the test's body when an ASSERT here fails,
  // but still runs TearDown.
  void SetUp() override {
    if (!headless()) {
      std::string why;
      ASSERT_TRUE(x.start(why)) << why;
    }
    display = std::make_unique<ScopedEnv>("DISPLAY", headless() ? "" : x.display().c_str());
    // An offscreen run goes through the validation layer just where that layer accepts the EGL
    // binding. TearDown reads the messages either way, so without the layer it expects an empty
    // result as well.
    if (!headless() || xrtest::kCoreValidationTakesEglBinding)
      for (const auto& [name, value] : xrtest::core_validation_env(validation_file))
        env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value.c_str()));
    runtime = open_runtime(lib);
    ASSERT_NE(runtime, nullptr) << dlerror();
    // Asked for before the first frame, since the tests judge what was submitted by the copies in
    // eye_images and quad_images.
    runtime->read_back = true;
    ASSERT_EQ(gl::install_backend(tree, {headless(), "Orvane XR test", Vec2i(160, 120)}), Error::Ok);
    // install_backend answers Ok even when it falls back from a window to drawing offscreen, so
    // the kind of backend is checked separately; otherwise the GLX tests would run on the wrong
    // context.
    ASSERT_EQ(gl::backend_of(tree)->windowed(), !headless());
  }
  void TearDown() override {
    // `xr` is null when SetUp or the test stopped early. Ending the session comes first, so that
    // the calls made while shutting down are validated too, and so that the runtime's library is
    // still open for them.
    if (xr) xr->uninitialize();
    EXPECT_EQ(xrtest::core_validation_messages(validation_file), "") << "the core validation layer found invalid calls";
    (void)fs::remove_all(dir);
    if (lib) dlclose(lib);
  }

  // The room: a 5 cm red box 1 m ahead of the wearer's eyes, nothing else.
  void make_scene() {
    Viewport* main = RenderServer::of(tree).main_viewport();
    main->set_use_xr(true);
    // Gives the pixels where nothing is drawn an alpha of 0, which the corner checks read as
    // passthrough.
    main->set_transparent_background(true);
    auto* cam = tree.root()->make_child<XRCamera>();
    cam->make_current();
    primitives::BoxShape shape;
    shape.size = Vec3(0.05f);
    auto* box = tree.root()->make_child<MeshInstance>(primitives::box(shape));
    // 0.8 and not 1, because 1 encodes to itself: 0.8 becomes about 231 encoded once and about 244
    // encoded twice, so a wrong number of encodings shows in the bytes.
    box->set_material_override(GlScene::unshaded(Color(0.8f, 0.0f, 0.0f)));
    box->set_position(Vec3(0.0f, 1.6f, -1.0f));
  }

  void start(double scale) {
    OpenXRConfig config;
    // The stage space has its origin on the floor, which is why make_scene puts the box at a
    // height of 1.6 to have it level with the eyes.
    config.play_area = PlayAreaMode::Stage;
    xr = gl::add_openxr_interface(tree, config);
    // Set before initialize, so that the first swapchains already have the scaled size: 0.5 gives
    // 720 x 792 an eye, 0.25 gives 360 x 396.
    ASSERT_EQ(xr->set_render_target_scale(scale), Error::Ok);
    ASSERT_EQ(xr->initialize(), Error::Ok) << xr->last_result_name();
    XRServer::of(tree)->set_primary_interface(xr);
    // A new session passes through several states before it has the focus, so the tree is stepped
    // until it gets there. The number of steps is bounded, and a session that stays behind fails
    // the assertion.
    ASSERT_TRUE(tree.step_until([&] { return xr->session_state() == SessionState::Focused; }, 16, 20));
  }

  // The box of `make_scene` in both eyes' last images of `size`: 3.2 cm to
  // the right of the left eye and as far left of the right one, seen through
  // a half-angle of 0.8; passthrough where nothing is drawn.
  void expect_box_in_both_eyes(Vec2i size) {
    // The offset is 0.032 at 1 m, divided by tan(0.8) = 1.03 for the share of half the image,
    // times half the width. For 720 pixels that is 0.0311 x 360 = 11.2, so the box sits near
    // column 371 in the left eye and 349 in the right.
    const float shift = 0.032f / std::tan(0.8f) * float(size.x) / 2.0f;
    for (int eye = 0; eye < 2; ++eye) {
      SCOPED_TRACE(eye);
      const xrtest::ImageCopy& img = runtime->eye_images[std::size_t(eye)];
      ASSERT_EQ(img.width, std::uint32_t(size.x));
      ASSERT_EQ(img.height, std::uint32_t(size.y));
      const Vec2 c = red_centre(img);
      ASSERT_GE(c.x, 0.0f) << "the box is not in this eye's image";
      // The two centres lie about 22 pixels apart at a width of 720, so a tolerance of 2 still
      // catches eyes that were swapped or drawn from the same place.
      EXPECT_NEAR(c.x, float(size.x) / 2.0f + (eye == 0 ? shift : -shift), 2.0f);
      EXPECT_EQ(pixel(img, 2, 2).a, 0);
      EXPECT_EQ(pixel(img, size.x - 3, size.y - 3).a, 0);
    }
    // Each image acquired was given back and none is held now (-1); a runtime cannot compose from
    // an image that is still acquired.
    for (const auto& [id, sc] : runtime->swapchains) {
      EXPECT_EQ(sc.acquires, sc.releases);
      EXPECT_EQ(sc.acquired, -1);
    }
  }

  // Members are destroyed from the last to the first, so the tree with its backend and window goes
  // before the environment settings, and the X server goes last. Moving `tree` above `x` would
  // take the server away from a window still open.
  Xvfb x{320, 240};
  std::unique_ptr<ScopedEnv> display;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  // Set when the fixture is constructed, so it is in place before SetUp: it leads the loader to
  // the test runtime instead of one installed on the machine.
  ScopedEnv runtime_json{"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON};
  std::string dir = fs::make_temp_dir("orvane_xr_frames");
  // Built from `dir`, which therefore has to be declared before it.
  std::string validation_file = fs::join(dir, "core_validation.txt");
  void* lib = nullptr;
  xrtest::TestRuntimeState* runtime = nullptr;
  SceneTree tree{std::make_unique<ManualClock>()};
  // Null until a test adds the interface to the tree. The fixture ends its session but does not
  // delete it.
  OpenXRInterface* xr = nullptr;
};

// The same scene and steps over an EGL context with no X server. The override takes effect because
// headless() is called from SetUp and not from the base's constructor.
class XrFramesEgl : public XrFrames {
 protected:
  bool headless() const override { return true; }
};

}  // namespace

TEST_F(XrFrames, TheWindowsContextBindsAndEachEyeIsDrawnIntoItsImage) {
  make_scene();
  start(0.5);
  EXPECT_FALSE(xr->is_headless());
  EXPECT_TRUE(runtime->images_are_textures) << "the session was made with the window's context current";
  // A GLX context recorded by the runtime shows that the session came through the window's
  // binding, not through EGL.
  EXPECT_NE(runtime->glx_context, nullptr);
  tree.step_frames(3, 16);

  ASSERT_FALSE(runtime->frames.empty());
  const xrtest::SubmittedFrame& frame = runtime->frames.back();
  ASSERT_EQ(frame.layer_count, 1u);
  ASSERT_EQ(frame.views.size(), 2u);
  const Vec2i size(720, 792);
  EXPECT_EQ(xr->swapchain_size(), size);
  EXPECT_EQ(gl::backend_of(tree)->xr_eye_size(), std::optional<Vec2i>(size));
  const Image mirror = gl::backend_of(tree)->read_back(RenderServer::of(tree).main_viewport()->id());
  // The eyes lie side by side, the left one first: two times 720 makes 1440 columns.
  ASSERT_EQ(mirror.width(), 2 * size.x) << "the stereo view draws both eyes at the images' size";
  // The box sits 1 m ahead between the eyes: 3.2 cm to the right of the left
  // eye and as far left of the right one, seen through a half-angle of 0.8.
  const float shift = 0.032f / std::tan(0.8f) * float(size.x) / 2.0f;
  for (int eye = 0; eye < 2; ++eye) {
    SCOPED_TRACE(eye);
    const xrtest::ImageCopy& img = runtime->eye_images[std::size_t(eye)];
    ASSERT_EQ(img.width, std::uint32_t(size.x));
    ASSERT_EQ(img.height, std::uint32_t(size.y));
    const Vec2 c = red_centre(img);
    ASSERT_GE(c.x, 0.0f) << "the box is not in this eye's image";
    EXPECT_NEAR(c.x, float(size.x) / 2.0f + (eye == 0 ? shift : -shift), 2.0f);
    // Encoded once: the image holds the bytes the window's mirror shows.
    const Rgba p = pixel(img, int(c.x + 0.5f), int(c.y + 0.5f));
    // The mirror holds its rows in the opposite order, hence height - 1 - y: row 396 of the eye's
    // image is row 395 of a mirror 792 high. The right eye starts 720 columns in, so its column
    // 349 is 1069 there.
    const Color m = mirror.get_pixel(eye * size.x + int(c.x + 0.5f), mirror.height() - 1 - int(c.y + 0.5f));
    EXPECT_NEAR(p.r, int(m.r * 255.0f + 0.5f), 3);
    EXPECT_NEAR(p.g, int(m.g * 255.0f + 0.5f), 3);
    EXPECT_GT(p.r, 200) << "0.8 linear is about 231 encoded";
    EXPECT_EQ(p.a, 255);
    // Passthrough shows where nothing is drawn.
    EXPECT_EQ(pixel(img, 2, 2).a, 0);
    EXPECT_EQ(pixel(img, size.x - 3, size.y - 3).a, 0);
  }
  for (const auto& [id, sc] : runtime->swapchains) {
    EXPECT_EQ(sc.acquires, sc.releases);
    EXPECT_EQ(sc.acquired, -1);
  }
}

TEST_F(XrFrames, ANewMultiplierGivesTheNextFramesImagesTheNewSize) {
  make_scene();
  start(0.5);
  tree.step_frames(2, 16);
  // Settles the size the images had before, so that the 360 found later is known to come from the
  // change.
  ASSERT_EQ(runtime->eye_images[0].width, 720u);
  ASSERT_EQ(xr->set_render_target_scale(0.25), Error::Ok);
  const std::size_t before = runtime->frames.size();
  tree.step(16);
  // One step has to be enough: the swapchains are made anew and a frame with its layer is still
  // submitted, none skipped in between.
  ASSERT_EQ(runtime->frames.size(), before + 1);
  EXPECT_EQ(runtime->frames.back().layer_count, 1u);
  EXPECT_EQ(xr->swapchain_size(), Vec2i(360, 396));
  // One an eye, as before the change. Had the old pair been kept, there would be four.
  ASSERT_EQ(runtime->swapchains.size(), 2u) << "the old swapchains went";
  for (const auto& [id, sc] : runtime->swapchains) {
    EXPECT_EQ(sc.width, 360u);
    EXPECT_EQ(sc.height, 396u);
    EXPECT_EQ(sc.acquires, sc.releases);
  }
  for (int eye = 0; eye < 2; ++eye) {
    EXPECT_EQ(runtime->eye_images[std::size_t(eye)].width, 360u);
    EXPECT_GE(red_centre(runtime->eye_images[std::size_t(eye)]).x, 0.0f) << "drawn at the new size";
  }
}

TEST_F(XrFrames, ARuntimeWithoutTheGlBindingGetsAHeadlessSessionAndOneLine) {
  // Replaces the whole list, leaving out XR_KHR_opengl_enable. It has to happen before initialize,
  // where the interface finds out what the runtime offers.
  runtime->extensions = {"XR_MND_headless", "XR_EXT_hand_tracking"};
  make_scene();
  log::Capture capture(true);
  OpenXRConfig config;
  xr = gl::add_openxr_interface(tree, config);
  ASSERT_EQ(xr->initialize(), Error::Ok) << xr->last_result_name();
  EXPECT_TRUE(xr->is_headless());
  EXPECT_TRUE(runtime->session_headless);
  // The short text counts any warning about the session and the longer one below names the reason.
  // Both being 1 means that the right line came, once, and no other with it.
  EXPECT_EQ(capture.matching("WARNING: OpenXR session").size(), 1u);
  EXPECT_EQ(capture.matching("WARNING: OpenXR session starts headless: the runtime offers no XR_KHR_opengl_enable").size(),
            1u);
}

TEST_F(XrFrames, QuadLayersGoOutWithTheirImagePoseSizeAndOrderAroundTheScene) {
  make_scene();
  start(0.25);
  // One quad behind the scene, one in front of it, one hidden.
  auto* below = tree.root()->make_child<XRQuadLayer>(Vec2i(64, 32));
  below->set_quad_size(Vec2(0.5f, 0.25f));
  below->set_sort_order(-1);
  below->set_position(Vec3(0.3f, 1.5f, -2.0f));
  below->rotate_y(0.4f);
  // The second argument, false, makes the layer opaque: it is expected below without the flag for
  // blending by the texture's alpha.
  auto* above = tree.root()->make_child<XRQuadLayer>(Vec2i(16, 48), false);
  above->set_quad_size(Vec2(0.2f, 0.6f));
  above->set_sort_order(3);
  above->set_position(Vec3(-0.5f, 1.0f, -1.0f));
  auto* hidden = tree.root()->make_child<XRQuadLayer>(Vec2i(8, 8));
  hidden->set_sort_order(1);
  hidden->hide();
  for (XRQuadLayer* q : {below, above, hidden}) ASSERT_TRUE(q->natively_supported());
  paint_with(*below, {0.2f, 0.6f, 0.4f, 1.0f});
  paint_with(*above, {1.0f, 0.0f, 1.0f, 1.0f});
  paint_with(*hidden, {1.0f, 1.0f, 0.0f, 1.0f});
  tree.step_frames(2, 16);

  const xrtest::SubmittedFrame& frame = runtime->frames.back();
  ASSERT_EQ(frame.layer_count, 3u) << "the hidden quad is left out";
  // Layers are submitted from back to front by sort order, with the scene at 0: the quad at -1
  // takes index 0, the scene 1 and the quad at 3 takes index 2. The hidden one, at 1, leaves no
  // gap.
  EXPECT_EQ(frame.projection_index, 1);
  ASSERT_EQ(frame.quads.size(), 2u);
  ASSERT_EQ(runtime->quad_images.size(), 2u);
  struct Expected {
    XRQuadLayer* layer;
    int index;
    Vec2i pixels;
    Rgba colour;
    bool blend;
  };
  // The bytes are the painted values times 255: 0.2, 0.6 and 0.4 give 51, 153 and 102.
  const Expected expected[] = {{below, 0, Vec2i(64, 32), {51, 153, 102, 255}, true},
                               {above, 2, Vec2i(16, 48), {255, 0, 255, 255}, false}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Expected& e = expected[i];
    const xrtest::SubmittedQuad& q = frame.quads[i];
    EXPECT_EQ(q.index, e.index);
    EXPECT_EQ(q.space, frame.space) << "placed in the scene's own space";
    EXPECT_EQ(q.rect.extent.width, e.pixels.x);
    EXPECT_EQ(q.rect.extent.height, e.pixels.y);
    EXPECT_EQ(bool(q.flags & XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT), e.blend);
    EXPECT_FLOAT_EQ(q.size.width, e.layer->quad_size().x);
    EXPECT_FLOAT_EQ(q.size.height, e.layer->quad_size().y);
    const Transform3D want = e.layer->origin_pose();
    const Transform3D got = Transform3D(Quat(q.pose.orientation.x, q.pose.orientation.y, q.pose.orientation.z,
                                             q.pose.orientation.w),
                                        Vec3(q.pose.position.x, q.pose.position.y, q.pose.position.z));
    // Axes are compared and not quaternions, because q and -q stand for the same rotation. Two
    // columns are enough, as they settle the third.
    EXPECT_NEAR(length(got.origin - want.origin), 0.0f, 1e-5f);
    EXPECT_NEAR(length(got.basis.cols[2] - want.basis.cols[2]), 0.0f, 1e-5f);
    EXPECT_NEAR(length(got.basis.cols[0] - want.basis.cols[0]), 0.0f, 1e-5f);
    const xrtest::ImageCopy& img = runtime->quad_images[i];
    ASSERT_EQ(img.width, std::uint32_t(e.pixels.x));
    ASSERT_EQ(img.height, std::uint32_t(e.pixels.y));
    // The first, the last and the middle pixel together show that the painter filled the whole
    // image and not a part of it.
    for (const Vec2i at : {Vec2i(0, 0), Vec2i(e.pixels.x - 1, e.pixels.y - 1), Vec2i(e.pixels.x / 2, e.pixels.y / 2)}) {
      const Rgba p = pixel(img, at.x, at.y);
      EXPECT_NEAR(p.r, e.colour.r, 1);
      EXPECT_NEAR(p.g, e.colour.g, 1);
      EXPECT_NEAR(p.b, e.colour.b, 1);
      EXPECT_EQ(p.a, e.colour.a);
    }
  }

  // Hiding takes a quad out of the next frame; freeing it gives its
  // swapchain back.
  below->hide();
  tree.step(16);
  ASSERT_EQ(runtime->frames.back().quads.size(), 1u);
  EXPECT_EQ(runtime->frames.back().projection_index, 0);
  // With the quad behind it gone, the scene moves to index 0 and the quad in front to 1.
  EXPECT_EQ(runtime->frames.back().quads[0].index, 1);
  // Counted after the other quad was hidden, so the drop by one below is due to the freeing alone.
  const std::size_t chains = runtime->swapchains.size();
  // The node is freed during the next step and not at once, so the swapchains are counted after
  // that step.
  above->queue_free();
  tree.step(16);
  EXPECT_EQ(runtime->swapchains.size(), chains - 1);
  EXPECT_EQ(runtime->frames.back().layer_count, 1u);
  for (const auto& [id, sc] : runtime->swapchains) EXPECT_EQ(sc.acquires, sc.releases);
}

TEST_F(XrFrames, WhereTheRuntimeTakesDepthEachViewCarriesItsDepthAndTheCamerasPlanes) {
  // Added to the extensions already there, so the GL binding stays on offer. This and the formats
  // must be set before start, which chooses the depth format.
  runtime->extensions.push_back("XR_KHR_composition_layer_depth");
  // Listed first, a depth format the drawing does not use is passed over.
  runtime->swapchain_formats = {0x8C43 /* SRGB8_ALPHA8 */, 0x81A6 /* DEPTH_COMPONENT24 */,
                                0x88F0 /* DEPTH24_STENCIL8 */};
  make_scene();
  // The cast relies on make_scene having made its XRCamera the current one.
  auto* cam = static_cast<XRCamera*>(RenderServer::of(tree).main_viewport()->camera());
  ASSERT_NE(cam, nullptr);
  ASSERT_EQ(cam->set_near_far(0.1f, 50.0f), Error::Ok);
  start(0.25);
  EXPECT_EQ(xr->depth_swapchain_format(), 0x88F0);
  tree.step_frames(2, 16);

  const xrtest::SubmittedFrame& frame = runtime->frames.back();
  ASSERT_EQ(frame.views.size(), 2u);
  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(v);
    const xrtest::SubmittedView& view = frame.views[std::size_t(v)];
    ASSERT_TRUE(view.has_depth);
    EXPECT_FLOAT_EQ(view.near_z, 0.1f);
    EXPECT_FLOAT_EQ(view.far_z, 50.0f);
    // Colour and depth have swapchains of their own; the view refers to both.
    ASSERT_NE(view.depth_swapchain, view.swapchain);
    const xrtest::Swapchain& depth = runtime->swapchains.at(view.depth_swapchain);
    EXPECT_EQ(depth.format, 0x88F0);
    EXPECT_EQ(depth.width, 360u);
    EXPECT_EQ(depth.height, 396u);
    EXPECT_EQ(depth.acquires, depth.releases);
    EXPECT_EQ(depth.acquired, -1);

    // The image holds the scene's depth: the box is nearer than the far
    // plane, the empty corner is at it.
    const GLuint texture = depth.images[(depth.next + depth.images.size() - 1) % depth.images.size()];
    // `next` is the image to be acquired next, so the one drawn last is the one before it, going
    // round: with three images and next at 0, (0 + 3 - 1) % 3 = 2. Adding the size first keeps the
    // unsigned subtraction from wrapping.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_READ_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // The colour image tells where the box is, and the depth is read at that same pixel; both
    // images have the same size and row order.
    const Vec2 c = red_centre(runtime->eye_images[std::size_t(v)]);
    ASSERT_GE(c.x, 0.0f);
    float box = 0.0f, corner = 0.0f;
    glReadPixels(int(c.x + 0.5f), int(c.y + 0.5f), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &box);
    glReadPixels(2, 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &corner);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    // With planes at 0.1 and 50, a surface 1 m off has a depth of about 0.9, well apart from the 1
    // of the far plane. Being above 0 rules out an image that was left at zero.
    EXPECT_LT(box, 0.999f);
    EXPECT_GT(box, 0.0f);
    EXPECT_FLOAT_EQ(corner, 1.0f);
  }
}

TEST_F(XrFrames, ARuntimeWithoutDepthGetsViewsWithout) {
  // The format with depth is on offer here, but the extension for depth layers is not added: a
  // format alone must not make the session submit depth.
  runtime->swapchain_formats = {0x8C43, 0x88F0};
  make_scene();
  start(0.25);
  EXPECT_EQ(xr->depth_swapchain_format(), 0);
  tree.step_frames(2, 16);
  ASSERT_EQ(runtime->frames.back().views.size(), 2u);
  for (const auto& view : runtime->frames.back().views) EXPECT_FALSE(view.has_depth);
  // One colour swapchain an eye and none for depth.
  EXPECT_EQ(runtime->swapchains.size(), 2u);
}

TEST_F(XrFramesEgl, TheOffscreenContextBindsThroughEglAndEachEyeIsDrawnIntoItsImage) {
  make_scene();
  start(0.5);
  EXPECT_FALSE(xr->is_headless());
  const std::vector<std::string> enabled = xr->enabled_extensions();
  // Both are needed: XR_KHR_opengl_enable for OpenGL sessions as such, and XR_MNDX_egl_enable for
  // binding an EGL context to one.
  EXPECT_NE(std::find(enabled.begin(), enabled.end(), "XR_MNDX_egl_enable"), enabled.end());
  EXPECT_NE(std::find(enabled.begin(), enabled.end(), "XR_KHR_opengl_enable"), enabled.end());
  // No GLX context but an EGL one: the session was bound the offscreen way, and the textures drawn
  // into are real ones.
  EXPECT_EQ(runtime->glx_context, nullptr);
  EXPECT_NE(runtime->egl_context, nullptr);
  EXPECT_NE(runtime->egl_display, nullptr);
  EXPECT_TRUE(runtime->images_are_textures) << "the session was made with the EGL context current";
  tree.step_frames(3, 16);
  ASSERT_FALSE(runtime->frames.empty());
  EXPECT_EQ(runtime->frames.back().layer_count, 1u);
  ASSERT_EQ(runtime->frames.back().views.size(), 2u);
  EXPECT_EQ(xr->swapchain_size(), Vec2i(720, 792));
  expect_box_in_both_eyes(Vec2i(720, 792));
}

TEST_F(XrFramesEgl, ARuntimeWithoutTheEglBindingGetsAHeadlessSessionAndOneLineNamingIt) {
  // OpenGL itself is on offer and just the EGL binding is left out, so the warning has to name the
  // extension this context lacks and not the GL one.
  runtime->extensions = {"XR_KHR_opengl_enable", "XR_MND_headless", "XR_EXT_hand_tracking"};
  make_scene();
  log::Capture capture(true);
  xr = gl::add_openxr_interface(tree, OpenXRConfig());
  ASSERT_EQ(xr->initialize(), Error::Ok) << xr->last_result_name();
  EXPECT_TRUE(xr->is_headless());
  EXPECT_TRUE(runtime->session_headless);
  EXPECT_EQ(capture.matching("WARNING: OpenXR session").size(), 1u);
  EXPECT_EQ(capture.matching("WARNING: OpenXR session starts headless: the runtime offers no XR_MNDX_egl_enable").size(),
            1u);
}
