// Previews while an XR talk listens: a transcript of what was said so far
// every two seconds, never two requests at once.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "shell/widgets/status_pill.h"
#include "tests/shell/voice/voice_rig.h"

using namespace orv;
using orv::test::VoiceRig;

namespace {

TEST(Previews, EveryTwoSecondsWhatWasSaidSoFarShowsOnTheListeningGlobe) {
  VoiceRig rig({.xr = true});
  rig.record_captions();
  // Atomic because the speech handler runs outside the test's own loop, which meanwhile polls this
  // count.
  std::atomic<int> answered{0};
  rig.hub().set_speech_handler([&](const test::HubRequest& r) -> std::optional<test::HubReply> {
    ++answered;
    // A body of more than 48000 * 2 * 3 = 288000 bytes would get the final words, so the text also
    // shows that only a short recording was sent. The blanks around "so far" must be gone when it
    // is shown.
    return test::HubReply{200, {}, r.body.size() > 48000 * 2 * 3 ? R"({"text":"final words"})" : R"({"text":" so far "})", false};
  });
  ASSERT_TRUE(rig.toggle_talk());
  rig.hear(test::padded_speech("the quick brown fox jumps over the lazy dog", 48000, 0.0, 1.0));
  rig.frames(int(1900 / 10.0), 10.0);
  EXPECT_TRUE(rig.speech_requests().empty()) << "no preview before two seconds";
  // 1900 ms plus 15 frames of 10 ms make 2050 ms, just past the first two seconds.
  rig.frames(15, 10.0);
  // The handler counts before its reply has travelled back, so the test also waits until the voice
  // has taken in the answer.
  ASSERT_TRUE(rig.spin_until([&] { return answered == 1 && !rig.voice->previewing(); }));
  // A frame of zero length lets pending work run without moving the clock towards the next
  // preview.
  rig.frames(1, 0.0);
  const auto preview = rig.speech_requests().at(0);
  EXPECT_EQ(preview.header("Content-Type").value_or(""), "audio/wav");
  EXPECT_FALSE(preview.header("X-Orvane-Speech-Mode"));
  EXPECT_EQ(rig.voice->preview_text(), "so far");
  EXPECT_EQ(rig.globe->_pill()->text(), "so far");
  EXPECT_EQ(rig.captions.back(), (std::pair<std::string, bool>{"so far", false}));
  EXPECT_TRUE(rig.voice->recording()) << "a preview does not end the talk";
}

TEST(Previews, AStopDuringAPreviewSendsTheFinalRecordingOnlyAfterItAndHidesThePreviewText) {
  VoiceRig rig({.xr = true});
  rig.record_captions();
  std::atomic<bool> release{false};
  std::atomic<int> seen{0};
  rig.hub().set_speech_handler([&](const test::HubRequest&) -> std::optional<test::HubReply> {
    if (++seen == 1) {
      // The first reply is held until the test lets it go. The limit of ten real seconds keeps a
      // failed check from leaving the handler waiting for good.
      const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < cap) std::this_thread::yield();
      return test::HubReply{200, {}, R"({"text":"half a thought"})", false};
    }
    return test::HubReply{200, {}, R"({"text":"the whole thought"})", false};
  });
  ASSERT_TRUE(rig.toggle_talk());
  rig.hear(test::padded_speech("the whole thought is here", 48000, 0.0, 0.5));
  ASSERT_TRUE(rig.frames_until([&] { return rig.voice->previewing(); }, 400, 10.0));
  // The voice counts as previewing from its own side, so this waits until the hub really has the
  // request in hand.
  ASSERT_TRUE(rig.spin_until([&] { return seen == 1; }));
  rig.frames(20, 10.0);
  ASSERT_TRUE(rig.toggle_talk());
  EXPECT_TRUE(rig.voice->transcribing());
  // Gives the voice several chances to send the recording too early, without any time passing.
  rig.frames(5, 0.0);
  EXPECT_EQ(seen.load(), 1) << "the final recording waits for the preview";
  release = true;
  ASSERT_TRUE(rig.spin_until([&] { return !rig.says().empty(); }));
  EXPECT_EQ(rig.says()[0]["text"], "the whole thought");
  EXPECT_EQ(rig.speech_requests().size(), 2u);
  // The held preview is answered after the stop, so its text must appear in none of the captions,
  // final or not.
  for (const auto& c : rig.captions) EXPECT_NE(c.first, "half a thought") << "a preview after the stop is not shown";
}

// Each round has one reason for no preview: the XR talk hears nothing, while the flat window hears
// 2.5 seconds of speech but is not in XR.
TEST(Previews, QuietTalksAndFlatWindowsMakeNoPreview) {
  for (bool xr : {true, false}) {
    VoiceRig rig({.xr = xr});
    if (xr) {
      ASSERT_TRUE(rig.toggle_talk());
    } else {
      rig.press_space();
    }
    if (!xr) rig.hear(test::padded_speech("hello there", 48000, 0.0, 2.5));
    // 3000 ms, well past the two seconds after which a speaking XR talk would have sent its first
    // preview.
    rig.frames(int(3000 / 10.0), 10.0);
    EXPECT_TRUE(rig.speech_requests().empty()) << (xr ? "a silent XR talk" : "a flat window");
  }
}

}  // namespace
