// The dive through the ocular train into the flight's world, and the
// flight it then hosts: the handoff and the end of the dive, the swell,
// the two-hand replay behind its vignette, and the advert coda's rain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_nodes.h"
#include "shell/showcase/living_scale/bloom/return_to_study.h"
#include "shell/showcase/living_scale/flight_score.h"
#include "shell/showcase/living_scale/transcription/encounter.h"
#include "shell/showcase/living_scale/transcription/transcription_link.h"
#include "shell/showcase/optics/ocular_train.h"
#include "tests/shell/showcase/microscope_fixture.h"

namespace orv::shell {
namespace {

using Phase = MicroscopeTransition::Phase;
using Scene = test::DiveScene;

// Counts the signals of a MicroscopeTransition and keeps the environment it hands over, so that
// the tests can check when each stage of a dive and its flight is announced. Most tests send a
// DiveScene down the eyepiece with dive_into_cell, which ends in InCell with the flight at frame
// 0, then seek to a frame and tick or pinch from there. Ticks advance the flight by 24 frames a
// second, while a seek drives the world at once without a tick. The scene also logs the frames and
// calls that reach the world, and the later tests use those logs to check poses and call order.
struct Signals {
  int started = 0, handoffs = 0, completed = 0, replays = 0;
  std::shared_ptr<Environment> env;
  explicit Signals(MicroscopeTransition& d) {
    // The lambdas hold this object's address, so it must stay where it was built, and no signal
    // may fire once it is gone.
    d.dive_started.connect(&d, [this] { ++started; });
    d.handoff_to_living_scale.connect(&d, [this](std::shared_ptr<Environment> e) {
      ++handoffs;
      env = std::move(e);
    });
    d.dive_completed.connect(&d, [this] { ++completed; });
    d.replay_started.connect(&d, [this] { ++replays; });
  }
};

// A dive down the eyepiece from 0.516 m, run to the cell.
void dive_into_cell(Scene& s, float delta = 0.25f, float degrees = 0.0f) {
  // With the default delta, eight ticks cover 2 s, enough for the 1.75 s dive; a much smaller
  // delta would run out of ticks. The loop stops on reaching the cell, so no flight time has
  // passed yet. A failed ASSERT returns only from this helper, and the calling test carries on.
  s.place_eye(0.516f, degrees);
  ASSERT_TRUE(s.dive->trigger_dive());
  for (int k = 0; k < 8 && s.dive->phase() != Phase::InCell; ++k) s.tick(delta);
  ASSERT_EQ(s.dive->phase(), Phase::InCell);
}

TEST(MicroscopeDive, HandsOffOnTheTickPassingTheCrossingAndEndsOnTheOnePassingTheDuration) {
  Scene s;
  Signals sig(*s.dive);
  s.place_eye(0.516f, 0.0f);
  const Vec3 eye = s.camera->global_position();
  const Vec3 room_before = s.room->global_position();
  ASSERT_TRUE(s.dive->trigger_dive());
  EXPECT_EQ(sig.started, 1);
  EXPECT_EQ(s.dive->phase(), Phase::PlungingIn);
  ASSERT_NE(s.dive->living_scale(), nullptr);
  // Taken before the first tick, because the room and its eyepiece start to slide as soon as the
  // dive runs.
  const Vec3 forward = glm::normalize(s.eyepiece() - eye);

  s.tick(0.25f);
  // The room has slid 0.231 m toward the wearer.
  EXPECT_NEAR(glm::dot(s.room->global_position() - room_before, -forward), 0.231f, 0.002f);
  // A second trigger reports true because a dive is under way, but it neither restarts the clock
  // nor announces another start.
  EXPECT_EQ(s.dive->trigger_dive(), true);  // mid-dive: nothing changes
  EXPECT_EQ(sig.started, 1);
  EXPECT_NEAR(s.dive->transition_progress(), 0.25f / 1.75f, 1e-6f);
  s.tick(0.5f);
  s.tick(0.2f);  // 0.95 s
  EXPECT_EQ(s.dive->phase(), Phase::PlungingIn);
  EXPECT_EQ(sig.handoffs, 0);
  s.tick(0.05f);  // 1.0 s
  EXPECT_EQ(s.dive->phase(), Phase::OpeningOut);
  EXPECT_EQ(sig.handoffs, 1);
  EXPECT_EQ(sig.env, s.dive->living_scale()->environment);
  EXPECT_TRUE(s.dive->living_scale()->is_visible());
  EXPECT_EQ(s.dive->room_gain(), 0.0f);  // silent by the crossing
  EXPECT_EQ(s.room->gains.back(), 0.0f);
  // The train is 0.083 m ahead at 17x; room and microscope are back.
  OcularTrain* train = s.dive->train();
  EXPECT_NEAR(glm::dot(train->global_position() - eye, forward), 0.083f, 1e-4f);
  EXPECT_NEAR(train->global_basis().get_scale().x, 17.0f, 1e-3f);
  EXPECT_NEAR(glm::length(s.room->global_position() - room_before), 0.0f, 1e-5f);
  EXPECT_FALSE(s.dive->eyepiece_glass()->is_visible());
  EXPECT_FALSE(s.dive->rim_light()->is_visible());
  s.tick(0.7f);  // 1.7 s
  EXPECT_EQ(sig.completed, 0);
  s.tick(0.1f);  // 1.8 s
  EXPECT_EQ(s.dive->phase(), Phase::InCell);
  // 1.8 / 1.75 would be 1.03, so progress is held at 1. The 0.05 s left over is not given to the
  // flight either, which starts at exactly frame 0.
  EXPECT_EQ(s.dive->transition_progress(), 1.0f);
  EXPECT_EQ(sig.completed, 1);
  // The train has gone from 0.083 m ahead to 0.547 m behind the eye, a pass of 0.63 m, and is
  // hidden once it is behind.
  EXPECT_NEAR(glm::dot(train->global_position() - eye, forward), -0.547f, 1e-3f);
  EXPECT_FALSE(train->is_visible());
  EXPECT_TRUE(s.dive->is_in_living_scale());
  EXPECT_EQ(s.dive->flight_frame(), 0.0);
}

TEST(MicroscopeDive, LookingAwayFliesAlongTheGazeAndHidesTheGlassAtOnce) {
  Scene s;
  s.place_eye(0.5f, 0.0f);
  // 1.2 rad is about 69 degrees. In this case the train leaves the scope and flies along the gaze,
  // while the microscope itself stays put instead of sliding toward the wearer.
  s.camera->rotate_object_local(Vec3(0, 1, 0), 1.2f);  // far outside 35 degrees
  const Transform3D scope_before = s.room->scope->global_transform();
  ASSERT_TRUE(s.dive->trigger_dive());
  EXPECT_FALSE(s.dive->eyepiece_glass()->is_visible());
  EXPECT_FALSE(s.dive->train()->on_scope());
  s.tick(0.4f);
  EXPECT_NEAR(glm::length(s.room->scope->global_position() - scope_before.origin), 0.0f, 1e-6f);
  const Vec3 gaze = -s.camera->global_basis()[2];
  const Vec3 to_train = s.dive->train()->global_position() - s.camera->global_position();
  EXPECT_GT(glm::dot(glm::normalize(to_train), glm::normalize(gaze)), 0.999f);
}

TEST(MicroscopeDive, TheSwellIsTheFormulaOnAFlatPlayerAndTheAdvertHasNone) {
  const std::vector<std::int16_t> samples = MicroscopeTransition::swell_samples();
  // 1.15 s at 48000 samples a second gives 55200.
  ASSERT_EQ(samples.size(), 55200u);
  // The phases advance before each sample is taken.
  const double tau = 6.283185307179586;
  auto step = [](double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
  };
  // Phases are summed sample by sample because the pitches glide, from 64 to 118 Hz and from 320
  // to 528 Hz. Taking the sine of frequency times elapsed time would give other values as soon as
  // the pitch moves.
  double p[4] = {0, 0, 0, 0};
  for (int i = 0; i <= 40000; ++i) {
    const double u = i / 48000.0 / 1.15;
    const double sub = 64 + 54 * step(0, 0.65, u), glass = 320 + 208 * step(0.15, 0.85, u);
    const double f[4] = {sub, 2 * sub, glass, 1.5 * glass};
    for (int k = 0; k < 4; ++k) p[k] += tau * f[k] / 48000;
    // Every sample has to advance the phases, but only samples 0, 1 and each 10000th are compared.
    // Sample 40000 lies at u = 0.725, in the fade-out, where the envelope is about 0.73.
    if (i % 10000 != 0 && i != 1) continue;
    const double e = step(0, 0.28, u) * (1 - step(0.58, 1.0, u));
    // The four weights add up to 1, so the peak cannot exceed 9200 and fits 16 bits.
    const double v = (0.56 * std::sin(p[0]) + 0.24 * std::sin(p[1]) + 0.14 * std::sin(p[2]) + 0.06 * std::sin(p[3])) * e;
    EXPECT_EQ(samples[std::size_t(i)], static_cast<std::int16_t>(std::round(v * 9200))) << i;
  }
  EXPECT_EQ(samples.front(), 0);

  Scene s;
  SoundPlayer* swell = s.dive->swell_player();
  ASSERT_NE(swell, nullptr);
  EXPECT_EQ(swell->name(), "OpticalSwellAudio");
  EXPECT_FLOAT_EQ(swell->volume_db(), -6.0f);
  s.place_eye(0.516f, 0.0f);
  ASSERT_TRUE(s.dive->trigger_dive());
  EXPECT_TRUE(swell->is_playing());
  EXPECT_NEAR(swell->stream_length(), 1.15, 1e-9);

  Scene advert(test::DiveScene::Options{true});
  EXPECT_TRUE(advert.dive->ad_ending());
  EXPECT_EQ(advert.dive->swell_player(), nullptr);
  EXPECT_EQ(advert.dive->find_child("OpticalSwellAudio"), nullptr);
}

TEST(MicroscopeDive, TheFlightAdvancesHoldsAtTheEndAndTheScoreFollows) {
  Scene s;
  dive_into_cell(s);
  ASSERT_NE(s.dive->score(), nullptr);
  EXPECT_EQ(s.dive->score()->name(), "FullRichBass");
  s.tick(0.5f);
  EXPECT_NEAR(s.dive->flight_frame(), 12.0, 1e-4);
  // Half a second is 12 frames, so 1050 would become 1062 and is held at 1056. The time beyond the
  // end in that tick is dropped; extra_time starts with the next whole tick.
  s.dive->seek_flight_frame(1050);
  s.tick(0.5f);
  EXPECT_EQ(s.dive->flight_frame(), 1056.0);
  EXPECT_EQ(s.dive->extra_time(), 0.0);
  s.tick(0.5f);
  EXPECT_FLOAT_EQ(static_cast<float>(s.dive->extra_time()), 0.5f);
  EXPECT_FALSE(s.dive->score()->engaged());
  s.dive->seek_flight_frame(-5);
  EXPECT_EQ(s.dive->flight_frame(), 0.0);
}

TEST(MicroscopeDive, TwoHandsPinchedForTwoSecondsReplayAndFromTheHoldAtOnce) {
  struct Case {
    double frame;
    int ticks_before;  // ticks of 0.1 s that must pass without a replay
  };
  // At frame 500 the hold fires on the 20th pinched tick, after 2.0 s, so 19 must pass quietly.
  // From frame 994 the first pinched tick is enough.
  for (const Case& c : {Case{500, 19}, Case{994, 0}}) {
    Scene s;
    Signals sig(*s.dive);
    dive_into_cell(s);
    s.dive->seek_flight_frame(c.frame);
    // Both hands have to be seen open first, since the gesture arms on open hands and a replay
    // disarms it again.
    s.set_gap(0, 0.05f);
    s.set_gap(1, 0.05f);
    s.tick(0.1f);
    EXPECT_TRUE(s.dive->two_hand_armed());
    s.set_gap(0, 0.01f);
    s.set_gap(1, 0.015f);
    for (int k = 0; k < c.ticks_before; ++k) s.tick(0.1f);
    EXPECT_EQ(sig.replays, 0) << c.frame;
    s.tick(0.1f);
    EXPECT_EQ(sig.replays, 1) << c.frame;
    EXPECT_FALSE(s.dive->two_hand_armed());
  }
}

TEST(MicroscopeDive, AHalfOpenHandResetsTheHoldAndAnUntrackedOneDisarms) {
  Scene s;
  Signals sig(*s.dive);
  dive_into_cell(s);
  s.dive->seek_flight_frame(300);
  s.set_gap(0, 0.05f);
  s.set_gap(1, 0.05f);
  s.tick(0.1f);
  s.set_gap(0, 0.01f);
  s.set_gap(1, 0.01f);
  for (int k = 0; k < 15; ++k) s.tick(0.1f);
  // After 1.5 s of holding, one hand at 0.03 m is neither pinched nor open. The hold drops
  // straight to zero but the gesture stays armed; only losing track of a hand takes that away.
  s.set_gap(1, 0.03f);
  s.tick(0.1f);
  EXPECT_EQ(s.dive->two_hand_hold(), 0.0f);
  EXPECT_TRUE(s.dive->two_hand_armed());
  s.untrack(1);
  s.tick(0.1f);
  EXPECT_FALSE(s.dive->two_hand_armed());
  EXPECT_EQ(sig.replays, 0);
}

TEST(MicroscopeDive, TheReplayFadeSwapsAtItsMidpointBehindTheVignette) {
  Scene s;
  Signals sig(*s.dive);
  s.dive->restart_flight();  // before the cell: nothing
  EXPECT_EQ(sig.replays, 0);
  dive_into_cell(s);
  s.dive->seek_flight_frame(400);
  s.dive->restart_flight();
  EXPECT_EQ(sig.replays, 1);
  s.dive->restart_flight();  // during the fade: nothing
  EXPECT_EQ(sig.replays, 1);
  MeshInstance* quad = s.dive->vignette();
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->parent(), s.camera);
  // The fade rises for 0.17 s and falls for 0.17 s, so this tick is halfway up. The old flight
  // still runs behind it, to about frame 402.
  s.tick(0.085f);
  EXPECT_NEAR(s.dive->vignette_t(), 0.5f, 1e-5f);
  EXPECT_TRUE(quad->is_visible());
  EXPECT_GT(s.dive->flight_frame(), 400.0);
  s.tick(0.085f);
  EXPECT_NEAR(s.dive->vignette_t(), 1.0f, 1e-5f);
  // Frame 0 at the midpoint, then this tick's advance.
  EXPECT_NEAR(s.dive->flight_frame(), 0.085 * 24, 1e-4);
  s.tick(0.17f);
  EXPECT_EQ(s.dive->vignette_t(), 0.0f);
  EXPECT_FALSE(quad->is_visible());
  // -1 stands for no fade running, since 0 would be the start of one.
  EXPECT_EQ(s.dive->replay_fade(), -1.0f);
}

TEST(MicroscopeDive, ResetReturnsToIdleAndGivesTheRoomItsSoundBack) {
  Scene s;
  dive_into_cell(s);
  s.dive->reset();
  EXPECT_EQ(s.dive->phase(), Phase::Idle);
  EXPECT_EQ(s.dive->flight_frame(), 0.0);
  EXPECT_EQ(s.dive->transition_progress(), 0.0f);
  EXPECT_FALSE(s.dive->living_scale()->is_visible());
  EXPECT_TRUE(s.dive->eyepiece_glass()->is_visible());
  EXPECT_TRUE(s.dive->rim_light()->is_visible());
  // The crossing left the room silent, so without this the study would stay mute after a reset.
  EXPECT_EQ(s.room->gains.back(), 1.0f);
  // The world is kept, not rebuilt.
  EXPECT_TRUE(s.dive->trigger_dive());
  EXPECT_EQ(s.worlds_made, 1);
}

TEST(MicroscopeDive, TheAdvertCodaHidesTheAtomAndBringsTheRainInAndOut) {
  Scene s(test::DiveScene::Options{true});
  dive_into_cell(s);
  ReturnToStudy* coda = s.dive->coda();
  ASSERT_NE(coda, nullptr);
  LivingScaleWorld* world = s.dive->living_scale();
  // No tick is needed: the seek itself updates visibility, rain and room gain.
  s.dive->seek_flight_frame(850);
  EXPECT_TRUE(s.dive->rain_active());
  EXPECT_FALSE(world->atom_origin->is_visible());
  EXPECT_FALSE(world->deep_core_root->is_visible());
  EXPECT_NEAR(s.dive->room_gain(), 0.45f, 1e-5f);
  ASSERT_FALSE(s.room->actives.empty());
  EXPECT_TRUE(s.room->actives.back());
  s.dive->seek_flight_frame(890);
  EXPECT_TRUE(world->atom_origin->is_visible());
  EXPECT_FALSE(world->deep_core_root->is_visible());
  // 0.7407407 is 20/27, the smoothstep 3t^2 - 2t^3 at t = 2/3, which leaves a gain of about 0.117.
  // The atom is already back at this frame, while the deep core waits until the rain has ended.
  EXPECT_NEAR(s.dive->room_gain(), 0.45f * (1.0f - 0.7407407f), 1e-4f);
  s.dive->seek_flight_frame(900);
  EXPECT_FALSE(s.dive->rain_active());
  EXPECT_FALSE(s.room->actives.back());
  EXPECT_TRUE(world->deep_core_root->is_visible());
  // Going back into the rain gives the reset something to switch off.
  s.dive->seek_flight_frame(850);
  s.dive->reset();
  EXPECT_FALSE(coda->is_visible());
  EXPECT_FALSE(s.dive->rain_active());
}


// Forward is the negative z column; normalizing removes any scale the basis carries.
Vec3 forward_of(const Basis& b) { return glm::normalize(-b[2]); }

TEST(MicroscopeFlight, TheWorldIsPinnedAlongTheDiveAndDrivenOncePerDisplayedFrame) {
  Scene s;
  s.place_eye(0.516f, 10.0f);  // a tilted dive
  const Vec3 dive = glm::normalize(s.eyepiece() - s.camera->global_position());
  dive_into_cell(s, 0.25f, 10.0f);
  // At the handoff the flight opens along the line of the dive, tilt included.
  EXPECT_NEAR(glm::length(forward_of(s.dive->anchor_pose().basis) - dive), 0.0f, 1e-4f);
  EXPECT_NEAR(glm::length(s.dive->anchor_pose().origin - s.camera->global_position()), 0.0f, 1e-5f);
  s.dive->seek_flight_frame(400);
  // The seek has already driven the world, so the log is cleared to count only what the tick does.
  s.frames.clear();
  s.tick(0.5f);
  ASSERT_EQ(s.frames.size(), 1u);
  const FlightFrameCall& call = s.frames.back();
  EXPECT_DOUBLE_EQ(call.public_frame, s.dive->flight_frame());
  EXPECT_DOUBLE_EQ(call.thermal_time, s.dive->thermal_time());
  LivingScaleWorld* world = s.dive->living_scale();
  EXPECT_NEAR(glm::length(call.head_offset - world->to_local(s.camera->global_position())), 0.0f, 1e-5f);
  // The flight's view direction for this frame points along the anchor.
  const Vec3 flight = world->journey.sample_public(s.dive->flight_frame()).forward();
  // If the flight looked straight ahead here, the check below would pass even without the world
  // being turned to cancel the view. 0.99 asks for at least 8 degrees aside.
  ASSERT_LT(glm::dot(flight, Vec3(0, 0, -1)), 0.99f);  // a frame that looks aside
  const Vec3 seen = glm::normalize(world->global_basis() * flight);
  EXPECT_NEAR(glm::length(seen - forward_of(s.dive->anchor_pose().basis)), 0.0f, 1e-4f);
  EXPECT_NEAR(glm::length(world->global_position() - s.dive->anchor_pose().origin), 0.0f, 1e-5f);
}

TEST(MicroscopeFlight, AReplayLookingStraightDownTakesItsHeadingFromTheTopOfTheHead) {
  Scene s;
  dive_into_cell(s);
  s.dive->seek_flight_frame(300);
  const Vec3 eye = s.camera->global_position();
  // Looking down, the top of the head toward +x.
  s.camera->set_global_transform(Transform3D(Basis(Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, 1, 0)), eye));
  s.dive->restart_flight();
  // 0.2 s passes the midpoint of the fade at 0.17 s, where the replay takes its new anchor. Unlike
  // the first dive, which keeps its tilt, this anchor is level.
  s.tick(0.2f);
  const Basis anchor = s.dive->anchor_pose().basis;
  EXPECT_NEAR(glm::length(anchor[1] - Vec3(0, 1, 0)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::length(forward_of(anchor) - Vec3(1, 0, 0)), 0.0f, 1e-5f);
}

TEST(MicroscopeFlight, TheAdvertInterludeShapesThePoseBeforeTheFrameAndPresentsAfterIt) {
  Scene s(test::DiveScene::Options{true});
  dive_into_cell(s);
  TranscriptionLink* interlude = s.dive->transcription();
  ASSERT_NE(interlude, nullptr);
  EXPECT_EQ(interlude->parent(), s.dive->living_scale()->atom_origin);
  EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "build"), 1);
  s.calls.clear();
  s.dive->seek_flight_frame(500);
  // One seek makes one full pass: the interlude changes the pose, the world is driven with it, and
  // presenting comes last.
  const std::vector<std::string> one{"frame_pose 500", "apply 500", "present 500"};
  EXPECT_EQ(s.calls, one);
}

