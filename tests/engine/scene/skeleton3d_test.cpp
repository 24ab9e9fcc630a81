// Skeletons: bone hierarchy, rest and pose, global poses, and the modifier
// pass that runs once per frame after animation.
#include "engine/scene/skeleton3d.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/skeleton_modifier3d.h"

using namespace orv;

namespace {

const Vec3 kZ(0, 0, 1);

// Converts to radians, as the axis-angle constructor takes them; z_degrees is the way back.
Quat about_z(float degrees) { return Quat::from_axis_angle(kZ, degrees * kPiF / 180.0f); }

// The angle about +z of a rotation that turns only about z, in degrees.
float z_degrees(const Quat& q) { return 2.0f * std::atan2(q.z, q.w) * 180.0f / kPiF; }

// An arm along +x: "Upper" at the skeleton's origin, "Lower" 1 m further,
// "Tip" 1 m past that.
Skeleton3D* add_arm(Node* parent) {
  // Rests are relative to the parent bone, so two offsets of 1 m put the tip at (2, 0, 0). The
  // reset comes after the rests are set because it copies them into the poses; the arm then starts
  // out straight.
  auto* s = parent->make_child<Skeleton3D>("Skeleton3D");
  const int upper = s->add_bone("Upper");
  const int lower = s->add_bone("Lower");
  const int tip = s->add_bone("Tip");
  EXPECT_EQ(s->set_bone_parent(lower, upper), Error::Ok);
  EXPECT_EQ(s->set_bone_parent(tip, lower), Error::Ok);
  s->set_bone_rest(lower, Transform3D::from_origin(Vec3(1, 0, 0)));
  s->set_bone_rest(tip, Transform3D::from_origin(Vec3(1, 0, 0)));
  s->reset_bone_poses();
  return s;
}

// Turns "Lower" by `degrees` about z on top of what it finds, and notes the
// angle it found.
class TurnLower : public SkeletonModifier3D {
 public:
  // The two vectors are held by reference and belong to the test, so they have to exist whenever a
  // pass runs.
  TurnLower(std::string name, float degrees, std::vector<std::string>& log, std::vector<float>& seen)
      : SkeletonModifier3D(std::move(name)), degrees_(degrees), log_(log), seen_(seen) {}

 protected:
  // Reads the rotation before writing it, so `seen_` holds what earlier steps left. All turns
  // share the z axis, so their angles simply add up: 10 found and 30 applied leaves 40. The log
  // entry is made here, ahead of the signal that announces the modifier.
  void _process_modification(double) override {
    Skeleton3D* s = skeleton();
    const int lower = s->find_bone("Lower");
    seen_.push_back(z_degrees(s->bone_pose_rotation(lower)));
    s->set_bone_pose_rotation(lower, about_z(degrees_) * s->bone_pose_rotation(lower));
    log_.push_back(name() + " ran");
  }

 private:
  float degrees_;
  std::vector<std::string>& log_;
  std::vector<float>& seen_;
};

}  // namespace

TEST(Skeleton3D, BonesHaveRestsPosesAndGlobalPosesInTheSkeletonsSpace) {
  // A plain node without a tree is enough, as global rests and poses are worked out on request and
  // need no frame.
  Node root;
  Skeleton3D* s = add_arm(&root);
  const int upper = s->find_bone("Upper"), lower = s->find_bone("Lower"), tip = s->find_bone("Tip");
  EXPECT_EQ(s->bone_count(), 3);
  EXPECT_EQ(s->find_bone("Elbow"), -1);
  EXPECT_EQ(s->add_bone("Upper"), -1) << "bone names are unique";
  EXPECT_EQ(s->bone_children(upper), std::vector<int>{lower});
  EXPECT_EQ(s->parentless_bones(), std::vector<int>{upper});
  // A parent below the bone would make a cycle.
  EXPECT_EQ(s->set_bone_parent(upper, tip), Error::InvalidParameter);
  EXPECT_EQ(s->set_bone_parent(upper, upper), Error::InvalidParameter);
  // The refused calls left the bone as it was, still without a parent.
  EXPECT_EQ(s->bone_parent(upper), -1);

  EXPECT_TRUE(is_equal_approx(s->bone_global_rest(tip).origin, Vec3(2, 0, 0), 1e-6f));
  // The lower bone turns about its own origin at (1, 0, 0). The tip, 1 m along its x axis, swings
  // from (2, 0, 0) to (1, 1, 0).
  s->set_bone_pose_rotation(lower, about_z(90));
  EXPECT_TRUE(is_equal_approx(s->bone_global_pose(tip).origin, Vec3(1, 1, 0), 1e-5f));
  EXPECT_TRUE(is_equal_approx(s->bone_global_rest(tip).origin, Vec3(2, 0, 0), 1e-6f)) << "the rest stays";

  // A global pose written back gives the local pose that puts the bone there.
  const Transform3D wanted(Basis::from_axis_angle(Vec3(0, 1, 0), 0.5f), Vec3(0.5f, 2, -1));
  // The tip's parent is still turned by 90 degrees here, so the local pose has to be worked out
  // against the parent's posed transform; using its rest would put the tip elsewhere.
  s->set_bone_global_pose(tip, wanted);
  EXPECT_TRUE(s->bone_global_pose(tip).is_equal_approx(wanted, 1e-5f));
  s->reset_bone_poses();
  EXPECT_TRUE(is_equal_approx(s->bone_global_pose(tip).origin, Vec3(2, 0, 0), 1e-6f));
  EXPECT_TRUE(s->bone_pose_rotation(lower).is_equal_approx(Quat()));
}

