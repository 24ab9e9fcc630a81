// Where a transcript goes and what the wearer sees until the hub has done
// something with it: say events, talk queries, Fun Mode commands and the
// voice globe's work phase.
#include <functional>

#include <gtest/gtest.h>

#include "engine/scene/text_label.h"
#include "shell/ui/status_pill.h"
#include "shell/core/voice_commands.h"
#include "tests/shell/voice/voice_rig.h"
#include "tests/support/showcase_stages.h"

using namespace orv;
using orv::shell::VoiceGlobe;
using orv::test::VoiceRig;

namespace {

// A spoken XR talk transcribed as `text`; answers the say event (or null
// when `expect_say` is false or none came).
Record spoken_xr_talk(VoiceRig& rig, const std::string& text, bool expect_say = true) {
  // The transcript is scripted before the talk begins, so the hub already has its answer when the
  // recording arrives. The samples say "make a ring" whatever `text` is; the words heard do not
  // decide the transcript.
  rig.transcribe_as(text);
  // Counted before the talk, so that a say event left by an earlier talk in the same rig is not
  // taken for this one.
  const std::size_t before = rig.says().size();
  EXPECT_TRUE(rig.toggle_talk());
  rig.hear(test::spoken_samples("make a ring", rig.audio->mix_rate()));
  rig.let_it_play(1.2);
  EXPECT_TRUE(rig.toggle_talk());
  // There are two waits because a finished transcription does not yet mean that the hub has the
  // event. With `expect_say` false the second wait is skipped, so a talk that sends no say event
  // does not spin until the wait gives up.
  if (!rig.spin_until([&] { return !rig.voice->transcribing(); }) || !expect_say) return Record();
  rig.spin_until([&] { return rig.says().size() > before; });
  // The wait may have run out, so the count is checked again before back() is read. The null
  // Record then fails the caller's is_object() assertion.
  return rig.says().size() > before ? rig.says().back() : Record();
}

// A typed desktop talk: the field's text submitted at once.
void typed_talk(VoiceRig& rig, const std::string& text) {
  // Space opens the talk and with it the field that takes the text. Enter submits and ends the
  // capture, so the release of Space at the end finds nothing left to send.
  rig.press_space();
  InputState::of(rig.tree())->type_text(text);
  InputState::of(rig.tree())->press_key(Key::Enter);
  InputState::of(rig.tree())->release_key(Key::Enter);
  rig.release_space();
}

// Runs one toast op as a batch of one, hence r[0]. A failed ASSERT_TRUE returns from this helper
// and not from the test that called it, so the caller goes on with the failure recorded.
void toast_op(VoiceRig& rig, Record op) {
  op["op"] = "toast";
  const Record r = rig.f.run_ops(Record::array({op}));
  ASSERT_TRUE(r.is_array() && rec::get_bool(r[0], "ok")) << rec::dump(r);
}

std::string pill_text(VoiceRig& rig) { return rig.globe->_pill()->text(); }

TEST(SayRouting, InXrASayEventAsksForProgressAndTheGlobeWorks) {
  VoiceRig rig({.xr = true});
  const Record say = spoken_xr_talk(rig, "make a ring");
  ASSERT_TRUE(say.is_object());
  EXPECT_EQ(say["voice_globe"], true);
  EXPECT_EQ(say["text"], "make a ring");
  // The voice service keeps the id it sent, since later status lines are matched against it.
  EXPECT_EQ(rig.voice->globe_utterance(), say["utterance"]);
  EXPECT_EQ(rig.globe->state(), VoiceGlobe::State::Working);
  EXPECT_EQ(pill_text(rig), "Working on it\u2026");
  EXPECT_EQ(rig.scene->current_toast(), nullptr) << "no toast while the globe works";
}

// Each row makes one talk on a new rig, sends at most one toast op for it and looks at the globe
// twice: right after the op and 32 s after the talk. As 32 s lies past the 30 s start limit, a
// globe still Working there shows that the status line replaced that limit.
TEST(SayRouting, TheHubsStatusLinesKeepOrFinishTheGlobesWork) {
  struct Case {
    const char* what;
    Record op;  // toast op fields beside the utterance; null for none
    VoiceGlobe::State at_32s;  // after the op
    // Seconds the pill keeps the last line. It is compared in the rows with voice_done; the 0.0 in
    // the first two rows is not looked at.
    double hold;
  };
  // The 30 s hold is the tightest row: its op goes out right after the talk and the globe must be
  // Idle at 32 s, which leaves about 2 s for the rest of the finishing.
  const Case cases[] = {
      {"no op: the work finishes by itself at 30 s", nullptr, VoiceGlobe::State::Idle, 0.0},
      {"a status line: 615 s more", {{"text", "Placing the ring"}}, VoiceGlobe::State::Working, 0.0},
      {"done: finishes, holding the line", {{"text", "Ring placed"}, {"voice_done", true}, {"seconds", 5}},
       VoiceGlobe::State::Idle, 5.0},
      {"done without seconds: held 3 s", {{"text", "Ring placed"}, {"voice_done", true}}, VoiceGlobe::State::Idle, 3.0},
      {"the hub's hold is clamped to 30 s", {{"text", "Ring placed"}, {"voice_done", true}, {"seconds", 1000000}},
       VoiceGlobe::State::Idle, 30.0},
      {"a negative hold is none", {{"text", "Ring placed"}, {"voice_done", true}, {"seconds", -5}},
       VoiceGlobe::State::Idle, 0.0},
  };
  for (const Case& c : cases) {
    VoiceRig rig({.xr = true});
    const Record say = spoken_xr_talk(rig, "make a ring");
    ASSERT_TRUE(say.is_object()) << c.what;
    // This is the tree's clock, not wall time. The deadline is compared exactly with `sent` plus
    // the start limit, so no frame that moves the clock may be put between the talk and this line.
    const std::int64_t sent = rig.tree().now_ms();
    if (!c.op.is_null()) {
      Record op = c.op;
      // The id exists only once the talk has been sent, so the table cannot hold it and it is
      // added here.
      op["voice_utterance"] = say["utterance"];
      toast_op(rig, op);
      const bool done = rec::get_bool(c.op, "voice_done");
      EXPECT_EQ(rig.globe->state(), done ? VoiceGlobe::State::Finishing : VoiceGlobe::State::Working) << c.what;
      EXPECT_EQ(pill_text(rig), c.op["text"]) << c.what;
      if (done) {
        EXPECT_DOUBLE_EQ(rig.globe->hold_pill(), c.hold) << c.what;
        // Finishing lets go of the utterance, so a further status line with this id has nothing
        // left to match.
        EXPECT_EQ(rig.voice->globe_utterance(), "") << c.what;
      } else {
        // The limit is counted afresh from the moment of the status line, not added to what was
        // left of the first 30 s.
        EXPECT_EQ(rig.voice->globe_deadline(), rig.tree().now_ms() + shell::Voice::GLOBE_AGENT_TIMEOUT_MS) << c.what;
      }
    } else {
      EXPECT_EQ(rig.voice->globe_deadline(), sent + shell::Voice::GLOBE_START_TIMEOUT_MS) << c.what;
      // 2990 frames of 10 ms bring the clock to 29.9 s, just short of the limit. The 20 frames
      // after the check take it to 30.1 s, just past it.
      rig.frames(int((30000 - 100) / 10.0), 10.0);
      EXPECT_EQ(rig.globe->state(), VoiceGlobe::State::Working) << c.what << ": not before 30 s";
      rig.frames(20, 10.0);
      EXPECT_EQ(rig.globe->state(), VoiceGlobe::State::Finishing) << c.what;
    }
    while (rig.tree().now_ms() - sent < 32000) rig.frames(1, 10.0);
    EXPECT_EQ(rig.globe->state(), c.at_32s) << c.what;
  }
}

TEST(SayRouting, StatusLinesForAnotherUtteranceAreIgnored) {
  VoiceRig rig({.xr = true});
  const Record say = spoken_xr_talk(rig, "make a ring");
  ASSERT_TRUE(say.is_object());
  // The op carries a new text and the done flag, so taking it would change both the pill and the
  // state. Its id ends in ":1" like that of a first talk, so a match on the serial alone would let
  // it through.
  toast_op(rig, {{"text", "Old news"}, {"voice_utterance", "elsewhere:1"}, {"voice_done", true}});
  EXPECT_EQ(rig.globe->state(), VoiceGlobe::State::Working);
  EXPECT_EQ(pill_text(rig), "Working on it\u2026");
}

TEST(SayRouting, OnTheDesktopNoUtteranceIsFollowedAndTheTextIsCaptioned) {
  VoiceRig rig;
  typed_talk(rig, "make a ring");
  ASSERT_TRUE(rig.spin_until([&] { return !rig.says().empty(); }));
  const Record say = rig.says()[0];
  EXPECT_FALSE(say.contains("voice_globe"));
  EXPECT_EQ(rig.voice->globe_utterance(), "");
  // The op has the talk's real id, so a wrong id is not what leaves the globe idle: on the desktop
  // there is no followed utterance to match. The caption also stays with the spoken text and does
  // not turn to "Placing".
  toast_op(rig, {{"text", "Placing"}, {"voice_utterance", say["utterance"]}});
  EXPECT_TRUE(rig.globe->idle());
  EXPECT_EQ(rig.desktop_caption(), "make a ring");
}

TEST(SayRouting, AnEmptyTranscriptForALockedRoomSendsNothing) {
  VoiceRig rig({.xr = true});
  // Three spaces are a valid transcript that is empty once trimmed. It ends in its own notice,
  // unlike a failed request, which shows "Speech unavailable".
  rig.transcribe_as("   ");
  ASSERT_TRUE(rig.toggle_talk());
  rig.hear(test::spoken_samples("hmm", rig.audio->mix_rate()));
  rig.let_it_play(0.8);
  ASSERT_TRUE(rig.toggle_talk());
  ASSERT_TRUE(rig.spin_until([&] { return !rig.voice->transcribing(); }));
  // Gives a say event sent by mistake the time to reach the hub before the list is checked.
  rig.frames(3);
  EXPECT_TRUE(rig.says().empty());
  ASSERT_TRUE(rig.scene->current_toast());
  EXPECT_EQ(rig.scene->current_toast()->text(), "No speech heard");
}

// Fun Mode as the voice service sees it.
class FunModeStandIn : public Node, public shell::VoiceCommands {
 public:
  FunModeStandIn() : Node("FunMode") {}
  bool sphere = false;
  // Each text offered, with its contextual_only flag, in order and whether or not it was a known
  // command. It shows what the voice service passed on, not just what was handled.
  std::vector<std::pair<std::string, bool>> tried;
  bool voice_commands_enabled() const override { return true; }
  bool sphere_active() const override { return sphere; }
  // True means the command was handled here and nothing goes to the hub; false lets the text go on
  // as a say event.
  bool try_voice_command(const std::string& text, bool contextual_only) override {
    tried.emplace_back(text, contextual_only);
    return text == "more rain";
  }
};

TEST(SayRouting, FunModeHandlesWhatItKnowsAndTheRestGoesToTheHub) {
  VoiceRig rig;
  auto* fun = rig.tree().root()->make_child<FunModeStandIn>();
  test::matrix_stage(*rig.scene).set_mode(fun, fun);
  typed_talk(rig, "  more rain ");
  rig.frames(2);
  typed_talk(rig, "make a ring");
  // The second talk also serves as a fence: its say event follows anything the first talk sent, so
  // once it is in, a stray event for "more rain" would be in the list as well.
  ASSERT_TRUE(rig.spin_until([&] { return !rig.says().empty(); }));
  ASSERT_EQ(fun->tried.size(), 2u);
  EXPECT_EQ(fun->tried[0], (std::pair<std::string, bool>{"more rain", false}));
  ASSERT_EQ(rig.says().size(), 1u) << "the command stayed local";
  EXPECT_EQ(rig.says()[0]["text"], "make a ring");
}

// ---- Talk queries ----------------------------------------------------------------------------

void unmap(VoiceRig& rig) {
  // With mapping off a talk goes out as a talk_query and not as a say event, which is what the
  // tests below build on.
  ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok);
  rig.frames(2);
}

