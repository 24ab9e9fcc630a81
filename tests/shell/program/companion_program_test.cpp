// The companion in the real program: a hub that speaks the companion's
// records answers a desktop talk with a spoken reply, and the program tells
// it when the reply has been played.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <thread>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/spoken_wav.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::Record;
using orv::test::ChildProcess;

namespace {

// 0.1 s of a 24 kHz tone as the hub's reply packets carry it.
std::string reply_packet() {
  std::string pcm;
  for (int i = 0; i < 2400; ++i) {
    const auto v = std::int16_t(8000.0 * std::sin(2.0 * M_PI * 220.0 * i / 24000.0));
    pcm.push_back(char(std::uint16_t(v) & 0xff));
    pcm.push_back(char(std::uint16_t(v) >> 8));
  }
  return orv::base64::encode(pcm);
}

std::string companion(Record m) {
  m["t"] = "companion";
  return orv::rec::dump(m);
}

// A hub that welcomes the shell, replays an empty scene once its room is
// locked, readies the companion's voice when the companion is announced,
// and answers the end of every turn with one reply of three packets and
// its playout mark.
void speak_as_companion(orv::test::TestHub& hub) {
  hub.set_frame_handler([](const std::string& text) -> std::vector<std::string> {
    const auto frame = orv::rec::parse(text);
    if (!frame) return {};
    const std::string t = orv::rec::get_string(*frame, "t");
    if (t == "hello") return {R"({"t":"welcome","v":0,"session":"companion-e2e","caps":[]})"};
    if (t != "event") return {};
    const Record& e = (*frame)["e"];
    const std::string ev = e.value("ev", "");
    if (ev == "room" && e.value("state", "") == "locked")
      return {R"({"t":"scene","room":"orvane-room-1","things":[]})"};
    if (ev == "companion" && e.value("on", false)) return {companion({{"state", "ready"}})};
    if (ev != "companion_turn" || e.value("phase", "") != "end") return {};
    const std::string turn = e.value("turn", "");
    std::vector<std::string> out;
    for (int seq = 0; seq < 3; ++seq) {
      Record m{{"turn", turn}, {"reply", 1}, {"seq", seq}, {"pcm", reply_packet()}};
      if (seq == 0) {
        m["state"] = "speaking";
        m["caption"] = "Hello to you";
      }
      out.push_back(companion(m));
    }
    out.push_back(companion({{"turn", turn}, {"reply", 1}, {"playout_end", true}}));
    return out;
  });
}

std::vector<Record> hub_events(const orv::test::TestHub& hub, const std::string& ev) {
  std::vector<Record> out;
  for (const auto& f : hub.received_frames()) {
    auto r = orv::rec::parse(f);
    if (r && orv::rec::get_string(*r, "t") == "event" && (*r)["e"].value("ev", "") == ev) out.push_back((*r)["e"]);
  }
  return out;
}

// What the program printed, for a failure's message.
std::string said(ChildProcess& p) {
  (void)p.wait_for_line("\x01", std::chrono::milliseconds(200));
  std::string out;
  for (const auto& l : p.lines()) out += l + "\n";
  return out;
}

}  // namespace

TEST(Program, ADesktopTalkWithTheCompanionOnIsAnsweredAndThePlayedReplyReported) {
  const std::string wav = orv::test::spoken_wav_file("hi");
  ASSERT_FALSE(wav.empty()) << "espeak-ng made no speech";
  orv::test::Xvfb x(640, 480);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  speak_as_companion(hub);
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::Settings s;
  ASSERT_EQ(s.set("link", "hub_url", hub.ws_url()), orv::Error::Ok);
  ASSERT_EQ(s.set("voice", "companion", true), orv::Error::Ok);
  ASSERT_EQ(orv::fs::make_dirs(orv::fs::join(home, "orvane-reality")), orv::Error::Ok);
  ASSERT_EQ(s.save(orv::fs::join(home, "orvane-reality/orvane-reality.cfg")), orv::Error::Ok);

  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {},
                      {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}, {"ALSOFT_DRIVERS", "null"}, {"ORVANE_MIC_FILE", wav}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_COMPANION mode_sent on=true"));
  // The hub readies the voice while the avatar loads and stands: either may
  // come first.
  const auto printed = [&](const char* prefix) {
    const auto lines = p.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  ASSERT_TRUE(p.wait_for_line("ORVANE_COMPANION voice_state=ready"));
  ASSERT_TRUE(printed("ORVANE_COMPANION placed floor=from simulator") ||
              p.wait_for_line("ORVANE_COMPANION placed floor=from simulator"))
      << "the avatar never stood on the floor";
  EXPECT_TRUE(printed("ORVANE_COMPANION rig raw_height_m=1.700 raw_bottom_m=-0.000 height_m=1.550"));
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(orv::test::poll_until([&] { return (window = x.shown_window(width, height)) != 0; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));

  // The wearer holds Space while the microphone (the file) speaks.
  ASSERT_TRUE(x.send_motion(window, width / 2, height / 2));
  ASSERT_TRUE(x.send_key(window, true, "space"));
  ASSERT_TRUE(p.wait_for_line("ORVANE_MIC start ok=true"));
  // Let go as soon as the first packet has reached the hub. A capture
  // drains at most 24 ms of sound a frame while it streams and all the rest
  // at the release, so on a slow machine a longer hold piles up more sound
  // than the link's bound on streamed media takes at once, which cuts the
  // turn.
  ASSERT_TRUE(orv::test::poll_until([&] { return !hub_events(hub, "companion_audio").empty(); },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)))
      << "the talk never streamed; the program said:\n" << said(p);
  ASSERT_TRUE(x.send_key(window, false, "space"));

  ASSERT_TRUE(orv::test::poll_until([&] { return !hub_events(hub, "companion_played").empty(); },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)))
      << "the reply was never reported played; turn events: " << hub_events(hub, "companion_turn").size()
      << "; the program said:\n" << said(p);
  std::vector<Record> turns = hub_events(hub, "companion_turn");
  ASSERT_GE(turns.size(), 2u);
  EXPECT_EQ(turns[0]["phase"], "begin");
  EXPECT_EQ(turns[0]["turn_seq"], 1);
  const std::string turn = turns[0]["turn"].get<std::string>();
  EXPECT_EQ(turn.find("companion-e2e"), std::string::npos) << "turn ids carry no session token";
  EXPECT_EQ(turns[1]["phase"], "end");
  EXPECT_EQ(turns[1]["turn"], turn);
  const std::vector<Record> audio = hub_events(hub, "companion_audio");
  ASSERT_GE(audio.size(), 1u) << "the spoken words stream as 100 ms packets";
  for (std::size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i]["seq"], std::int64_t(i));
  const std::vector<Record> played = hub_events(hub, "companion_played");
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0]["turn"], turn);
  EXPECT_EQ(played[0]["reply"], 1);
  EXPECT_TRUE(hub_events(hub, "say").empty()) << "a companion talk is no speech request";

  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}
