// The anatomy lesson hands through the real component at a fixed step:
// the advert hands hold a lost hand by how fast it moved, fade it, report
// the loss and the return, and glide or fade back in; the palm-shaded
// hands drop a lost hand at once; both bind the lesson skin and hand the
// fitted finger joints to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"
#include "tests/shell/showcase/reach/glyph_arm_scene.h"

namespace orv::shell {
namespace {

using Scene = test::GlyphArmScene;
using Variant = MatrixHands::Variant;
// Every frame in these tests advances by this much, so frame counts convert directly: 60 frames
// are 0.3 s and 200 are one second.
constexpr double kStepMs = 5.0;

// An input that was never set, or that holds another type, reads as false, so a false result does
// not prove that the flag was written.
bool flag(const ShaderMaterial& m, const char* name) {
  const ShaderValue v = m.get_parameter(name);
  return std::holds_alternative<bool>(v) && std::get<bool>(v);
}

// The -1 for a missing or non-float input lies outside the 0 to 1 range, so it fails the
// comparisons below instead of passing for a hidden hand.
float skin_presence(const Scene& s, int side) {
  const ShaderValue v = s.arms->hands()[std::size_t(side)].surface->get_parameter("presence");
  return std::holds_alternative<float>(v) ? std::get<float>(v) : -1.0f;
}

// The left hand tracked for half a second, still or moving sideways at
// `speed` m/s; returns where its wrist ended.
Transform3D track(Scene& s, float speed) {
  Transform3D wrist = s.left_wrist;
  for (int i = 0; i < 100; ++i) {
    // Computed from the start rather than accumulated, so rounding does not build up. The last i
    // is 99: at 1 m/s the wrist ends 0.495 m from where it began.
    wrist.origin.x = s.left_wrist.origin.x + speed * float(i) * float(kStepMs / 1000.0);
    s.hand(TrackerHand::Left, wrist);
    s.frame(kStepMs);
  }
  return wrist;
}

// Frames until the lost left side is hidden, in seconds.
double hidden_after(Scene& s) {
  s.sim->set_hand_lost(TrackerHand::Left);
  // The frame that first sees the loss counts as one step, so hiding on the 34th frame gives 0.17
  // s. A side still active after 400 frames, 2 s, yields -1, which no expected time matches.
  for (int i = 1; i <= 400; ++i) {
    s.frame(kStepMs);
    if (!s.arms->side_active(0)) return i * kStepMs / 1000.0;
  }
  return -1.0;
}

TEST(MatrixHandsLesson, ALostAdvertHandIsHeldByHowFastItMovedThenHidden) {
  struct Case {
    const char* name;
    float speed;
    double hidden;
  };
  // At 5 ms a frame, 0.715 s is 143 frames and 0.17 s is 34. The check allows one frame either
  // way, with 1e-9 for rounding.
  for (const Case& c : {Case{"at rest", 0.0f, 0.715}, Case{"fast", 1.0f, 0.17}}) {
    SCOPED_TRACE(c.name);
    Scene s(Variant::AdvertLesson);
    ASSERT_TRUE(s.arms->rigged());
    s.arms->set_presence(1.0f);
    track(s, c.speed);
    ASSERT_NE(s.arms->continuity(0), nullptr);
    EXPECT_NEAR(skin_presence(s, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(hidden_after(s), c.hidden, kStepMs / 1000.0 + 1e-9);
    EXPECT_TRUE(s.arms->hands()[0].points.empty());
  }
}

TEST(MatrixHandsLesson, AHeldHandKeepsItsPoseWithoutContactAndReportsTheLossOnce) {
  Scene s(Variant::AdvertLesson);
  s.arms->set_presence(1.0f);
  const Transform3D wrist = track(s, 0.0f);
  auto* pose = static_cast<MatrixHandPoseModifier*>(s.modifier("OpenXRHandPose"));
  // A copy taken while the hand is still tracked, so later changes to the modifier's poses cannot
  // alter what they are compared with.
  const Transform3D held = (*pose->joint_poses[0])[CobaltHands::WRIST];
  s.sim->set_hand_lost(TrackerHand::Left);
  // 19 frames are 95 ms without a report; the next one reaches 100 ms and logs it. The expected
  // line carries the tree's clock, so it is built only after that frame has run.
  for (int i = 0; i < 19; ++i) s.frame(kStepMs);
  EXPECT_FALSE(s.log.contains("ORVANE_AD_WRIST lost"));
  s.frame(kStepMs);
  const std::string lost = "ORVANE_AD_WRIST lost side=0 ms=" + std::to_string(s.t.tree().now_ms());
  EXPECT_TRUE(s.log.contains(lost)) << lost;
  // This makes 40 lost frames, 200 ms in all: long enough to expose a report repeated per frame,
  // yet well before a resting hand starts to fade.
  for (int i = 0; i < 20; ++i) s.frame(kStepMs);
  EXPECT_EQ(s.log.matching("ORVANE_AD_WRIST lost").size(), 1u);
  // Still held, still solved to the same wrist, but nothing to touch.
  EXPECT_TRUE(s.arms->side_active(0));
  EXPECT_TRUE(s.arms->get_arm_mesh(0)->is_visible());
  // The modifier keeps its joint poses during the hold while the points given to consumers are
  // emptied, so the arm stays drawn but cannot touch or pinch.
  EXPECT_TRUE(s.arms->hands()[0].points.empty());
  EXPECT_FALSE(s.arms->pinch_point(0));
  EXPECT_TRUE(pose->joint_poses[0]->at(CobaltHands::WRIST).is_equal_approx(held, 1e-6f));
  s.hand(TrackerHand::Left, wrist);
  s.frame(kStepMs);
  const std::string found = "ORVANE_AD_WRIST found side=0 ms=" + std::to_string(s.t.tree().now_ms());
  EXPECT_TRUE(s.log.contains(found)) << found;
}

TEST(MatrixHandsLesson, AReturningHandGlidesWhenNearAndFadesInWhenFar) {
  struct Case {
    const char* name;
    int lost_frames;
    float moved;
    double recovering;  // the glide still to run after the first frame back
    double opacity;     // after the first frame back
  };
  const double step = kStepMs / 1000.0;
  // The first frame back already uses up one step of the glide: 0.095 s leaves 0.090 s, and the
  // shorter loss leaves 0.030 s of 0.035 s. At 20 cm there is no glide; opacity restarts from zero
  // and has risen by a single step of the fade.
  for (const Case& c : {Case{"0.3 s, 5 cm", 60, 0.05f, 0.095 - step, 1.0},
                        Case{"0.05 s, 5 cm", 10, 0.05f, 0.035 - step, 1.0},
                        Case{"0.3 s, 20 cm", 60, 0.2f, 0.0, step / HandContinuity::FADE}}) {
    SCOPED_TRACE(c.name);
    Scene s(Variant::AdvertLesson);
    s.arms->set_presence(1.0f);
    Transform3D wrist = track(s, 0.0f);
    s.sim->set_hand_lost(TrackerHand::Left);
    for (int i = 0; i < c.lost_frames; ++i) s.frame(kStepMs);
    wrist.origin.x += c.moved;
    s.hand(TrackerHand::Left, wrist);
    s.frame(kStepMs);
    const HandContinuity& k = *s.arms->continuity(0);
    EXPECT_NEAR(k.recovering, c.recovering, 1e-9);
    EXPECT_NEAR(k.opacity, c.opacity, 1e-6);
    // Presence is 1 here, so the skin shows the opacity unscaled.
    EXPECT_NEAR(skin_presence(s, 0), float(c.opacity), 1e-5f);
  }
}

TEST(MatrixHandsLesson, PalmShadedHandsDropALostHandInTheSameFrame) {
  Scene s(Variant::PalmShadedLesson);
  ASSERT_TRUE(s.arms->rigged());
  EXPECT_EQ(s.arms->continuity(0), nullptr);
  s.arms->set_presence(1.0f);
  track(s, 0.0f);
  s.sim->set_hand_lost(TrackerHand::Left);
  s.frame(kStepMs);
  EXPECT_FALSE(s.arms->side_active(0));
  // The prefix alone is searched for, which rules out both the lost and the found report.
  EXPECT_FALSE(s.log.contains("ORVANE_AD_WRIST"));
}

TEST(MatrixHandsLesson, LessonSkinTakesTheLessonLookAndTheFittedFingerJoints) {
  for (Variant v : {Variant::AdvertLesson, Variant::PalmShadedLesson}) {
    SCOPED_TRACE(int(v));
    Scene s(v);
    s.arms->set_presence(1.0f);
    track(s, 0.0f);
    ShaderMaterial& skin = *s.arms->hands()[0].surface;
    EXPECT_TRUE(flag(skin, "lesson_hands"));
    // The depth material is separate from the skin and needs the lesson flag as well.
    EXPECT_TRUE(flag(*s.arms->depth_material(0), "lesson_hands"));
    EXPECT_TRUE(flag(*s.arms->depth_material(0), "depth_only"));
    auto* pose = static_cast<MatrixHandPoseModifier*>(s.modifier("OpenXRHandPose"));
    const ShaderValue links = skin.get_parameter("finger_links");
    ASSERT_TRUE(std::holds_alternative<std::vector<Vec3>>(links));
    const auto& points = std::get<std::vector<Vec3>>(links);
    // Equal sizes must hold before the loop, which uses one index for both the points and the
    // joint list.
    ASSERT_EQ(points.size(), MatrixHands::FINGER_LINK_JOINTS.size());
    for (std::size_t k = 0; k < points.size(); ++k)
      EXPECT_TRUE(is_equal_approx(points[k], (*pose->joint_poses[0])[MatrixHands::FINGER_LINK_JOINTS[k]].origin, 1e-6f));
  }
  // The reach arms keep the plain glyph look.
  Scene reach;
  reach.arms->set_presence(1.0f);
  track(reach, 0.0f);
  EXPECT_FALSE(flag(*reach.arms->hands()[0].surface, "lesson_hands"));
}

TEST(MatrixHandsLesson, TheAdvertFlavourPicksTheAdvertHands) {
  test::TempTree t;
  EXPECT_EQ(MatrixHands::default_variant(t.tree()), Variant::Reach);
  // The same tree answers differently once the feature is set, so the variant is looked up on each
  // call.
  t.tree().os().set_feature("pcvr_ad", true);
  EXPECT_EQ(MatrixHands::default_variant(t.tree()), Variant::AdvertLesson);
}

TEST(MatrixHandsLesson, PresenceScalesTheFadeAndHidesAHeldHandWhenItGoesOut) {
  Scene s(Variant::AdvertLesson);
  s.arms->set_presence(1.0f);
  track(s, 0.0f);
  s.arms->set_presence(0.5f);
  // No frame runs in between: a presence change reaches the skin at once.
  EXPECT_NEAR(skin_presence(s, 0), 0.5f, 1e-6f);
  // Lost at rest for 0.65 s: inside the fade that starts at 0.6 s.
  s.sim->set_hand_lost(TrackerHand::Left);
  // 130 frames are 0.65 s, between the start of the fade and the hiding at about 0.715 s.
  for (int i = 0; i < 130; ++i) s.frame(kStepMs);
  const double opacity = s.arms->continuity(0)->opacity;
  // Keeping opacity away from 0 and 1 lets the product be told from either factor alone: an
  // opacity of 0.5 would give 0.4, not 0.8 or 0.5.
  ASSERT_GT(opacity, 0.1);
  ASSERT_LT(opacity, 0.9);
  s.arms->set_presence(0.8f);
  EXPECT_NEAR(skin_presence(s, 0), float(0.8 * opacity), 1e-5f);
  ASSERT_TRUE(s.arms->side_active(0));
  // The hand is still partly faded in, so it is the zero presence that hides it, again without a
  // frame.
  s.arms->set_presence(0.0f);
  EXPECT_FALSE(s.arms->side_active(0));
  EXPECT_FALSE(s.arms->get_arm_mesh(0)->is_visible());
}

TEST(MatrixHandsLesson, SkinMapsInThePackageAreBoundAndMissingOnesLeftOutSilently) {
  for (bool maps : {true, false}) {
    SCOPED_TRACE(maps);
    auto write_maps = [maps](const std::string& package) {
      if (!maps) return;
      Image img(2, 2, ImageFormat::RGBA8);
      for (const char* path : MatrixHands::SKIN_MAPS) {
        // A failed ASSERT leaves only this lambda, not the test; the lambda must return void for
        // it to compile.
        ASSERT_EQ(fs::make_dirs(fs::parent_dir(package + "/" + path)), Error::Ok);
        ASSERT_EQ(img.save_png(package + "/" + path), Error::Ok);
      }
    };
    Scene s(Variant::AdvertLesson, test::glyph_arm_rig(), std::nullopt, write_maps);
    ASSERT_TRUE(s.arms->rigged());
    for (const char* input : {"skin_color", "skin_normal", "skin_specular"}) {
      const ShaderValue v = s.arms->hands()[1].surface->get_parameter(input);
      const auto* texture = std::get_if<std::shared_ptr<Texture>>(&v);
      // An absent input, another type and a null texture all count as unbound, so one comparison
      // serves both cases.
      EXPECT_EQ(texture && *texture, maps) << input;
    }
    EXPECT_TRUE(s.log.matching("WARNING").empty());
  }
}

}  // namespace
}  // namespace orv::shell
