// The scene preview's marks on a tree drawn by the GL backend headless:
// which nodes the capture layer goes on, and that they come off again even
// when the capture never gets to finish.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/gl/headless.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/xr/scene_preview.h"
#include "tests/support/layer_masks.h"

using namespace orv;
using namespace orv::shell;

using orv::test::layer_masks;

namespace {

MeshInstance* add_quad(Node* parent, std::uint32_t layers) {
  auto m = std::make_shared<StandardMaterial>();
  m->shading = ShadingMode::Unshaded;
  auto* mi = parent->make_child<MeshInstance>(primitives::quad(primitives::QuadShape{}), "Quad");
  mi->set_material_override(m);
  mi->set_layers(layers);
  return mi;
}

bool marked(const GeometryInstance* g) { return (g->layers() & kCaptureLayer) != 0; }

}  // namespace

TEST(ScenePreview, MarksFollowTheContentAndAStoppedCaptureTakesThemOff) {
  SceneTree tree(std::make_unique<ManualClock>());
  ASSERT_NE(gl::install_headless(tree, Vec2i(64, 64)), nullptr) << "EGL (Mesa) must be available";
  Node* root = tree.root();
  auto* head = root->make_child<Camera>("Head");
  head->make_current();
  auto* content = root->make_child<Node3D>("Content");
  MeshInstance* inside = add_quad(content, 1u);
  auto* viewer = content->make_child<Node3D>("Viewer");
  MeshInstance* under_viewer = add_quad(viewer, 1u | kCaptureLayer);
  MeshInstance* outside = add_quad(root, 1u | kCaptureLayer);
  // An offscreen viewport of someone else's (a native panel's scene, say)
  // is left alone, even inside the content.
  auto* other = content->make_child<Viewport>("Other");
  other->set_own_world(true);
  MeshInstance* in_other = add_quad(other, kCaptureLayer);
  MeshInstance* in_other_off = add_quad(other, 1u);
  const auto before = layer_masks(root);

  std::string png = "unset";
  SpawnedTask task = root->spawn(task_from([&]() -> Task<> {
    png = co_await ScenePreview::capture(content, head, viewer, 64, tree.now_ms() + 1000);
  }));
  // The capture is waiting for its frame, with its marks in place.
  ASSERT_FALSE(task.done());
  EXPECT_TRUE(marked(inside));
  EXPECT_FALSE(marked(under_viewer));
  EXPECT_FALSE(marked(outside));
  EXPECT_TRUE(marked(in_other));
  EXPECT_FALSE(marked(in_other_off));
  auto* shot = dynamic_cast<Viewport*>(root->find_descendant("ScenePreview"));
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->size(), Vec2i(64, 64));
  ASSERT_NE(shot->camera(), nullptr);
  EXPECT_EQ(shot->camera()->cull_mask(), kCaptureLayer);
  EXPECT_TRUE(shot->world() == Viewport::of(head)->world());

  // Stopped before it could finish (its owner gone, say): nothing stays.
  task.cancel();
  tree.step(0);
  EXPECT_TRUE(task.ended());
  EXPECT_EQ(png, "unset");
  EXPECT_EQ(layer_masks(root), before);
  EXPECT_EQ(root->find_descendant("ScenePreview"), nullptr);
}
