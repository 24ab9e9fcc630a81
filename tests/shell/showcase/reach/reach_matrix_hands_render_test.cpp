// The glyph arms drawn for real through EGL: fixture arms with closed
// hands, seen from above the wearer's shoulders. The skin shader links and
// draws each arm in its glyph green where the rig put it, arms faded to
// presence 0 draw nothing, and the picture of both is kept in the test
// output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/image.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/shell/showcase/reach/glyph_arm_scene.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::pixel;

// Fixture arms with closed hands on the sides asked for, seen from above
// and behind the wearer's shoulders.
struct ArmPicture {
  explicit ArmPicture(std::vector<int> sides) {
    EXPECT_NE(s.gl, nullptr) << "EGL (Mesa) must be available";
    if (!s.gl) return;
    viewport = RenderServer::of(s.t.tree()).main_viewport();
    viewport->set_clear_color(Color(0.0f, 0.0f, 0.0f));
    camera = s.t.tree().root()->make_child<Camera>("Camera");
    camera->set_fov(70.0f);
    camera->look_at_from_position(Vec3(0.0f, 2.2f, 0.55f), Vec3(0.0f, 1.3f, -0.2f));
    camera->make_current();
    s.arms->set_presence(1.0f);
    s.arms->set_head_pose(Transform3D(Basis(), Vec3(0.0f, 1.6f, 0.0f)));
    for (int side : sides) {
      const Vec3 wrist(side == 0 ? -0.22f : 0.22f, 1.25f, -0.38f);
      s.arms->set_fixture_pose(side, wrist, wrist + Vec3(0.0f, -0.02f, -0.1f), Vec3(0, 1, 0), true);
    }
  }
  Image draw() {
    s.arms->sample_openxr(nullptr, 0.016);
    Image img = render_viewport(s.t.tree(), *viewport);
    EXPECT_FALSE(img.is_empty());
    EXPECT_EQ(s.gl->stats(viewport->id()).gl_errors, 0);
    return img;
  }
  // Where the skinned arm should show: its shoulder, elbow and wrist
  // averaged, in pixels.
  Vec2 arm_centre(int side) const {
    const Vec3 wrist = s.arms->hands()[std::size_t(side)].points[CobaltHands::WRIST];
    return camera->unproject_position((*s.arms->shoulder_position(side) + *s.arms->elbow_position(side) + wrist) / 3.0f);
  }

  test::GlyphArmScene s{test::GlyphArmScene::Variant::Reach, test::glyph_arm_rig(), Vec2i(96, 72)};
  Viewport* viewport = nullptr;
  Camera* camera = nullptr;
};

// Pixels where green leads, the glyph skin's colour, and their centre.
struct Green {
  int count = 0;
  Vec2 centre{0.0f};
};
Green green(const Image& img) {
  Green g;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const auto p = pixel(img, Vec2(float(x), float(y)));
      if (p.g > 24 && p.g > p.r && p.g > p.b) {
        ++g.count;
        g.centre += Vec2(float(x), float(y));
      }
    }
  if (g.count > 0) g.centre /= float(g.count);
  return g;
}

TEST(GlyphArmsRender, EachFixtureArmDrawsInGlyphGreenWhereTheRigPutIt) {
  std::array<Green, 2> alone;
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side);
    ArmPicture p({side});
    ASSERT_NE(p.s.gl, nullptr);
    ASSERT_TRUE(p.s.arms->rigged());
    alone[std::size_t(side)] = green(p.draw());
    EXPECT_GT(alone[std::size_t(side)].count, 20);
    EXPECT_LT(distance(alone[std::size_t(side)].centre, p.arm_centre(side)), 12.0f);
  }
  // The wearer's left arm draws on the left of the picture.
  EXPECT_LT(alone[0].centre.x, alone[1].centre.x);
  ArmPicture both({0, 1});
  ASSERT_NE(both.s.gl, nullptr);
  const Image img = both.draw();
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(img.save_png(fs::join(dir, "glyph_arms_fixture_closed.png")), Error::Ok);
  EXPECT_NEAR(green(img).count, alone[0].count + alone[1].count, (alone[0].count + alone[1].count) / 5);
  // Faded out, the shown arms draw nothing.
  for (int side = 0; side < 2; ++side) {
    both.s.arms->hands()[std::size_t(side)].surface->set_parameter("presence", 0.0f);
  }
  EXPECT_EQ(green(both.draw()).count, 0);
}

TEST(GlyphArmsRender, ArmsBeyondAShutPortalAreHiddenAndSeenThroughItsOpening) {
  ArmPicture p({0, 1});
  ASSERT_NE(p.s.gl, nullptr);
  // The door between the viewer and the arms, its study side away from
  // the viewer: the arms reach into the study.
  auto* gate = p.s.t.tree().root()->add_child(std::make_unique<PortalGate>());
  gate->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), kPiF), Vec3(0.0f, 0.0f, 0.2f)));
  // Only the arms are drawn: the door's own frame and stencil stay out.
  gate->hide();
  const int free = green(p.draw()).count;
  ASSERT_GT(free, 20);
  struct Case {
    float opening;
    bool seen;
  };
  for (const Case& c : {Case{0.0f, false}, Case{1.0f, true}}) {
    SCOPED_TRACE(c.opening);
    gate->set_portal_open(c.opening);
    p.s.arms->sync_threshold(*gate, 0.016);
    const int shown = green(p.draw()).count;
    if (c.seen) {
      EXPECT_GT(shown, free / 2);
    } else {
      EXPECT_EQ(shown, 0);
    }
  }
}

}  // namespace
}  // namespace orv::shell
