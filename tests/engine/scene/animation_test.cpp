// Animations: sampling, looping, baking and cleaning; players with
// libraries writing bones, nodes, blend shapes and values.
#include "engine/scene/animation_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"

using namespace orv;

namespace {

const Vec3 kY(0, 1, 0);

Quat about_y(float degrees) { return Quat::from_axis_angle(kY, degrees * kPiF / 180.0f); }

// A node "Box" moving along x by one metre a second for one second.
std::shared_ptr<Animation> slide(LoopMode loop) {
  auto a = std::make_shared<Animation>();
  a->set_length(1.0);
  a->set_loop_mode(loop);
  // Both keys go into one track, which makes x equal to the time in seconds. The tests below rely
  // on that when they compare a position with a playback time.
  const int t = a->add_track(TrackType::Position3D, "Box");
  EXPECT_EQ(a->insert_key(t, 0.0, Vec3(0, 0, 0)), Error::Ok);
  EXPECT_EQ(a->insert_key(t, 1.0, Vec3(1, 0, 0)), Error::Ok);
  return a;
}

// The tree is declared first because the other members are made under its root while the struct
// initialises. The player sits beside Box under Model, so the path "Box" finds it.
struct Stage {
  SceneTree tree{std::make_unique<ManualClock>()};
  Node3D* model = tree.root()->make_child<Node3D>("Model");
  Node3D* box = model->make_child<Node3D>("Box");
  AnimationPlayer* player = model->make_child<AnimationPlayer>();

  void add(const std::string& name, std::shared_ptr<Animation> a, const std::string& library = "") {
    // A library is made the first time its name is used, because adding a second one under the
    // same name is refused.
    if (!player->has_animation_library(library)) {
      ASSERT_EQ(player->add_animation_library(library, std::make_shared<AnimationLibrary>()), Error::Ok);
    }
    // The clip goes into the library that the player already holds, so it can be played right
    // after this call.
    ASSERT_EQ(player->animation_library(library)->add_animation(name, std::move(a)), Error::Ok);
  }
};

}  // namespace

TEST(Animation, ARotationTrackAt30FpsGivesItsKeysAndTheSlerpBetweenThem) {
  Animation a;
  const int t = a.add_track(TrackType::Rotation3D, "Skeleton3D:Head");
  ASSERT_EQ(a.insert_key(t, 0.0, about_y(0)), Error::Ok);
  ASSERT_EQ(a.insert_key(t, 2.0 / 30.0, about_y(180)), Error::Ok);
  // The keys arrive as 0, 2 and 1 thirtieths of a second; the checks on count and key time below
  // show that the track keeps them sorted by time.
  ASSERT_EQ(a.insert_key(t, 1.0 / 30.0, about_y(90)), Error::Ok);  // inserted out of order
  struct Case {
    double time;
    float degrees;
  };
  // Between keys the angle follows the slerp: 1.25 frames is a quarter of the way from 90 to 180,
  // so 112.5. Times before the first key or after the last take that key's value, here 0 and 180.
  const Case cases[] = {{0.0, 0}, {1.0 / 30.0, 90}, {0.5 / 30.0, 45}, {1.25 / 30.0, 112.5f}, {-1.0, 0}, {1.0, 180}};
  for (const Case& c : cases) {
    // The sample is a variant, and std::get throws if the track gives another kind than a
    // rotation.
    const Quat q = std::get<Quat>(a.sample(t, c.time));
    EXPECT_TRUE(q.same_rotation(about_y(c.degrees), 1e-4f)) << "at " << c.time * 30.0 << " frames";
  }
  EXPECT_EQ(a.track_key_count(t), 3);
  EXPECT_NEAR(a.track_key_time(t, 1), 1.0 / 30.0, 1e-12);
  // The track path splits at the colon into the node's path and the name within that node, here a
  // bone.
  EXPECT_EQ(a.track_node_path(t), "Skeleton3D");
  EXPECT_EQ(a.track_subname(t), "Head");
}

