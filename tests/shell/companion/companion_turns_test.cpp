// The companion against a test hub over the real link: the mode event, a
// turn from the wearer's talk to the played mark, the ordering of replies,
// interruptions, the held-message cap and the messages that are ignored.
#include <functional>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "tests/shell/companion/companion_rig.h"

using namespace orv;
using orv::shell::ActorState;
using orv::shell::Companion;
using orv::test::CompanionRig;

namespace {

// Drives the companion from both ends of a live link: hub_says delivers the hub's messages, and
// hears and heard read back what the hub received. A turn opens through talk, the Space key or
// start_turn. Its id then ties together the begin, the audio, the end and the replies that come
// back. Replies queue behind audio that is still sounding, so frames must be run before held
// messages take effect. Checks that something was not sent call sync first, because an empty list
// proves nothing while messages may still be under way.
TEST(CompanionTurns, ATalkBecomesATurnAndItsReplyIsPlayedBeforeThePlayedMark) {
  log::Capture lines(true);
  // The rig leaves out the ready state here, so the connecting texts can be read before the test
  // sends that state itself.
  CompanionRig r(CompanionRig::Options{.ready = false});
  ASSERT_TRUE(r.hears(1, "companion")) << "the locked room announces the companion";
  EXPECT_EQ(r.heard("companion")[0]["on"], true);
  EXPECT_EQ(r.companion->status_text(), "Connecting voice\u2026");
  EXPECT_EQ(r.companion->talk_blocked(), "Connecting voice\u2026");
  r.hub_says({{"state", "ready"}});
  EXPECT_EQ(lines.matching("ORVANE_COMPANION voice_state=ready").size(), 1u);
  ASSERT_TRUE(r.wait_placed());
  EXPECT_EQ(lines.matching("ORVANE_COMPANION placed floor=from simulator world_y=").size(), 1u);
  EXPECT_EQ(r.companion->status_text(), "Companion ready");
  EXPECT_EQ(r.companion->talk_blocked(), "");

  // The wearer holds Space for 0.3 s of sound and lets go.
  r.v.press_space();
  ASSERT_EQ(r.actor()->state(), ActorState::Listening);
  // 14400 + 960 samples at 48 kHz make 0.32 s, a little over the 0.3 s that the packet count below
  // relies on.
  r.v.hear(test::sine(300.0, 0.3, 48000 * 3 / 10 + 960, 48000));
  r.v.frames(30);
  r.v.release_space();
  EXPECT_EQ(r.actor()->state(), ActorState::Thinking);
  ASSERT_TRUE(r.hears(1, "companion_turn", "end"));
  const Record begin = r.heard("companion_turn", "begin").at(0);
  const std::string turn = begin["turn"].get<std::string>();
  EXPECT_EQ(begin["turn_seq"], 1);
  EXPECT_TRUE(turn.ends_with(":companion:1")) << turn;
  EXPECT_EQ(turn.find(test::VoiceRig::kSession), std::string::npos) << "turn ids carry no session token";
  EXPECT_TRUE(begin["ray"].is_object()) << rec::dump(begin);
  EXPECT_TRUE(begin.contains("target"));
  EXPECT_FALSE(begin.contains("interrupted"));
  const std::vector<Record> audio = r.heard("companion_audio");
  ASSERT_GE(audio.size(), 3u);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i]["turn"], turn);
    // Packets are numbered from 0 without gaps, in the order they arrive, so a lost or reordered
    // packet fails here.
    EXPECT_EQ(audio[i]["seq"], std::int64_t(i));
    const auto bytes = base64::decode(audio[i]["pcm"].get<std::string>());
    ASSERT_TRUE(bytes) << i;
    // The last packet holds whatever was left when the key was released and may be short; the ones
    // before it must be full.
    if (i + 1 < audio.size()) {
      EXPECT_EQ(bytes->size(), 3200u) << i;
    }
  }
  const Record end = r.heard("companion_turn", "end")[0];
  EXPECT_EQ(end["turn"], turn);
  // The sequence number travels with the begin alone; the end is matched to its turn by id.
  EXPECT_FALSE(end.contains("turn_seq"));

  // Reply 1: three packets of 0.1 s, a caption, then its playout mark.
  Record first = r.reply_pcm(turn, 1, 0);
  first["state"] = "speaking";
  first["caption"] = "Hello!";
  r.hub_says(first);
  r.hub_says(r.reply_pcm(turn, 1, 1));
  r.hub_says(r.reply_pcm(turn, 1, 2));
  r.hub_says({{"turn", turn}, {"reply", 1}, {"playout_end", true}});
  EXPECT_EQ(r.companion->reply(), 1);
  EXPECT_EQ(r.companion->incoming_seq(), 2);
  EXPECT_EQ(r.actor()->state(), ActorState::Speaking);
  EXPECT_EQ(r.companion->held_messages(), 1u) << "the mark waits for the audio";
  // Audio taken from the hub is either still waiting or already pushed to the output, so both are
  // added up, at 2 bytes a frame. One packet of 0.1 s at 24 kHz is 2400 samples or 4800 bytes, and
  // three make 14400.
  EXPECT_EQ(r.player()->waiting_bytes() + std::size_t(r.player()->pushed_frames()) * 2, 3u * 4800u);

  // The mark is acted on only once the last frame has been heard.
  bool sent_early = false;
  for (int i = 0; i < 60 && r.companion->held_messages() > 0; ++i) {
    // Audibility is read before and after the frame. Audio that ends within the very frame that
    // releases the mark is correct; only a mark released while sound remains counts as early.
    const bool audible = r.player()->has_audio();
    r.v.frames(1);
    if (audible && r.companion->held_messages() == 0 && r.player()->has_audio()) sent_early = true;
  }
  EXPECT_FALSE(sent_early);
  EXPECT_EQ(r.companion->held_messages(), 0u);
  EXPECT_FALSE(r.player()->has_audio());
  EXPECT_GE(r.player()->played_ms(), 300);
  ASSERT_TRUE(r.hears(1, "companion_played"));
  r.hub_says({{"turn", turn}, {"reply", 1}, {"playout_end", true}});
  // The extra frames and the sync give a wrongly repeated answer time to reach the hub before the
  // messages are counted.
  r.v.frames(10);
  r.sync();
  const std::vector<Record> played = r.heard("companion_played");
  ASSERT_EQ(played.size(), 1u) << "a repeated mark is ignored";
  EXPECT_EQ(played[0]["turn"], turn);
  EXPECT_EQ(played[0]["reply"], 1);
}

