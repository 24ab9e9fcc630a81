// The room mesh's occluders drawn for real through EGL: a scanned wall
// patch between the eye and a coloured quad leaves the transparent
// background (passthrough) inside its silhouette.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/jobs/job_pool.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "tests/shell/room_mesh/tile_support.h"
#include "tests/support/backdrop.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::Pixel;
using test::pixel;

constexpr float kWallZ = -0.6f;

class MeshRender : public ::testing::Test {
 protected:
  void SetUp() override {
    gl = gl::install_headless(tree, Vec2i(96, 96));
    ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
    viewport = RenderServer::of(tree).main_viewport();
    viewport->set_transparent_background(true);
    camera = tree.root()->make_child<Camera>("Camera");
    camera->look_at_from_position(Vec3(0, 1.5f, 0), Vec3(0, 1.5f, -1));
    camera->make_current();
    // A green quad a metre away.
    test::green_quad(tree.root(), Vec3(0, 1.5f, -1.0f));
    // A scanned patch of wall, 0.3 m square, facing the eye.
    const Vec3 a(-0.15f, 1.35f, kWallZ), b(0.15f, 1.35f, kWallZ), c(0.15f, 1.65f, kWallZ), d(-0.15f, 1.65f, kWallZ);
    const TilePtr wall = test::tile_of(RoomMeshTypes::tile_key(Vec3(0, 1.5f, kWallZ)), {a, b, c, a, c, d});
    archive[wall->key] = wall;
    fb = tree.root()->add_child(std::make_unique<RoomMeshFeedback>());
    fb->set_wire_archive(&archive);
  }
  void build_columns() {
    for (int i = 0; i < 4; ++i) {
      tree.step(16);
      JobPool::of(tree).wait_all();
    }
  }
  Vec2 on_screen(const Vec3& p) const { return camera->unproject_position(p); }

  SceneTree tree{std::make_unique<ManualClock>()};
  gl::GlRenderBackend* gl = nullptr;
  Viewport* viewport = nullptr;
  Camera* camera = nullptr;
  TileMap archive;
  RoomMeshFeedback* fb = nullptr;
};

TEST_F(MeshRender, AnOccluderColumnKeepsThePassthroughInsideTheWallsSilhouette) {
  fb->present_occlusion(true);
  build_columns();
  ASSERT_NE(fb->occluder_visual(RoomMeshFeedback::wire_region(archive.begin()->first)), nullptr);
  const Image img = render_viewport(tree, *viewport);
  ASSERT_FALSE(img.is_empty());
  EXPECT_EQ(gl->stats(viewport->id()).gl_errors, 0);
  for (const Vec3& p : {Vec3(0, 1.5f, kWallZ), Vec3(-0.1f, 1.4f, kWallZ), Vec3(0.1f, 1.6f, kWallZ)}) {
    const Pixel px = pixel(img, on_screen(p));
    EXPECT_EQ(px.a, 0) << p.x << ", " << p.y;
    EXPECT_EQ(px.g, 0) << p.x << ", " << p.y;
  }
  // Beside the wall the quad is drawn as ever.
  const Pixel beside = pixel(img, on_screen(Vec3(0.4f, 1.5f, -1.0f)));
  EXPECT_EQ(beside.a, 255);
  EXPECT_GT(beside.g, 200);

  // With occlusion off the same pixels show the quad.
  fb->present_occlusion(false);
  const Image plain = render_viewport(tree, *viewport);
  const Pixel centre = pixel(plain, on_screen(Vec3(0, 1.5f, kWallZ)));
  EXPECT_EQ(centre.a, 255);
  EXPECT_GT(centre.g, 200);
}

}  // namespace
}  // namespace orv::shell
