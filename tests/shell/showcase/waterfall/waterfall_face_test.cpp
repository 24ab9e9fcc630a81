// The code-rain figure's performance layer: face weights from the track and
// the live rules, blinks and double blinks, saccades and glances away, nods,
// the eye-look weights and the head aim, on hand-set clock values.
#include "shell/showcase/waterfall/figure_behaviour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/scene/camera.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/waterfall/figure.h"
#include "shell/showcase/waterfall/loom.h"
#include "tests/shell/showcase/waterfall/figure_scene.h"

namespace orv::shell {
namespace {

using test::FigureScene;

// The jaw shape is min(0.94, gain x fallback), with a gain of 1.24 seated and 1.55 standing.
// Seated at 0.8 the product is 0.992 and standing at 0.7 it is 1.085, so both rows end at the cap
// of 0.94.
TEST(WaterfallFace, WithoutATrackTheJawOpensByTheFallbackTimesTheStanceGain) {
  struct Case {
    bool seated;
    float fallback;
    float jaw;
  };
  for (const Case& c : {Case{true, 0.3f, 1.24f * 0.3f}, Case{false, 0.3f, 1.55f * 0.3f}, Case{true, 0.8f, 0.94f},
                        Case{false, 0.7f, 0.94f}, Case{false, 0.0f, 0.0f}}) {
    FigureScene s;
    // The seated library is built for the standing rows too, because set_seated(true) has no
    // effect on a figure without one.
    ASSERT_TRUE(s.build_code_rain(0.5));
    s.figure->set_seated(c.seated);
    s.figure->tick(1.0, 0.3, nullptr, 0.0f, Vec3(0.0f), c.fallback, true, true);
    EXPECT_NEAR(s.figure->voice(), c.jaw, 1e-6f) << c.seated << " " << c.fallback;
    EXPECT_NEAR(s.figure->shape_weights().at("jawOpen"), c.jaw, 1e-6f);
    // face_weights() holds the jaw before the stance gain and the cap, shape_weights() after them;
    // the voice and the loom's uniform follow the latter.
    EXPECT_NEAR(s.figure->face_weights().at("jawOpen"), c.fallback, 1e-6f);
    EXPECT_NEAR(*value_as_float(s.figure->loom->ink()->get_parameter("voice_level")), c.jaw, 1e-6f);
  }
}

TEST(WaterfallFace, TheFaceRulesReplaceTheirChannelsAndPassTheRestThrough) {
  ArkitTrack track;
  track.fps = 10.0;
  track.channels = {"jawOpen", "mouthLowerDownLeft", "mouthLowerDownRight", "mouthClose", "mouthLeft", "mouthRight",
                    "mouthSmileLeft", "noseSneerLeft"};
  track.frames = {{0.2f, 0.1f, 0.3f, 0.1f, 0.05f, 0.25f, 0.5f, 0.4f}, {0.4f, 0.1f, 0.3f, 0.1f, 0.05f, 0.25f, 0.5f, 0.6f}};
  FaceInputs in;
  in.sample_time = 0.05;  // halfway between the two frames
  in.t = 2.0;
  in.live = false;
  // At 10 frames a second 0.05 s lies midway between frames 0 and 1, so jawOpen is (0.2 + 0.4) / 2
  // = 0.3 and noseSneerLeft is (0.4 + 0.6) / 2 = 0.5.
  const ArkitWeights tw = track_weights(&track, in, {});
  EXPECT_NEAR(tw.at("jawOpen"), 0.3f, 1e-6f);
  EXPECT_NEAR(tw.at("noseSneerLeft"), 0.5f, 1e-6f);
  FigureBehaviour b;
  const ArkitWeights w = face_weights(tw, in, b);
  // The standing gain times the jaw, plus half of 0.2, which is the mean of the two mouthLowerDown
  // channels, less 0.16 of mouthClose: 0.465 + 0.1 - 0.016 = 0.549. That is below the 0.94 cap, so
  // the cap plays no part in the rows that build on it.
  const double raw = 1.55 * 0.3 + 0.5 * 0.2 - 0.16 * 0.1;
  struct Case {
    const char* channel;
    double value;
  };
  // noseSneerLeft passes through untouched. The left smile adds 0.062 to the track's 0.5, while
  // the right one, absent from the track, has only its 0.88 share. mouthRight exceeds mouthLeft by
  // 0.2, so jawRight gets 0.4 x 0.2 = 0.08 and jawLeft stays 0. The sine terms are worked out for
  // in.t = 2.
  for (const Case& c : {Case{"jawOpen", raw}, Case{"noseSneerLeft", 0.5}, Case{"mouthSmileLeft", 0.5 + 0.062},
                        Case{"mouthSmileRight", 0.88 * 0.062}, Case{"browInnerUp", 0.14 + 0.31 * raw},
                        Case{"browOuterUpLeft", (0.14 + 0.31 * raw) * 0.62}, Case{"jawForward", 0.07 * raw},
                        Case{"jawRight", 0.4 * 0.2}, Case{"jawLeft", 0.0}, Case{"tongueOut", 0.075 * raw * 0.2},
                        Case{"browDownRight", 0.022 + 0.016 * std::sin(1.19 * 2.0 - 1.0)},
                        Case{"cheekSquintLeft", 0.12 + 0.18 * raw + 1.1 * std::max(0.0, 0.018 * std::sin(1.42) + 0.012 * std::sin(3.06))}}) {
    ASSERT_TRUE(w.count(c.channel)) << c.channel;
    EXPECT_NEAR(w.at(c.channel), c.value, 1e-5) << c.channel;
  }
  // In the fixed timeline outside a track no channel gets a track weight.
  in.sample_time = 5.0;
  EXPECT_TRUE(track_weights(&track, in, {"jawOpen"}).empty());
  in.live = true;
  // Live, the same time past the end keeps the track's channels present at 0, where the fixed
  // timeline leaves them out of the map.
  EXPECT_EQ(track_weights(&track, in, {"eyeBlinkLeft"}).at("noseSneerLeft"), 0.0f);
}

TEST(WaterfallFace, ASeatedFiguresLidsNeverOpenFully) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain(0.5));
  s.figure->set_seated(true);
  // The bounds start at the opposite ends of the range, so the first tick replaces both. The
  // minimum has to equal 0.13, which a lid resting at any other value between blinks would miss.
  double lowest = 1.0, highest = 0.0;
  s.run(0.0, 30.0, 0.01, false, nullptr, [&](double) {
    for (const char* lid : {"eyeBlinkLeft", "eyeBlinkRight"}) {
      lowest = std::min(lowest, double(s.figure->shape_weights().at(lid)));
      highest = std::max(highest, double(s.figure->shape_weights().at(lid)));
    }
  });
  EXPECT_NEAR(lowest, 0.13, 1e-6);
  EXPECT_GT(highest, 0.9);  // it did blink
}