TEST(Skeleton3D, ProcessOrderPutsParentsFirstWhateverTheBoneOrder) {
  // Bones are added child first, so index order is the reverse of the hierarchy. A global pose
  // builds on the parent's, so the shoulder has to be handled before the arm and the arm before
  // the hand.
  Skeleton3D s;
  const int hand = s.add_bone("Hand");
  const int arm = s.add_bone("Arm");
  const int shoulder = s.add_bone("Shoulder");
  ASSERT_EQ(s.set_bone_parent(hand, arm), Error::Ok);
  ASSERT_EQ(s.set_bone_parent(arm, shoulder), Error::Ok);
  s.set_bone_rest(arm, Transform3D::from_origin(Vec3(0, 1, 0)));
  s.set_bone_rest(hand, Transform3D::from_origin(Vec3(0, 1, 0)));
  s.set_bone_rest(shoulder, Transform3D::from_origin(Vec3(3, 0, 0)));
  s.reset_bone_poses();
  EXPECT_EQ(s.process_order(), (std::vector<int>{shoulder, arm, hand}));
  // The offsets add up down the chain: (3, 0, 0), then twice (0, 1, 0).
  EXPECT_TRUE(is_equal_approx(s.bone_global_pose(hand).origin, Vec3(3, 2, 0), 1e-6f));
}