TEST(MicroscopeFlight, TheFlightsOwnInterludeHangsUnderTheAtomicRootInTheAdvert) {
  Scene s(test::DiveScene::Options{true, 19, true, false, true});
  dive_into_cell(s);
  ASSERT_NE(s.dive->transcription(), nullptr);
  LivingScaleWorld* world = s.dive->living_scale();
  auto* interlude = dynamic_cast<TranscriptionInterlude*>(world->atom_origin->find_child("Transcription"));
  ASSERT_NE(interlude, nullptr);
  // Its window reshapes the pose the world is driven with.
  s.dive->seek_flight_frame(600);
  const LivingJourney::Sample plain = world->journey.sample_public(600);
  const LivingJourney::Sample& driven = s.frames.back().pose;
  EXPECT_TRUE(driven.yaw != plain.yaw || driven.mag != plain.mag || driven.z != plain.z);
  // Frame 300 lies outside the interlude's window, so the journey's own value must come through
  // unchanged.
  s.dive->seek_flight_frame(300);
  EXPECT_DOUBLE_EQ(s.frames.back().pose.mag, world->journey.sample_public(300).mag);
}

TEST(MicroscopeFlight, WithTheHeadsetCameraTheAdvertTakesTheHeadsetSampler) {
  for (const bool advert : {false, true}) {
    Scene s(test::DiveScene::Options{advert});
    auto* origin = s.t.tree().root()->make_child<XROrigin>();
    auto* head = origin->add_child(std::make_unique<XRCamera>());
    // The scene's camera is replaced as well, so that place_eye moves the same head the dive is
    // bound to.
    s.camera = head;
    s.dive->bind_viewer(head);
    dive_into_cell(s);
    s.dive->seek_flight_frame(300);
    const LivingJourney& journey = s.dive->living_scale()->journey;
    const LivingJourney::Sample expected = advert ? journey.sample_headset(300) : journey.sample_public(300);
    // The two samplers must differ at this frame, or the test could not tell which one was used.
    ASSERT_NE(journey.sample_headset(300).yaw, journey.sample_public(300).yaw);
    EXPECT_DOUBLE_EQ(s.frames.back().pose.yaw, expected.yaw) << advert;
    EXPECT_DOUBLE_EQ(s.frames.back().pose.pitch, expected.pitch) << advert;
  }
}

}  // namespace
}  // namespace orv::shell