TEST(Animation, AStepTrackHoldsEachValueUntilTheNextKey) {
  Animation a;
  const int t = a.add_track(TrackType::BlendShape, "Face:blink");
  a.set_track_interpolation(t, TrackInterpolation::Nearest);
  ASSERT_EQ(a.insert_key(t, 0.0, 0.25f), Error::Ok);
  ASSERT_EQ(a.insert_key(t, 0.5, 1.0f), Error::Ok);
  EXPECT_FLOAT_EQ(std::get<float>(a.sample(t, 0.0)), 0.25f);
  EXPECT_FLOAT_EQ(std::get<float>(a.sample(t, 0.49)), 0.25f);
  // A key's value holds from its own time on: at 0.49 the first still counts, at exactly 0.5 the
  // second does. After the last key its value stays.
  EXPECT_FLOAT_EQ(std::get<float>(a.sample(t, 0.5)), 1.0f);
  EXPECT_FLOAT_EQ(std::get<float>(a.sample(t, 3.0)), 1.0f);
}

TEST(Animation, KeysOfTheWrongKindOrNotFiniteAreRefused) {
  Animation a;
  const int pos = a.add_track(TrackType::Position3D, "Box");
  const int shape = a.add_track(TrackType::BlendShape, "Face:smile");
  const int value = a.add_track(TrackType::Value, "Box:visible");
  // Without a name after the colon no track is made, and the result is -1 instead of an index.
  EXPECT_EQ(a.add_track(TrackType::BlendShape, "Face"), -1) << "a blend shape track names its shape";
  EXPECT_EQ(a.insert_key(pos, 0.0, 1.0f), Error::InvalidParameter);
  // A key's time has to be finite and not negative, and its value has to be finite as well; each
  // of these is refused on its own.
  EXPECT_EQ(a.insert_key(pos, -1.0, Vec3(0)), Error::InvalidParameter);
  EXPECT_EQ(a.insert_key(pos, 0.0, Vec3(std::nanf(""), 0, 0)), Error::InvalidParameter);
  EXPECT_EQ(a.insert_key(shape, 0.0, Quat()), Error::InvalidParameter);
  EXPECT_EQ(a.insert_key(shape, std::numeric_limits<double>::infinity(), 1.0f), Error::InvalidParameter);
  // The first key fixes the kind of a value track. After this bool a float is refused, although
  // either would do for a fresh track.
  EXPECT_EQ(a.insert_key(value, 0.0, true), Error::Ok);
  EXPECT_EQ(a.insert_key(value, 1.0, 2.0f), Error::InvalidParameter) << "a value track keeps one kind";
  // The three tracks made above have indices 0 to 2, so 7 is out of range and is refused like a
  // bad key.
  EXPECT_EQ(a.insert_key(7, 0.0, 1.0f), Error::InvalidParameter);
}