// Blink starts of a live run, seated and speaking so that only the blink
// clock (no glance away) starts them.
std::vector<double> blink_starts(FigureScene& s, double seconds) {
  std::vector<double> starts;
  bool was = false;
  s.run(0.0, seconds, 0.01, true, nullptr, [&](double t) {
    // Only the change from open to blinking is recorded, so one blink counts once however many
    // ticks it spans, and a double counts as two because the lids open for 0.16 s between its
    // halves.
    const bool now = s.figure->behaviour().blinking();
    if (now && !was) starts.push_back(t);
    was = now;
  });
  return starts;
}

TEST(WaterfallFace, BlinksComeEveryFewSecondsAndSometimesTwiceInARow) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain(0.5));
  s.figure->set_seated(true);
  const std::vector<double> starts = blink_starts(s, 300.0);
  // Even with the longest gap, 0.24 + 5.2 = 5.44 s, 300 s hold about 55 starts, so 40 leaves room
  // to spare.
  ASSERT_GT(starts.size(), 40u);
  // The first blink is due at 1.9 s and is seen on a 0.01 s tick, so a start between about 1.90
  // and 1.92 s passes.
  EXPECT_NEAR(starts[0], 1.9 + 0.01, 0.011);
  int doubles = 0;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const double gap = starts[i] - starts[i - 1];
    // A double blink: 0.24 s closed, 0.16 s open, 0.24 s closed; otherwise
    // 2.2 to 5.2 s after the last blink ends.
    if (gap < 1.0) {
      ++doubles;
      EXPECT_NEAR(gap, 0.24 + 0.16, 0.021) << starts[i];
      // The next line reads the start after this one, so a double at the very end of the run has
      // to stop the test here.
      ASSERT_LT(i + 1, starts.size());
      EXPECT_GE(starts[i + 1] - starts[i], 0.24 + 2.2 - 0.02) << "no third blink right after a double";
    } else {
      EXPECT_GE(gap, 0.24 + 2.2 - 0.02) << starts[i];
      EXPECT_LE(gap, 0.24 + 5.2 + 0.02) << starts[i];
    }
  }
  EXPECT_GT(doubles, 0);
  // A second build draws the same blinks.
  FigureScene again;
  ASSERT_TRUE(again.build_code_rain(0.5));
  again.figure->set_seated(true);
  // Exact equality of the times holds only if every build starts its random numbers from the same
  // state and both runs tick through identical clock values.
  EXPECT_EQ(blink_starts(again, 300.0), starts);
}

