// Depth of field drawn from the camera attributes: what lies past the far
// distance or nearer than the near one blurs by its distance, the rest
// keeps its edges.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;

namespace {

constexpr int kWidth = 96, kHeight = 64, kRow = kHeight / 2;

// Far blur from 10 m over 1 m, near blur from 3 m over 1 m, at the full amount.
struct Optics {
  bool far = false;
  bool near = false;
  float amount = 1.0f;
  float far_transition = 1.0f;
};

std::shared_ptr<CameraAttributes> attributes(const Optics& o) {
  auto a = std::make_shared<CameraAttributes>();
  a->dof_blur_far_enabled = o.far;
  a->dof_blur_far_distance = 10.0f;
  a->dof_blur_far_transition = o.far_transition;
  a->dof_blur_near_enabled = o.near;
  a->dof_blur_near_distance = 3.0f;
  a->dof_blur_near_transition = 1.0f;
  a->dof_blur_amount = o.amount;
  return a;
}

// A white unshaded quad `distance` metres ahead filling the view's left
// half (its right edge on the middle column, x = 48), over a black
// background, seen by a camera at the origin.
struct EdgeScene {
  GlScene s{Vec2i(kWidth, kHeight)};
  Camera* camera = nullptr;
  WorldEnvironment* world = nullptr;

  explicit EdgeScene(float distance, int msaa = 0) {
    if (!s.gl) return;
    auto env = std::make_shared<Environment>();
    env->background = BackgroundMode::Color;
    env->background_color = Color(0, 0, 0);
    env->ambient_source = AmbientSource::Disabled;
    world = s.root()->make_child<WorldEnvironment>(env);
    EXPECT_EQ(s.main()->set_msaa(msaa), Error::Ok);
    camera = s.camera(Vec3(0.0f), Vec3(0, 0, -1));
    s.quad(GlScene::unshaded(Color(1, 1, 1)), Vec3(-distance, 0.0f, -distance), Vec2(2.0f * distance));
  }
};

// Pixels of the row between black and white (a tenth to nine tenths of
// white) from x0 to x1: 0 for a sharp edge, more the wider it spreads.
int spread(const Image& img, int x0 = 0, int x1 = kWidth) {
  int n = 0;
  for (int x = x0; x < x1; ++x) {
    const float b = orv::test::brightness(img, x, kRow) / 3.0f;
    if (b > 0.1f && b < 0.9f) ++n;
  }
  return n;
}

// Largest channel difference between two drawings, in 8-bit steps.
int largest_difference(const Image& a, const Image& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const auto p = orv::test::rgba8(a, x, y), q = orv::test::rgba8(b, x, y);
      most = std::max({most, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
    }
  return most;
}

}  // namespace

TEST(GlDepthOfField, WhatLiesOutsideTheFocusBlursAndTheRestKeepsItsEdge) {
  struct Case {
    const char* what;
    Optics optics;
    float distance;  // of the edge from the camera
    int msaa;
    // Pixels the edge spreads over: at least, at most.
    int least, most;
    const char* artefact = nullptr;
  };
  // The widest circle is 8% of the 64-row view: about 5 pixels each side.
  const Case cases[] = {
      {"far blur, the edge in focus", {.far = true}, 5.0f, 0, 0, 0, "dof_far_in_focus.png"},
      {"far blur, the edge past its distance", {.far = true}, 20.0f, 0, 6, 9, "dof_far_blurred.png"},
      {"far blur, the edge halfway through the transition", {.far = true, .far_transition = 10.0f}, 15.0f, 0, 2, 5},
      {"far blur multisampled", {.far = true}, 20.0f, 4, 6, 9},
      {"far blur off", {}, 20.0f, 0, 0, 0},
      {"far blur at amount 0", {.far = true, .amount = 0.0f}, 20.0f, 0, 0, 0},
      {"near blur, the edge nearer than its distance", {.near = true}, 1.0f, 0, 3, 8, "dof_near_blurred.png"},
      {"near blur, the edge past its distance", {.near = true}, 5.0f, 0, 0, 0},
      {"near blur only, the edge far away", {.near = true}, 20.0f, 0, 0, 0},
      {"far blur only, the edge near", {.far = true}, 1.0f, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EdgeScene t(c.distance, c.msaa);
    ASSERT_NE(t.s.gl, nullptr);
    const Image plain = t.s.render();
    ASSERT_EQ(spread(plain), 0) << "the edge is sharp without depth of field";
    t.camera->set_attributes(attributes(c.optics));
    const Image img = t.s.render();
    if (c.artefact) orv::test::keep_artefact(img, c.artefact);
    const int n = spread(img);
    EXPECT_GE(n, c.least);
    EXPECT_LE(n, c.most);
    // The blur moves light about without losing or adding any: well inside
    // each side the picture is as it was.
    EXPECT_GT(orv::test::brightness(img, 8, kRow), 2.9f);
    EXPECT_LT(orv::test::brightness(img, kWidth - 8, kRow), 0.1f);
    if (c.most == 0) {
      EXPECT_LE(largest_difference(img, plain), 1) << "nothing in the picture changes";
    }
  }
}

TEST(GlDepthOfField, TheWorldsCameraAttributesBlurWhenTheCameraHasNone) {
  EdgeScene t(20.0f);
  ASSERT_NE(t.s.gl, nullptr);
  t.world->set_camera_attributes(attributes({.far = true}));
  EXPECT_GE(spread(t.s.render()), 6);
  t.camera->set_attributes(attributes({}));
  EXPECT_EQ(spread(t.s.render()), 0) << "the camera's own attributes win";
}

TEST(GlDepthOfField, AStereoViewsEyesBlurEachWithinItsOwnHalf) {
  // A white quad far away fills the right half of each eye's view: each
  // half shows black then white, so the left eye's white meets the right
  // eye's black in the middle of the picture.
  GlScene s(Vec2i(128, 64));
  ASSERT_NE(s.gl, nullptr);
  auto env = std::make_shared<Environment>();
  env->background = BackgroundMode::Color;
  env->background_color = Color(0, 0, 0);
  env->ambient_source = AmbientSource::Disabled;
  s.root()->make_child<WorldEnvironment>(env);
  Camera* cam = s.camera(Vec3(0.0f), Vec3(0, 0, -1));
  ASSERT_EQ(cam->set_stereo(0.064f), Error::Ok);
  s.quad(GlScene::unshaded(Color(1, 1, 1)), Vec3(20.0f, 0.0f, -20.0f), Vec2(40.0f));
  cam->set_attributes(attributes({.far = true}));
  const Image img = s.render();
  EXPECT_GE(spread(img, 0, 64), 4) << "the left eye's edge blurs";
  EXPECT_GE(spread(img, 64, 128), 4) << "the right eye's edge blurs";
  EXPECT_GT(orv::test::brightness(img, 63, kRow), 2.9f) << "the left eye's white stays white at its side";
  EXPECT_LT(orv::test::brightness(img, 64, kRow), 0.1f) << "none of it crosses into the right eye";
}