TEST(TalkQuery, TheReplyIsHeldByItsLengthAndFailuresLonger) {
  struct Case {
    const char* text;
    // Kept apart from `ok` so that a row can leave the field out of the reply. A missing "ok" is
    // treated as success and gets the normal hold; an explicit false gets 4 s.
    bool has_ok;
    bool ok;
    double hold;
  };
  // The hold goes by words, not characters: "It is noon" and "Missing ok here" differ in length,
  // but both have three words and hold 1.55 s. Extra spaces count for nothing, so "  two   words "
  // with its 14 characters holds 1.15 s, less than the 10 characters of "It is noon".
  const Case cases[] = {
      {"It is noon", true, true, 1.55},
      {"Noon", true, true, 1.1},
      {"  two   words ", true, true, 1.15},
      {"The hub could not answer", true, false, 4.0},
      {"Missing ok here", false, false, 1.55},
  };
  for (const Case& c : cases) {
    VoiceRig rig({.xr = true});
    unmap(rig);
    (void)spoken_xr_talk(rig, "what time is it", false);
    ASSERT_TRUE(rig.spin_until([&] { return !rig.talk_queries().empty(); })) << c.text;
    const Record ask = rig.talk_queries()[0];
    // The whole record is compared, so an aim, a target or an utterance id added to the query
    // would fail here.
    EXPECT_EQ(ask, (Record{{"ev", "talk_query"}, {"phase", "ask"}, {"turn", 1}, {"text", "what time is it"}}));
    EXPECT_EQ(rig.globe->state(), VoiceGlobe::State::Working);
    EXPECT_EQ(pill_text(rig), "Thinking\u2026");
    Record reply{{"t", "talk_reply"}, {"turn", 1}, {"text", c.text}};
    if (c.has_ok) reply["ok"] = c.ok;
    // A reply for turn 7 goes first. If turns were not compared, the pill would show "not ours"
    // and the query would already be closed when the real reply came.
    rig.hub().send_to_all(rec::dump(Record{{"t", "talk_reply"}, {"turn", 7}, {"text", "not ours"}}));
    rig.hub().send_to_all(rec::dump(reply));
    ASSERT_TRUE(rig.spin_until([&] { return rig.globe->state() == VoiceGlobe::State::Finishing; })) << c.text;
    EXPECT_EQ(pill_text(rig), c.text);
    EXPECT_NEAR(rig.globe->hold_pill(), c.hold, 1e-9) << c.text;
    // Turn 0 stands for no pending query, while query_caption() tells that a reply is still on
    // show. The two end at different times.
    EXPECT_EQ(rig.voice->query_turn(), 0);
    EXPECT_TRUE(rig.voice->query_caption());
    // Half a second beyond the hold leaves time for the globe to finish: a hold of 4.0 s gives 450
    // frames of 10 ms, or 4.5 s.
    rig.frames(int((c.hold + 0.5) * 1000 / 10.0), 10.0);
    EXPECT_TRUE(rig.globe->idle()) << c.text;
    EXPECT_FALSE(rig.voice->query_caption()) << "the reply is off show once the globe is idle";
    EXPECT_EQ(rig.talk_queries().size(), 1u) << "an answered query is not cancelled";
    EXPECT_TRUE(rig.says().empty()) << "an unmapped talk sends no say event";
  }
}