TEST(Animation, BakingResamplesEveryTrackFromTheStartAtAFixedRate) {
  Animation a;
  a.set_length(1.0);
  const int move = a.add_track(TrackType::Position3D, "Box");
  // The first key comes 0.2 s in, which lets the test see whether baking starts at time 0 or at
  // the first key.
  ASSERT_EQ(a.insert_key(move, 0.2, Vec3(0, 0, 0)), Error::Ok);
  ASSERT_EQ(a.insert_key(move, 0.7, Vec3(5, 0, 0)), Error::Ok);
  const int step = a.add_track(TrackType::BlendShape, "Face:blink");
  a.set_track_interpolation(step, TrackInterpolation::Nearest);
  ASSERT_EQ(a.insert_key(step, 0.0, 0.0f), Error::Ok);
  // This key lies between the frames at 0.4 and 0.5, so baking at 10 per second cannot keep its
  // exact time.
  ASSERT_EQ(a.insert_key(step, 0.45, 1.0f), Error::Ok);
  // A rate of zero is refused, and the bake that follows still finds the keys as they were
  // inserted.
  EXPECT_EQ(a.bake(0.0), Error::InvalidParameter);
  ASSERT_EQ(a.bake(10.0), Error::Ok);
  ASSERT_EQ(a.track_key_count(move), 11) << "0, 0.1, ... 1.0: the leading time is kept";
  EXPECT_NEAR(a.track_key_time(move, 0), 0.0, 1e-12);
  EXPECT_NEAR(a.track_key_time(move, 10), 1.0, 1e-12);
  EXPECT_TRUE(is_equal_approx(std::get<Vec3>(a.track_key_value(move, 1)), Vec3(0, 0, 0), 1e-5f));
  // Key 4 is at 0.4 s: (0.4 - 0.2) / 0.5 of the way from 0 to 5, which is 2. Key 1 comes before
  // the first original key and key 9 after the last, so they hold the end values.
  EXPECT_TRUE(is_equal_approx(std::get<Vec3>(a.track_key_value(move, 4)), Vec3(2, 0, 0), 1e-5f));
  EXPECT_TRUE(is_equal_approx(std::get<Vec3>(a.track_key_value(move, 9)), Vec3(5, 0, 0), 1e-5f));
  // A stepped track stays stepped: sampled at the frames, it still jumps.
  EXPECT_EQ(a.track_interpolation(step), TrackInterpolation::Nearest);
  // The jump from 0 to 1 has moved from 0.45 to the next frame at 0.5, so at 0.45 the value of
  // frame 0.4 still holds.
  EXPECT_FLOAT_EQ(std::get<float>(a.sample(step, 0.45)), 0.0f);
  EXPECT_FLOAT_EQ(std::get<float>(a.sample(step, 0.5)), 1.0f);

  Animation odd;
  // The length is two and a half frames at 10 per second. The end gets a key of its own, so the
  // last gap is 0.05 s and not 0.1.
  odd.set_length(0.25);
  const int t = odd.add_track(TrackType::Scale3D, "Box");
  ASSERT_EQ(odd.insert_key(t, 0.0, Vec3(1)), Error::Ok);
  ASSERT_EQ(odd.bake(10.0), Error::Ok);
  ASSERT_EQ(odd.track_key_count(t), 4) << "0, 0.1, 0.2 and the end at 0.25";
  EXPECT_NEAR(odd.track_key_time(t, 3), 0.25, 1e-12);
}

TEST(Animation, TracksThatNeverChangeAreDropped) {
  Animation a;
  const int still = a.add_track(TrackType::Position3D, "A");
  const int turned = a.add_track(TrackType::Rotation3D, "B");
  const int moving = a.add_track(TrackType::Scale3D, "C");
  a.add_track(TrackType::BlendShape, "D:smile");  // no keys at all
  for (double t : {0.0, 0.5, 1.0}) ASSERT_EQ(a.insert_key(still, t, Vec3(1, 2, 3)), Error::Ok);
  // q and -q are one rotation.
  ASSERT_EQ(a.insert_key(turned, 0.0, about_y(30)), Error::Ok);
  // Both keys turn the node the same way although their components differ in sign, so a comparison
  // number by number would wrongly keep this track.
  ASSERT_EQ(a.insert_key(turned, 1.0, -about_y(30)), Error::Ok);
  ASSERT_EQ(a.insert_key(moving, 0.0, Vec3(1)), Error::Ok);
  ASSERT_EQ(a.insert_key(moving, 1.0, Vec3(2)), Error::Ok);
  // Three go: the still position, the rotation that only changes sign, and the track without keys.
  EXPECT_EQ(a.remove_constant_tracks(), 3);
  ASSERT_EQ(a.track_count(), 1);
  // The indices close up after a removal: C was track 2 and is now track 0, so an index taken
  // before the call no longer fits.
  EXPECT_EQ(a.track_path(0), "C");
  EXPECT_EQ(a.track_type(0), TrackType::Scale3D);
}