TEST(CompanionTurns, ASecondReplyWaitsUntilTheFirstHasBeenHeard) {
  CompanionRig r;
  const std::string turn = r.talk();
  r.hub_says(r.reply_pcm(turn, 1, 0, 24000));  // 1 s
  Record second = r.reply_pcm(turn, 2, 0);
  second["caption"] = "Second";
  // Reply 1 has just begun its second of sound, so this message is held whole: neither its number
  // nor its caption may show yet.
  r.hub_says(second);
  EXPECT_EQ(r.companion->reply(), 1);
  EXPECT_EQ(r.companion->held_messages(), 1u);
  r.v.frames(30);
  EXPECT_EQ(r.companion->reply(), 1) << "half a second in, the first is still heard";
  // With the 30 frames already run, the limit is 90 frames or 1.5 s, enough for the 1 s reply to
  // finish.
  ASSERT_TRUE(r.v.frames_until([&] { return r.companion->reply() == 2; }, 60));
  EXPECT_TRUE(r.actor()->caption_pill()->shown());
  EXPECT_EQ(r.actor()->caption_pill()->text(), "Second");
  // Packet numbers start again with each reply, so this is the 0 of reply 2 and not a count
  // carried on from reply 1.
  EXPECT_EQ(r.companion->incoming_seq(), 0);
}

