// The streamed PCM generator: bounded pushes, draining, running dry.
#include <gtest/gtest.h>

#include "tests/engine/audio/audio_fixture.h"

namespace orv::test {
namespace {

std::vector<Vec2> frames_of(float value, int count) { return std::vector<Vec2>(count, Vec2(value, -value)); }

// push_frames() returns how many frames it took and leaves the rest to the caller, who has to
// offer them again. 24000 Hz times 0.09 s is 2160 frames: 2000 go in, 160 of the next 500 fit, and
// then nothing does. Free and queued frames add up to the capacity throughout.
TEST(AudioGenerator, AcceptsNoMoreFramesThanItsBufferHolds) {
  AudioGenerator gen(24000, 0.09);
  EXPECT_EQ(gen.capacity(), 2160);
  EXPECT_DOUBLE_EQ(gen.buffer_length(), 0.09);
  EXPECT_EQ(gen.push_frames(frames_of(0.1f, 2000)), 2000);
  EXPECT_EQ(gen.frames_available(), 160);
  EXPECT_EQ(gen.push_frames(frames_of(0.1f, 500)), 160) << "only what fits";
  EXPECT_EQ(gen.frames_available(), 0);
  EXPECT_EQ(gen.push_frames(frames_of(0.1f, 1)), 0);
  EXPECT_EQ(gen.frames_queued(), 2160);
}

TEST(AudioGenerator, MixedFramesMakeRoomAndPlayInOrderAtTheGeneratorsRate) {
  LoopbackScene s;
  auto gen = std::make_shared<AudioGenerator>(24000, 0.09);
  auto* p = s.player(gen);
  // Playing comes before pushing, because starting a playback empties the queue.
  p->play();
  std::vector<Vec2> ramp(2160);
  // A different left value per frame makes a lost, repeated or swapped frame visible. The highest,
  // 2159/4096 or about 0.53, stays clear of the mix's clamp at 1.
  for (int i = 0; i < 2160; ++i) ramp[i] = Vec2(float(i) / 4096.0f, 0.25f);
  ASSERT_EQ(gen->push_frames(ramp), 2160);
  const auto out = s.render(480);
  EXPECT_EQ(gen->frames_available(), 240) << "480 frames at 48 kHz take 240 at 24 kHz";
  // Each generator frame, then the point halfway to the next.
  EXPECT_FLOAT_EQ(out[200].x, ramp[100].x);
  EXPECT_FLOAT_EQ(out[201].x, (ramp[100].x + ramp[101].x) / 2);
  EXPECT_FLOAT_EQ(out[479].y, 0.25f);
}

TEST(AudioGenerator, RunningDryRendersSilenceNotOldFrames) {
  LoopbackScene s;
  // At the mix rate one generator frame is one mix frame, and 0.01 s gives a ring of 480. Frame
  // counts can then be compared directly.
  auto gen = std::make_shared<AudioGenerator>(48000, 0.01);
  auto* p = s.player(gen);
  p->play();
  // Fill the whole ring with sound once, so stale frames would show.
  ASSERT_EQ(gen->push_frames(frames_of(0.5f, gen->capacity())), 480);
  auto out = s.render(480);
  EXPECT_FLOAT_EQ(out[479].x, 0.5f);
  ASSERT_EQ(gen->push_frames(frames_of(0.3f, 100)), 100);
  out = s.render(1000);
  // The end is one past the last frame with sound, so 100 pushed frames give 100.
  EXPECT_EQ(sounding(out).end, 100) << "the last pushed frame, then silence";
  EXPECT_FLOAT_EQ(out[99].x, 0.3f);
  // Exact zeros: a repeated last frame or the old 0.5 from the ring would both fail.
  for (int i = 100; i < 1000; ++i) ASSERT_EQ(out[i], Vec2(0.0f)) << i;
  // And it picks up again with the next push.
  ASSERT_EQ(gen->push_frames(frames_of(0.2f, 10)), 10);
  out = s.render(20);
  EXPECT_FLOAT_EQ(out[0].x, 0.2f);
  EXPECT_EQ(sounding(out).end, 10);
  EXPECT_TRUE(p->is_playing()) << "a generator never finishes by itself";
}

TEST(AudioGenerator, StartingAndStoppingAPlayerEmptiesItsQueue) {
  LoopbackScene s;
  auto gen = std::make_shared<AudioGenerator>(24000, 0.1);
  auto* p = s.player(gen);
  (void)gen->push_frames(frames_of(0.5f, 100));
  p->play();
  // Frames pushed before play() are dropped, so a producer has to start the player first and push
  // afterwards.
  EXPECT_EQ(gen->frames_available(), gen->capacity()) << "a playback starts empty";
  (void)gen->push_frames(frames_of(0.5f, 100));
  p->stop();
  // Stopping empties the queue too, so nothing left over can be heard in a later playback.
  EXPECT_EQ(gen->frames_queued(), 0);
}

TEST(AudioGenerator, NonFiniteFramesArePushedAsSilence) {
  LoopbackScene s;
  auto gen = std::make_shared<AudioGenerator>(48000, 0.01);
  s.player(gen)->play();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The channels are cleaned one by one: the NaN becomes 0 while the 0.5 beside it is kept. Bad
  // frames still count as accepted and take up their time, so what follows them doesn't shift.
  const std::vector<Vec2> bad = {Vec2(nan, 0.5f), Vec2(INFINITY, -INFINITY)};
  ASSERT_EQ(gen->push_frames(bad), 2);
  const auto out = s.render(2);
  EXPECT_EQ(out[0], Vec2(0.0f, 0.5f));
  EXPECT_EQ(out[1], Vec2(0.0f));
}

}  // namespace
}  // namespace orv::test
