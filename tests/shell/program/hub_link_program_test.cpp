// The real program's hub link against the test hub: a replay larger than
// any other frame, what the link says of frames it ignores and of a drop,
// and app loads sent before the replay.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

using orv::Record;
using orv::test::ChildProcess;
using orv::test::hub_ack;

namespace {

// An app's record as one complete JSON object. It is spliced into ops frames as the value of
// "app", so its braces must balance on their own. Its pack path contains "spinner", the text that
// the request check searches for.
const char* kSpinner = R"({"id":"spinner","version":"1.0.0","entry":"apps/spinner/1.0.0/main.js","lang":"js",)"
                       R"("pack":"/packs/spinner-1.0.0.pck"})";

// A hub that welcomes every connection and, once the room is locked,
// replays `scene` (nothing when it is empty).
void welcome_then(orv::test::TestHub& hub, std::string scene) {
  const std::string welcome = orv::rec::dump(Record{{"t", "welcome"}, {"v", 0}, {"session", "s"}, {"caps", Record::array()}});
  // Both strings are captured by value because the handler runs long after this function has
  // returned. It keeps no state between calls, so a program that connects again gets the same
  // welcome and the same scene.
  hub.set_frame_handler([welcome, scene](const std::string& text) -> std::vector<std::string> {
    const auto frame = orv::rec::parse(text);
    if (!frame) return {};
    const std::string t = orv::rec::get_string(*frame, "t");
    if (t == "hello") return {welcome};
    const Record* e = orv::rec::find(*frame, "e");
    // With an empty scene the locked event gets no answer, which leaves the test to send the scene
    // itself when it chooses.
    if (!scene.empty() && t == "event" && e && orv::rec::get_string(*e, "ev") == "room" &&
        orv::rec::get_string(*e, "state") == "locked")
      return {scene};
    return {};
  });
}

std::vector<std::string> lines_with(const ChildProcess& p, const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : p.lines())
    if (l.find(text) != std::string::npos) out.push_back(l);
  return out;
}

// The condition stores what it finds, so the ack that ends the wait is the one returned. After 20
// seconds without one the result is null, which callers must check before reading "results".
Record ack_of(const orv::test::TestHub& hub, std::int64_t seq) {
  Record ack;
  orv::test::poll_until([&] { return !(ack = hub_ack(hub, seq)).is_null(); }, [] { std::this_thread::yield(); },
                        std::chrono::seconds(20));
  return ack;
}

}  // namespace

TEST(ProgramHubLink, AReplayOfMoreThanAMebibyteComesBackAfterTheHubClosesAndTheLinkSaysWhy) {
  Record things = Record::array();
  // The titles alone make 20 * 80000 = 1600000 bytes, above the 1048576 of a mebibyte.
  for (int i = 0; i < 20; ++i)
    things.push_back(Record{{"id", "crate-" + std::to_string(i)},
                            {"kind", "node"},
                            {"title", std::string(80000, 'c')},
                            {"shape", {{"type", "box"}, {"size", {0.1, 0.1, 0.1}}}},
                            {"pose", {{"p", {0.1 * i, 1.0, -1.5}}}}});
  const std::string scene = orv::rec::dump(Record{{"t", "scene"}, {"room", "orvane-room-1"}, {"things", things}});
  ASSERT_GT(scene.size(), std::size_t(1) << 20);
  orv::test::TestHub hub;
  // The handler is set before the hub starts and the program connects, so the first hello already
  // finds its answer.
  welcome_then(hub, scene);
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-hub-link");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  // The space after the number ends it, so a count such as 200 would not match.
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=20 ").has_value());

  // A frame the link cannot read is said, without its bytes.
  hub.send_binary_to_all("\x01\x02\x03");
  ASSERT_TRUE(p.wait_for_line("ORVANE_LINK_FRAME ignored kind=binary bytes=3").has_value());

  hub.close_all(1001, "restarting");
  ASSERT_TRUE(p.wait_for_line("ORVANE_LINK_DROP cause=hub_closed code=1001 reason=\"restarting\"").has_value());
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=20 ").has_value()) << "no second replay";
  // The waits show that a replay came; the count also fails on one too many. Two means one for the
  // first connection and one after the drop.
  ASSERT_EQ(lines_with(p, "ORVANE_REPLAY end things=20 ").size(), 2u);
  for (const std::string& line : lines_with(p, "ORVANE_REPLAY end things=20 "))
    EXPECT_TRUE(line.ends_with(" ready=true")) << line;
  // 1009 is the WebSocket close code for a message too big to process, which a size limit below
  // this scene would bring.
  EXPECT_TRUE(lines_with(p, "closed with 1009").empty());
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

TEST(ProgramHubLink, AnAppLoadBeforeTheReplayIsRefusedAndLoadsOnceTheSceneIsThere) {
  orv::test::TestHub hub;
  hub.set_static_root(ORVANE_APP_PACKS_DIR);
  welcome_then(hub, "");
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-hub-link");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_LINK connected to ").has_value());
  // The room is now locked but no scene has been sent, which is the state the first load has to
  // meet.
  ASSERT_TRUE(p.wait_for_line(R"("state":"locked")").has_value());

  // The spinner text closes its own object; the tail then closes the op, the list and the frame.
  hub.send_to_all(std::string(R"({"t":"ops","seq":1,"ops":[{"op":"app.load","app":)") + kSpinner + "}]}");
  const Record refused = ack_of(hub, 1);
  ASSERT_FALSE(refused.is_null()) << "no ack";
  EXPECT_EQ(refused["results"][0],
            (Record{{"ok", false}, {"msg", "place [1.0.0]: the room's scene is not replayed yet"}}));
  // This runs before the second load is sent, so a request for the pack could only come from the
  // refused one.
  for (const auto& request : hub.recorded_requests())
    EXPECT_EQ(request.path.find("spinner"), std::string::npos) << "the pack was fetched for a load that is refused";

  hub.send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0 ").has_value());
  // A new seq is needed: the hub keeps the frames it received, and a search for 1 would find the
  // refusal again.
  hub.send_to_all(std::string(R"({"t":"ops","seq":2,"ops":[{"op":"app.load","app":)") + kSpinner + "}]}");
  const Record loaded = ack_of(hub, 2);
  ASSERT_FALSE(loaded.is_null()) << "no ack";
  EXPECT_EQ(loaded["results"][0]["ok"], true) << loaded;
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}
