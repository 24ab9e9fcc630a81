/*
 * Checks how a Node3D's world pose and its visibility in the tree follow from its ancestors, and
 * that both stay right when nodes are moved, hidden or given another parent. Poses are compared
 * with values worked out by hand or read just before a change, visibility with a fresh walk up the
 * parents. Signal handlers count notices and also read the node's state while the change is under
 * way, since listeners must already see the new answer.
 */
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
  // Only the position is replaced and the turn stays, so the child lands at 2 - 1 = 1 along x. One
  // move of the parent must give the child exactly one notice.
  a->set_position(Vec3(2, 0, 0));
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(is_equal_approx(b->global_position(), Vec3(1, 0, 0), 1e-5f));
  // Becoming top-level keeps the world pose: the node stays at x = 1 instead of jumping to its old
  // local position of (0, 0, -1). From here on its local and world positions are the same.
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
  // The child is told although its own flag did not change, because what it shows in the tree did.
  EXPECT_EQ(changes, 1);
  a->show();
  EXPECT_TRUE(b->is_visible_in_tree());
}

TEST(Node3D, ReparentingWithTheGlobalTransformKeptLeavesTheWorldPoseEqual) {
  // Uneven scale combined with the child's own turn gives a skewed world pose, so keeping the
  // origin or the rotation alone would not pass.
  const Transform3D turned_scaled(Basis::from_euler(Vec3(0.3f, 1.1f, -0.4f)).scaled(Vec3(2.0f, 0.5f, 1.5f)),
                                  Vec3(1, 2, -3));
  const Transform3D other(Basis::from_axis_angle(Vec3(1, 0, 0), -0.8f), Vec3(-4, 0.5f, 2));
  enum class Target { Node3DParent, PlainNode, Root };
  struct Case {
    const char* what;
    Target target;
    bool top_level;
  };
  const Case cases[] = {{"to another 3D parent", Target::Node3DParent, false},
                        {"to a plain node", Target::PlainNode, false},
                        {"to the root", Target::Root, false},
                        {"a top-level node", Target::Node3DParent, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const KeepTransform keep : {KeepTransform::Global, KeepTransform::Local}) {
      SceneTree tree(std::make_unique<ManualClock>());
      auto* from = tree.root()->make_child<Node3D>("From");
      from->set_transform(turned_scaled);
      auto* node = from->make_child<Node3D>("Moved");
      node->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), 0.7f), Vec3(0.5f, -1, 2)));
      // Set after the transform, so the top-level case starts from a world pose that already
      // includes the first parent's.
      node->set_top_level(c.top_level);
      Node* to = tree.root();
      if (c.target == Target::Node3DParent) {
        auto* to3 = tree.root()->make_child<Node3D>("To");
        to3->set_transform(other);
        to = to3;
      } else if (c.target == Target::PlainNode) {
        to = tree.root()->make_child<Node>("Plain");
      }
      const Transform3D world = node->global_transform();
      const Transform3D local = node->transform();
      int entered = 0;
      Transform3D seen_on_entry;
      // Connected once the node is already in the tree, so only the entry caused by the
      // reparenting is counted, and the pose is read in the middle of that call.
      node->tree_entered.connect([&] {
        ++entered;
        seen_on_entry = node->global_transform();
      });
      node->reparent(to, keep);
      ASSERT_EQ(node->parent(), to);
      EXPECT_EQ(entered, 1);
      if (keep == KeepTransform::Global || c.top_level) {
        // Kept (a top-level node's transform is its world pose either way).
        EXPECT_TRUE(node->global_transform().is_equal_approx(world, 1e-4f));
        EXPECT_TRUE(seen_on_entry.is_equal_approx(world, 1e-4f)) << "already there when it enters";
      } else {
        EXPECT_TRUE(node->transform().is_equal_approx(local, 1e-5f));
        // Guards against a new parent that happens to give the same place, which would make the
        // two modes look alike.
        EXPECT_FALSE(is_equal_approx(node->global_transform().origin, world.origin, 1e-2f))
            << "it moved with its new parent";
      }
    }
  }
}

namespace {

// The answer walked afresh: the node and every Node3D above it visible.
bool visible_walked(const Node3D* n) {
  for (const Node* p = n; p; p = p->parent()) {
    const auto* p3 = dynamic_cast<const Node3D*>(p);
    // A plain node ends the walk, so E, which sits below Plain, stays visible when D is hidden.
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
  // The steps build on one another. Each remove_child hands the node straight to add_child, so it
  // is out of the tree for a moment between its two parents.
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
  // Asking every node before the first step makes sure there are kept answers that the changes
  // must then correct.
  for (Node3D* n : all) EXPECT_EQ(n->is_visible_in_tree(), visible_walked(n));
  for (const Step& s : steps) {
    s.apply();
    for (Node3D* n : all) EXPECT_EQ(n->is_visible_in_tree(), visible_walked(n)) << s.what << ": " << n->name();
  }
  // A hidden, then shown while C was under it.
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}
