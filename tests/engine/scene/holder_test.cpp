// A holder: its children stand in world space and show by their own
// visibility under a parent that is moved and hidden.
#include "engine/scene/holder.h"

#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/draw_list_builder.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"

using namespace orv;

namespace {

// The sample and the parked mesh have the same shape and the same local position, so a difference
// between them comes from the holder alone. The tree is declared first because the pointers after
// it are filled from its root.
struct Parked {
  SceneTree tree{std::make_unique<ManualClock>()};
  Camera* camera = tree.root()->make_child<Camera>("Camera");
  // A hidden, idle set moved far off, as parked parts are.
  Node3D* set = tree.root()->make_child<Node3D>("MatrixAssets");
  Holder* holder = set->make_child<Holder>("DrawHolder");
  MeshInstance* sample = holder->make_child<MeshInstance>(primitives::box({Vec3(0.2f)}), "Sample");
  MeshInstance* parked = set->make_child<MeshInstance>(primitives::box({Vec3(0.2f)}), "Parked");

  Parked() {
    camera->make_current();
    set->set_position(Vec3(50, -20, 7));
    set->hide();
    set->set_process_mode(ProcessMode::Disabled);
    sample->set_position(Vec3(0, 0, -1.5f));  // in front of the camera, in world space
    parked->set_position(Vec3(0, 0, -1.5f));
  }
  // Builds a new list with a new builder on each call, so the answer reflects the scene as it
  // stands at that moment, and finds the node by the id that items carry as their source.
  bool drawn(const Node* node) {
    DrawListBuilder builder;
    DrawList list;
    builder.build(*RenderServer::of(tree).main_viewport(), list);
    for (const DrawItem& item : list.items)
      if (item.source == node->id()) return true;
    return false;
  }
};

}  // namespace

TEST(Holder, AChildOfAHiddenHolderIsStillInTheDrawList) {
  Parked p;
  EXPECT_TRUE(p.sample->is_visible_in_tree());
  EXPECT_TRUE(p.drawn(p.sample));
  EXPECT_FALSE(p.parked->is_visible_in_tree());
  EXPECT_FALSE(p.drawn(p.parked)) << "without the holder the hidden set hides it";
  int notices = 0;
  p.sample->visibility_changed.connect([&] { ++notices; });
  // Showing and then hiding leaves the set hidden again, so a notice from either change would be
  // counted and the last check still runs under a hidden set.
  p.set->show();
  p.set->hide();
  EXPECT_EQ(notices, 0) << "the set's hidden state never reaches it";
  p.sample->hide();
  EXPECT_FALSE(p.drawn(p.sample)) << "its own visibility still counts";
}

TEST(Holder, ItsChildrenStandInWorldSpaceWhereverTheSetMoves) {
  Parked p;
  EXPECT_TRUE(is_equal_approx(p.sample->global_position(), Vec3(0, 0, -1.5f), 1e-6f));
  // The parked mesh adds its local offset to the set's: 7 - 1.5 = 5.5 along z, with x and y taken
  // from the set.
  EXPECT_TRUE(is_equal_approx(p.parked->global_position(), Vec3(50, -20, 5.5f), 1e-5f));
  int moved = 0;
  p.sample->transform_changed.connect([&] { ++moved; });
  p.set->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 1.0f), Vec3(-3, 4, 5)));
  EXPECT_EQ(moved, 0);
  EXPECT_TRUE(is_equal_approx(p.sample->global_position(), Vec3(0, 0, -1.5f), 1e-6f));
  EXPECT_EQ(p.sample->parent_3d(), nullptr);
}

TEST(Holder, ACopyOfTheSetKeepsTheHolder) {
  Parked p;
  std::unique_ptr<Node> copy = p.set->duplicate(DuplicateDepth::Shallow);
  // The cast fails if the copy came out as a plain Node3D, which would pass the set's transform
  // and hidden state on to the sample.
  auto* holder = dynamic_cast<Holder*>(copy->find_child("DrawHolder"));
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->child_count(), 1);
  EXPECT_EQ(copy->get_node_as<Node3D>("DrawHolder/Sample")->parent_3d(), nullptr);
}