TEST(AnimationPlayer, LoopModesWrapBounceOrStopAtTheEnd) {
  struct Case {
    LoopMode loop;
    double advance;
    float x;
    bool playing;
    int finished;
  };
  // A ping-pong clip of 1 s repeats every 2 s: 1.25 is on the way back, at 2 - 1.25 = 0.75, and
  // 2.25 is going forward again at 0.25. Without looping, the time stops at the end, 1.0, and the
  // signal comes once.
  const Case cases[] = {
      {LoopMode::Linear, 1.25, 0.25f, true, 0},
      {LoopMode::PingPong, 1.25, 0.75f, true, 0},
      {LoopMode::PingPong, 2.25, 0.25f, true, 0},
      {LoopMode::None, 1.25, 1.0f, false, 1},
      {LoopMode::None, 0.5, 0.5f, true, 0},
  };
  for (const Case& c : cases) {
    Stage s;
    s.add("slide", slide(c.loop));
    int finished = 0;
    // The handler must be connected before advance, as the signal is emitted during that call.
    s.player->animation_finished.connect([&](const std::string& name) {
      EXPECT_EQ(name, "slide");
      ++finished;
    });
    ASSERT_EQ(s.player->play("slide"), Error::Ok);
    s.player->advance(c.advance);
    SCOPED_TRACE(testing::Message() << "loop " << int(c.loop) << " advanced " << c.advance);
    EXPECT_NEAR(s.box->position().x, c.x, 1e-5f);
    // The slide moves a metre a second, so the same number serves for x and for the position. On
    // the way back the player reports the folded time, not the total.
    EXPECT_NEAR(s.player->current_animation_position(), c.x, 1e-5);
    EXPECT_EQ(s.player->is_playing(), c.playing);
    EXPECT_EQ(finished, c.finished);
  }
}

TEST(AnimationPlayer, ProcessModeFollowsTheTreeAndManualModeOnlyItsOwner) {
  Stage s;
  s.add("slide", slide(LoopMode::Linear));
  ASSERT_EQ(s.player->play("slide"), Error::Ok);
  // The step is in milliseconds: 250 moves the clip by 0.25 s.
  s.tree.step(250);
  EXPECT_NEAR(s.box->position().x, 0.25f, 1e-4f);

  s.player->set_callback_mode(AnimationCallbackMode::Manual);
  // The tree moves on by the same amount as before, but in manual mode the player stays at 0.25
  // until its owner calls advance.
  s.tree.step(250);
  EXPECT_NEAR(s.box->position().x, 0.25f, 1e-4f);
  s.player->advance(0.5);
  EXPECT_NEAR(s.box->position().x, 0.75f, 1e-4f);

  // Switched off, it neither advances nor writes.
  s.player->set_active(false);
  // The box is put where the clip would never take it, so any write by the inactive player would
  // show.
  s.box->set_position(Vec3(9, 0, 0));
  s.player->advance(0.1);
  s.player->seek(0.0, true);
  EXPECT_EQ(s.box->position().x, 9.0f);
  s.player->set_active(true);
  // With true as its second argument seek writes the pose at once; no advance is needed before the
  // box is read.
  s.player->seek(0.5, true);
  EXPECT_NEAR(s.box->position().x, 0.5f, 1e-4f);

  // Paused keeps the place; play resumes it; stop goes back to the start.
  s.player->pause();
  s.player->advance(0.2);
  EXPECT_NEAR(s.player->current_animation_position(), 0.5, 1e-9);
  // Without a name, play goes on from the paused place: 0.5 s and then another 0.1 gives 0.6.
  ASSERT_EQ(s.player->play(), Error::Ok);
  s.player->advance(0.1);
  EXPECT_NEAR(s.player->current_animation_position(), 0.6, 1e-9);
  s.player->stop();
  EXPECT_EQ(s.player->current_animation_position(), 0.0);
  EXPECT_FALSE(s.player->is_playing());
}

TEST(AnimationPlayer, LibrariesQualifyNamesAndUnknownAnimationsAreRefused) {
  Stage s;
  s.add("idle", slide(LoopMode::Linear));
  s.add("seated_idle", slide(LoopMode::Linear), "seated");
  EXPECT_TRUE(s.player->has_animation("idle"));
  EXPECT_TRUE(s.player->has_animation("seated/seated_idle"));
  // A clip in a named library is found only under "library/name"; its bare name is not searched
  // for.
  EXPECT_FALSE(s.player->has_animation("seated_idle"));
  EXPECT_EQ(s.player->animation_list(), (std::vector<std::string>{"idle", "seated/seated_idle"}));
  EXPECT_EQ(s.player->add_animation_library("seated", std::make_shared<AnimationLibrary>()), Error::InvalidParameter);
  // The slash separates library from animation, so neither kind of name may contain one, or a
  // qualified name could be read in two ways.
  EXPECT_EQ(s.player->add_animation_library("a/b", std::make_shared<AnimationLibrary>()), Error::InvalidParameter);
  EXPECT_EQ(AnimationLibrary().add_animation("a/b", slide(LoopMode::None)), Error::InvalidParameter);
  EXPECT_EQ(s.player->play("walk"), Error::InvalidParameter);
  // Nothing has been played yet, and the refused "walk" above did not become the current animation
  // either.
  EXPECT_EQ(s.player->play(), Error::InvalidParameter) << "nothing to resume";
  ASSERT_EQ(s.player->play("seated/seated_idle"), Error::Ok);
  EXPECT_EQ(s.player->current_animation(), "seated/seated_idle");
  // The playing clip belongs to this library, so removing it also stops the player and clears the
  // current name.
  s.player->remove_animation_library("seated");
  EXPECT_FALSE(s.player->is_playing());
  EXPECT_EQ(s.player->current_animation(), "");
}