TEST(CompanionTurns, ABeginDuringAnAudibleReplyReportsItAndTheOldTurnIsIgnored) {
  CompanionRig r;
  const std::string old_turn = r.talk();
  r.hub_says(r.reply_pcm(old_turn, 1, 0, 24000));
  r.v.frames(15);
  // This must be read before the new turn starts, since starting it cuts the audio. No frame runs
  // in between, so the begin has to report exactly this number.
  const std::int64_t heard = r.player()->played_ms();
  ASSERT_GT(heard, 0);
  ASSERT_TRUE(r.companion->start_turn(CompanionRig::aim()));
  const std::string turn = r.companion->turn();
  EXPECT_NE(turn, old_turn);
  ASSERT_TRUE(r.hears(2, "companion_turn", "begin"));
  // Index 0 is the begin of the first talk; the interrupting one comes second.
  const Record begin = r.heard("companion_turn", "begin")[1];
  EXPECT_EQ(begin["turn_seq"], 2);
  EXPECT_EQ(begin["interrupted"], (Record{{"turn", old_turn}, {"reply", 1}, {"played_ms", heard}}));
  EXPECT_FALSE(r.player()->has_audio()) << "the cut reply is silent at once";
  EXPECT_TRUE(r.companion->cancelled(old_turn));

  // Everything of the old turn is ignored now, control included.
  r.companion->end_turn();
  r.hub_says(r.reply_pcm(old_turn, 2, 0));
  r.hub_says({{"turn", old_turn}, {"state", "error"}, {"msg", "old trouble"}});
  // A narration may normally take over playback from another turn, but not when its turn has been
  // cancelled.
  r.hub_says({{"turn", old_turn}, {"reply", 2}, {"narration", true}, {"caption", "late"}});
  EXPECT_EQ(r.companion->play_turn(), turn);
  EXPECT_EQ(r.companion->reply(), 0);
  EXPECT_FALSE(r.player()->has_audio());
  EXPECT_NE(r.toast(), "old trouble");
  EXPECT_EQ(r.actor()->state(), ActorState::Thinking);
}

TEST(CompanionTurns, The321stHeldMessageInterruptsTheAudio) {
  CompanionRig r;
  const std::string turn = r.talk();
  r.hub_says(r.reply_pcm(turn, 1, 0, 24000));
  // The rest of the reply's messages wait behind its end.
  r.hub_says({{"turn", turn}, {"state", "idle"}});
  // The idle message already takes one place, so MAX_PENDING - 1 more fill the queue exactly. The
  // cues go straight to the hub in one burst, and the received count tells when the last has
  // arrived.
  const int want = r.received + int(Companion::MAX_PENDING) - 1;
  for (int i = 1; i < int(Companion::MAX_PENDING); ++i)
    r.v.hub().send_to_all(rec::dump(Record{{"t", "companion"}, {"turn", turn}, {"reply", 1}, {"cue", "nod"}}));
  ASSERT_TRUE(r.v.spin_until([&] { return r.received == want; }));
  // A queue that is exactly full is still allowed and the audio plays on; the next message is the
  // one that tips it over.
  EXPECT_EQ(r.companion->held_messages(), Companion::MAX_PENDING);
  EXPECT_TRUE(r.player()->has_audio());
  r.hub_says({{"turn", turn}, {"reply", 1}, {"cue", "wave"}});
  EXPECT_EQ(r.companion->held_messages(), 0u);
  EXPECT_FALSE(r.player()->has_audio());
  EXPECT_EQ(r.toast(), "Companion audio interrupted");
  ASSERT_TRUE(r.hears(1, "companion_turn", "cancel"));
  const Record cancel = r.heard("companion_turn", "cancel")[0];
  EXPECT_EQ(cancel["turn"], turn);
  EXPECT_EQ(cancel["reply"], 1);
  // Nobody is aiming when the overflow cancels the turn, so the message carries a null target and
  // a plain ray from the origin along -z.
  EXPECT_TRUE(cancel["target"].is_null());
  EXPECT_EQ(cancel["ray"], (Record{{"o", Record::array({0, 0, 0})}, {"d", Record::array({0, 0, -1})}}));
}

