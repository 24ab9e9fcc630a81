// Crossfades between animations and the metadata libraries carry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/node3d.h"

using namespace orv;

namespace {

const Vec3 kY(0, 1, 0);

Quat about_y(float degrees) { return Quat::from_axis_angle(kY, degrees * kPiF / 180.0f); }

// An endless pose: the node "Box" at `at`, turned `degrees` about y, shown or not.
std::shared_ptr<Animation> pose(const Vec3& at, float degrees, bool shown) {
  auto a = std::make_shared<Animation>();
  a->set_length(1.0);
  a->set_loop_mode(LoopMode::Linear);
  // The function returns a value, so it checks with EXPECT; an ASSERT macro returns void and would
  // not compile here. With a single key at time 0 a track samples the same at any moment, so a
  // change in the box between two poses comes from the blend weights alone.
  EXPECT_EQ(a->insert_key(a->add_track(TrackType::Position3D, "Box"), 0.0, at), Error::Ok);
  EXPECT_EQ(a->insert_key(a->add_track(TrackType::Rotation3D, "Box"), 0.0, about_y(degrees)), Error::Ok);
  EXPECT_EQ(a->insert_key(a->add_track(TrackType::Value, "Box:visible"), 0.0, shown), Error::Ok);
  return a;
}

// "Box" sliding along x by a metre a second, looping each second.
std::shared_ptr<Animation> slide() {
  auto a = std::make_shared<Animation>();
  a->set_length(1.0);
  a->set_loop_mode(LoopMode::Linear);
  const int t = a->add_track(TrackType::Position3D, "Box");
  EXPECT_EQ(a->insert_key(t, 0.0, Vec3(0, 0, 0)), Error::Ok);
  EXPECT_EQ(a->insert_key(t, 1.0, Vec3(1, 0, 0)), Error::Ok);
  return a;
}

// Members initialise in declaration order, so the tree has to stand before the nodes made under
// its root. The player is a sibling of Box under Model, and the track path "Box" is resolved from
// there.
struct Stage {
  SceneTree tree{std::make_unique<ManualClock>()};
  Node3D* model = tree.root()->make_child<Node3D>("Model");
  Node3D* box = model->make_child<Node3D>("Box");
  Node3D* other = model->make_child<Node3D>("Other");
  AnimationPlayer* player = model->make_child<AnimationPlayer>();
  std::shared_ptr<AnimationLibrary> library = std::make_shared<AnimationLibrary>();

  Stage() {
    EXPECT_EQ(player->add_animation_library("", library), Error::Ok);
    // In manual mode time moves through advance and not with the tree, so a test sets the exact
    // second at which it reads the weights.
    player->set_callback_mode(AnimationCallbackMode::Manual);
  }
  void add(const std::string& name, std::shared_ptr<Animation> a) {
    // The player already holds this same library, so a clip added later can be played at once. A
    // failing ASSERT leaves just this function, not the test that called it.
    ASSERT_EQ(library->add_animation(name, std::move(a)), Error::Ok);
  }
};

}  // namespace

