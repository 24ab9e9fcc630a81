// The microphone through a muted bus into its capture buffer.
#include <gtest/gtest.h>

#include "tests/engine/audio/audio_fixture.h"

namespace orv::test {
namespace {

// The voice recorder's set-up: the microphone played into a muted bus whose
// capture effect keeps half a second.
struct MicScene : LoopbackScene {
  // Members are set up in this order, after the base: the bus needs `audio` from LoopbackScene,
  // and the capture effect needs the bus.
  std::shared_ptr<AudioInputFeed> feed = std::make_shared<AudioInputFeed>();
  AudioBus& mic_bus = audio.add_bus("VoiceMic");
  AudioCapture& capture = mic_bus.add_capture(0.5);
  SoundPlayer* mic = nullptr;

  MicScene() {
    mic_bus.set_mute(true);
    // The feed goes in before the microphone plays, because play() opens the input and the null
    // driver has no capture device to open in its place.
    audio.set_input_feed(feed);
    mic = player(std::make_shared<AudioMicrophone>(), 0.0f, "VoiceMic");
    mic->play();
  }
};

// `offset` shifts the phase, so tone(100, 500) carries on where tone(500) ended and its samples
// can be told from the earlier ones.
std::vector<float> tone(int frames, int offset = 0) {
  std::vector<float> s(frames);
  for (int i = 0; i < frames; ++i) s[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * (i + offset) / kRate));
  return s;
}

TEST(AudioCapture, AFedToneIsReadBackInOrderAndNothingIsHeard) {
  MicScene s;
  EXPECT_TRUE(s.audio.is_input_capturing()) << "playing the microphone opened the input";
  const auto sent = tone(3000);
  s.feed->push(sent);
  // The 3000 pushed frames are taken up by two renders of 1000 and 2000, so the tone must also
  // survive the seam between mixes. The capture effect receives them although its bus is muted.
  const auto heard = s.render(1000);
  EXPECT_EQ(sounding(heard).first, -1) << "the microphone's bus is muted";
  (void)s.render(2000);
  ASSERT_EQ(s.capture.frames_available(), 3000);
  // The first read ends at 1200, away from the seam at 1000. The second asks for more than is left
  // and gets the remaining 1800, not a padded buffer.
  const auto first = s.capture.get_buffer(1200);
  const auto rest = s.capture.get_buffer(5000);
  ASSERT_EQ(first.size(), 1200u);
  ASSERT_EQ(rest.size(), 1800u);
  for (int i = 0; i < 3000; ++i) {
    const Vec2 f = i < 1200 ? first[i] : rest[i - 1200];
    // The mono microphone reaches both channels at its full level.
    ASSERT_FLOAT_EQ(f.x, sent[i]) << i;
    ASSERT_FLOAT_EQ(f.y, sent[i]) << i;
  }
  EXPECT_EQ(s.capture.frames_available(), 0);
}

TEST(AudioCapture, ClearEmptiesTheBuffer) {
  MicScene s;
  s.feed->push(tone(500));
  (void)s.render(500);
  ASSERT_EQ(s.capture.frames_available(), 500);
  s.capture.clear_buffer();
  EXPECT_EQ(s.capture.frames_available(), 0);
  EXPECT_TRUE(s.capture.get_buffer(10).empty());
  // This tone starts at -0.25 (500 frames are 4.583 cycles, or 210 degrees into one), while the
  // cleared tone started at 0, so a stale first frame would be noticed.
  const auto next = tone(100, 500);
  s.feed->push(next);
  (void)s.render(100);
  const auto got = s.capture.get_buffer(100);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_FLOAT_EQ(got[0].x, next[0]) << "new sound only";
}

TEST(AudioCapture, AFullBufferDiscardsTheNewestFramesAndCountsThem) {
  MicScene s;
  // Half a second at 48000 Hz. Of the 30000 frames pushed next, 24000 fit and 6000 are counted as
  // discarded.
  EXPECT_EQ(s.capture.capacity(), 24000);
  s.feed->push(tone(30000));
  (void)s.render(30000);
  EXPECT_EQ(s.capture.frames_available(), 24000);
  EXPECT_EQ(s.capture.discarded_frames(), 6000);
  const auto sent = tone(1);
  EXPECT_FLOAT_EQ(s.capture.get_buffer(1)[0].x, sent[0]) << "the oldest frames are kept";
  s.capture.clear_buffer();
  EXPECT_EQ(s.capture.discarded_frames(), 6000) << "clearing keeps the count";
}

TEST(AudioCapture, SwitchingInputCaptureOffAndOnAnswersErrorCodes) {
  MicScene s;
  struct Step {
    bool on;
    Error answer;
    bool capturing;
    int starts;  // of the feed, the player's own included
  };
  // The steps share one scene and depend on their order. The count begins at 1 because the player
  // opened the input; switching on after a stop starts the feed again, but switching on twice does
  // not.
  const Step steps[] = {
      {false, Error::Ok, false, 1},
      {false, Error::Unavailable, false, 1},  // nothing captures any more
      {true, Error::Ok, true, 2},
      {true, Error::Ok, true, 2},  // already on
  };
  for (const Step& step : steps) {
    EXPECT_EQ(s.audio.set_input_capture(step.on), step.answer) << step.on;
    EXPECT_EQ(s.audio.is_input_capturing(), step.capturing) << step.on;
    EXPECT_EQ(s.feed->capture_starts(), step.starts) << step.on;
  }
}

TEST(AudioCapture, SoundWhileInputCaptureIsOffIsLost) {
  MicScene s;
  ASSERT_EQ(s.audio.set_input_capture(false), Error::Ok);
  s.feed->push(tone(400));
  (void)s.render(400);
  // This read also empties the buffer, so what is read further down comes from after the input was
  // switched on again.
  EXPECT_EQ(sounding(s.capture.get_buffer(400)).first, -1) << "the player plays on, hearing nothing";
  ASSERT_EQ(s.audio.set_input_capture(true), Error::Ok);
  // The offset sets this tone apart from the lost one: frame 7 is about -0.496 here and 0.196
  // there.
  const auto sent = tone(400, 400);
  s.feed->push(sent);
  (void)s.render(400);
  const auto got = s.capture.get_buffer(400);
  ASSERT_EQ(got.size(), 400u);
  EXPECT_FLOAT_EQ(got[7].x, sent[7]);
}

TEST(AudioCapture, StoppingTheLastMicrophonePlayerReleasesTheInput) {
  MicScene s;
  auto* second = s.player(std::make_shared<AudioMicrophone>(), 0.0f, "VoiceMic");
  second->play();
  // The player that opened the input stops first, so the input belongs to whoever still listens
  // and not to the one who started it.
  s.mic->stop();
  EXPECT_TRUE(s.audio.is_input_capturing()) << "one player still listens";
  second->stop();
  EXPECT_FALSE(s.audio.is_input_capturing());
  EXPECT_FALSE(s.feed->is_capturing());
}

TEST(AudioCapture, WithoutAFeedOrACaptureDeviceTheInputIsUnavailable) {
  LoopbackScene s;  // the null driver offers no capture device
  EXPECT_EQ(s.audio.input_device_list(), std::vector<std::string>{"Default"});
  EXPECT_EQ(s.audio.set_input_capture(true), Error::Unavailable);
  // Switching off an input that never opened is refused with the same code as failing to open it.
  EXPECT_EQ(s.audio.set_input_capture(false), Error::Unavailable);
  EXPECT_EQ(s.audio.set_input_device("No Such Mic"), Error::InvalidParameter);
  // This player is on the main bus, which is not muted, so the silence below comes from the
  // microphone itself.
  auto* mic = s.player(std::make_shared<AudioMicrophone>());
  mic->play();
  EXPECT_TRUE(mic->is_playing()) << "the player plays silence";
  EXPECT_EQ(sounding(s.render(100)).first, -1);
}

TEST(AudioCapture, AnUnavailableFeedStandsForAMissingMicrophone) {
  MicScene s;
  ASSERT_TRUE(s.audio.is_input_capturing());
  s.feed->set_available(false);
  EXPECT_FALSE(s.audio.is_input_capturing()) << "a microphone that breaks stops capturing";
  EXPECT_EQ(s.audio.set_input_capture(true), Error::Unavailable);
  // Stopping and playing again makes the player try to open the input anew while the feed is
  // unavailable; play() reports no error, and the input just stays closed.
  s.mic->stop();
  s.mic->play();
  EXPECT_FALSE(s.audio.is_input_capturing()) << "a player cannot open it";
  s.feed->push(tone(100));
  // Sound pushed while the microphone is missing is dropped, not queued for its return.
  EXPECT_EQ(s.feed->frames_queued(), 0u);
  s.feed->set_available(true);
  EXPECT_EQ(s.audio.set_input_capture(true), Error::Ok);
  EXPECT_TRUE(s.feed->is_capturing());
}

TEST(AudioCapture, AFeedCanStandForANamedInputDevice) {
  MicScene s;
  EXPECT_EQ(s.audio.input_device_list(), std::vector<std::string>{"Default"});
  s.feed->set_device_name("Headset Mic");
  EXPECT_EQ(s.audio.input_device_list(), (std::vector<std::string>{"Default", "Headset Mic"}));
  // The device is changed while the microphone plays, and the capture must carry on through the
  // change.
  EXPECT_EQ(s.audio.set_input_device("Headset Mic"), Error::Ok);
  EXPECT_EQ(s.audio.input_device(), "Headset Mic");
  EXPECT_TRUE(s.audio.is_input_capturing()) << "the feed still delivers";
}

}  // namespace
}  // namespace orv::test