TEST(CompanionTurns, MessagesTheReplyCannotUseAreDropped) {
  struct Case {
    const char* what;
    std::vector<Record> messages;  // after the turn closed; "TURN" names it
    std::int64_t reply;            // then the reply playing
    // It is -1 until the reply has had a packet. A packet without a number takes the one after the
    // last: after 4 it becomes 5, and the first of a reply becomes 0.
    std::int64_t incoming_seq;
    std::size_t bytes;             // and the reply audio taken
  };
  // 240 samples of 2 bytes give 480 bytes, so an expected 480 means one packet was taken and 960
  // means two.
  const std::string b64 = base64::encode(test::pcm_of(test::sine(220.0, 0.2, 240)));
  const Case cases[] = {
      {"pcm without a reply", {{{"pcm", b64}}}, 0, -1, 0},
      {"pcm of reply 0", {{{"reply", 0}, {"pcm", b64}}}, 0, -1, 0},
      {"a seq that is not above the last",
       {{{"reply", 1}, {"seq", 4}, {"pcm", b64}}, {{"reply", 1}, {"seq", 4}, {"pcm", b64}}, {{"reply", 1}, {"seq", 2}, {"pcm", b64}}},
       1, 4, 480},
      {"no seq is the next", {{{"reply", 1}, {"seq", 4}, {"pcm", b64}}, {{"reply", 1}, {"pcm", b64}}}, 1, 5, 960},
      {"an older reply", {{{"reply", 2}, {"pcm", b64}}, {{"reply", 1}, {"pcm", b64}}}, 2, 0, 480},
      {"undecodable audio cuts the reply", {{{"reply", 1}, {"pcm", "***"}}}, 1, 0, 0},
      {"a foreign turn", {{{"turn", "elsewhere"}, {"reply", 1}, {"pcm", b64}}}, 0, -1, 0},
  };
  for (const Case& c : cases) {
    CompanionRig r;
    const std::string turn = r.talk();
    // The message is copied because the turn id is known only once the rig has talked. Only
    // messages that name no turn get it, which leaves the foreign one foreign.
    for (Record m : c.messages) {
      if (!m.contains("turn")) m["turn"] = turn;
      r.hub_says(m);
    }
    EXPECT_EQ(r.companion->reply(), c.reply) << c.what;
    EXPECT_EQ(r.companion->incoming_seq(), c.incoming_seq) << c.what;
    const std::size_t taken = r.player()->waiting_bytes() + std::size_t(r.player()->pushed_frames()) * 2;
    EXPECT_EQ(taken, c.bytes) << c.what;
  }
}

TEST(CompanionTurns, ReplyAudioWhileTheWearerTalksIsDroppedForGood) {
  CompanionRig r;
  ASSERT_TRUE(r.companion->start_turn(CompanionRig::aim()));
  const std::string turn = r.companion->turn();
  // The turn is still being captured, as end_turn has not been called, so this audio must not
  // sound over the wearer.
  r.hub_says(r.reply_pcm(turn, 1, 0));
  // The dropped reply is remembered by number for its turn. Packet 1 of reply 1 is therefore
  // refused even after the capture ends, while reply 2 lies above the mark and plays.
  EXPECT_EQ(r.companion->retired_reply(turn), 1);
  r.companion->end_turn();
  r.hub_says(r.reply_pcm(turn, 1, 1));
  EXPECT_EQ(r.companion->reply(), 0) << "the rest of a dropped reply never plays";
  EXPECT_FALSE(r.player()->has_audio());
  r.hub_says(r.reply_pcm(turn, 2, 0));
  EXPECT_EQ(r.companion->reply(), 2) << "the next reply does";
}

TEST(CompanionTurns, ANarrationOfAnotherTurnSwitchesThePlayingTurn) {
  CompanionRig r;
  const std::string turn = r.talk();
  Record told = r.reply_pcm("hub-story", 1, 0);
  // This flag lets a turn the wearer never opened play at all; without it the message would be
  // dropped like the foreign turn in the table above.
  told["narration"] = true;
  told["look_at"] = "lamp";
  r.hub_says(told);
  EXPECT_EQ(r.companion->play_turn(), "hub-story");
  EXPECT_EQ(r.companion->reply(), 1);
  EXPECT_EQ(r.actor()->look_at_id(), "lamp");
  EXPECT_EQ(r.companion->retired_reply(turn), 0) << "the awaited turn had no reply to retire";
  // The turn being played and the wearer's own turn are kept apart, so the narration does not end
  // the wait for an answer.
  EXPECT_EQ(r.companion->turn(), turn);
}

TEST(CompanionTurns, CancellingSendsACancelOnlyWhenSomethingWasActive) {
  CompanionRig r;
  r.companion->cancel_reply();
  r.sync();
  EXPECT_TRUE(r.heard("companion_turn", "cancel").empty()) << "nothing was active";

  ASSERT_TRUE(r.companion->start_turn(CompanionRig::aim()));
  const std::string turn = r.companion->turn();
  r.companion->cancel_reply();
  ASSERT_TRUE(r.hears(1, "companion_turn", "cancel"));
  const Record cancel = r.heard("companion_turn", "cancel")[0];
  EXPECT_EQ(cancel["turn"], turn);
  // Reply 0 stands for no reply yet, which is why the played time is 0 as well.
  EXPECT_EQ(cancel["reply"], 0) << "a turn still being captured";
  EXPECT_EQ(cancel["played_ms"], 0);
  EXPECT_EQ(r.companion->turn(), "");
  EXPECT_EQ(r.actor()->state(), ActorState::Idle);
}