TEST(WaterfallFace, ANodRunsForItsTimeWithTheClampedStrength) {
  struct Case {
    float asked, strength;
  };
  // The strength is clamped to 0.3 to 1.5: 2.0 comes down, 0.1 goes up, and 0.65 is kept.
  for (const Case& c : {Case{2.0f, 1.5f}, Case{0.1f, 0.3f}, Case{0.65f, 0.65f}}) {
    FigureScene s;
    ASSERT_TRUE(s.build_code_rain());
    // Gives the figure a clock value before the nod is asked for, so the run's first tick at 0.01
    // s is an ordinary small step.
    s.figure->tick(0.0, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, false, true);
    s.figure->trigger_nod(c.asked);
    EXPECT_FLOAT_EQ(s.figure->nod_strength(), c.strength);
    double ended = -1.0, peak = 0.0;
    s.run(0.0, 1.0, 0.01, false, nullptr, [&](double t) {
      peak = std::max(peak, std::abs(s.figure->behaviour().nod_pitch()));
      // Keeps the first tick on which the nod is over; the guard on `ended` stops later ticks from
      // overwriting it.
      if (ended < 0.0 && !s.figure->nodding()) ended = t;
    });
    EXPECT_NEAR(ended, 0.72, 0.011) << c.asked;
    EXPECT_GT(peak, 0.05 * c.strength) << c.asked;
  }
}

TEST(WaterfallFace, SeatedAndSpeakingTheEyesNeitherDartNorLookAway) {
  struct Case {
    bool seated, speaking;
    bool still;
  };
  // Either condition alone is not enough: standing and speaking, or seated and silent, the eyes
  // still move within the 20 s.
  for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    FigureScene s;
    ASSERT_TRUE(s.build_code_rain(0.5));
    s.figure->set_seated(c.seated);
    bool moved = false;
    s.run(0.0, 20.0, 0.01, c.speaking, nullptr, [&](double) {
      const FigureBehaviour& b = s.figure->behaviour();
      // Latches, because a dart or a glance away may be over again long before the run ends.
      moved = moved || b.saccade_target != Vec2(0.0f) || b.aversion_target != Vec2(0.0f);
    });
    EXPECT_EQ(!moved, c.still) << c.seated << " " << c.speaking;
  }
}

TEST(WaterfallFace, AGlanceLastsAtLeastATenthAndStartsABlink) {
  FigureBehaviour b;
  Rng rng(1);
  b.glance_toward(Vec3(1.0f), 0.05);
  EXPECT_DOUBLE_EQ(b.glance_left, 0.1);
  EXPECT_TRUE(b.blinking());
  // The 0.1 s left drops to 0.04, so the glance goes on; the second step of 0.06 uses it up and
  // also clears the point looked at.
  b.step(0.06, false, false, rng);
  EXPECT_TRUE(b.glancing());
  b.step(0.06, false, false, rng);
  EXPECT_FALSE(b.glancing());
  EXPECT_FALSE(b.glance_point);
  // A step longer than 0.35 s, or of none, advances nothing.
  b.glance_toward(Vec3(1.0f), 1.0);
  for (double dt : {0.0, 0.36, -0.1}) b.step(dt, false, false, rng);
  EXPECT_DOUBLE_EQ(b.glance_left, 1.0);
}

TEST(WaterfallFace, LookAnglesOfStraightUpAndStraightBehindAreClamped) {
  // Looking up is negative pitch, so straight up stops at -25 degrees, -0.4363 rad.
  const Vec2 up = WaterfallFigure::look_angles(Vec3(0.0f, 1.0f, 0.0f));
  EXPECT_NEAR(up.y, -0.4363f, 1e-4f);
  EXPECT_NEAR(up.x, 0.0f, 1e-6f);
  // atan2(0, -1) is +pi, so a target straight behind clamps to the positive side, +55 degrees, not
  // to the negative one.
  const Vec2 behind = WaterfallFigure::look_angles(Vec3(0.0f, 0.0f, -1.0f));
  EXPECT_NEAR(behind.x, float(deg_to_rad(55.0)), 1e-5f);
  EXPECT_NEAR(behind.y, 0.0f, 1e-6f);
}

