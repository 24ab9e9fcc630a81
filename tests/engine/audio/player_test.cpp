// Players as nodes: starting, delays, offsets, stopping and freeing.
#include <gtest/gtest.h>

#include "tests/engine/audio/audio_fixture.h"

namespace orv::test {
namespace {

// Follows a one-shot through its life: waiting, sounding, finished and freed. The signal fires
// during the render, but the node is freed by the next tree step, so handlers and the mixer never
// see it disappear under them.
TEST(SoundPlayer, AOneShotWithADelayStartsOnItsSampleAndIsFreedAfterItsEnd) {
  LoopbackScene s;
  auto* p = s.player(dc_clip(0.5f, 480));
  p->set_one_shot(true);
  p->set_start_delay(0.095);
  int finished = 0;
  p->finished.connect(p, [&] { ++finished; });
  // Turns false once the node is gone, which lets the test ask about it when p itself can no
  // longer be used.
  Ref<SoundPlayer> ref(p);
  p->play();
  EXPECT_TRUE(p->is_playing()) << "playing while it waits";

  // Covers the delay of 4560 frames and the 480 of the clip, 5040 in all, so the end falls inside
  // this one render.
  const auto out = s.render(6000);
  const Span heard = sounding(out);
  EXPECT_EQ(heard.first, 4560) << "0.095 s at 48 kHz";
  EXPECT_EQ(heard.end, 4560 + 480);
  EXPECT_EQ(finished, 1);
  ASSERT_TRUE(ref) << "freed at the end of the frame, not inside the mix";
  EXPECT_FALSE(p->is_playing());
  // From here p may dangle; the last check goes through ref alone.
  s.tree.step(16);
  EXPECT_FALSE(ref) << "the one-shot freed itself";
}

TEST(SoundPlayer, ADelayLongerThanABlockCountsAcrossRenders) {
  LoopbackScene s;
  auto* p = s.player(dc_clip(0.5f, 100));
  p->set_start_delay(0.03);  // 1440 frames
  p->play();
  EXPECT_EQ(sounding(s.render(1000)).first, -1);
  // The first render used up 1000 of the 1440 frames, so 440 are left at the start of the second.
  EXPECT_EQ(sounding(s.render(1000)).first, 440);
}

TEST(SoundPlayer, PlayFromAnOffsetStartsThere) {
  struct Case {
    double from;
    int first_frame;  // of the clip, heard first; -1 for nothing
  };
  // The clip lasts one second, so an offset of 0.25 is frame 12000. A negative offset is taken as
  // the start, and one past the end plays nothing.
  const Case cases[] = {{0.0, 0}, {0.25, 12000}, {0.5, 24000}, {-1.0, 0}, {5.0, -1}};
  for (const Case& c : cases) {
    LoopbackScene s;
    auto clip = ramp_clip(kRate);
    auto* p = s.player(clip);
    p->play(c.from);
    const auto out = s.render(16);
    if (c.first_frame < 0) {
      EXPECT_EQ(sounding(out).first, -1) << c.from;
      EXPECT_FALSE(p->is_playing()) << "an offset at the end finishes at once";
      continue;
    }
    EXPECT_FLOAT_EQ(out[1].x, clip->samples()[c.first_frame + 1]) << c.from;
    // The position counts what has been rendered on top of the offset: from 0.25 s it is 12016 /
    // 48000 after 16 frames.
    EXPECT_NEAR(p->playback_position(), (c.first_frame + 16) / double(kRate), 1e-9) << c.from;
  }
}

TEST(SoundPlayer, StopSilencesAtOnceAndPlayRestartsFromTheTop) {
  LoopbackScene s;
  auto clip = ramp_clip(2000);
  auto* p = s.player(clip);
  EXPECT_DOUBLE_EQ(p->stream_length(), 2000.0 / kRate);
  p->play();
  (void)s.render(500);
  p->stop();
  EXPECT_FALSE(p->is_playing());
  EXPECT_EQ(p->playback_position(), 0.0);
  EXPECT_EQ(sounding(s.render(500)).first, -1);
  p->play();
  p->play();  // a second play restarts rather than doubling
  const auto out = s.render(10);
  // Two playbacks on top of each other would give twice this value.
  EXPECT_FLOAT_EQ(out[5].x, clip->samples()[5]);
}

TEST(SoundPlayer, NothingPlaysWithoutAStreamOrOutsideTheTree) {
  LoopbackScene s;
  auto* empty = s.tree.root()->make_child<SoundPlayer>();
  empty->play();
  EXPECT_FALSE(empty->is_playing());
  // Never added to a tree: it has a stream and still can't start, so play() leaves it stopped.
  SoundPlayer loose;
  loose.set_stream(dc_clip(0.5f, 10));
  loose.play();
  EXPECT_FALSE(loose.is_playing());
}

TEST(SoundPlayer, APlayerTakenOutOfTheTreeIsSilentAndResumesWhenBack) {
  LoopbackScene s;
  auto clip = ramp_clip(1000);
  auto* p = s.player(clip);
  p->play();
  (void)s.render(100);
  // The returned pointer owns the node; letting it go would destroy the player and not just pause
  // it.
  auto owned = s.tree.root()->remove_child(p);
  EXPECT_EQ(sounding(s.render(100)).first, -1);
  s.tree.root()->add_child(std::move(owned));
  // 100 frames were heard before the removal and the 100 rendered without it don't count, so clip
  // frame 100 is next.
  EXPECT_FLOAT_EQ(s.render(1)[0].x, clip->samples()[100]) << "it did not advance while out";
}

TEST(SoundPlayer, FreeingAPlayingPlayerStopsItsSound) {
  LoopbackScene s;
  auto* p = s.player(dc_clip(0.5f, 4800));
  p->play();
  (void)s.render(100);
  // The node is destroyed here, in the middle of its clip, so p must not be used again and the
  // next render has to do without it.
  p->free_now();
  EXPECT_EQ(sounding(s.render(100)).first, -1);
}

// The node is taken out while playing, and then the scene with its audio is destroyed around it.
// Reading the position, stopping and destroying the player must each cope with the audio being
// gone.
TEST(SoundPlayer, APlayerThatOutlivesItsTreeStopsQuietly) {
  // Declared outside the inner block so that it outlives the scene.
  std::unique_ptr<Node> kept;
  {
    LoopbackScene s;
    auto* p = s.player(dc_clip(0.5f, 4800));
    p->play();
    kept = s.tree.root()->remove_child(p);
  }
  auto* p = static_cast<SoundPlayer*>(kept.get());
  EXPECT_EQ(p->playback_position(), 0.0);
  p->stop();
  kept.reset();
}

TEST(SoundPlayer, ClipsAtOtherRatesAreResampledToTheMixRate) {
  LoopbackScene s;
  auto* p = s.player(dc_clip(0.5f, 2400, 24000));
  p->play();
  const auto out = s.render(6000);
  // 2400 frames at 24 kHz become 4800 at 48 kHz. The last of them falls at clip frame 2399.5, with
  // no frame after it to blend with, and must still be a full 0.5 instead of fading towards zero.
  EXPECT_EQ(sounding(out).end, 4800) << "0.1 s of clip is 0.1 s of mix";
  EXPECT_FLOAT_EQ(out[4799].x, 0.5f);
}

TEST(SoundPlayer, ALoopingClipWrapsAndNeverFinishes) {
  LoopbackScene s;
  auto clip = ramp_clip(100)->with_loop(true);
  auto* p = s.player(clip);
  bool finished = false;
  p->finished.connect(p, [&] { finished = true; });
  p->play();
  // Three and a half rounds of the 100 frames; frame 250 is two whole rounds and 50 frames in.
  const auto out = s.render(350);
  EXPECT_FLOAT_EQ(out[250].x, clip->samples()[50]);
  EXPECT_TRUE(p->is_playing());
  EXPECT_FALSE(finished);
}

TEST(SoundPlayer, OverlappingPlayersSum) {
  LoopbackScene s;
  s.player(dc_clip(0.25f, 300))->play();
  auto* late = s.player(dc_clip(0.25f, 300));
  late->set_start_delay(100.0 / kRate);
  late->play();
  // Frames 0..99 hold the first player alone, 100..299 both, and 300..399 the late one alone. The
  // three checks take one frame from each stretch.
  const auto out = s.render(400);
  EXPECT_FLOAT_EQ(out[50].x, 0.25f);
  EXPECT_FLOAT_EQ(out[150].x, 0.5f);
  EXPECT_FLOAT_EQ(out[350].x, 0.25f);
}


TEST(SoundPlayer, APitchScaleChangesHowLongAClipPlays) {
  struct Case {
    float pitch;
    int clip_rate;
    int heard_frames;  // of a clip of 4800 frames
  };
  // Heard frames are 4800 divided by the pitch times clip rate over mix rate. Pitch 2 on a clip at
  // half the mix rate cancels out and plays 4800 frames again.
  const Case cases[] = {{2.0f, kRate, 2400}, {0.5f, kRate, 9600}, {2.0f, kRate / 2, 4800}, {1.0f, kRate, 4800}};
  for (const Case& c : cases) {
    LoopbackScene s;
    auto clip = ramp_clip(4800, c.clip_rate);
    auto* p = s.player(clip);
    p->set_pitch_scale(c.pitch);
    p->play();
    const auto out = s.render(12000);
    EXPECT_EQ(sounding(out).end, c.heard_frames) << "pitch " << c.pitch << " at " << c.clip_rate << " Hz";
    // Mix frame i plays clip frame i * (clip frames per mix frame).
    const double step = c.pitch * double(c.clip_rate) / kRate;
    // Stops two frames short because the interpolation reads sample k + 1. At pitch 0.5 the limit
    // is mix frame 9597, at clip position 4798.5, which needs sample 4799, the last one.
    for (int i = 0; i < c.heard_frames - 2; i += 37) {
      const double at = i * step;
      const auto k = static_cast<std::size_t>(at);
      const float expected = clip->samples()[k] + (clip->samples()[k + 1] - clip->samples()[k]) * float(at - double(k));
      ASSERT_NEAR(out[i].x, expected, 1e-6f) << "pitch " << c.pitch << " frame " << i;
    }
  }
}

TEST(SoundPlayer, APitchChangedWhilePlayingIsHeardFromTheNextBlockAndBadValuesAreIgnored) {
  LoopbackScene s;
  auto* p = s.player(ramp_clip(kRate));
  p->play();
  (void)s.render(1000);
  p->set_pitch_scale(2.0f);
  (void)s.render(1000);
  // The position is in clip time and not in time heard: 1000 + 2000 clip frames after 2000 mix
  // frames.
  EXPECT_NEAR(p->playback_position(), 3000.0 / kRate, 1e-9) << "1000 frames at 1, then 1000 at 2";
  // Zero, negative and NaN pitches leave the old value alone, whereas one that is merely too high
  // is brought down to the maximum.
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) p->set_pitch_scale(bad);
  EXPECT_EQ(p->pitch_scale(), 2.0f);
  p->set_pitch_scale(100.0f);
  EXPECT_EQ(p->pitch_scale(), SoundPlayer::kMaxPitch);
}

TEST(SoundPlayer, AnAutoplayPlayerStartsAsItEntersTheTree) {
  struct Case {
    const char* what;
    bool autoplay;
    bool stream;
    bool plays;
  };
  const Case cases[] = {
      {"autoplay with a stream", true, true, true},
      {"autoplay without a stream", true, false, false},
      {"no autoplay", false, true, false},
  };
  for (const Case& c : cases) {
    LoopbackScene s;
    auto clip = ramp_clip(1000);
    auto p = std::make_unique<SoundPlayer>();
    if (c.stream) p->set_stream(clip);
    p->set_autoplay(c.autoplay);
    // Setting the flag starts nothing; entering the tree does. The stream is therefore set before
    // the player is added.
    EXPECT_FALSE(p->is_playing()) << c.what;
    auto* added = s.tree.root()->add_child(std::move(p));
    EXPECT_EQ(added->is_playing(), c.plays) << c.what;
    const auto out = s.render(10);
    EXPECT_FLOAT_EQ(out[5].x, c.plays ? clip->samples()[5] : 0.0f) << c.what;
  }
}

TEST(SoundPlayer, AnAutoplayPlayerThatReentersGoesOnAndOneThatFinishedStartsOver) {
  LoopbackScene s;
  auto clip = ramp_clip(1000);
  auto owned = std::make_unique<SoundPlayer>();
  owned->set_stream(clip);
  owned->set_autoplay(true);
  auto* p = s.tree.root()->add_child(std::move(owned));
  (void)s.render(300);
  // The removed node goes straight back in, owned by the temporary in between, so it is never
  // destroyed and p stays valid.
  s.tree.root()->add_child(s.tree.root()->remove_child(p));
  EXPECT_FLOAT_EQ(s.render(1)[0].x, clip->samples()[300]) << "still playing, so not restarted";
  (void)s.render(1000);
  ASSERT_FALSE(p->is_playing());
  // The 1301 frames rendered so far ran past the clip's 1000, so the player had finished. Entering
  // the tree then counts as a new start, where the earlier re-entry carried on at frame 300.
  s.tree.root()->add_child(s.tree.root()->remove_child(p));
  EXPECT_TRUE(p->is_playing());
  EXPECT_FLOAT_EQ(s.render(10)[5].x, clip->samples()[5]) << "from the top";
}

TEST(SoundPlayer, AClipWithLoopPointsLoopsBetweenThem) {
  // Frame i of a 16-bit ramp holds 100 i; the loop is frames 100..199.
  std::vector<std::int16_t> pcm(300);
  // The highest value is 29900, which still fits in 16 bits.
  for (int i = 0; i < 300; ++i) pcm[i] = std::int16_t(100 * i);
  std::shared_ptr<AudioClip> from_wav;
  std::string why;
  // The file stores the loop's last frame, so {100, 199} here is the same loop as
  // set_loop_points(100, 200) below.
  ASSERT_EQ(AudioClip::decode(with_sampler_loops(wav_bytes(pcm, kRate, 1), {{100, 199}}), "loop.wav", from_wav, &why),
            Error::Ok)
      << why;
  // Copies the samples into a new clip that has no loop yet, so both clips sound alike and differ
  // just in how their loop was given.
  std::shared_ptr<AudioClip> set = AudioClip::from_samples(std::vector<float>(from_wav->samples().begin(),
                                                                              from_wav->samples().end()),
                                                           kRate, 1);
  ASSERT_EQ(set->set_loop_points(100, 200), Error::Ok);
  for (const auto& clip : {from_wav, set}) {
    LoopbackScene s;
    auto* p = s.player(clip);
    bool finished = false;
    p->finished.connect(p, [&] { finished = true; });
    p->play();
    const auto out = s.render(1000);
    for (int i = 0; i < 1000; ++i) {
      // The lead-in 0..99 plays once, then frames 100..199 repeat: mix frame 200 is clip frame 100
      // again and mix frame 250 is 150. Clip frames 200..299 are never heard.
      const int frame = i < 200 ? i : 100 + (i - 100) % 100;
      ASSERT_FLOAT_EQ(out[i].x, 100.0f * frame / 32768.0f) << (clip == set ? "set" : "read") << " frame " << i;
    }
    (void)s.render(48000);
    // After 49000 frames, hundreds of rounds later, it still hasn't finished.
    EXPECT_TRUE(p->is_playing());
    EXPECT_FALSE(finished);
  }
}

TEST(SoundPlayer, ALoopingClipInterpolatesAcrossItsSeam) {
  LoopbackScene s;
  auto clip = ramp_clip(100, kRate * 2 / 3);  // 2/3 of a clip frame per mix frame
  // Frames 20..59 are 40 clip frames, which last 60 mix frames at this rate. Frame 60 exists in
  // the clip but is outside the loop, so blending towards it at the seam instead of frame 20 would
  // give a different value.
  ASSERT_EQ(clip->set_loop_points(20, 60), Error::Ok);
  s.player(clip)->play();
  const auto out = s.render(200);
  const auto c = clip->samples();
  // Mix frame 89 is at clip frame 59 1/3, a third of the way from the
  // loop's last frame to its first; frame 90 is back at the first.
  EXPECT_NEAR(out[89].x, c[59] + (c[20] - c[59]) / 3.0f, 1e-5f);
  // Mix frame 90 is at clip position 60, which is exactly the loop's end and so wraps to 20 with
  // no fraction left over.
  EXPECT_NEAR(out[90].x, c[20], 1e-5f);
  EXPECT_NEAR(out[120].x, c[40], 1e-5f) << "30 mix frames on, 20 clip frames into the loop";
  EXPECT_NEAR(out[150].x, c[20], 1e-5f) << "and 30 more: round the loop again";
}

}  // namespace
}  // namespace orv::test
