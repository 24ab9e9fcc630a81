// The companion actor on the package's figure: fitting, the resting pose,
// the fade, pose pacing and the view test, the caption, cues, the mouth.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/skeleton3d.h"
#include "engine/core/file_io.h"
#include "shell/companion/companion.h"
#include "shell/companion/reply_player.h"
#include "shell/widgets/status_pill.h"
#include "tests/shell/companion/actor_rig.h"
#include "tests/shell/companion/pcm.h"

using namespace orv;
using orv::shell::ActorCue;
using orv::shell::ActorState;
using orv::shell::AvatarRig;
using orv::shell::CompanionActor;
using orv::shell::Expression;
using orv::shell::RigBone;
using orv::test::ActorRig;

namespace {

TEST(CompanionActor, AStandingAvatarOfAnySizeIs155TallWithItsFeet4mmAboveTheFloor) {
  for (float size : {1.0f, 0.01f, 3.0f}) {
    log::Capture lines(true);
    ActorRig r(false, {.size = size});
    const Aabb& b = r.actor->visual_bounds();
    EXPECT_NEAR(b.size.y, 1.55f, 1e-4f) << size;
    EXPECT_NEAR(b.position.y, 0.004f, 1e-5f) << size;
    ASSERT_FALSE(lines.lines().empty());
    char expected[80];
    std::snprintf(expected, sizeof expected, "ORVANE_COMPANION rig raw_height_m=%.3f raw_bottom_m=", 1.70 * size);
    EXPECT_EQ(lines.lines()[0].rfind(expected, 0), 0u) << lines.lines()[0];
    EXPECT_TRUE(lines.lines()[0].ends_with(" height_m=1.550")) << lines.lines()[0];
  }
}

TEST(CompanionActor, AHoveringAvatarIs545mmHeadToFootWithinAFigureOf75To90cm) {
  struct Case {
    float hat;
    float height;  // of the whole fitted figure
  };
  // The figure is 1.39 from head bone to foot bone and 1.70 tall, plus its hat.
  const Case cases[] = {
      {0.0f, 0.75f},                          // 0.666 m unclamped: raised to the least
      {0.35f, 0.545f * 2.05f / 1.39f},        // within the range: head to foot exactly 0.545 m
      {0.8f, 0.9f},                           // 1.0 m unclamped: lowered to the most
  };
  for (const Case& c : cases) {
    ActorRig r(true, {.hat = c.hat});
    const Aabb& b = r.actor->visual_bounds();
    EXPECT_NEAR(b.size.y, c.height, 1e-3f) << "hat " << c.hat;
    const float factor = b.size.y / (1.70f + c.hat);
    // The point 0.07 model units above the head bone hangs at the origin.
    EXPECT_NEAR(r.actor->rig().rest_position(RigBone::Head).y, -0.07f * factor, 1e-4f) << "hat " << c.hat;
    ASSERT_NE(r.actor->flight(), nullptr);
    EXPECT_NEAR(r.actor->flight()->center_y(), b.center().y, 1e-5f) << "the flight knows the fitted box";
  }
}

TEST(CompanionActor, StartingTurnsTheArmsDownFadesInAndTakesTheExpressions) {
  ActorRig r(false);
  Skeleton3D* sk = r.actor->rig().skeleton();
  ASSERT_NE(sk, nullptr);
  // The file's arms are held out to the sides; the rest offsets bring the
  // left one down about +z by 1.23 rad.
  const int arm = sk->find_bone("LeftUpperArm"), hand = sk->find_bone("LeftHand");
  const Vec3 reach = sk->bone_global_pose(hand).origin - sk->bone_global_pose(arm).origin;
  EXPECT_NEAR(std::atan2(-reach.y, reach.x), 1.23f, 1e-3f);
  EXPECT_TRUE(r.actor->rig().has_bone(RigBone::RightHand));

  for (MeshInstance* m : r.actor->rig().meshes()) {
    EXPECT_EQ(m->cast_shadow(), ShadowCasting::Off);
    EXPECT_EQ(value_as_float(m->instance_shader_parameter(AvatarRig::FADE_PARAMETER)), 0.0f);
  }
  r.frames(6);  // 0.1 s
  EXPECT_NEAR(r.actor->fade(), 0.1f / 0.18f, 1e-4f);
  r.frames(6);
  EXPECT_EQ(r.actor->fade(), 1.0f);
  EXPECT_EQ(value_as_float(r.actor->rig().meshes()[0]->instance_shader_parameter("avatar_fade")), 1.0f);

  for (int e = 0; e < shell::kExpressionCount; ++e) {
    const auto& binds = r.actor->rig().binds(Expression(e));
    ASSERT_EQ(binds.size(), 1u) << shell::expression_name(Expression(e));
    EXPECT_EQ(binds[0].mesh, r.face());
    EXPECT_EQ(binds[0].full, 1.0f);
  }
  EXPECT_EQ(r.actor->model()->find_descendant_of_type<AnimationPlayer>(), nullptr) << "the clips' player is removed";
}

TEST(CompanionActor, ChainedPassesAreDroppedOnceForEachMaterialThatHasOne) {
  ActorRig r(false, {}, false);
  auto pass = std::make_shared<StandardMaterial>();
  std::shared_ptr<StandardMaterial> cloth = r.asset.materials[1];
  ASSERT_EQ(cloth->set_next_pass(pass), Error::Ok);
  r.start();
  auto* body = dynamic_cast<MeshInstance*>(r.actor->model()->find_descendant("Body"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->surface_override_material(0), nullptr) << "skin has no chained pass";
  const std::shared_ptr<Material> copy = body->surface_override_material(1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->next_pass(), nullptr);
  EXPECT_EQ(cloth->next_pass(), pass) << "the shared material is left as it was";
}

TEST(CompanionActor, ItPosesAtMost30TimesASecondAndOnlyInView) {
  ActorRig r(false);
  r.frames(120, 1000.0 / 120.0);  // one second at 120 frames a second
  EXPECT_GE(r.actor->pose_updates(), 29);
  EXPECT_LE(r.actor->pose_updates(), 31);
  // Turned away, the next view test finds it out of view and posing stops.
  r.camera->set_transform(Transform3D::looking_at_from(Vec3(0.0f, 1.5f, 2.0f), Vec3(0.0f, 1.5f, 6.0f)));
  r.frames(30);
  EXPECT_FALSE(r.actor->in_view());
  const int updates = r.actor->pose_updates();
  r.frames(60);
  EXPECT_EQ(r.actor->pose_updates(), updates);
  // Looking back, it is posed again within a view step.
  r.camera->set_transform(Transform3D::looking_at_from(Vec3(0.0f, 1.5f, 2.0f), Vec3(0.0f, 1.2f, 0.0f)));
  r.frames(10);
  EXPECT_TRUE(r.actor->in_view());
  EXPECT_GT(r.actor->pose_updates(), updates);
}

TEST(CompanionActor, ItsGazeTurnsAtMost052RadEvenForATargetBehindIt) {
  ActorRig r(false);
  // Behind it and to its right, looking at it.
  r.camera->set_transform(Transform3D::looking_at_from(Vec3(-3.0f, 1.6f, -3.0f), Vec3(0.0f, 1.2f, 0.0f)));
  r.frames(120);
  EXPECT_NEAR(r.actor->attention().x, -0.52f, 1e-3f);
  EXPECT_NEAR(r.actor->rig().angles(RigBone::Head).y, -0.52f * 0.78f, 1e-3f);
  r.actor->set_state(ActorState::Thinking);
  r.frames(120);
  EXPECT_NEAR(r.actor->attention().x, -0.52f + 0.25f, 1e-3f) << "a glance aside";
  EXPECT_NEAR(r.actor->rig().angles(RigBone::Head).z, -0.1f, 1e-6f);
}

TEST(CompanionActor, TheMouthFollowsTheLoudnessOfTheReply) {
  struct Case {
    bool hovering;
    float sample;  // a steady level: four times it is the loudness
    float aa, ih;
  };
  const Case cases[] = {
      {false, 0.125f, 0.425f, 0.1625f},  // m = 0.5: "ih" at its peak
      {false, 0.25f, 0.85f, 0.0f},       // m = 1
      {true, 0.125f, 0.425f, 0.1625f},
  };
  for (const Case& c : cases) {
    ActorRig r(c.hovering);
    ASSERT_TRUE(r.actor->playback()->enqueue(test::pcm_of(std::vector<float>(48000, c.sample))));
    r.frames(60);
    const std::string what = std::string(c.hovering ? "hovering" : "standing") + " at " + std::to_string(c.sample);
    // Weights are written only when they change by 0.004 or more.
    EXPECT_NEAR(r.face_weight("aa"), c.aa, 0.004f) << what;
    EXPECT_NEAR(r.face_weight("ih"), c.ih, 0.004f) << what;
    const bool rounded = r.face_weight("ou") > 0.01f || r.face_weight("oh") > 0.01f;
    EXPECT_EQ(rounded, c.hovering) << what << ": only the hovering avatar rounds its mouth";
    // A new reply closes the mouth at once, even out of view.
    r.camera->set_transform(Transform3D::looking_at_from(Vec3(0.0f, 1.5f, 2.0f), Vec3(0.0f, 1.5f, 6.0f)));
    r.frames(10);
    r.actor->begin_reply();
    for (const char* v : {"aa", "ih", "ou", "ee", "oh"}) EXPECT_EQ(r.face_weight(v), 0.0f) << what << " " << v;
    EXPECT_FALSE(r.actor->playback()->has_audio());
  }
}

TEST(CompanionActor, ACaptionStaysWhileTheReplyPlaysAndSixSecondsAfter) {
  ActorRig r(false);
  ASSERT_TRUE(r.actor->playback()->enqueue(test::pcm_of(std::vector<float>(24000, 0.1f))));  // 1 s
  r.actor->present("Hello there");
  shell::StatusPill* pill = r.actor->caption_pill();
  ASSERT_NE(pill, nullptr);
  EXPECT_TRUE(pill->shown());
  r.frames(120);  // 2 s: the audio ended a while ago
  EXPECT_TRUE(pill->shown());
  EXPECT_GT(r.actor->caption_left(), 4.5);
  EXPECT_LT(r.actor->caption_left(), 6.0);
  r.frames(240);  // 6 s in
  EXPECT_TRUE(pill->shown()) << "6 s have not passed since the audio ended";
  r.frames(90);
  EXPECT_FALSE(pill->shown()) << "gone 6 s after the audio";
  // On the wearer's side of the avatar.
  r.actor->present("Again");
  r.frames(2);
  EXPECT_GT(pill->position().z - r.actor->caption_anchor().z, 0.2f);
  r.actor->present("");
  EXPECT_FALSE(pill->shown()) << "an empty caption hides it at once";
}

TEST(CompanionActor, ASmileHopsTheHoveringAvatarAndShowsHappy) {
  for (bool hovering : {true, false}) {
    ActorRig r(hovering);
    r.actor->cue(ActorCue::Smile);
    float highest_hop = 0.0f, happiest = 0.0f;
    for (int i = 0; i < 120; ++i) {
      r.frames(1);
      if (hovering) highest_hop = std::max(highest_hop, r.actor->flight()->bounce);
      happiest = std::max(happiest, r.face_weight("happy"));
    }
    EXPECT_NEAR(happiest, 0.65f, 0.01f) << hovering;
    EXPECT_EQ(r.actor->current_cue(), ActorCue::None) << "a smile lasts 1.7 s";
    if (hovering) {
      EXPECT_NEAR(highest_hop, 0.055f, 0.001f);
      EXPECT_EQ(r.actor->flight()->bounce, 0.0f);
    }
  }
}

TEST(CompanionActor, ResetReplyEndsTheGestureTheGazeTargetAndTheState) {
  ActorRig r(false);
  r.actor->set_state(ActorState::Speaking);
  r.actor->set_look_at_id("crate");
  r.actor->cue(ActorCue::Wave);
  r.actor->present("words");
  r.actor->reset_reply();
  EXPECT_EQ(r.actor->state(), ActorState::Idle);
  EXPECT_EQ(r.actor->look_at_id(), "");
  EXPECT_EQ(r.actor->current_cue(), ActorCue::None);
  EXPECT_FALSE(r.actor->caption_pill()->shown());
}

TEST(CompanionActor, ThePackagedAvatarIsTheFigureItsGeneratorMakes) {
  SceneTree tree{std::make_unique<ManualClock>()};
  const auto packaged = fs::read_file(tree.paths().package(shell::Companion::TAVELLE));
  ASSERT_TRUE(packaged) << "the package carries no standing avatar";
  EXPECT_TRUE(*packaged == avatar::companion_avatar_vrm()) << "run make_companion_avatar again";
}

}  // namespace