TEST(Skeleton3D, ModifiersRunInChildOrderAfterAnimationEachSeeingThePoseTheOneBeforeLeft) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto* model = tree.root()->make_child<Node3D>("Model");
  Skeleton3D* s = add_arm(model);
  std::vector<std::string> log;
  std::vector<float> seen;
  s->add_child(std::make_unique<TurnLower>("First", 30.0f, log, seen));
  s->add_child(std::make_unique<TurnLower>("Second", 15.0f, log, seen));
  // The cast holds only because the modifiers are the skeleton's sole children at this point;
  // another kind of node would need a check first.
  for (Node* m : s->children())
    static_cast<SkeletonModifier3D*>(m)->modification_processed.connect([&log, m] { log.push_back(m->name() + " announced"); });
  s->skeleton_updated.connect([&] { log.push_back("skeleton updated"); });

  // The player comes after the skeleton in the tree, so it is processed
  // after it; the pass still sees the animated pose.
  auto anim = std::make_shared<Animation>();
  // A single key at time 0 holds 10 degrees for the whole second, so both frames stepped below
  // animate to the same angle.
  anim->set_length(1.0);
  const int track = anim->add_track(TrackType::Rotation3D, "Skeleton3D:Lower");
  ASSERT_EQ(anim->insert_key(track, 0.0, about_z(10)), Error::Ok);
  auto lib = std::make_shared<AnimationLibrary>();
  ASSERT_EQ(lib->add_animation("bend", anim), Error::Ok);
  auto* player = model->make_child<AnimationPlayer>();
  ASSERT_EQ(player->add_animation_library("", lib), Error::Ok);
  ASSERT_EQ(player->play("bend"), Error::Ok);

  tree.step(16);
  // Each modifier is announced right after it runs, before the next one starts, and the skeleton
  // reports once at the end of the pass.
  EXPECT_EQ(log, (std::vector<std::string>{"First ran", "First announced", "Second ran", "Second announced",
                                           "skeleton updated"}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NEAR(seen[0], 10.0f, 1e-3f) << "the first modifier sees the animated pose";
  EXPECT_NEAR(seen[1], 40.0f, 1e-3f) << "the second sees what the first left";
  const int lower = s->find_bone("Lower");
  // The final pose carries both turns on top of the animation: 10 + 30 + 15.
  EXPECT_NEAR(z_degrees(s->final_bone_pose(lower).rotation), 55.0f, 1e-3f);
  EXPECT_NEAR(z_degrees(s->bone_pose_rotation(lower)), 10.0f, 1e-3f) << "the own pose keeps what animation wrote";

  // The next frame starts again from the skeleton's own pose: no build-up.
  log.clear();
  seen.clear();
  tree.step(16);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NEAR(seen[0], 10.0f, 1e-3f);
  EXPECT_NEAR(z_degrees(s->final_bone_pose(lower).rotation), 55.0f, 1e-3f);
  EXPECT_EQ(log.back(), "skeleton updated");
}

TEST(Skeleton3D, InfluenceBlendsWhatAModifierWroteAndInactiveOnesAreSkipped) {
  struct Case {
    float influence;
    bool active;
    float final_degrees;
    int announcements;
  };
  // The final angle is the blend from the untouched pose, 0 degrees, to the modifier's 60, so half
  // influence gives 30. At influence 0 the modifier still runs and is announced, though nothing of
  // it shows; an inactive one does neither.
  const Case cases[] = {
      {1.0f, true, 60.0f, 1},
      {0.5f, true, 30.0f, 1},
      {0.0f, true, 0.0f, 1},
      {1.0f, false, 0.0f, 0},
  };
  for (const Case& c : cases) {
    // Each case gets its own tree, so no pose or counter carries over.
    SceneTree tree(std::make_unique<ManualClock>());
    Skeleton3D* s = add_arm(tree.root());
    std::vector<std::string> log;
    std::vector<float> seen;
    auto* m = s->add_child(std::make_unique<TurnLower>("Turn", 60.0f, log, seen));
    m->set_influence(c.influence);
    m->set_active(c.active);
    int announced = 0;
    m->modification_processed.connect([&] { ++announced; });
    tree.step(16);
    const int lower = s->find_bone("Lower");
    SCOPED_TRACE(testing::Message() << "influence " << c.influence << " active " << c.active);
    EXPECT_NEAR(z_degrees(s->final_bone_pose(lower).rotation), c.final_degrees, 1e-3f);
    EXPECT_EQ(announced, c.announcements);
    // Switched off, the next frame draws the own pose again.
    m->set_active(false);
    // Switching off has to lead to one more refresh even though no active modifier is left;
    // otherwise the first case would stay at 60 degrees.
    tree.step(16);
    EXPECT_NEAR(z_degrees(s->final_bone_pose(lower).rotation), 0.0f, 1e-3f);
  }
}

TEST(Skeleton3D, TheFinalPoseIsDrawnFromTheLastPassAndBoneAttachmentsFollowIt) {
  SceneTree tree(std::make_unique<ManualClock>());
  Skeleton3D* s = add_arm(tree.root());
  // The first argument names the bone to follow, the second the node itself.
  auto* hand = s->add_child(std::make_unique<BoneAttachment3D>("Tip", "Hand"));
  const int lower = s->find_bone("Lower");
  tree.step(16);
  // This changes the own pose only; the final pose catches up in the next frame's pass.
  s->set_bone_pose_rotation(lower, about_z(90));
  // Until the frame's pass the final pose is the last one drawn.
  EXPECT_TRUE(is_equal_approx(s->final_bone_global_pose(s->find_bone("Tip")).origin, Vec3(2, 0, 0), 1e-5f));
  tree.step(16);
  EXPECT_TRUE(is_equal_approx(s->final_bone_global_pose(s->find_bone("Tip")).origin, Vec3(1, 1, 0), 1e-5f));
  // The attachment is a child of the skeleton, so its position is the tip's in the skeleton's
  // space.
  EXPECT_TRUE(is_equal_approx(hand->position(), Vec3(1, 1, 0), 1e-5f));
  const std::uint64_t version = s->pose_version();
  tree.step(16);
  EXPECT_EQ(s->pose_version(), version) << "nothing changed and nothing modifies: no pass";
  // An explicit update runs a pass even when nothing has changed, so the version rises.
  s->update_now();
  EXPECT_GT(s->pose_version(), version);
}