TEST(WaterfallFace, LiveEyesStayInsideTheirEllipseWhereverTheViewerGoes) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  auto* camera = s.t.tree().root()->make_child<Camera>("Camera");
  std::map<std::string, double> peak;
  s.run(0.0, 60.0, 0.01, false, camera, [&](double t) {
    // Round the figure and from far above to far below.
    camera->set_position(Vec3(float(2.0 * std::sin(t * 1.3)), float(1.5 + 6.0 * std::sin(t * 0.7)),
                              float(2.0 * std::cos(t * 1.3))));
    // rfind with position 0 matches only names that begin with "eyeLook". A name not seen before
    // enters `peak` at 0, so the maximum needs no other start.
    for (const auto& [name, w] : s.figure->shape_weights())
      if (name.rfind("eyeLook", 0) == 0) peak[name] = std::max(peak[name], double(w));
  });
  struct Case {
    const char* channel;
    double most;
  };
  // The gaze may reach 0.208 across and 0.139 up or down, and each channel divides that by its own
  // range. The same sideways reach is thus 0.32 looking out but 0.4 looking in, and 0.397 up but
  // 0.366 down.
  for (const Case& c : {Case{"eyeLookOut", 0.208 / 0.65}, Case{"eyeLookIn", 0.208 / 0.52},
                        Case{"eyeLookUp", 0.139 / 0.35}, Case{"eyeLookDown", 0.139 / 0.38}}) {
    for (const char* side : {"Left", "Right"}) {
      const std::string name = std::string(c.channel) + side;
      EXPECT_LE(peak[name], c.most + 1e-5) << name;
      // Without a lower bound, a channel that stayed at 0 would pass the limit above.
      EXPECT_GT(peak[name], c.most * 0.9) << name << " is reached";
    }
  }
  EXPECT_NEAR(0.208 / 0.65, 0.32, 1e-9);
  EXPECT_NEAR(0.139 / 0.35, 0.397, 1e-3);
  // The blend shapes carry them.
  auto* head = s.figure->pieces().front();
  EXPECT_EQ(head->name(), "Head_Mesh");
  EXPECT_FLOAT_EQ(head->blend_shape_value(head->find_blend_shape_by_name("eyeLookUpLeft")),
                  s.figure->shape_weights().at("eyeLookUpLeft"));
}

TEST(WaterfallFace, TheHeadChainTurnsTowardAViewerToTheSide) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  auto* camera = s.t.tree().root()->make_child<Camera>("Camera");
  const Skeleton3D& rig = *s.figure->rig;
  const int head = s.figure->_head;
  // The head's yaw away from its rest pose: taking out the rest rotation leaves the turn alone,
  // which is applied to +z and read back as atan2(x, z), positive toward +x.
  auto facing = [&] {
    const Basis b = (rig.global_transform() * rig.bone_global_pose(head)).basis.orthonormalized();
    const Basis rest = rig.bone_global_rest(head).basis.orthonormalized();
    const Vec3 f = (b * rest.inverse()) * Vec3(0.0f, 0.0f, 1.0f);
    return float(std::atan2(f.x, f.z));
  };
  // A viewer 30 degrees to the figure's left at eye height.
  const float side = float(deg_to_rad(30.0));
  camera->set_position(Vec3(3.0f * std::sin(side), 1.45f, 3.0f * std::cos(side)));
  // Six seconds let the gradual turn settle before it is measured.
  s.run(0.0, 6.0, 0.01, false, camera, [](double) {});
  EXPECT_NEAR(facing(), side, 0.12f);
  // The spine carries part of the turn.
  const Basis chest = rig.bone_global_pose(rig.find_bone("Spine2")).basis.orthonormalized();
  EXPECT_GT(std::atan2((chest * Vec3(0, 0, 1)).x, (chest * Vec3(0, 0, 1)).z), 0.02f);
  // Poses never pile up: ticks at one clock value give one pose.
  const Quat before = rig.bone_pose_rotation(head);
  for (int i = 0; i < 5; ++i) s.figure->tick(6.0, -1.0, camera, 0.0f, Vec3(0.0f), 0.0f, false, true);
  EXPECT_TRUE(rig.bone_pose_rotation(head).is_equal_approx(before, 1e-3f));
}