TEST(AnimationPlayer, TracksWriteBonesBlendShapesAndValuesAndSkipWhatIsMissing) {
  Stage s;
  auto* skel = s.model->make_child<Skeleton3D>("Skeleton3D");
  const int head = skel->add_bone("Head");
  auto mesh = std::make_shared<Mesh>();
  ASSERT_EQ(mesh->add_blend_shape("smile"), Error::Ok);
  auto* face = s.model->make_child<MeshInstance>(mesh, "Face");

  auto a = std::make_shared<Animation>();
  a->set_length(1.0);
  // Calls with the same path and type add keys to one track, since the track is looked up before
  // it is made. The type is part of the lookup, so one path may have tracks of several types.
  auto key = [&](TrackType type, const std::string& path, double t, AnimValue v) {
    int track = a->find_track(path, type);
    if (track < 0) track = a->add_track(type, path);
    ASSERT_EQ(a->insert_key(track, t, v), Error::Ok) << path;
  };
  key(TrackType::Rotation3D, "Skeleton3D:Head", 0.0, about_y(0));
  key(TrackType::Rotation3D, "Skeleton3D:Head", 1.0, about_y(90));
  key(TrackType::Position3D, "Skeleton3D:Jaw", 0.0, Vec3(1));  // no such bone
  key(TrackType::BlendShape, "Face:smile", 0.0, 0.0f);
  key(TrackType::BlendShape, "Face:smile", 1.0, 1.0f);
  key(TrackType::Value, "Box:visible", 0.0, true);
  key(TrackType::Value, "Box:visible", 0.5, false);
  key(TrackType::Value, "Box:position", 0.0, Vec3(0, 0, 0));
  key(TrackType::Value, "Box:position", 1.0, Vec3(0, 2, 0));
  // The single key is at 1.0 but the clip is read at 0.5: before its first key a track gives that
  // key's value, so the metadata is already 4.
  key(TrackType::Value, "Box:metadata/energy", 1.0, 4.0f);
  key(TrackType::Value, "Ghost:position", 0.0, Vec3(1));  // no such node
  s.add("show", a);
  ASSERT_EQ(s.player->play("show"), Error::Ok);
  // Halfway, the rotation is 45 degrees, the blend shape 0.5 and y is 1. The tracks for the bone
  // and the node that do not exist are passed over, and the others are still written.
  s.player->advance(0.5);
  EXPECT_TRUE(skel->bone_pose_rotation(head).same_rotation(about_y(45), 1e-4f));
  EXPECT_NEAR(face->blend_shape_value(0), 0.5f, 1e-5f);
  EXPECT_FALSE(s.box->is_visible()) << "bools step";
  EXPECT_NEAR(s.box->position().y, 1.0f, 1e-5f);
  // The float from the track is read back from the metadata as a double; 4 is exact in both.
  EXPECT_DOUBLE_EQ(s.box->get_meta("energy").get<double>(), 4.0);

  // What a caller reads back of a clip: kinds, paths and first keys.
  EXPECT_EQ(a->track_type(a->find_track("Face:smile", TrackType::BlendShape)), TrackType::BlendShape);
  // Track 0 is the head's rotation because its key was the first to be added.
  EXPECT_STREQ(track_type_name(a->track_type(0)), "rotation_3d");
  EXPECT_FLOAT_EQ(std::get<float>(a->track_key_value(a->find_track("Face:smile", TrackType::BlendShape), 1)), 1.0f);
}
