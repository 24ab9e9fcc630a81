// The gates a talk passes before anything is recorded, and the microphone
// that must really open.
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "engine/os/platform_services.h"
#include "engine/scene/text_label.h"
#include "shell/voice/voice_microphone.h"
#include "tests/shell/voice/companion_stand_in.h"
#include "tests/shell/voice/voice_rig.h"
#include "tests/support/tree_fixture.h"
#include "tests/support/web_panel_stand_in.h"

using namespace orv;
using orv::test::CompanionStandIn;
using orv::test::VoiceRig;

namespace {

// Brings the rig to an unlocked room: its constructor has already waited for a lock, so mapping is
// turned off and two frames let the room react. The assertions leave only this helper; a failure
// here is recorded, but the calling test carries on.
void unmapped(VoiceRig& rig) {
  ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok);
  rig.frames(2);
  ASSERT_FALSE(rig.room->locked());
}

TEST(TalkGates, EachRefusalShowsItsTextAndEndsThePointersTalk) {
  struct Case {
    const char* what;
    VoiceRig::Options options;
    std::function<void(VoiceRig&)> prepare;
    const char* text;
  };
  // An empty list in place of the rig's default, which names talk.query. The rig's hub sends it in
  // its welcome frame, so that case differs from a normal session only in this capability.
  Record no_caps = Record::array();
  const Case cases[] = {
      {"unmapped without a hub session", {},
       [](VoiceRig& rig) {
         unmapped(rig);
         rig.hub().close_all(1000, "bye");
         // The close arrives over real I/O, so the case spins until the link has dropped its
         // session. A press before that could still find a connected hub and show another text.
         ASSERT_TRUE(rig.spin_until([&] { return rig.link().session().empty(); }));
       },
       "Talk needs a hub connection."},
      {"unmapped on a hub without talk queries", {.caps = no_caps}, unmapped,
       "This hub does not support Talk without a room."},
      {"unmapped with the companion on", {},
       [](VoiceRig& rig) {
         CompanionStandIn::install(rig.tree());
         unmapped(rig);
       },
       "Companion Talk needs a tracked room."},
      {"mapped before the replayed scene", {.replay = false}, [](VoiceRig&) {}, "Room loading, try again in a moment"},
      {"a companion that refuses the turn", {},
       [](VoiceRig& rig) { CompanionStandIn::install(rig.tree())->accept_turns = false; },
       "Companion unavailable"},
      {"a microphone that does not open (XR)", {.xr = true},
       [](VoiceRig& rig) { rig.feed->set_available(false); }, "Microphone unavailable"},
  };
  for (const Case& c : cases) {
    // Each case needs its own rig because the constructor already connects, maps and replays with
    // the options. What prepare does then acts on a running shell, just before the talk.
    VoiceRig rig(c.options);
    c.prepare(rig);
    const bool xr = c.options.xr;
    int started = 0;
    // Counting the signal proves that the pointer did begin a talk and that it was refused
    // afterwards. Without it, the checks for no recording would also pass if the key or gesture
    // had been ignored.
    rig.pointer->talk_started.connect([&](const std::string&) { ++started; });
    if (xr) {
      (void)rig.toggle_talk();
    } else {
      rig.press_space();
    }
    ASSERT_EQ(started, 1) << c.what << ": the pointer began a talk";
    EXPECT_FALSE(rig.pointer->talking()) << c.what << ": the gesture can be repeated at once";
    EXPECT_FALSE(rig.voice->recording()) << c.what;
    EXPECT_FALSE(rig.voice->capture_open()) << c.what;
    // The refusal shows in a different place per mode: with XR it is a toast in the scene with the
    // globe back at idle, on the desktop it is the caption.
    if (xr) {
      ASSERT_TRUE(rig.scene->current_toast()) << c.what;
      EXPECT_EQ(rig.scene->current_toast()->text(), c.text) << c.what;
      EXPECT_TRUE(rig.globe->idle()) << c.what;
    } else {
      EXPECT_EQ(rig.desktop_caption(), c.text) << c.what;
    }
    // Space is let go only after the checks above, so they describe the state while the key is
    // still down. The request check then also covers the release, which must not send any speech.
    if (!xr) rig.release_space();
    EXPECT_TRUE(rig.speech_requests().empty()) << c.what;
  }
}

TEST(TalkGates, BeforeTheRoomIsMappedTheMenuHandsRingTalksOnlyWhileTheCompanionIsOff) {
  for (const bool companion_on : {false, true}) {
    SCOPED_TRACE(companion_on ? "companion on" : "companion off");
    VoiceRig rig({.xr = true});
    if (companion_on) CompanionStandIn::install(rig.tree());
    unmapped(rig);
    int started = 0;
    rig.pointer->talk_started.connect([&](const std::string&) { ++started; });
    // The left (menu) hand open, then its ring finger on the thumb.
    ASSERT_EQ(rig.sim->load_script(R"({"hands": {"left": {"hz": 60, "keys": [
        {"at_ms": 0, "wrist": {"position": [-0.2, 1.3, -0.35]}, "hold": true},
        {"at_ms": 300, "wrist": {"position": [-0.2, 1.3, -0.35]}, "finger_gaps": {"ring": 0.010}, "hold": true}]}}})"),
              Error::Ok);
    // Sixty frames of 1000/60 ms make one second, well past the key at 300 ms, so the ring pose is
    // held for many frames. The expected count of exactly 1 therefore also shows that a held pose
    // does not start a second talk.
    rig.frames(60);
    EXPECT_EQ(started, companion_on ? 0 : 1);
  }
}

