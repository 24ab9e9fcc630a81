// How a capture ends when it is not sent: cancelled talks, a lost room, a
// dropped hub, the 30 s limit; and the companion's turn on the globe.
#include <functional>

#include <gtest/gtest.h>

#include "engine/scene/text_label.h"
#include "shell/widgets/status_pill.h"
#include "shell/voice/dictation.h"
#include "tests/shell/voice/companion_stand_in.h"
#include "tests/shell/voice/voice_rig.h"

using namespace orv;
using orv::shell::VoiceGlobe;
using orv::test::CompanionStandIn;
using orv::test::VoiceRig;

namespace {

// Runs whole talks through a VoiceRig and checks what stops one before it is sent, what must not
// stop it, and how the globe follows the companion afterwards. A fresh rig is built for each test
// or table row, so no state carries over. A talk starts with toggle_talk in XR or the space key on
// the desktop, is fed samples, and advances by frames whose length is given in milliseconds. The
// checks then read the voice service, the pointer, the globe, the microphone and the requests that
// reached the hub.
TEST(CaptureLifecycle, WhatEndsATalkWithoutSendingIt) {
  struct Case {
    const char* what;
    // A failed ASSERT inside one of these functions leaves only that function, so the checks after
    // c.end still run and name the case.
    std::function<void(VoiceRig&)> end;
  };
  const Case cases[] = {
      {"the pointer cancels the talk", [](VoiceRig& rig) { rig.pointer->tracking_interrupted(); }},
      {"the room leaves locked", [](VoiceRig& rig) { ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok); }},
      {"the hub goes away",
       [](VoiceRig& rig) {
         rig.hub().close_all(1000, "bye");
         // The link learns of the close some time after the hub sends it. Without this wait the
         // checks could run while the talk is still rightly open.
         ASSERT_TRUE(rig.spin_until([&] { return rig.link().session().empty(); }));
       }},
  };
  for (const Case& c : cases) {
    VoiceRig rig({.xr = true});
    ASSERT_TRUE(rig.toggle_talk()) << c.what;
    rig.hear(test::spoken_samples("hello", 48000));
    rig.frames(20, 10.0);
    ASSERT_TRUE(rig.voice->recording()) << c.what;
    c.end(rig);
    rig.frames(2);
    EXPECT_FALSE(rig.voice->capture_open()) << c.what;
    EXPECT_FALSE(rig.voice->recording()) << c.what;
    EXPECT_FALSE(rig.pointer->talking()) << c.what;
    EXPECT_TRUE(rig.globe->idle()) << c.what << ": the listening globe is cleared";
    EXPECT_FALSE(rig.audio->is_input_capturing()) << c.what << ": the microphone is released";
    // Three more frames with no time step give a wrongly queued request the chance to go out
    // before the list is read.
    rig.frames(3, 0.0);
    EXPECT_TRUE(rig.speech_requests().empty()) << c.what;
  }
}

// Mapping is off when the space key goes down, so the talk starts unmapped. Turning mapping on
// locks the room in the middle of it, but the talk keeps the mode it began with: its transcript
// leaves as a talk query with the prefix intact, and dictation latches nothing.
TEST(CaptureLifecycle, AnUnmappedTalkSurvivesTheRoomLockingAndADictatePrefixGoesAsItIs) {
  VoiceRig rig;
  ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok);
  rig.frames(2);
  rig.transcribe_as("dictate: hello");
  rig.press_space();
  ASSERT_TRUE(rig.voice->recording());
  rig.hear(test::spoken_samples("dictate hello", 48000));
  ASSERT_EQ(rig.room->set_mapping_enabled(true), Error::Ok);
  rig.let_it_play(1.0);
  EXPECT_TRUE(rig.room->locked());
  EXPECT_TRUE(rig.voice->recording()) << "a room that locks does not cancel an unmapped talk";
  rig.release_space();
  ASSERT_TRUE(rig.spin_until([&] { return !rig.talk_queries().empty(); }));
  EXPECT_EQ(rig.talk_queries()[0]["text"], "dictate: hello") << "the prefix is only for mapped talks";
  EXPECT_FALSE(rig.voice->dictation()->latched());
}

TEST(CaptureLifecycle, ATalkPast30SecondsIsTooLongAndNothingIsSent) {
  VoiceRig rig;
  rig.press_space();
  const std::int64_t start = rig.tree().now_ms();
  // 4000 frames of 10 ms allow 40 s, so a limit that never fires fails here instead of looping on.
  // The exact 30000 below needs a step that divides 30 s evenly.
  ASSERT_TRUE(rig.frames_until([&] { return !rig.voice->recording(); }, 4000, 10.0));
  EXPECT_EQ(rig.tree().now_ms() - start, 30000);
  EXPECT_EQ(rig.desktop_caption(), "Speech too long");
  EXPECT_FALSE(rig.voice->capture_open());
  // The key is still down when the limit ends the capture, and letting it go afterwards must not
  // send anything.
  rig.release_space();
  rig.frames(3, 0.0);
  EXPECT_TRUE(rig.speech_requests().empty());
}

TEST(CaptureLifecycle, TheCompanionsTurnShowsOnTheGlobeUntilItsReplyBegins) {
  struct Case {
    const char* what;
    Record message;
    VoiceGlobe::State state;
    const char* line;
  };
  const Case cases[] = {
      {"speaking finishes the work", {{"turn", "turn-1"}, {"state", "speaking"}}, VoiceGlobe::State::Finishing, nullptr},
      {"an error shows its message", {{"turn", "turn-1"}, {"state", "error"}, {"msg", "Voice offline"}},
       VoiceGlobe::State::Finishing, "Voice offline"},
      {"a flush clears it", {{"turn", "turn-1"}, {"state", "flush"}}, VoiceGlobe::State::Idle, nullptr},
      {"another turn changes nothing", {{"turn", "turn-9"}, {"state", "speaking"}}, VoiceGlobe::State::Working,
       "Thinking\u2026"},
  };
  for (const Case& c : cases) {
    VoiceRig rig({.xr = true});
    // Installed before the talk starts, so the voice service finds it and streams. Its start_turn
    // stores one record, after which turn() gives "turn-1"; a message for "turn-9" therefore
    // belongs to no turn of this talk.
    auto* companion = CompanionStandIn::install(rig.tree());
    ASSERT_TRUE(rig.toggle_talk());
    ASSERT_TRUE(rig.voice->streaming()) << c.what;
    rig.hear(test::spoken_samples("hello", 48000));
    rig.frames(40, 10.0);
    ASSERT_TRUE(rig.toggle_talk());
    EXPECT_EQ(companion->ended, 1) << c.what;
    EXPECT_EQ(rig.voice->companion_turn(), "turn-1") << c.what;
    ASSERT_EQ(rig.globe->state(), VoiceGlobe::State::Working) << c.what;
    EXPECT_EQ(rig.globe->_pill()->text(), "Thinking\u2026");
    Record m = c.message;
    m["t"] = "companion";
    rig.hub().send_to_all(rec::dump(m));
    // The foreign turn should change nothing, so there is no event to wait for and ten frames must
    // do. The other cases wait for the globe to leave Working; a timeout shows up in the state
    // check below.
    if (c.state == VoiceGlobe::State::Working) rig.frames(10, 0.0);
    else rig.spin_until([&] { return rig.globe->state() != VoiceGlobe::State::Working; });
    EXPECT_EQ(rig.globe->state(), c.state) << c.what;
    // A null line means the case makes no claim about the pill's text.
    if (c.line) {
      EXPECT_EQ(rig.globe->_pill()->text(), c.line) << c.what;
    }
  }
}

}  // namespace