TEST(TalkQuery, NoReplyIn17SecondsCancelsTheTurnAndSaysSo) {
  VoiceRig rig;
  unmap(rig);
  typed_talk(rig, "what time is it");
  ASSERT_TRUE(rig.spin_until([&] { return !rig.talk_queries().empty(); }));
  EXPECT_EQ(rig.desktop_caption(), "Thinking\u2026");
  // A reply for another turn changes nothing.
  rig.hub().send_to_all(R"({"t":"talk_reply","turn":9,"text":"late"})");
  // Frames of 0 ms let the foreign reply arrive and be handled without using up any of the 17 s.
  rig.frames(5, 0.0);
  // 1690 frames of 10 ms make 16.9 s, and the 20 after the check make 17.1 s, so the limit is
  // tested from both sides.
  rig.frames(int(16900 / 10.0), 10.0);
  EXPECT_EQ(rig.voice->query_turn(), 1) << "still waiting before 17 s";
  rig.frames(20, 10.0);
  EXPECT_EQ(rig.voice->query_turn(), 0);
  EXPECT_EQ(rig.desktop_caption(), "Talk is unavailable right now.");
  ASSERT_TRUE(rig.spin_until([&] { return rig.talk_queries().size() == 2; }));
  EXPECT_EQ(rig.talk_queries()[1], (Record{{"ev", "talk_query"}, {"phase", "cancel"}, {"turn", 1}}));
}

