#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/scene/node3d.h"

using namespace orv;

TEST(Node3D, GlobalTransformFollowsParentsAndTopLevel) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto* a = tree.root()->make_child<Node3D>("A");
  auto* b = a->make_child<Node3D>("B");
  a->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), kPiF / 2), Vec3(1, 0, 0)));
  b->set_position(Vec3(0, 0, -1));
  // A turned 90 degrees left about y: its -z points along world -x.
  EXPECT_TRUE(is_equal_approx(b->global_position(), Vec3(0, 0, 0), 1e-5f));
  int notices = 0;
  b->transform_changed.connect([&] { ++notices; });
  a->set_position(Vec3(2, 0, 0));
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(is_equal_approx(b->global_position(), Vec3(1, 0, 0), 1e-5f));
  b->set_top_level(true);
  EXPECT_TRUE(is_equal_approx(b->global_position(), Vec3(1, 0, 0), 1e-5f));
  a->set_position(Vec3(5, 0, 0));
  EXPECT_TRUE(is_equal_approx(b->global_position(), Vec3(1, 0, 0), 1e-5f));
  b->set_global_position(Vec3(0, 3, 0));
  EXPECT_TRUE(is_equal_approx(b->position(), Vec3(0, 3, 0), 1e-5f));
}

TEST(Node3D, VisibilityInTreeNeedsEveryAncestor) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto* a = tree.root()->make_child<Node3D>("A");
  auto* b = a->make_child<Node3D>("B");
  int changes = 0;
  b->visibility_changed.connect([&] { ++changes; });
  a->hide();
  EXPECT_TRUE(b->is_visible());
  EXPECT_FALSE(b->is_visible_in_tree());
  EXPECT_EQ(changes, 1);
  a->show();
  EXPECT_TRUE(b->is_visible_in_tree());
}