TEST(TalkGates, OnTheDesktopAMissingMicrophoneSaysSoAndStillTakesTypedText) {
  VoiceRig rig;
  // Must come before the press, since the press is what tries to open the microphone.
  rig.feed->set_available(false);
  rig.press_space();
  EXPECT_FALSE(rig.voice->recording()) << "nothing pretends to listen";
  EXPECT_EQ(rig.desktop_caption(), "Microphone unavailable");
  // This is where the desktop differs from XR: the same missing microphone leaves the capture open
  // here, while the XR case in the first test expects it closed.
  EXPECT_TRUE(rig.voice->capture_open()) << "the typed field works without a microphone";
  InputState::of(rig.tree())->type_text("hello there");
  // Enter sends the typed text while Space is still down, so the message does not depend on ending
  // the talk. It reaches the hub over real I/O, hence the spin before reading it.
  InputState::of(rig.tree())->press_key(Key::Enter);
  ASSERT_TRUE(rig.spin_until([&] { return !rig.says().empty(); }));
  EXPECT_EQ(rig.says()[0]["text"], "hello there");
  InputState::of(rig.tree())->release_key(Key::Enter);
  rig.release_space();
}

TEST(TalkGates, ReleasingAMicrophonelessDesktopTalkSendsNothing) {
  VoiceRig rig;
  rig.feed->set_available(false);
  rig.press_space();
  // Half a second of holding, so the release ends a talk that has lasted a while and not just a
  // tap.
  rig.frames(30);
  rig.release_space();
  EXPECT_FALSE(rig.voice->capture_open());
  EXPECT_TRUE(rig.speech_requests().empty());
  EXPECT_TRUE(rig.says().empty());
}

// The headset's permission service and its web view plug-in's microphone.
class Permissions : public PermissionService {
 public:
  // The names that count as granted. The test fills it before handing the object over to the
  // platform services.
  std::set<std::string> held;
  bool granted(const std::string& p) const override { return held.count(p) > 0; }
  void request(const std::string&) override {}
};
class PluginMic : public test::WebPanelStandIn {
 public:
  bool starts = true;
  int started = 0, stopped = 0;
  bool start_capture() override {
    // Adds 1 or 0, so a refused start is not counted and started stays 0 when starts is false.
    started += starts;
    return starts;
  }
  void stop_capture() override { ++stopped; }
};

TEST(VoiceMicrophone, TheHeadsetsMicrophoneNeedsThePermissionAndAPluginThatStarts) {
  struct Case {
    const char* what;
    bool permission;
    bool plugin;
    bool starts;
    const char* answer;
  };
  const Case cases[] = {
      {"no permission", false, true, true, "Microphone permission required"},
      {"no plug-in", true, false, true, "Microphone unavailable"},
      {"a plug-in that cannot start", true, true, false, "Microphone unavailable"},
      {"granted and started", true, true, true, ""},
  };
  for (const Case& c : cases) {
    test::TempTree t;
    // Set before the microphone node is made; with this feature the node is expected to report
    // itself as native.
    t.tree().os().set_feature("android", true);
    auto perms = std::make_unique<Permissions>();
    if (c.permission) perms->held.insert(shell::VoiceMicrophone::PERMISSION);
    PlatformServices::of(t.tree()).set_permissions(std::move(perms));
    // A plain pointer for looking at the counters after ownership has moved to the platform
    // services. It stays null in the case without a plug-in, which skips the counter check.
    PluginMic* plugin = nullptr;
    if (c.plugin) {
      auto p = std::make_unique<PluginMic>();
      p->starts = c.starts;
      plugin = p.get();
      PlatformServices::of(t.tree()).set_web_panel(std::move(p));
    }
    auto* mic = t.tree().root()->make_child<shell::VoiceMicrophone>();
    EXPECT_TRUE(mic->native()) << c.what;
    // An empty answer means the microphone started; any other answer is the text of the refusal.
    EXPECT_EQ(mic->start(), c.answer) << c.what;
    if (plugin) {
      // In the case without permission the plug-in would start if asked, so a count of 0 shows
      // that the permission is checked first.
      EXPECT_EQ(plugin->started, std::string(c.answer).empty() ? 1 : 0) << c.what;
    }
    EXPECT_EQ(mic->capture(), nullptr) << "the headset records in the plug-in, not the mixer";
  }
}

TEST(VoiceMicrophone, ThePcPrefersTheHeadsetsDevicesAndLogsEachNewPair) {
  struct Case {
    std::vector<std::string> devices;
    bool input;
    const char* chosen;
  };
  // The match ignores case, as "wivrn source" shows. For input a "Monitor of" device is passed
  // over even when it names the headset, but for output it is accepted. With no match the answer
  // is "Default".
  const Case cases[] = {
      {{"Default", "Built-in Audio", "WiVRn Microphone"}, true, "WiVRn Microphone"},
      {{"Default", "Monitor of WiVRn", "wivrn source"}, true, "wivrn source"},
      {{"Default", "Monitor of WiVRn"}, true, "Default"},
      {{"Default", "Monitor of WiVRn"}, false, "Monitor of WiVRn"},
      {{"Default", "Speakers"}, false, "Default"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::VoiceMicrophone::preferred_pcvr_device(c.devices, c.input), c.chosen) << c.devices.back();

  VoiceRig rig({.feed_name = "WiVRn Microphone"});
  // Created after the rig, so the count below concerns the two selections and not the start-up.
  log::Capture lines(true);
  rig.voice->select_pcvr_audio();
  EXPECT_EQ(rig.audio->input_device(), "WiVRn Microphone");
  rig.voice->select_pcvr_audio();
  const auto logged = lines.matching("ORVANE_PC_AUDIO");
  ASSERT_EQ(logged.size(), 1u) << "the same pair is logged once";
  EXPECT_EQ(logged[0], "ORVANE_PC_AUDIO driver=null input=\"WiVRn Microphone\" output=\"Default\"");
}

}  // namespace
