// Copies of node subtrees at the core level: names, order, metadata, groups,
// process settings, shared objects and the node kind a copy takes.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"

using namespace orv;

namespace {

// A shared object that a deep duplicate copies.
struct Recipe : Object, DeepCopyable {
  int servings = 2;
  // Makes a new object, so a deep duplicate can be told from a shared one by its pointer. The
  // caller gets it as a plain Object and has to ask for the Recipe type again.
  std::shared_ptr<Object> deep_copy(DuplicateContext&) const override {
    auto copy = std::make_shared<Recipe>();
    copy->servings = servings;
    return copy;
  }
};
// One that it shares.
struct Photo : Object {};

// Overrides _process but not _copy, so a duplicate of it is made by the base kind and loses this
// counter. That lets runs count the original's frames alone.
struct Busy : Node {
  int runs = 0;
  using Node::Node;
  void _process(double) override { ++runs; }
};

// A kind that refuses to be copied.
struct Unique : Node {
  using Node::Node;

 protected:
  // Returning null is how a kind declines: the duplicate goes on without this node and everything
  // below it.
  std::unique_ptr<Node> _copy(DuplicateContext&) const override { return nullptr; }
};

// Lists the paths of all descendants in walk order, without the node itself. Comparing the list
// checks names, nesting and sibling order at once; returning true from the callback keeps the walk
// going.
std::vector<std::string> names_of(const Node& n) {
  std::vector<std::string> out;
  n.walk_descendants([&](Node* d) {
    out.push_back(d->path());
    return true;
  });
  return out;
}

}  // namespace

TEST(NodeDuplicate, TheCopyKeepsTheTreeItsSettingsAndNoConnections) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* top = tree.root()->make_child<Node>("Top");
  Node* a = top->make_child<Node>("A");
  a->make_child<Node>("A1");
  Node* b = top->make_child<Node>("B");
  b->set_meta("lens_slot", 2);
  b->set_process(true);
  b->set_process_priority(7);
  b->set_physics_process(true);
  b->set_process_mode(ProcessMode::WhenPaused);
  b->add_to_group("flames");
  int heard = 0;
  b->renamed.connect([&] { ++heard; });

  // Both depths run against the same original, so each round has to remove its copy before the
  // next one counts group members.
  for (const DuplicateDepth depth : {DuplicateDepth::Shallow, DuplicateDepth::Deep}) {
    const bool deep = depth == DuplicateDepth::Deep;
    SCOPED_TRACE(deep ? "deep" : "shallow");
    std::unique_ptr<Node> copy = top->duplicate(depth);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->is_inside_tree());
    EXPECT_EQ(copy->name(), "Top");
    EXPECT_EQ(names_of(*copy), (std::vector<std::string>{"/Top/A", "/Top/A/A1", "/Top/B"}));
    Node* b2 = copy->find_child("B");
    EXPECT_NE(b2, b);
    EXPECT_EQ(b2->get_meta("lens_slot"), 2);
    EXPECT_TRUE(b2->is_processing());
    EXPECT_EQ(b2->process_priority(), 7);
    EXPECT_TRUE(b2->is_physics_processing());
    EXPECT_EQ(b2->process_mode(), ProcessMode::WhenPaused);
    EXPECT_EQ(b2->is_in_group("flames"), deep) << "only a deep copy joins the groups";
    EXPECT_EQ(b2->renamed.connection_count(), 0u);
    // The rename would fire the copy's own signal; had the connection been carried over, heard
    // would go up.
    b2->set_name("Other");
    EXPECT_EQ(heard, 0) << "the original's listener hears nothing of the copy";

    Node* added = tree.root()->add_child(std::move(copy));
    // Group membership only shows in the tree once the copy is inside it: the deep copy adds a
    // second member, the shallow one leaves the original alone.
    EXPECT_EQ(tree.nodes_in_group("flames").size(), deep ? 2u : 1u);
    added->free_now();
  }
}

TEST(NodeDuplicate, MetadataObjectsAreSharedOrCopiedAndHeldNodesFollowTheCopy) {
  Node top("Top");
  Node* inside = top.make_child<Node>("Inside");
  Node outside("Outside");
  auto recipe = std::make_shared<Recipe>();
  auto photo = std::make_shared<Photo>();
  top.set_meta_object("recipe", recipe);
  // The same recipe hangs on two nodes. A deep duplicate must therefore remember what it has
  // copied, or the two nodes of the copy would end up with different recipes.
  inside->set_meta_objects("menu", {recipe, photo});
  inside->set_meta_object("photo", photo);
  // Node metadata is followed by position: inner points into the duplicated subtree and outer
  // points beyond it, and the two are treated differently at either depth.
  top.set_meta_node("inner", inside);
  top.set_meta_node("outer", &outside);

  std::unique_ptr<Node> shallow = top.duplicate(DuplicateDepth::Shallow);
  EXPECT_EQ(shallow->get_meta_object<Recipe>("recipe"), recipe);
  EXPECT_EQ(shallow->find_child("Inside")->get_meta_objects<Object>("menu"),
            (std::vector<std::shared_ptr<Object>>{recipe, photo}));

  std::unique_ptr<Node> deep = top.duplicate(DuplicateDepth::Deep);
  std::shared_ptr<Recipe> copied = deep->get_meta_object<Recipe>("recipe");
  ASSERT_TRUE(copied);
  EXPECT_NE(copied, recipe);
  EXPECT_EQ(copied->servings, 2);
  Node* inside2 = deep->find_child("Inside");
  EXPECT_EQ(inside2->get_meta_objects<Object>("menu"), (std::vector<std::shared_ptr<Object>>{copied, photo}))
      << "one copy per original within one duplicate; what cannot copy itself is shared";
  EXPECT_EQ(inside2->get_meta_object<Photo>("photo"), photo);

  for (Node* copy : {shallow.get(), deep.get()}) {
    EXPECT_EQ(copy->get_meta_node("inner"), copy->find_child("Inside")) << "a node inside becomes its copy";
    EXPECT_EQ(copy->get_meta_node("outer"), &outside) << "a node outside stays";
  }
}

TEST(NodeDuplicate, EachNodeCopiesAsTheNearestKindThatCopiesItself) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* top = tree.root()->make_child<Node>("Top");
  auto* busy = top->make_child<Busy>("Busy");
  busy->set_process(true);
  Node* unique = top->make_child<Unique>("Unique");
  unique->make_child<Node>("UnderUnique");
  top->make_child<Node>("After");

  // The copy joins the parent that already holds Top, and with the second argument set it gets a
  // free name, Top2, as the paths at the end show.
  Node* copy = tree.root()->add_child(top->duplicate(DuplicateDepth::Deep), true);
  Node* busy2 = copy->find_child("Busy");
  ASSERT_TRUE(busy2);
  EXPECT_EQ(dynamic_cast<Busy*>(busy2), nullptr) << "its own behaviour is not carried";
  EXPECT_TRUE(busy2->is_processing());
  // Both nodes process in this frame, but the copy is a plain Node, so only the original's
  // override adds to its counter.
  tree.step(16);
  EXPECT_EQ(busy->runs, 1);
  EXPECT_EQ(copy->find_child("Unique"), nullptr) << "a kind that refuses is left out, with its subtree";
  EXPECT_EQ(names_of(*copy), (std::vector<std::string>{"/root/Top2/Busy", "/root/Top2/After"}));
}
