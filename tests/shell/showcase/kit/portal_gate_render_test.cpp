// The portal gate drawn for real through EGL: its stencil quad marks the
// opening and the study behind it shows only there. The picture of the
// half-open gate with its frame is kept in the test output folder.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/kit/portal_frame.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/shell/showcase/showcase_render.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::Pixel;
using test::pixel;

class GateRender : public test::ShowcaseRender {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(96, 128), Color(0.0f, 0.0f, 0.0f), 60.0f));
    // The viewer on the room side, looking through the door.
    camera->look_at_from_position(Vec3(0.0f, 1.2f, -2.5f), Vec3(0.0f, 1.2f, 0.0f));
    camera->make_current();
  }
  // A wall of the study 1 m behind the door, glowing red, clipped by the
  // stencil alone (its own clip switched off).
  void add_study_wall(bool own_clip = false) {
    auto shader = Geometry::package_shader(t.tree(), "showcase/creative_studio/studio_surface");
    ASSERT_TRUE(shader);
    wall = Geometry::material(shader, {{"surface_color", Color(0, 0, 0)}, {"fixture_color", Vec4(1, 0, 0, 1)}});
    gate->register_material(wall);
    ASSERT_EQ(wall->try_set_parameter("portal_clip", own_clip), Error::Ok);
    primitives::QuadShape q;
    q.size = Vec2(4.0f, 3.0f);
    MeshInstance* w = Geometry::mesh(*t.tree().root(), primitives::quad(q), wall, Vec3(0.0f, 1.2f, 1.0f));
    w->set_rotation(Vec3(0.0f, float(kPi), 0.0f));
  }
  // Where the sight line through the door's point (x, y) meets the wall.
  Vec2 through(float x, float y) const {
    const Vec3 eye(0.0f, 1.2f, -2.5f);
    const Vec3 at = eye + (Vec3(x, y, 0.0f) - eye) * (3.5f / 2.5f);
    return camera->unproject_position(at);
  }

  PortalGate* gate = nullptr;
  std::shared_ptr<ShaderMaterial> wall;
};

TEST_F(GateRender, TheStencilQuadMarksTheOpeningOnAFullRenderer) {
  auto g = std::make_unique<PortalGate>();
  g->opening = 0.5f;
  gate = t.tree().root()->add_child(std::move(g));
  MeshInstance* quad = gate->stencil_quad();
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->parent(), gate);
  EXPECT_TRUE(is_equal_approx(quad->position(), Vec3(0.0f, 1.08f, 0.0f), 1e-6f));
  EXPECT_TRUE(is_equal_approx(quad->mesh()->aabb().size, Vec3(1.28f, 2.16f, 0.0f), 1e-5f));
  EXPECT_EQ(quad->cast_shadow(), ShadowCasting::Off);
  const auto& m = gate->stencil_material();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->render_priority(), -100);
  EXPECT_TRUE(m->stencil.write);
  EXPECT_FALSE(m->stencil.color_write);
  EXPECT_FLOAT_EQ(*value_as_float(m->get_parameter("portal_open")), 0.5f);
  EXPECT_TRUE(quad->is_visible());
  gate->set_portal_open(0.0f);
  EXPECT_FALSE(quad->is_visible());
  gate->set_portal_open(0.2f);
  EXPECT_TRUE(quad->is_visible());
  EXPECT_FLOAT_EQ(*value_as_float(m->get_parameter("portal_open")), 0.2f);
  // Without the setting there is no quad.
  auto plain = std::make_unique<PortalGate>();
  plain->write_stencil = false;
  EXPECT_EQ(t.tree().root()->add_child(std::move(plain))->stencil_quad(), nullptr);
}

TEST_F(GateRender, TheStudyShowsOnlyThroughTheHalfOpenDoor) {
  auto g = std::make_unique<PortalGate>();
  g->opening = 0.5f;
  gate = t.tree().root()->add_child(std::move(g));
  add_study_wall();
  EXPECT_EQ(wall->stencil.compare, StencilCompare::Equal);
  t.tree().step_frames(2, 16);
  const Image img = draw();
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(img.save_png(fs::join(dir, "portal_gate_half_open.png")), Error::Ok);

  // Through the middle of the opening the wall shows; beside the opening
  // (outside the frame's teeth too) and above its top it does not.
  EXPECT_GT(pixel(img, through(0.0f, 1.3f)).r, 150);
  EXPECT_GT(pixel(img, through(0.15f, 1.6f)).r, 150);
  for (const Vec2 door : {Vec2(0.5f, 1.3f), Vec2(-0.5f, 1.0f), Vec2(0.0f, 2.3f), Vec2(0.0f, 0.4f)}) {
    const Pixel p = pixel(img, through(door.x, door.y));
    EXPECT_LT(p.r, 40) << door.x << "," << door.y;
  }
  // The frame's teeth glow green along the edges.
  // (A tooth is a pixel or two here: the brightest green near one counts.)
  const PortalAperture ap = gate->aperture();
  const float y = 0.18f + (ap.top() - 0.18f) * 30.0f / 48.0f;
  const Vec2 tooth = camera->unproject_position(gate->to_global(ap.edge(y, 1)));
  int green = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) green = std::max(green, int(pixel(img, tooth + Vec2(dx, dy)).g));
  EXPECT_GT(green, 60);

  // Inside the study nothing masks it.
  gate->enter_studio();
  EXPECT_EQ(wall->stencil.compare, StencilCompare::Always);
  EXPECT_GT(pixel(draw(), through(0.5f, 1.3f)).r, 150);
  gate->exit_studio();

  // Shut, the quad is hidden and the study is gone.
  gate->set_portal_open(0.0f);
  EXPECT_LT(pixel(draw(), through(0.0f, 1.3f)).r, 40);
}

TEST_F(GateRender, WithoutTheStencilTheStudysShadersClipToTheOpening) {
  // The study surface shader tests the sight line against the same opening.
  auto g = std::make_unique<PortalGate>();
  g->opening = 0.5f;
  g->write_stencil = false;
  g->show_frame = false;
  gate = t.tree().root()->add_child(std::move(g));
  add_study_wall(true);
  EXPECT_FALSE(wall->stencil.used());
  const Image img = draw();
  for (const Vec2 door : {Vec2(0.0f, 1.3f), Vec2(0.15f, 1.6f)}) EXPECT_GT(pixel(img, through(door.x, door.y)).r, 150);
  for (const Vec2 door : {Vec2(0.5f, 1.3f), Vec2(-0.5f, 1.0f), Vec2(0.0f, 2.3f), Vec2(0.0f, 0.4f)})
    EXPECT_LT(pixel(img, through(door.x, door.y)).r, 40) << door.x << "," << door.y;
  // From the study side the whole study shows.
  camera->look_at_from_position(Vec3(0.0f, 1.2f, 0.3f), Vec3(0.0f, 1.2f, 1.0f));
  const Image inside = draw();
  EXPECT_GT(pixel(inside, Vec2(48, 64)).r, 150);
  EXPECT_GT(pixel(inside, Vec2(10, 20)).r, 150);
}

}  // namespace
}  // namespace orv::shell