TEST(WaterfallFace, OnTheFixedTimelineTheLidsAndEyesFollowTheScript) {
  struct Case {
    // The lids are sampled 0.076 s into a blink because the right one, 6 ms late, is then 0.070 s
    // into its own and just closed. At 1.513 s the left has begun to close, while the right is
    // still 3 ms short of starting.
    double t;
    float blink_left, blink_right;
    // An aside to the figure's left turns the left eye out and the right eye in, so 0.023 becomes
    // 0.023 / 0.65 and 0.023 / 0.52. Refixing goes the other way and leaves both of these channels
    // at 0.
    float out_left, in_right, down;
  };
  // A blink every 3.35 s from 1.51 s (closed from 0.07 to 0.078 s into it),
  // the right eye 6 ms behind; the eyes settle aside from 2.49 to 3.31 s
  // (0.023 across) and refix from 4.46 to 4.93 s (0.02 the other way), 0.038
  // below the aim, then 0.025 below while refixed.
  for (const Case& c : {Case{1.0, 0, 0, 0, 0, 0.038f / 0.38f}, Case{1.51 + 0.076, 1, 1, 0, 0, 0.038f / 0.38f},
                        Case{1.51 + 2 * 3.35 + 0.076, 1, 1, 0, 0, 0.038f / 0.38f},
                        Case{1.51 + 0.003, float(smoothstep(0.0, 0.07, 0.003)), 0, 0, 0, 0.038f / 0.38f},
                        Case{3.0, 0, 0, 0.023f / 0.65f, 0.023f / 0.52f, 0.038f / 0.38f},
                        Case{4.7, 0, 0, 0, 0, 0.025f / 0.38f}}) {
    FigureScene s;
    ASSERT_TRUE(s.build_code_rain());
    s.figure->tick(c.t, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, false, false);
    const ArkitWeights& w = s.figure->shape_weights();
    EXPECT_NEAR(w.at("eyeBlinkLeft"), c.blink_left, 1e-5f) << c.t;
    EXPECT_NEAR(w.at("eyeBlinkRight"), c.blink_right, 1e-5f) << c.t;
    EXPECT_NEAR(w.at("eyeLookOutLeft"), c.out_left, 1e-5f) << c.t;
    EXPECT_NEAR(w.at("eyeLookInRight"), c.in_right, 1e-5f) << c.t;
    EXPECT_NEAR(w.at("eyeLookDownLeft"), c.down, 1e-5f) << c.t;
    EXPECT_NEAR(w.at("eyeLookDownRight"), c.down, 1e-5f) << c.t;
    EXPECT_NEAR(w.at("mouthSmileLeft"), 0.062f, 1e-6f) << c.t;
  }
}

TEST(WaterfallFace, TheWindLiftsTheRightArmAsTheFigureMelts) {
  struct Case {
    float melt;
    // The expected turn in radians; -1 marks the row that is compared with half the full turn and
    // a wider tolerance.
    double angle;
  };
  const Quat full = Quat::from_euler(Vec3(-0.14f, 0.02f, -0.1f));
  for (const Case& c : {Case{0.0f, 0.0}, Case{0.08f, -1.0}, Case{0.3f, 2.0 * std::acos(double(full.w))}}) {
    // Two figures of the same build are ticked at the same clock value and differ only in melt, so
    // what is left between their arms is the wind's turn.
    FigureScene still, melting;
    ASSERT_TRUE(still.build_code_rain());
    ASSERT_TRUE(melting.build_code_rain());
    still.figure->tick(1.0, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, false, true);
    melting.figure->melt = c.melt;
    melting.figure->tick(1.0, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, false, true);
    const int arm = still.figure->rig->find_bone("RightArm");
    const Quat a = still.figure->rig->bone_pose_rotation(arm), b = melting.figure->rig->bone_pose_rotation(arm);
    // The angle of the rotation from a to b. The absolute value is needed because q and -q are the
    // same rotation, and the min keeps rounding above 1 from making acos return NaN.
    const double turned = 2.0 * std::acos(std::min(1.0, std::abs(double((b * a.inverse()).w))));
    if (c.angle >= 0.0)
      EXPECT_NEAR(turned, c.angle, 1e-4) << c.melt;
    else  // part way up the smoothstep
      EXPECT_NEAR(turned, 2.0 * std::acos(double(full.w)) * 0.5, 0.02) << c.melt;
  }
}

}  // namespace
}  // namespace orv::shell