// The first say event takes serial 1, the query takes 2 and the say event after the reconnection
// takes 3. A new connection changes the prefix of the id but does not restart the count.
TEST(TalkQuery, UtterancesAndTurnsShareOneSerialAcrossAReconnection) {
  VoiceRig rig;
  typed_talk(rig, "first");
  ASSERT_TRUE(rig.spin_until([&] { return rig.says().size() == 1; }));
  // Copied now because the id changes with the reconnection, and the first utterance is checked
  // against the old one at the end.
  const std::string first_link = rig.link().connection_id();

  unmap(rig);
  typed_talk(rig, "a question");
  ASSERT_TRUE(rig.spin_until([&] { return rig.talk_queries().size() == 1; }));
  EXPECT_EQ(rig.talk_queries()[0]["turn"], 2);
  rig.hub().send_to_all(R"({"t":"talk_reply","turn":2,"text":"an answer","ok":true})");
  // Waits until the answer is shown, so that no query is pending when the connection closes.
  ASSERT_TRUE(rig.spin_until([&] { return rig.desktop_caption() == "an answer"; }));

  // The hub goes away and comes back; the room locks again and replays.
  rig.hub().close_all(1000, "restart");
  ASSERT_TRUE(rig.spin_until([&] { return rig.link().session().empty(); }));
  // Mapping goes back on so that the last talk is a say event again and not another query.
  ASSERT_EQ(rig.room->set_mapping_enabled(true), Error::Ok);
  rig.frames(1, 300.0);  // past the reconnection's backoff
  ASSERT_TRUE(rig.spin_until([&] { return !rig.link().session().empty() && rig.room->locked(); }));
  rig.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  ASSERT_TRUE(rig.spin_until([&] { return rig.link().scene_ready(); }));
  ASSERT_NE(rig.link().connection_id(), first_link) << "each connection has its own id";
  rig.frames(2);

  typed_talk(rig, "second");
  ASSERT_TRUE(rig.spin_until([&] { return rig.says().size() == 2; }));
  EXPECT_EQ(rig.says()[0]["utterance"], first_link + ":1");
  EXPECT_EQ(rig.says()[1]["utterance"], rig.link().connection_id() + ":3");
  for (const auto& say : rig.says())
    EXPECT_EQ(say["utterance"].get<std::string>().find(VoiceRig::kSession), std::string::npos);
}

