// The advert flavour's voice path: held talks on the headset's own
// microphone with one retry when it stays silent, the silence checks at the
// release, ring cues and the rehearsal's status lines on the globe.
#include <gtest/gtest.h>

#include "shell/core/rehearsal_host.h"
#include "tests/shell/voice/voice_rig.h"

using namespace orv;
using orv::shell::Hand;
using orv::shell::Voice;
using orv::shell::VoiceGlobe;
using orv::test::VoiceRig;

namespace {

// The feed's name gives the rig a headset microphone to find. Tests for a missing one build their
// options without it.
VoiceRig::Options rehearsal(Record caps = Record::array({"talk.query"})) {
  return VoiceRig::Options{.xr = true, .ad = true, .caps = std::move(caps), .feed_name = "WiVRn Microphone"};
}

// A voice rig set up for this flavour: the headset's audio is selected and captions are recorded
// before a test can start a talk, and the log is captured for the lines that have no other visible
// effect.
struct RehearsalRig {
  VoiceRig rig;
  log::Capture log{true};

  explicit RehearsalRig(VoiceRig::Options o = rehearsal()) : rig(o) {
    rig.voice->select_pcvr_audio();
    rig.record_captions();
    // No tracked hand holds the ring here: the pointer's own sampling would
    // end the held talk at once, so the test holds and releases it itself.
    rig.pointer->set_physics_process(false);
  }
  // Sends the intent the gesture recogniser would send, always for the left hand, so a test
  // decides to the frame how long a talk is held.
  void hold() { rig.pointer->gestures().intent.emit("talk_hold", Hand::Left); }
  void release() { rig.pointer->gestures().intent.emit("talk_release", Hand::Left); }
  // Searches all captions since the rig was built, so it tells that a line was shown at some point
  // but not that it still is.
  bool captioned(const std::string& text, bool final) const {
    for (const auto& c : rig.captions)
      if (c.first == text && c.second == final) return true;
    return false;
  }
  // Returns the newest matching line, or an empty string if there is none.
  std::string line(const std::string& prefix) const {
    auto lines = log.matching(prefix);
    return lines.empty() ? "" : lines.back();
  }
};

TEST(Rehearsal, AHeldTalkSilentFor450msIsRetriedOnceAndSoundSoonAfterIsRestored) {
  RehearsalRig r;
  r.hold();
  ASSERT_TRUE(r.rig.voice->recording());
  EXPECT_EQ(r.rig.audio->input_device(), "WiVRn Microphone");
  EXPECT_TRUE(r.captioned("Hold \u00b7 opening mic\u2026", false));
  EXPECT_EQ(r.rig.globe->state(), VoiceGlobe::State::Listening);
  EXPECT_TRUE(r.rig.globe->waveform()) << "a waveform rather than a dot";
  // 430 ms of silence must not trigger the retry yet. The wait below allows up to five more
  // frames, to 480 ms, so the retry has to fall close to 450 ms.
  r.rig.frames(int(430 / 10.0), 10.0);
  EXPECT_TRUE(r.log.matching("ORVANE_MIC signal=absent").empty()) << "not before 450 ms";
  ASSERT_TRUE(r.rig.frames_until([&] { return !r.log.matching("ORVANE_MIC signal=absent").empty(); }, 5, 10.0));
  ASSERT_EQ(r.log.matching("ORVANE_MIC signal=absent retry=1 frames=").size(), 1u);
  EXPECT_TRUE(r.captioned("Hold \u00b7 reconnecting mic\u2026", false));
  EXPECT_EQ(r.rig.voice->recorded_bytes(), 0u) << "the silent samples are dropped";

  // Sound starts only after the retry, which is what makes the signal count as restored.
  r.rig.hear(test::spoken_samples("bring up my apps", 48000));
  r.rig.frames(30, 10.0);
  const std::string restored = r.line("ORVANE_MIC signal=");
  // Searching backwards from position 0 tests for a prefix. The short prefix above fetches the
  // newest signal line of either kind, so a second "absent" would show up here.
  EXPECT_EQ(restored.rfind("ORVANE_MIC signal=restored ms=", 0), 0u) << restored;
  EXPECT_TRUE(r.captioned(Voice::AD_LISTENING, false));
  // Another full second, more than twice the 450 ms that led to the first retry, and still no
  // second one.
  r.rig.frames(100, 10.0);
  EXPECT_EQ(r.log.matching("ORVANE_MIC signal=absent").size(), 1u) << "only one retry";
  r.rig.transcribe_as("bring up my apps");
  r.release();
  ASSERT_TRUE(r.rig.spin_until([&] { return !r.rig.says().empty(); }));
  EXPECT_EQ(r.rig.says()[0]["text"], "bring up my apps");
  EXPECT_NE(r.line("ORVANE_TALK capture_ms="), "");
}

TEST(Rehearsal, AMicrophoneThatStaysSilentAfterItsRetryFailsWithTheHelpText) {
  RehearsalRig r;
  r.hold();
  // 130 frames or 1300 ms without a sound: past the retry at 450 ms and long enough after it for
  // the quiet caption to appear.
  r.rig.frames(int((450 + 800 + 50) / 10.0), 10.0);
  EXPECT_TRUE(r.captioned("Mic quiet \u00b7 try speaking", false)) << "silence was recorded since the retry";
  EXPECT_TRUE(r.rig.voice->recording()) << "the help only informs";
  r.release();
  // The failure is reported only at the release, as a final caption, and no request goes out for a
  // recording without sound.
  EXPECT_TRUE(r.captioned(Voice::AD_MIC_HELP, true));
  EXPECT_TRUE(r.rig.speech_requests().empty());
  EXPECT_TRUE(r.rig.scene->current_toast() == nullptr) << "no toasts in this flavour";
}

TEST(Rehearsal, ShortOrNearlySilentHeldTalksHearNothing) {
  struct Case {
    const char* what;
    float level;
    int hold_ms;
  };
  // Each case fails one check alone. The first is loud enough but held for only 60 ms; the second
  // is held for 600 ms but peaks at 32 / 32768, or about 0.001.
  const Case cases[] = {{"a 60 ms talk", 0.3f, 60}, {"a loudest sample of 32", 32.0f / 32768.0f, 600}};
  for (const Case& c : cases) {
    RehearsalRig r;
    r.hold();
    // A full second of samples at one constant level, so the chosen level is also the loudest one
    // in the recording.
    r.rig.hear(std::vector<float>(48000, c.level));
    r.rig.frames(c.hold_ms / 10, 10.0);
    r.release();
    EXPECT_TRUE(r.captioned("No speech heard", true)) << c.what;
    EXPECT_TRUE(r.rig.speech_requests().empty()) << c.what;
    EXPECT_TRUE(r.rig.globe->idle()) << c.what;
    // The second case lasts beyond the 450 ms limit and still causes no retry. A level too low to
    // pass as speech is enough to show that the microphone delivers.
    EXPECT_TRUE(r.log.matching("ORVANE_MIC signal=absent").empty()) << c.what << ": sound arrived in time";
  }
}

TEST(Rehearsal, WithoutTheHeadsetsMicrophoneAHeldTalkFailsAtOnce) {
  // No feed name is given, so there is no headset microphone for the rig to select.
  RehearsalRig r(VoiceRig::Options{.xr = true, .ad = true});
  r.hold();
  EXPECT_FALSE(r.rig.voice->recording());
  EXPECT_FALSE(r.rig.pointer->talking());
  EXPECT_TRUE(r.captioned(Voice::AD_MIC_HELP, true));
  // Falling back to the default input would record from some other microphone, so the talk has to
  // fail instead.
  EXPECT_EQ(r.rig.audio->input_device(), "Default") << "never switched to the default input";
}

TEST(Rehearsal, TheRehearsalsStatusLinesHoldTheGlobeOnlyWhileTheMicrophoneIsOff) {
  RehearsalRig r;
  r.rig.voice->hold_ad_globe("Opening the wall", 1.5);
  EXPECT_EQ(r.rig.globe->state(), VoiceGlobe::State::Working);
  // The hold of 1.5 s is kept as a point on the tree's clock, 1500 ms from now.
  EXPECT_EQ(r.rig.voice->globe_deadline(), r.rig.tree().now_ms() + 1500);
  // 1600 ms pass the deadline by 100 ms. The globe is then finishing, not yet idle.
  r.rig.frames(160, 10.0);
  EXPECT_EQ(r.rig.globe->state(), VoiceGlobe::State::Finishing);
  // Two more seconds let the globe finish before the talk starts.
  r.rig.frames(200, 10.0);
  r.hold();
  ASSERT_TRUE(r.rig.voice->recording());
  // A live talk has the stronger claim on the globe, so this call must not replace its listening
  // state.
  r.rig.voice->hold_ad_globe("Not now", 2.0);
  EXPECT_EQ(r.rig.globe->state(), VoiceGlobe::State::Listening);
}

// The rehearsal's orchestration as the voice path asks for it.
class StageStandIn : public Node, public shell::RehearsalHost {
 public:
  StageStandIn() : Node("Rehearsal") {}
  // Public and changeable, because a test alters them in the middle of a talk. The getters read
  // them on every call, so the voice path sees the change at once.
  std::string stage = "room";
  std::string tv = "shell:session/1";
  std::string tv_url = "http://127.0.0.1:8770/packs/ad-news/index.html";
  bool splat = false;
  std::string ad_stage() const override { return stage; }
  bool splat_open() const override { return splat; }
  std::string ad_tv_id() const override { return tv; }
  std::string ad_tv_url() const override { return tv_url; }
  std::string ad_news_url() const override { return "http://127.0.0.1:8770/packs/ad-news/index.html"; }
  // The actions only report success. The tests look at what the voice path does by itself.
  Record use_ad_shortcut(const std::string&) override { return Record{{"ok", true}}; }
  Record apply_sites_showcase(const Record&) override { return Record{{"ok", true}}; }
};

TEST(Rehearsal, TheAppsRingCueSaysItsLineOnASilentReleaseUnlessTheTvClosed) {
  for (bool tv_closes : {false, true}) {
    RehearsalRig r(rehearsal(Record::array({"talk.query", "showcase.wall"})));
    auto* stage = r.rig.tree().root()->make_child<StageStandIn>();
    // Registered under the interface, which is how the voice path looks for its host. This has to
    // happen before the hold, since the cue is already chosen when the hold returns.
    r.rig.tree().register_singleton<shell::RehearsalHost>(stage, *stage);
    r.hold();
    EXPECT_EQ(r.rig.voice->ring_cue(), "apps");
    // Either caption will do, as the cue is the point here and not the state of the microphone.
    EXPECT_TRUE(r.captioned(Voice::AD_LISTENING, false) || r.captioned("Hold \u00b7 opening mic\u2026", false));
    // 300 ms of silence stay below the 450 ms retry, so the release finds a silent talk and
    // nothing else has happened.
    r.rig.frames(30, 10.0);
    // The window goes away between hold and release. The cue was picked while it was open, so it
    // has to be checked again at the release.
    if (tv_closes) stage->tv.clear();
    r.release();
    r.rig.frames(3, 0.0);
    if (tv_closes) {
      EXPECT_TRUE(r.rig.says().empty()) << "a cue whose window closed is dropped quietly";
      EXPECT_TRUE(r.log.matching("ORVANE_AD_WALL").empty());
    } else {
      ASSERT_TRUE(r.rig.spin_until([&] { return !r.rig.says().empty(); }));
      EXPECT_EQ(r.rig.says()[0]["text"], "Bring up my apps");
      EXPECT_EQ(r.log.matching("ORVANE_AD_WALL ring=open").size(), 1u);
    }
    EXPECT_TRUE(r.rig.speech_requests().empty()) << "a ring cue never asks for a transcript";
  }
}

TEST(Rehearsal, WithTheBackyardSplatOpenHoldingTheRingDoesNothing) {
  RehearsalRig r;
  auto* stage = r.rig.tree().root()->make_child<StageStandIn>();
  // Everything else keeps its default, so the open splat is the only reason for the refusal.
  stage->splat = true;
  r.rig.tree().register_singleton<shell::RehearsalHost>(stage, *stage);
  r.hold();
  // The log line is the one trace of the refusal. The checks after it make sure that no capture,
  // talk or caption was started.
  EXPECT_EQ(r.log.matching("ORVANE_TALK gate=phone").size(), 1u);
  EXPECT_FALSE(r.rig.voice->capture_open());
  EXPECT_FALSE(r.rig.pointer->talking());
  EXPECT_TRUE(r.rig.captions.empty()) << "refused silently";
}

}  // namespace
