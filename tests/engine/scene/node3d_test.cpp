#include <gtest/gtest.h>

#include <functional>
#include <vector>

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

namespace {

// The answer walked afresh: the node and every Node3D above it visible.
bool visible_walked(const Node3D* n) {
  for (const Node* p = n; p; p = p->parent()) {
    const auto* p3 = dynamic_cast<const Node3D*>(p);
    if (!p3) break;
    if (!p3->is_visible()) return false;
  }
  return true;
}

}  // namespace

// The kept answer follows every change made after it was asked: a hide or
// show above, a move under another parent, in and out of the tree; and a
// listener told of a change already hears the new answer further down.
TEST(Node3D, VisibilityInTreeKeptOnceAskedFollowsEveryChange) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto* a = tree.root()->make_child<Node3D>("A");
  auto* b = a->make_child<Node3D>("B");
  auto* c = b->make_child<Node3D>("C");
  auto* d = tree.root()->make_child<Node3D>("D");
  auto* plain = d->make_child<Node>("Plain");
  auto* e = plain->make_child<Node3D>("E");
  const std::vector<Node3D*> all{a, b, c, d, e};
  std::vector<bool> heard;
  a->visibility_changed.connect([&] { heard.push_back(c->is_visible_in_tree()); });

  struct Step {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Step> steps{
      {"A hidden", [&] { a->hide(); }},
      {"C moved under D", [&] { d->add_child(b->remove_child(c)); }},
      {"D hidden", [&] { d->hide(); }},
      {"C moved back under B", [&] { b->add_child(d->remove_child(c)); }},
      {"A shown", [&] { a->show(); }},
      {"B hidden", [&] { b->hide(); }},
      {"B out of the tree and into hidden D", [&] { d->add_child(a->remove_child(b)); }},
      {"B shown", [&] { b->show(); }},
      {"D shown", [&] { d->show(); }},
  };
  for (Node3D* n : all) EXPECT_EQ(n->is_visible_in_tree(), visible_walked(n));
  for (const Step& s : steps) {
    s.apply();
    for (Node3D* n : all) EXPECT_EQ(n->is_visible_in_tree(), visible_walked(n)) << s.what << ": " << n->name();
  }
  // A hidden, then shown while C was under it.
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}