TEST(AnimationCrossfade, HalfASecondOfBlendGivesHalfwayWeightsAtAQuarter) {
  struct Case {
    double after;  // seconds of animation time into the crossfade
    float speed;
    // The outgoing weight falls linearly over the 0.5 s of blend: 1 - after * speed / 0.5. At
    // 0.125 s and speed 2 that is 1 - 0.25 / 0.5 = 0.5.
    double weight_from;
    float x;  // from x = 0 toward x = 2
    float degrees;
    // A tie goes to the outgoing animation: the cases with weight 0.5 still expect true.
    bool shown;  // the heavier one's switch
  };
  const Case cases[] = {
      {0.0, 1.0f, 1.0, 0.0f, 0.0f, true},     {0.125, 1.0f, 0.75, 0.5f, 22.5f, true},
      {0.25, 1.0f, 0.5, 1.0f, 45.0f, true},   {0.375, 1.0f, 0.25, 1.5f, 67.5f, false},
      {0.5, 1.0f, 0.0, 2.0f, 90.0f, false},   {0.9, 1.0f, 0.0, 2.0f, 90.0f, false},
      {0.125, 2.0f, 0.5, 1.0f, 45.0f, true},  // twice the speed: the blend passes twice as fast
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("after " + std::to_string(c.after) + " s at speed " + std::to_string(c.speed));
    Stage s;
    s.add("from", pose(Vec3(0, 0, 0), 0, true));
    s.add("to", pose(Vec3(2, 0, 0), 90, false));
    s.player->set_speed_scale(c.speed);
    ASSERT_EQ(s.player->play("from"), Error::Ok);
    // The first animation must be playing before the second play, or the second would start at
    // once with no fade.
    s.player->advance(0.1);
    ASSERT_EQ(s.player->play("to", 0.5), Error::Ok);
    EXPECT_EQ(s.player->current_animation(), "to");
    s.player->advance(c.after);
    EXPECT_NEAR(s.player->blend_weight("from"), c.weight_from, 1e-9);
    EXPECT_NEAR(s.player->blend_weight("to"), 1.0 - c.weight_from, 1e-9);
    EXPECT_EQ(s.player->is_blending(), c.weight_from > 0.0);
    EXPECT_NEAR(s.box->position().x, c.x, 1e-5f);
    // The angle is compared in radians: at weight 0.5 the 45 degrees are about 0.785.
    EXPECT_NEAR(s.box->rotation().y, c.degrees * kPiF / 180.0f, 1e-4f);
    EXPECT_EQ(s.box->is_visible(), c.shown);
  }
}

TEST(AnimationCrossfade, TheOutgoingAnimationPlaysOnAndTargetsOfOneAnimationTakeItsValue) {
  Stage s;
  auto both = slide();
  // The rest pose has no track for Other, so during the fade one of the two animations moves it
  // and the other does not.
  const int t = both->add_track(TrackType::Position3D, "Other");
  ASSERT_EQ(both->insert_key(t, 0.0, Vec3(0, 5, 0)), Error::Ok);
  s.add("slide", both);
  s.add("rest", pose(Vec3(0, 0, 0), 0, true));
  ASSERT_EQ(s.player->play("slide"), Error::Ok);
  s.player->advance(0.2);
  ASSERT_EQ(s.player->play("rest", 0.5), Error::Ok);
  s.player->advance(0.25);
  // The slide reached 0.45 s and weighs half; the rest pose holds x = 0.
  EXPECT_NEAR(s.box->position().x, 0.225f, 1e-5f);
  // The slide weighs 0.5 here, yet y is the full 5 and not 2.5: a target is shared out among the
  // animations that have a track for it.
  EXPECT_NEAR(s.other->position().y, 5.0f, 1e-5f) << "only the slide moves Other: nothing pulls it back";
}

TEST(AnimationCrossfade, ACrossfadeDuringAnotherFadesEveryAnimationFromWhereItGot) {
  Stage s;
  s.add("a", pose(Vec3(0, 0, 0), 0, true));
  s.add("b", pose(Vec3(1, 0, 0), 0, true));
  s.add("c", pose(Vec3(4, 0, 0), 0, true));
  ASSERT_EQ(s.player->play("a"), Error::Ok);
  s.player->advance(0.1);
  ASSERT_EQ(s.player->play("b", 0.5), Error::Ok);
  s.player->advance(0.25);
  // At this moment a and b weigh 0.5 each. The new fade takes 1 s, so after 0.5 s both are halved
  // to 0.25 and c has the remaining 0.5.
  ASSERT_EQ(s.player->play("c", 1.0), Error::Ok);
  s.player->advance(0.5);
  EXPECT_NEAR(s.player->blend_weight("a"), 0.25, 1e-9);
  EXPECT_NEAR(s.player->blend_weight("b"), 0.25, 1e-9);
  EXPECT_NEAR(s.player->blend_weight("c"), 0.5, 1e-9);
  EXPECT_NEAR(s.box->position().x, 0.25f * 0 + 0.25f * 1 + 0.5f * 4, 1e-5f);
  // This completes the 1 s fade, so a and b drop out together and c alone sets x.
  s.player->advance(0.5);
  EXPECT_FALSE(s.player->is_blending());
  EXPECT_NEAR(s.box->position().x, 4.0f, 1e-5f);
}