TEST(CompanionTurns, ModeMessagesDecideWhetherTurnsMayStart) {
  struct Case {
    const char* state;
    const char* status;
    const char* blocked;
  };
  const Case cases[] = {
      {"off", "Connecting voice\u2026", "Connecting voice\u2026"},
      {"reconnecting", "Connecting voice\u2026", "Connecting voice\u2026"},
      {"error", "Companion voice unavailable", "Companion voice unavailable. Toggle off to use Talk."},
      {"sleepy", "Companion ready", ""},
  };
  for (const Case& c : cases) {
    CompanionRig r;
    const std::string turn = r.talk();
    // One second of audio is left playing so that a reset shows up as silence.
    r.hub_says(r.reply_pcm(turn, 1, 0, 24000));
    r.hub_says({{"state", c.state}, {"msg", "Voice is resting"}});
    EXPECT_EQ(r.companion->status_text(), c.status) << c.state;
    EXPECT_EQ(r.companion->talk_blocked(), c.blocked) << c.state;
    const bool known = std::string(c.state) != "sleepy";
    EXPECT_EQ(r.player()->has_audio(), !known) << c.state << ": a non-ready mode resets everything";
    if (known) {
      EXPECT_EQ(r.toast(), "Voice is resting") << c.state;
    }
    EXPECT_EQ(r.companion->start_turn(CompanionRig::aim()), !known) << c.state;
  }
}

TEST(CompanionTurns, TurnsAreRefusedUntilTheReplayIsDoneAndTheAvatarStands) {
  CompanionRig r(CompanionRig::Options{.ready = false});
  EXPECT_FALSE(r.companion->start_turn(CompanionRig::aim())) << "the voice is not ready";
  r.hub_says({{"state", "ready"}});
  ASSERT_TRUE(r.wait_placed());
  // Hiding the avatar blocks talk even though the voice is ready; showing it again lifts the block
  // without a new ready state.
  r.actor()->hide();
  EXPECT_EQ(r.companion->talk_blocked(), "Companion needs a clear, tracked floor");
  EXPECT_FALSE(r.companion->start_turn(CompanionRig::aim()));
  r.actor()->show();
  EXPECT_TRUE(r.companion->start_turn(CompanionRig::aim()));
  r.sync();
  // start_turn was called three times and refused twice, so exactly one begin may arrive.
  EXPECT_EQ(r.heard("companion_turn", "begin").size(), 1u) << "a refused turn sends nothing";
}

TEST(CompanionTurns, ADisconnectCutsTheReplyAndTheNextConnectionCountsTurnsFromOne) {
  CompanionRig r;
  const std::string first = r.talk();
  r.hub_says(r.reply_pcm(first, 1, 0, 24000));
  shell::CompanionActor* actor = r.actor();
  r.v.hub().close_all(1001, "going away");
  ASSERT_TRUE(r.v.spin_until([&] { return r.companion->mode() == Companion::Mode::Pending; }));
  EXPECT_FALSE(r.player()->has_audio());
  EXPECT_EQ(r.actor(), actor) << "the avatar stays where it is";
  EXPECT_EQ(r.companion->status_text(), "Connecting voice\u2026");
  // The announcements so far are counted first, so that the wait below ends on a new one and not
  // on the one from the old connection.
  const std::size_t announced = r.heard("companion").size();
  ASSERT_TRUE(r.run_until([&] { return r.heard("companion").size() > announced; }))
      << "the mode is announced anew";
  // The new connection needs its scene again before a turn is tried, so the test sends an empty
  // one and waits for the link to accept it.
  r.v.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  ASSERT_TRUE(r.v.spin_until([&] { return r.v.link().scene_ready(); }));
  r.hub_says({{"state", "ready"}});
  const std::string again = r.talk();
  EXPECT_TRUE(again.ends_with(":companion:1")) << again;
  // The counter is back at 1, so the part of the id before it must differ, or late messages of the
  // old turn could match the new one.
  EXPECT_NE(again, first) << "a new connection names its turns anew";
}