TEST(TalkQuery, ATalkReplyOnShowEndsWithTheCaptionAndACancelUnmappedClearsIt) {
  VoiceRig rig;
  unmap(rig);
  typed_talk(rig, "a question");
  ASSERT_TRUE(rig.spin_until([&] { return rig.talk_queries().size() == 1; }));
  rig.hub().send_to_all(R"({"t":"talk_reply","turn":1,"text":"an answer","ok":true})");
  // From here the turn is answered and just its reply is on show, so cancel_unmapped() has a
  // caption to clear but no turn to cancel at the hub.
  ASSERT_TRUE(rig.spin_until([&] { return rig.voice->query_caption(); }));
  rig.voice->cancel_unmapped();
  EXPECT_FALSE(rig.voice->query_caption());
  EXPECT_EQ(rig.desktop_caption(), "");
  EXPECT_EQ(rig.talk_queries().size(), 1u) << "nothing pending, so no cancel is sent";
}

TEST(TalkQuery, ThePointerEndsAPendingQueryWhenTrackingIsLostOrTheHandsLockTheirGestures) {
  struct Case {
    const char* what;
    std::function<void(VoiceRig&)> end;
  };
  const Case cases[] = {
      {"tracking is lost before the room locks", [](VoiceRig& rig) { rig.pointer->tracking_interrupted(); }},
      {"the hands lock their gestures",
       [](VoiceRig& rig) {
         // The flag is set before the signal goes out, so a listener that reads it finds the hands
         // already locked.
         rig.pointer->gestures().locked = true;
         rig.pointer->gestures().intent.emit("lock", shell::Hand::Left);
       }},
  };
  for (const Case& c : cases) {
    VoiceRig rig;
    unmap(rig);
    typed_talk(rig, "what time is it");
    ASSERT_TRUE(rig.spin_until([&] { return !rig.talk_queries().empty(); })) << c.what;
    // The query must still be pending here, or the zero below would prove nothing.
    ASSERT_EQ(rig.voice->query_turn(), 1) << c.what;
    c.end(rig);
    // No frame runs between the event and this check, so the turn is dropped within the call
    // itself. The cancel message needs the wait below to reach the hub.
    EXPECT_EQ(rig.voice->query_turn(), 0) << c.what;
    ASSERT_TRUE(rig.spin_until([&] { return rig.talk_queries().size() == 2; })) << c.what;
    EXPECT_EQ(rig.talk_queries()[1], (Record{{"ev", "talk_query"}, {"phase", "cancel"}, {"turn", 1}})) << c.what;
  }
}

}  // namespace