TEST(AnimationCrossfade, WithoutABlendOrAnythingPlayingItStartsAtOnce) {
  Stage s;
  s.add("a", pose(Vec3(0, 0, 0), 0, true));
  s.add("b", pose(Vec3(1, 0, 0), 0, true));
  // Nothing plays yet: no fade.
  ASSERT_EQ(s.player->play("a", 0.5), Error::Ok);
  EXPECT_FALSE(s.player->is_blending());
  EXPECT_EQ(s.player->blend_weight("a"), 1.0);
  EXPECT_EQ(s.player->play("missing", 0.5), Error::InvalidParameter);
  // Zero, negative and NaN blend times are accepted and mean no blend; they are not errors.
  for (const double bad : {0.0, -1.0, std::nan("")}) {
    ASSERT_EQ(s.player->play("b", bad), Error::Ok);
    EXPECT_FALSE(s.player->is_blending());
    // Going back to a makes the next round's play of b a real change of animation, since playing
    // the current one again never fades.
    ASSERT_EQ(s.player->play("a"), Error::Ok);
  }
  // Asked for again, the current animation plays on as it was.
  s.player->advance(0.3);
  ASSERT_EQ(s.player->play("a", 0.5), Error::Ok);
  EXPECT_FALSE(s.player->is_blending());
  // The position is still 0.3, which shows that the repeated play did not restart the clip.
  EXPECT_NEAR(s.player->current_animation_position(), 0.3, 1e-9);
  // A plain play of another animation and a stop end a fade.
  ASSERT_EQ(s.player->play("b", 0.5), Error::Ok);
  EXPECT_TRUE(s.player->is_blending());
  ASSERT_EQ(s.player->play("a"), Error::Ok);
  EXPECT_FALSE(s.player->is_blending());
  ASSERT_EQ(s.player->play("b", 0.5), Error::Ok);
  s.player->stop();
  EXPECT_FALSE(s.player->is_blending());
  // Once stopped, even the animation that was fading out weighs nothing.
  EXPECT_EQ(s.player->blend_weight("a"), 0.0);
}

TEST(AnimationLibrary, MetadataRoundTripsThroughThePlayer) {
  Stage s;
  auto seated = std::make_shared<AnimationLibrary>();
  seated->set_meta("seat_contact_y", 0.4212);
  seated->set_meta("tool", "rigger");
  ASSERT_EQ(s.player->add_animation_library("seated", seated), Error::Ok);
  std::shared_ptr<AnimationLibrary> back = s.player->animation_library("seated");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->has_meta("seat_contact_y"));
  EXPECT_EQ(back->get_meta("seat_contact_y"), 0.4212);
  EXPECT_EQ(back->get_meta("tool"), "rigger");
  // The second argument is the fallback, returned because the key is not there.
  EXPECT_EQ(back->get_meta("missing", 0.44), 0.44);
  back->remove_meta("tool");
  // The player hands out the library itself and not a copy, so removing a key through one pointer
  // shows through the other.
  EXPECT_FALSE(seated->has_meta("tool"));
  EXPECT_EQ(seated->meta(), (Record{{"seat_contact_y", 0.4212}}));
  // A copy of the player shares its libraries, metadata and all.
  std::unique_ptr<Node> copy = s.player->duplicate(DuplicateDepth::Deep);
  auto* player2 = dynamic_cast<AnimationPlayer*>(copy.get());
  ASSERT_TRUE(player2);
  // The pointers are compared: even a deep duplicate refers to the same library object.
  EXPECT_EQ(player2->animation_library("seated"), seated);
  EXPECT_EQ(player2->callback_mode(), AnimationCallbackMode::Manual);
  EXPECT_FALSE(player2->is_playing());
}