TEST(CompanionTurns, TheAvatarLooksAtTheThingTheHubNamesUntilItIsHidden) {
  CompanionRig r;
  const Record put{{"op", "put"},
                   {"thing",
                    {{"id", "lamp"},
                     {"kind", "node"},
                     {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
                     {"pose", {{"p", Record::array({1.6, 1.2, -1.6})}}}}}};
  // The lamp has to be in the scene before the hub names it, so that the id leads to a node with a
  // position.
  const Record results = r.v.f.run_ops(Record::array({put}));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0]["ok"], true) << rec::dump(results);
  const std::string turn = r.talk();
  r.hub_says({{"turn", turn}, {"reply", 1}, {"look_at", "lamp"}});
  ASSERT_EQ(r.actor()->look_at_id(), "lamp");
  // Thinking, it glances 0.25 rad further aside than where it looks.
  ASSERT_EQ(r.actor()->state(), ActorState::Thinking);
  r.v.frames(60);
  EXPECT_NEAR(r.actor()->attention().x, 0.52f + 0.25f, 0.01f) << "the lamp is far to the avatar's left";
  r.v.scene->node_for("lamp")->hide();
  r.v.frames(60);
  // Only the 0.25 rad thinking glance remains once the 0.52 rad toward the lamp is gone.
  EXPECT_NEAR(r.actor()->attention().x, 0.25f, 0.05f) << "a hidden thing: back to the wearer";
  // The id is kept while the node is hidden; only the gaze leaves it.
  EXPECT_EQ(r.actor()->look_at_id(), "lamp");
}

TEST(CompanionTurns, AudioTheLinkWillNotTakeCancelsTheTurnAndTellsTheWearer) {
  CompanionRig r;
  ASSERT_TRUE(r.companion->start_turn(CompanionRig::aim()));
  const std::string turn = r.companion->turn();
  // Within one frame nothing is written out, so a few packets fill the
  // link's backlog for streamed media.
  const std::string packet(3200, '\x01');
  int sent = 0;
  // A refused packet clears the turn, which ends the loop; the limit of 10 keeps it finite if no
  // packet is refused.
  while (r.companion->turn() == turn && sent < 10) {
    r.companion->send_pcm(packet);
    ++sent;
  }
  ASSERT_LT(sent, 10) << "the backlog never filled";
  EXPECT_EQ(r.companion->turn(), "");
  EXPECT_EQ(r.toast(), "Companion audio interrupted. Try Talk again.");
  ASSERT_TRUE(r.hears(1, "companion_turn", "cancel"));
  EXPECT_EQ(r.heard("companion_turn", "cancel")[0]["turn"], turn);
  r.sync();
  const std::vector<Record> audio = r.heard("companion_audio");
  // The refused packet was counted too: if the fourth is refused, sent is 4 and the hub gets three
  // packets, numbered 0 to 2.
  ASSERT_EQ(audio.size(), std::size_t(sent - 1)) << "the refused packet is not sent";
  for (std::size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i]["seq"], std::int64_t(i));
}

TEST(CompanionTurns, TheWearersStreamingTalkEndsWhenTheCompanionIsSwitchedOffOrItsVoiceFails) {
  struct Case {
    const char* what;
    // It returns void because a gtest ASSERT may only be used in a function that returns nothing.
    std::function<void(CompanionRig&)> end;
  };
  const Case cases[] = {
      {"switched off", [](CompanionRig& r) { ASSERT_EQ(r.companion->set_enabled(false), Error::Ok); }},
      {"its voice fails", [](CompanionRig& r) { r.hub_says({{"state", "error"}}); }},
  };
  for (const Case& c : cases) {
    CompanionRig r;
    r.v.press_space();
    ASSERT_TRUE(r.v.voice->streaming()) << c.what << ": the talk streams into a companion turn";
    // A failed ASSERT inside the lambda leaves just the lambda, so the checks below still run.
    c.end(r);
    EXPECT_FALSE(r.v.voice->capture_open()) << c.what;
    EXPECT_FALSE(r.v.voice->streaming()) << c.what;
    EXPECT_EQ(r.v.voice->companion_turn(), "") << c.what;
  }
}

}  // namespace
