// The hub link against a real hub on a real socket, on a manual clock.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "engine/core/io_wait.h"
#include "engine/net/websocket_peer.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "shell/apps/apps.h"
#include "shell/core/command_line.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::LinkFixture;
using orv::test::ScriptedWork;

namespace {

// Takes the whole op list as one array Record, so a call with several ops wraps them in
// Record::array. A frame with an odd seq or with ops that are no list can't be built here; the
// tests write those as raw JSON.
std::string ops_frame(std::int64_t seq, Record ops) { return rec::dump(Record{{"t", "ops"}, {"seq", seq}, {"ops", ops}}); }

// The name also picks the outcome in tests with a ScriptedWork: "remove" and "put" are answered as
// done, "fail" is answered with ok false.
Record op(const char* name, const char* id) { return Record{{"op", name}, {"id", id}}; }

}  // namespace

// The clock moves only when the test steps it, so each wait can be read as an exact difference and
// then walked to its last millisecond.
TEST(Link, BackoffDoublesToItsCapWhileNoHubListens) {
  LinkFixture f(false);
  f.write_link_settings("ws://127.0.0.1:1/zmp");  // nothing listens on port 1
  f.install();
  std::vector<std::int64_t> waits;
  for (int attempt = 0; attempt < 7; ++attempt) {
    // Waiting: the attempt failed and the next one is due later.
    ASSERT_TRUE(f.spin_until([&] { return !f.link().socket() && f.link().next_attempt_ms() > f.tree().now_ms(); }))
        << "attempt " << attempt;
    // Read as soon as the failure is seen. The exact values compared at the end hold because
    // spinning for the socket leaves the manual clock where it was.
    waits.push_back(f.link().next_attempt_ms() - f.tree().now_ms());
    EXPECT_EQ(f.link().status_message(), "Hub unreachable\nRetrying\u2026");
    // Nothing happens before the wait is over...
    f.tree().step(double(waits.back() - 1));
    // For the first wait the clock has moved 249 of 250 ms here, so a socket now would mean an
    // attempt made too early.
    EXPECT_EQ(f.link().socket(), nullptr);
    // ...and the next attempt starts when it is.
    f.tree().step(1);
  }
  // Each failure doubles the wait: 250 becomes 8000 after five doublings, at the sixth failure. A
  // sixth doubling would give 16000, so the seventh entry is the one that shows the cap.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{250, 500, 1000, 2000, 4000, 8000, 8000}));
}

TEST(Link, TheLogNamesTheHubItTriesAndSaysWhenItRetries) {
  // Nothing listens: every attempt names the address and the wait that follows.
  {
    // Each half has its own scope, so the second starts with a new link, a new backoff and an
    // empty capture.
    LinkFixture f(false);
    f.write_link_settings("ws://127.0.0.1:1/zmp");
    // The capture must be there before install(), or the first "connecting" line could be written
    // before anything records it.
    log::Capture lines(true);
    f.install();
    // The first attempt starts by itself; the two rounds here wait out 250 and 500 ms and so bring
    // the second and the third.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_TRUE(f.spin_until([&] { return !f.link().socket() && f.link().next_attempt_ms() > f.tree().now_ms(); }));
      // Steps exactly what is left of the wait, so the next attempt is due at once.
      f.tree().step(double(f.link().next_attempt_ms() - f.tree().now_ms()));
    }
    // The loop ends with the third attempt just started, so its failure is awaited here before the
    // lines are compared.
    ASSERT_TRUE(f.spin_until([&] { return lines.matching("ORVANE_LINK cannot reach").size() == 3; }));
    // The space after the prefix matters: the link also writes lines that begin with
    // ORVANE_LINK_DROP and ORVANE_LINK_FRAME, and those must not enter this list.
    EXPECT_EQ(lines.matching("ORVANE_LINK "),
              (std::vector<std::string>{"ORVANE_LINK connecting to ws://127.0.0.1:1/zmp",
                                        "ORVANE_LINK cannot reach ws://127.0.0.1:1/zmp; retrying in 0.25 s",
                                        "ORVANE_LINK connecting to ws://127.0.0.1:1/zmp",
                                        "ORVANE_LINK cannot reach ws://127.0.0.1:1/zmp; retrying in 0.5 s",
                                        "ORVANE_LINK connecting to ws://127.0.0.1:1/zmp",
                                        "ORVANE_LINK cannot reach ws://127.0.0.1:1/zmp; retrying in 1 s"}));
  }
  // A hub that answers, welcomes, then goes away; and one that never welcomes.
  {
    LinkFixture f(false);
    f.write_link_settings(f.hub().ws_url());
    log::Capture lines(true);
    // The answer is set before install(), so the handler is already in place when the first hello
    // arrives.
    f.welcome_on_hello("sess-9");
    f.install();
    ASSERT_TRUE(f.wait_connected());
    // The log names a connection by the first eight characters of its id. It is copied now,
    // because the next connection has another id.
    const std::string connection = f.link().connection_id().substr(0, 8);
    // Set before the close, so that the second connection finds a hub that takes its hello and
    // answers nothing.
    f.hub().set_frame_handler([](const std::string&) { return std::vector<std::string>{}; });
    f.hub().close_all(1000, "bye");
    ASSERT_TRUE(f.spin_until([&] { return !f.link().socket(); }));
    f.tree().step(250);
    // The second hello proves that the socket is open again. Only then does stepping the deadline
    // test the missing welcome and not a slow connect.
    ASSERT_TRUE(f.spin_until([&] { return f.frames_of("hello").size() == 2; }));
    // The welcome of the first connection had put the backoff back to its start, so the loss waits
    // 0.25 s. This attempt ends without a welcome, so the wait doubles to 0.5 s.
    f.tree().step(double(Link::WELCOME_DEADLINE_MS));
    const std::string url = f.hub().ws_url();
    EXPECT_EQ(lines.matching("ORVANE_LINK "),
              (std::vector<std::string>{"ORVANE_LINK connecting to " + url,
                                        "ORVANE_LINK connected to " + url + " connection=" + connection + " room=orvane-room-1",
                                        "ORVANE_LINK lost " + url + "; retrying in 0.25 s",
                                        "ORVANE_LINK connecting to " + url,
                                        "ORVANE_LINK no welcome from " + url + "; retrying in 0.5 s"}));
  }
}

TEST(Link, AHubAddressLogsWithoutItsUserPart) {
  LinkFixture f(false);
  f.write_link_settings("ws://hub-user:pa55-secret@127.0.0.1:9/zmp");
  log::Capture lines(true);
  f.install();
  f.tree().step(16);
  // User name and password go together as one "***", while host, port and path stay readable for
  // whoever has to find the hub.
  EXPECT_EQ(lines.matching("ORVANE_LINK connecting"),
            (std::vector<std::string>{"ORVANE_LINK connecting to ws://***@127.0.0.1:9/zmp"}));
  // Waits for the failure as well, so that the search below covers the "cannot reach" line and its
  // cause, not just the "connecting" line.
  ASSERT_TRUE(f.spin_until([&] { return !lines.matching("ORVANE_LINK cannot reach").empty(); }));
  for (const std::string& line : lines.matching(""))
    EXPECT_EQ(line.find("pa55-secret"), std::string::npos) << line;
}

// Over the real hub, with every secret an address can carry: the lines of a
// whole run, connected, lost and rejected, name the address masked.
TEST(Link, ConnectedLostAndRejectedLinesMaskTheAddressesSecrets) {
  LinkFixture f(false);
  const std::string port = std::to_string(f.hub().port());
  f.write_link_settings("ws://hub-user:pa55-secret@127.0.0.1:" + port + "/zmp?token=URLTOKEN123#FRAGSECRET");
  // The user part turns into a single mark, the query keeps its parameter's name and loses the
  // value, and the fragment is hidden whole.
  const std::string masked = "ws://***@127.0.0.1:" + port + "/zmp?token=***#***";
  log::Capture lines(true);
  f.welcome_on_hello("sess-9");
  f.install();
  ASSERT_TRUE(f.wait_connected());
  f.hub().close_all(1000, "bye");
  ASSERT_TRUE(f.spin_until([&] { return !f.link().socket(); }));
  // Only the next connection is rejected: the first one may still send the
  // hub a frame before its close arrives.
  f.hub().set_frame_handler([](const std::string&) {
    return std::vector<std::string>{R"({"t":"reject","reason":"not this shell"})"};
  });
  // The connection had been welcomed, so the retry is due after the first backoff of 250 ms.
  f.tree().step(250);
  ASSERT_TRUE(f.spin_until([&] { return !lines.matching("ORVANE_LINK rejected by").empty(); }));
  EXPECT_EQ(lines.matching("ORVANE_LINK connected to ").size(), 1u);
  // The same count as above, now with the masked address: together they say that the one
  // "connected" line is the masked one. The closing space makes sure that nothing follows the
  // masked address directly.
  EXPECT_EQ(lines.matching("ORVANE_LINK connected to " + masked + " ").size(), 1u) << lines.matching("ORVANE_LINK")[0];
  EXPECT_EQ(lines.matching("ORVANE_LINK lost " + masked + "; retrying in 0.25 s").size(), 1u);
  EXPECT_EQ(lines.matching("ORVANE_LINK rejected by " + masked + "; no more attempts").size(), 1u);
  // The four strings sit in different parts of the address (user, password, query, fragment), so a
  // mask that misses one part fails under that part's name.
  for (const std::string& line : lines.matching(""))
    for (const char* secret : {"hub-user", "pa55-secret", "URLTOKEN123", "FRAGSECRET"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(Link, NoLogLineEverHoldsTheSessionToken) {
  // A token no other text of the run could hold by chance.
  const std::string token = "tok-Zq81-credential-4f2a";
  LinkFixture f(false);
  f.write_link_settings(f.hub().ws_url());
  log::Capture lines(true);
  // The hub hands the token out as the session of its welcome, so the link holds it during the
  // whole run.
  f.welcome_on_hello(token);
  f.install();
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  ASSERT_TRUE(f.wait_connected());
  // Without this check the search at the end could pass just because the link never had the token.
  ASSERT_EQ(f.link().session(), token);
  std::vector<std::string> connections{f.link().connection_id().substr(0, 8)};
  // A replay, a batch of ops and a say event go through the link...
  f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  // One op succeeds and one fails, so the log lines of both outcomes are among those searched.
  ASSERT_TRUE(f.run_ops(Record::array({op("put", "cup"), op("fail", "mug")})).is_array());
  // The utterance is named after the connection id, which may appear in logs, and not after the
  // session.
  f.link().send_event(Record{{"ev", "say"}, {"final", true}, {"utterance", f.link().connection_id() + ":1"}, {"text", "hi"}});
  ASSERT_TRUE(f.spin_until([&] { return f.events_of("say").size() == 1; }));
  // ...then the hub goes away and welcomes the next connection with the same token.
  f.hub().close_all(1000, "bye");
  // The session is cleared when the connection is lost. Stepping the backoff before that would
  // spend the 250 ms on a link that still counts as connected.
  ASSERT_TRUE(f.spin_until([&] { return f.link().session().empty(); }));
  f.tree().step(250);
  ASSERT_TRUE(f.wait_connected());
  connections.push_back(f.link().connection_id().substr(0, 8));
  // Were the two names equal, the log could not tell which connection a line belongs to, and the
  // comparison below would prove less.
  EXPECT_NE(connections[0], connections[1]) << "each connection has its own name";
  const std::string url = f.hub().ws_url();
  EXPECT_EQ(lines.matching("ORVANE_LINK connected"),
            (std::vector<std::string>{"ORVANE_LINK connected to " + url + " connection=" + connections[0] + " room=orvane-room-1",
                                      "ORVANE_LINK connected to " + url + " connection=" + connections[1] + " room=orvane-room-1"}));
  // Makes sure that the ops really left lines to search, at least two of them.
  ASSERT_GT(lines.matching("ORVANE_OP ").size(), 1u);
  for (const std::string& line : lines.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST(Link, HelloThenWelcomeConnectsAndSilentHubIsDroppedAtTheDeadline) {
  LinkFixture f;
  // No welcome yet: the hub stays silent.
  ASSERT_TRUE(f.hub().wait_for_frames(1, [&] { f.tree().step(0); }));
  auto hello = f.frames_of("hello");
  ASSERT_EQ(hello.size(), 1u);
  // The protocol version of the hello; a welcome has to carry the same 0 to be taken.
  EXPECT_EQ(hello[0]["v"], 0);
  // The shell id is the program's version text, as --version prints it.
  EXPECT_EQ(hello[0]["shell"], CommandLine::version());
  // rfind with start 0 can match at position 0 only, so this is a test for the prefix.
  EXPECT_EQ(CommandLine::version().rfind("orvane-reality ", 0), 0u);
  EXPECT_EQ(hello[0]["device"], "desktop");
  // The list is checked by index, so the order of the capabilities is part of what is tested, not
  // just their presence.
  Record caps = hello[0]["caps"];
  EXPECT_EQ(caps[0], "web");
  EXPECT_EQ(caps[3], "text");
  EXPECT_EQ(caps[4], "companion");
  const std::int64_t attempt_started = f.tree().now_ms();  // all of the above took 0 ms of clock
  // One millisecond short of the deadline the socket must still be there; the single millisecond
  // stepped after it is what ends the attempt.
  f.tree().step(double(Link::WELCOME_DEADLINE_MS - 1));
  EXPECT_NE(f.link().socket(), nullptr);
  f.tree().step(1);
  EXPECT_EQ(f.link().socket(), nullptr);
  EXPECT_EQ(f.tree().now_ms() - attempt_started, Link::WELCOME_DEADLINE_MS);
  // A connection that opened but was never welcomed counts as a failed attempt, and as the first
  // one it costs the starting wait.
  EXPECT_EQ(f.link().next_attempt_ms() - f.tree().now_ms(), 250);

  // The next attempt gets its welcome.
  std::vector<std::string> connected;
  // Connected after the first attempt was dropped, so the list below holds what the second attempt
  // brings: the session and the room, joined with "@".
  f.link().connected.connect([&](const std::string& s, const std::string& r) { connected.push_back(s + "@" + r); });
  // Two capabilities are granted and the wall showcase is left out, so the checks below see flags
  // of both values.
  f.welcome_on_hello("sess-7", Record::array({"talk.query", "showcase.matrix"}));
  f.tree().step(250);
  ASSERT_TRUE(f.wait_connected());
  EXPECT_EQ(connected, (std::vector<std::string>{"sess-7@orvane-room-1"}));
  EXPECT_TRUE(f.link().talk_query_supported());
  EXPECT_TRUE(f.link().matrix_showcase_supported());
  EXPECT_FALSE(f.link().wall_showcase_supported());
  // The failed attempt had raised the next wait to 500, so 250 here shows that a welcome starts
  // the backoff afresh.
  EXPECT_EQ(f.link().backoff_ms(), 250);
  EXPECT_EQ(f.link().status_message(), "");
}

TEST(Link, WelcomeOfAnotherVersionDropsAndRetries) {
  LinkFixture f;
  // Answers the hello alone, with a welcome that is well formed except for its version: 1 where
  // the hello said 0.
  f.hub().set_frame_handler([](const std::string& text) -> std::vector<std::string> {
    if (text.find("\"hello\"") == std::string::npos) return {};
    return {R"({"t":"welcome","v":1,"session":"s"})"};
  });
  ASSERT_TRUE(f.spin_until([&] { return f.link().next_attempt_ms() > f.tree().now_ms(); }));
  EXPECT_TRUE(f.link().session().empty());
  EXPECT_EQ(f.link().next_attempt_ms() - f.tree().now_ms(), 250);
  f.tree().step(250);
  // The wait grows from 250 to 500 although a welcome arrived both times: a welcome that is
  // refused does not reset the backoff.
  ASSERT_TRUE(f.spin_until([&] { return f.link().next_attempt_ms() - f.tree().now_ms() == 500; }));
  // One accepted connection for each of the two attempts; the link does not try again before its
  // wait is over.
  EXPECT_EQ(f.hub().tcp_accepts(), 2);
}

TEST(Link, RejectStopsEveryFurtherAttempt) {
  struct Case {
    const char* what;
    // Picks the way the hub says no: a close with code 4000, or a "reject" frame on the open
    // socket.
    bool by_close;
    // Null leaves the "reason" key out of the frame altogether, which is the case that shows the
    // "no reason given" text.
    const char* reason;
    const char* shown;
  };
  const Case cases[] = {
      {"close 4000 with a reason", true, "shell banned\nfor now", "Hub rejected connection\nshell banned\nfor now"},
      {"reject frame without a reason", false, nullptr, "Hub rejected connection\nno reason given"},
      {"reject frame with a reason", false, "maintenance", "Hub rejected connection\nmaintenance"},
  };
  for (const auto& c : cases) {
    // A new fixture for every case, because a rejected link makes no further attempt and could not
    // serve the next one.
    LinkFixture f;
    f.welcome_on_hello();
    ASSERT_TRUE(f.wait_connected()) << c.what;
    bool disconnected = false;
    // Connected only once the link is up, so the flag can be set by the rejection alone.
    f.link().disconnected.connect([&] { disconnected = true; });
    log::Capture lines(true);
    if (c.by_close) {
      f.hub().close_all(4000, c.reason);
    } else {
      Record frame{{"t", "reject"}};
      if (c.reason) frame["reason"] = c.reason;
      f.hub().send_to_all(rec::dump(frame));
    }
    ASSERT_TRUE(f.spin_until([&] { return f.link().rejected(); })) << c.what;
    EXPECT_EQ(f.link().status_message(), c.shown) << c.what;
    EXPECT_TRUE(disconnected) << c.what;
    // The reason reaches the log on one line, whatever it holds.
    auto warnings = lines.matching("WARNING: Hub rejected ZMP: ");
    // The count is asserted before the element is read; with no warning the index below would be
    // out of range.
    ASSERT_EQ(warnings.size(), 1u) << c.what;
    // The first case has a line break in its reason. The status text keeps it, while the log must
    // not, or one rejection would look like two entries.
    EXPECT_EQ(warnings[0].find('\n'), std::string::npos);
    // Taken after the rejection, so any connection made during the 20 s that follow would raise
    // the count.
    const int accepts = f.hub().tcp_accepts();
    f.tree().step_frames(200, 100);  // 20 s: far beyond every backoff
    EXPECT_EQ(f.hub().tcp_accepts(), accepts) << c.what;
    // Said once, and no retry is announced.
    EXPECT_EQ(lines.matching("ORVANE_LINK "),
              std::vector<std::string>{"ORVANE_LINK rejected by " + f.hub().ws_url() +
                                       "; no more attempts until the program restarts"})
        << c.what;
    EXPECT_EQ(f.link().socket(), nullptr);
  }
}

TEST(Link, ABatchLostMidwayIsNeverAcknowledged) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  // An op with this id is recorded when it starts and then waits for work.gate, which lets the
  // test cut the link while the op is under way.
  work.gated_ids = {"second"};
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  // A pending app load that the drop must cancel before `disconnected`.
  Apps* apps = f.tree().singleton<Apps>();
  // Nothing emits this signal, so the load cannot finish by itself; if it has ended, it was
  // cancelled.
  Signal<> never;
  SpawnedTask load = apps->spawn(task_from([&]() -> Task<> { co_await never; }));
  // Registering the task under an app makes it one of the pending loads that a drop has to cancel;
  // spawning it alone would not tie it to "chess".
  apps->add_pending("chess", load);
  bool load_cancelled_first = false;
  // ended() is read inside the handler, at the moment of the signal. Reading it after the drop
  // could not tell whether the load was cancelled before or after `disconnected`.
  f.link().disconnected.connect([&] { load_cancelled_first = load.ended(); });

  f.hub().send_to_all(ops_frame(9, Record::array({op("remove", "first"), op("remove", "second"), op("remove", "third")})));
  // Two entries mean that the first op is done and the second has started and is held at the gate.
  ASSERT_TRUE(f.spin_until([&] { return work.applied.size() == 2; }));
  f.hub().close_all(1001, "going away");
  ASSERT_TRUE(f.spin_until([&] { return f.link().socket() == nullptr; }));
  work.gate.emit();  // the second op finishes only after the link is gone
  f.tree().step(0);
  EXPECT_EQ(work.applied.size(), 2u);  // the third was never applied
  // The op that finishes late must not bring about an ack either: the hub would take the batch as
  // carried out, though its third op never ran.
  EXPECT_TRUE(f.frames_of("ack").empty());
  EXPECT_TRUE(load_cancelled_first);
  // The batch has to be given up as a whole; were the link still working, the next connection
  // would start out busy.
  EXPECT_FALSE(f.link().working());
}

TEST(Link, OpDeadlinesFollowTheBatchBudget) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  work.gated_ids = {"slow"};
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());

  // With an "app.load": the load gets start + 20000, later ops at most 3500
  // from their own start.
  const std::int64_t start = f.tree().now_ms();
  f.hub().send_to_all(ops_frame(1, Record::array({op("remove", "slow"), Record{{"op", "app.load"}, {"app", {{"id", "chess"}}}},
                                                  op("remove", "after")})));
  // The gated op has started and recorded its deadline, so the five seconds stepped next fall
  // within its run.
  ASSERT_TRUE(f.spin_until([&] { return work.applied.size() == 1; }));
  f.tree().step(5000);  // the first op takes five seconds
  work.gate.emit();
  ASSERT_TRUE(f.spin_until([&] { return f.frames_of("ack").size() == 1; }));
  ASSERT_EQ(work.applied.size(), 3u);
  // The first op starts with the batch and gets the short limit, although the batch holds a load.
  // It takes 5000 ms here and still ends normally, because the scripted op does not act on its
  // deadline.
  EXPECT_EQ(work.applied[0].deadline, start + 3500);
  EXPECT_EQ(work.applied[1].deadline, start + 20000);
  // This op starts at start + 5000, so its own limit is start + 8500, well below the start + 20000
  // of the batch.
  EXPECT_EQ(work.applied[2].deadline, start + 5000 + 3500);

  // Without: every op shares start + 3500.
  work.applied.clear();
  const std::int64_t start2 = f.tree().now_ms();
  f.hub().send_to_all(ops_frame(2, Record::array({op("remove", "slow"), op("remove", "b")})));
  ASSERT_TRUE(f.spin_until([&] { return work.applied.size() == 1; }));
  f.tree().step(1000);
  work.gate.emit();
  ASSERT_TRUE(f.spin_until([&] { return f.frames_of("ack").size() == 2; }));
  EXPECT_EQ(work.applied[0].deadline, start2 + 3500);
  // The second op starts 1000 ms late and still gets start2 + 3500, so just 2500 ms are left to
  // it: without a load the ops share one budget.
  EXPECT_EQ(work.applied[1].deadline, start2 + 3500);
}

TEST(Link, AcksCarryOneResultPerOpAndEchoTheSeq) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  // The welcome grants the wall showcase and not the splat, so that one batch shows both a
  // showcase that runs and one that is refused.
  f.welcome_on_hello("s1", Record::array({"showcase.wall"}));
  ASSERT_TRUE(f.wait_connected());
  log::Capture lines(true);
  // A real-valued whole seq is echoed as an integer; other seqs are ignored.
  f.hub().send_to_all(R"({"t":"ops","seq":1.5,"ops":[{"op":"snapshot"}]})");
  // 1e30 is a whole number, yet far beyond the range of a 64-bit integer, so it cannot be echoed
  // as one.
  f.hub().send_to_all(R"({"t":"ops","seq":1e30,"ops":[{"op":"snapshot"}]})");
  f.hub().send_to_all(R"({"t":"ops","seq":"4","ops":[{"op":"snapshot"}]})");
  // Sent last on purpose. Frames are read in order, so when this one is answered the three before
  // it have already been passed over.
  f.hub().send_to_all(R"({"t":"ops","seq":4.0,"ops":[{"op":"remove","id":"a"},{"op":"fail"},{"op":"showcase.wall"},{"op":"showcase.splat"}]})");
  ASSERT_TRUE(f.spin_until([&] { return f.frames_of("ack").size() == 1; }));
  // A few more frames give an ack for one of the ignored batches the time to turn up before the
  // count.
  f.tree().step_frames(3, 16);
  auto acks = f.frames_of("ack");
  ASSERT_EQ(acks.size(), 1u);
  // The frame said 4.0. The type is checked apart from the value, because a comparison with 4
  // would also hold for a real number.
  EXPECT_TRUE(acks[0]["seq"].is_number_integer());
  EXPECT_EQ(acks[0]["seq"], 4);
  Record results = acks[0]["results"];
  // The failing second op does not end the batch: the ops after it still get their results, at the
  // same index as in the frame.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["msg"], "did remove a");
  EXPECT_EQ(results[1]["ok"], false);
  EXPECT_EQ(results[2]["msg"], "wall:showcase.wall");
  EXPECT_EQ(results[3], (Record{{"ok", false}, {"msg", "Backyard splat is unavailable."}}));
  EXPECT_EQ(work.showcases, (std::vector<std::string>{"wall"}));
  // Of the four ops these are "remove" and "fail".
  EXPECT_EQ(work.applied.size(), 2u);  // showcase ops never reach apply_op
  EXPECT_EQ(lines.matching("ORVANE_OP received seq=4 ").size(), 1u);
  auto ack_lines = lines.matching("ORVANE_OP ack seq=4 ");
  ASSERT_EQ(ack_lines.size(), 1u);
  // The two flags are independent: sent says that the ack went out, and ok is false for the batch
  // because some of its ops failed.
  EXPECT_NE(ack_lines[0].find("sent=true ok=false"), std::string::npos);
}

// A frame that cannot be read as a batch applies nothing; when its seq can
// be echoed the hub is answered for it in turn, with why.
TEST(Link, AnOpsFrameWithoutAListIsAnsweredForAWholeSeqAndSaidOnALine) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  log::Capture lines(true);
  // The list itself is fine here. With a seq that cannot be echoed there is no ack to send, so a
  // log line is all that is left of the frame.
  const std::string no_seq = R"({"t":"ops","seq":"x","ops":[{"op":"remove","id":"a"}]})";
  const std::string no_list = R"({"t":"ops","seq":7,"ops":{"op":"remove","id":"b"}})";
  f.hub().send_to_all(no_seq);
  ASSERT_TRUE(f.spin_until([&] { return lines.matching("ORVANE_LINK_FRAME ").size() == 1; }));
  // Moves the clock on by IGNORED_LINE_MS, so that the second ignored frame, which is of the same
  // kind, gets a line of its own.
  f.tree().step(double(Link::IGNORED_LINE_MS));
  // A good batch goes directly ahead of the bad one, to show that the refusal waits its turn and
  // does not overtake the ack of batch 6.
  f.hub().send_to_all(ops_frame(6, Record::array({op("remove", "c")})));
  f.hub().send_to_all(no_list);
  ASSERT_TRUE(f.spin_until([&] { return f.frames_of("ack").size() == 2; }));
  const auto acks = f.frames_of("ack");
  EXPECT_EQ(acks[0]["seq"], 6) << "answered in the order the batches came";
  EXPECT_EQ(acks[1], (Record{{"t", "ack"},
                             {"seq", 7},
                             {"results", Record::array({Record{{"ok", false},
                                                               {"msg", "invalid op shape"},
                                                               {"detail", "ops: expected a list"}}})}}));
  ASSERT_EQ(work.applied.size(), 1u) << "only the listed op ran";
  // Both lines give the size of the whole frame; seq stands only in the second, where it could be
  // read.
  EXPECT_EQ(lines.matching("ORVANE_LINK_FRAME "),
            (std::vector<std::string>{
                "ORVANE_LINK_FRAME ignored kind=ops bytes=" + std::to_string(no_seq.size()) +
                    " why=\"seq: expected a whole number\"",
                "ORVANE_LINK_FRAME ignored kind=ops bytes=" + std::to_string(no_list.size()) +
                    " seq=7 why=\"ops: expected a list\""}));
  // at(0) throws when there is no such line, so a missing ack line fails the test instead of
  // reading past the end.
  EXPECT_NE(lines.matching("ORVANE_OP ack seq=7 ").at(0).find("sent=true ok=false"), std::string::npos);
}

TEST(Link, EventRules) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  std::vector<Record> says;
  // final_say is the local side of a final "say" event; it works without a hub, as the first event
  // shows.
  f.link().final_say.connect([&](const Record& e) { says.push_back(e); });
  // Offline: the say is dropped but still heard locally.
  f.link().send_event(Record{{"ev", "say"}, {"final", true}, {"text", "hello"}});
  // Checked directly after the call, with no step between, so the signal has to be raised inside
  // send_event itself.
  ASSERT_EQ(says.size(), 1u);
  EXPECT_EQ(says[0]["text"], "hello");

  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  // Forgets the frames of the handshake, so the checks below count just what is sent from here on.
  f.hub().clear_records();
  // Before the replay finished, "moved" is dropped and "pinch" goes out.
  f.link().send_event(Record{{"ev", "moved"}, {"id", "w1"}});
  f.link().send_event(Record{{"ev", "pinch"}, {"phase", "down"}, {"hand", "right"}, {"target", nullptr}});
  // Frames keep their order on the socket: once the pinch is there, a
  // "moved" sent before it would be there too.
  ASSERT_TRUE(f.spin_until([&] { return f.events_of("pinch").size() == 1; }));
  // Absence can be checked without a timeout here, because the pinch sent after it has already
  // arrived.
  EXPECT_TRUE(f.events_of("moved").empty());

  // A replay makes the scene ready; then "moved" goes out.
  f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  f.link().send_event(Record{{"ev", "moved"}, {"id", "w1"}});
  ASSERT_TRUE(f.spin_until([&] { return f.events_of("moved").size() == 1; }));

  // A "state" event raised inside a batch reaches the hub after its ack.
  work.on_op = [&](const Record&) { f.link().send_event(Record{{"ev", "state"}, {"scene", Record::array()}}); };
  // Cleared again so that frames 0 and 1 below are the ack and the event of this batch.
  f.hub().clear_records();
  f.hub().send_to_all(ops_frame(5, Record::array({Record{{"op", "snapshot"}}})));
  // The state event is expected last, so once it is there the ack must be there too.
  ASSERT_TRUE(f.spin_until([&] { return f.events_of("state").size() == 1; }));
  auto frames = f.hub().received_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[0].find("\"ack\""), std::string::npos);
  EXPECT_NE(frames[1].find("\"state\""), std::string::npos);

  // A room event that is not "locked" clears the ready flag again.
  f.link().send_event(Record{{"ev", "room"}, {"state", "lost"}, {"room", "orvane-room-1"}});
  // The flag falls within the call and without a step. From then on "moved" events are held back
  // until another replay has made the scene ready.
  EXPECT_FALSE(f.link().scene_ready());
}

TEST(Link, ScenesAreTakenOnlyForTheLockedRoom) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  log::Capture lines(true);
  // Well formed, but for a room other than the one this link is in.
  f.hub().send_to_all(R"({"t":"scene","room":"another-room","things":[]})");
  // The right room with a map where the list of things belongs; the frame after it has a number in
  // place of the list of apps.
  f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":{}})");
  f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[],"apps":3})");
  // The one good frame comes last. When it has loaded, the three before it have been read, so a
  // count of one means that none of them was taken.
  f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[{"id":"a"}]})");
  ASSERT_TRUE(f.spin_until([&] { return work.scenes_loaded == 1; }));
  EXPECT_EQ(lines.matching("ORVANE_REPLAY begin things=1").size(), 1u);
  auto end = lines.matching("ORVANE_REPLAY end things=1 ");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_NE(end[0].find("ready=true"), std::string::npos);
}

TEST(Link, AtMostSixteenFramesPerTickAndOversizedFramesDropTheLink) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  log::Capture lines(true);
  // Three kinds of unusable frame: no JSON, JSON that is no map, and a map of an unknown type.
  // None of them drops the link, yet each uses up one of the sixteen reads of its tick.
  f.hub().send_to_all("not json at all");
  f.hub().send_to_all("[1,2,3]");
  f.hub().send_to_all(R"({"t":"mystery"})");
  for (int i = 0; i < 20; ++i) f.hub().send_to_all(ops_frame(100 + i, Record::array()));
  // Let all of them arrive in the socket before the link reads any.
  ASSERT_TRUE(orv::test::poll_until([&] { return f.link().socket()->available_packet_count() == 23; },
                                    [&] { f.link().socket()->poll(); }));
  f.tree().step(0);
  EXPECT_EQ(lines.matching("ORVANE_OP received").size(), 13u);  // 16 frames, 3 of them malformed
  f.tree().step(0);
  // The seven frames left over from the first tick are read in the second, so the limit delays
  // frames and loses none.
  EXPECT_EQ(lines.matching("ORVANE_OP received").size(), 20u);
  EXPECT_NE(f.link().socket(), nullptr);

  // One byte over the buffer size is enough: the link is dropped, unlike with the small malformed
  // frames above.
  f.hub().send_to_all(std::string(Link::INBOUND_BUFFER_BYTES + 1, 'x'));
  ASSERT_TRUE(f.spin_until([&] { return f.link().socket() == nullptr; }));
  EXPECT_TRUE(f.link().session().empty());
}

// Between frames, a wake of the loop answers every batch the socket holds,
// though a frame reads sixteen: the last read may take in all that waits,
// and the socket would not wake the loop for it again.
TEST(Link, AWakeBetweenFramesAnswersEveryBatchTheSocketAlreadyHolds) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  for (int i = 0; i < 40; ++i) f.hub().send_to_all(ops_frame(100 + i, Record::array()));
  // Polls the socket directly and not through the link, so the frames move into the socket's own
  // queue while the link has answered none of them.
  ASSERT_TRUE(orv::test::poll_until([&] { return f.link().socket()->available_packet_count() == 40; },
                                    [&] { f.link().socket()->poll(); }));
  // One more, unread, to wake the loop.
  f.hub().send_to_all(ops_frame(140, Record::array()));
  // Waits, for up to ten seconds, until the last frame has reached the operating system's side of
  // the socket. Nothing polls the socket here, so these bytes stay unread and can wake the loop.
  pollfd readable{f.link().socket()->native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 10000), 1);
  const std::uint64_t frames = f.tree().process_frames();
  // The time limit is already reached when the call begins, so it takes up what is ready and does
  // not sleep.
  EXPECT_EQ(IoWait::of(f.tree()).wait_until(std::chrono::steady_clock::now()), 1) << "one wake";
  EXPECT_EQ(f.tree().process_frames(), frames) << "no frame ran";
  // The second function does nothing, so no further step or wake can help while the hub collects
  // the acks; all of them must have been sent in that one wake.
  EXPECT_TRUE(orv::test::poll_until(
      [&] {
        // Both ends count: 100 to 139 lay in the socket's queue and 140 is the frame that caused
        // the wake.
        for (int seq = 100; seq <= 140; ++seq)
          if (f.ack_of(seq).is_null()) return false;
        return true;
      },
      [] {}))
      << "every batch answered in that wake";
}

TEST(Link, MediaIsRefusedOverTheBacklogAndTalkQueriesNeedTheCapability) {
  LinkFixture f;
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  // This welcome came without "talk.query", so the query is refused by the return value although
  // the link is connected.
  EXPECT_FALSE(f.link().send_talk_query(Record{{"ev", "talk_query"}, {"phase", "ask"}, {"turn", 1}, {"text", "x"}}));
  // A hub that stops reading keeps what the link sends from draining, so the backlog can build up.
  f.hub().set_read_paused(true);
  Record chunk{{"ev", "companion_audio"}, {"turn", "t1"}, {"seq", 0}, {"pcm", std::string(4000, 'A')}};
  int accepted = 0;
  // A refused chunk returns false and is not tried again, so the sum is the number of chunks the
  // link took.
  for (int i = 0; i < 10; ++i) accepted += f.link().send_companion_media(chunk) ? 1 : 0;
  // 4000 bytes of audio per frame: the fourth would pass 16 KiB.
  EXPECT_EQ(accepted, 3);
  EXPECT_NE(f.link().socket(), nullptr);  // refusing media never drops the link
}

TEST(Link, GalleryPreviewFlavourSwitchesTheLinkOff) {
  LinkFixture f(false);
  // The settings name a working hub and a room of their own, so if no connection comes, it is due
  // to the feature and not to missing settings.
  f.write_link_settings(f.hub().ws_url(), "other-room");
  // Has to be set before install(), which is where the link decides whether to read its settings.
  f.tree().os().set_feature("vistel_preview", true);
  f.install();
  // Thirty frames of 100 ms make 3 s, ample for a first attempt that starts without a wait.
  f.tree().step_frames(30, 100);
  EXPECT_FALSE(f.link().enabled());
  EXPECT_EQ(f.link().hub_url(), "");
  EXPECT_EQ(f.tree().singleton<Room>()->room_id(), "home");  // no settings were read
  EXPECT_EQ(f.hub().tcp_accepts(), 0);
  EXPECT_EQ(f.link().status_message(), "");
}

TEST(Link, SettingsOfTheWearerOverrideThePackage) {
  LinkFixture f(false);
  f.write_link_settings(f.hub().ws_url(), "studio");
  f.install();
  // Address and room are already known after install(), before the first step of the tree.
  EXPECT_EQ(f.link().hub_url(), f.hub().ws_url());
  EXPECT_EQ(f.tree().singleton<Room>()->room_id(), "studio");
  // Setting the answer after install() is early enough here, because the tree has not been stepped
  // yet.
  f.welcome_on_hello("abc");
  ASSERT_TRUE(f.wait_connected());
  EXPECT_EQ(f.link().room(), "studio");
}

TEST(Link, TheHeadsetShowsTheStatusCardOnTheCameraWhileTheHubIsAway) {
  LinkFixture f(false);
  // The feature is set before install(), so that the link finds itself on a headset from its first
  // frame.
  f.tree().os().set_feature("android", true);
  f.write_link_settings("ws://127.0.0.1:1/zmp");
  // The camera is made before the link, so there is one to carry the card when the first attempt
  // fails.
  auto* head = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
  f.install();
  ASSERT_TRUE(f.spin_until([&] { return f.link().status_card() != nullptr; }));
  // The pointer is kept through the change of camera below: the same card must move over, not be
  // replaced by a new one.
  Node3D* card = f.link().status_card();
  EXPECT_EQ(card->parent(), head);
  EXPECT_TRUE(is_equal_approx(card->position(), Vec3(0, 0.23f, -0.95f)));
  auto* label = dynamic_cast<TextLabel*>(card->find_child("Label"));
  // The cast gives null both for a missing child and for one of another type, so this check covers
  // the two.
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Hub unreachable\nRetrying\u2026");
  // Without the depth test the text stays visible when something in the room is nearer to the
  // camera than the card.
  EXPECT_TRUE(label->no_depth_test());
  // A new current camera takes the card along.
  auto* other = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Other");
  Viewport::of(other)->set_current_camera(other);
  // A step of 0 ms runs a frame without moving the clock, so the card changes over in one frame
  // and does not wait for the next attempt.
  f.tree().step(0);
  EXPECT_EQ(card->parent(), other);
  EXPECT_TRUE(is_equal_approx(card->position(), Vec3(0, 0.23f, -0.95f)));
}

TEST(Link, TheHelloOfAViewRenderingToAnXrDeviceSaysHeadsetWithItsCapabilities) {
  LinkFixture f(false);
  // Set before install(), because the hello is sent as soon as the socket opens and must already
  // say "headset".
  Viewport::of(f.tree().root())->set_use_xr(true);
  f.write_link_settings(f.hub().ws_url());
  f.install();
  ASSERT_TRUE(f.hub().wait_for_frames(1, [&] { f.tree().step(0); }));
  auto hello = f.frames_of("hello");
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0]["device"], "headset");
  const Record caps = hello[0]["caps"];
  const Record head = Record::array({"web", "native", "physics", "qr", "anchor", "companion", "room.context"});
  // More capabilities may follow these seven. The check also keeps the loop below from reading
  // past the end of a shorter list.
  ASSERT_GE(caps.size(), head.size());
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(caps[i], head[i]) << i;
  // "text" belongs to the hello of the desktop, where it has index 3.
  EXPECT_EQ(std::count(caps.begin(), caps.end(), Record("text")), 0);
}

// Each drop says why in one line before the line that names the retry: who
// closed, what failed, with what the hub said escaped.
TEST(Link, EveryDropSaysWhyItDropped) {
  struct Case {
    const char* what;
    // Sets up the hub and runs it to the drop.
    std::function<void(LinkFixture&)> run;
    // Just the start is compared: the text after "cannot connect to" and "connection lost:" comes
    // with the failure and may differ between systems.
    std::string line;  // the start of the cause line
  };
  const Case cases[] = {
      {"nothing listens",
       [](LinkFixture& f) {
         // The address carries a user and a password, so that the check for "pa55" below has
         // something to find if the cause line were not masked.
         f.write_link_settings("ws://user:pa55@127.0.0.1:1/zmp");
         f.install();
       },
       "ORVANE_LINK_DROP cause=cannot_connect error=\"cannot connect to 127.0.0.1:1: "},
      {"the hub closes",
       [](LinkFixture& f) {
         f.welcome_on_hello();
         f.install();
         ASSERT_TRUE(f.wait_connected());
         // The reason holds a line break and U+202E, a character that turns the direction of the
         // text after it. Both must reach the log as visible escapes.
         f.hub().close_all(1001, "going\naway\u202e");
       },
       "ORVANE_LINK_DROP cause=hub_closed code=1001 reason=\"going\\naway\\u202e\""},
      {"the hub goes away without a close",
       [](LinkFixture& f) {
         f.welcome_on_hello();
         f.install();
         ASSERT_TRUE(f.wait_connected());
         // Stopping the hub ends the connection without a close frame, so the link has no code to
         // name and reports a socket failure.
         f.hub().stop();
       },
       "ORVANE_LINK_DROP cause=socket_failed error=\"connection lost: "},
      {"a welcome of another version",
       [](LinkFixture& f) {
         f.hub().set_frame_handler([](const std::string& text) -> std::vector<std::string> {
           if (text.find("\"hello\"") == std::string::npos) return {};
           return {R"({"t":"welcome","v":1,"session":"s"})"};
         });
         f.install();
       },
       "ORVANE_LINK_DROP cause=welcome why=\"not of version 0\""},
      {"a second welcome",
       [](LinkFixture& f) {
         f.welcome_on_hello();
         f.install();
         ASSERT_TRUE(f.wait_connected());
         // This welcome has the right version; it is refused because the connection already has
         // one.
         f.hub().send_to_all(R"({"t":"welcome","v":0,"session":"again"})");
       },
       "ORVANE_LINK_DROP cause=welcome why=\"a second welcome\""},
      {"no welcome",
       [](LinkFixture& f) {
         f.install();
         // The hello shows that the connection is open, so the step that follows runs out the
         // welcome deadline.
         ASSERT_TRUE(f.hub().wait_for_frames(1, [&] { f.tree().step(0); }));
         f.tree().step(double(Link::WELCOME_DEADLINE_MS));
       },
       "ORVANE_LINK_DROP cause=no_welcome after_ms=5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkFixture f(false);
    // The first case writes an address of its own. For the others the hub's address must be in
    // place before run() calls install(). The label becomes a std::string so that the text is
    // compared and not the pointer.
    if (std::string(c.what) != "nothing listens") f.write_link_settings(f.hub().ws_url());
    log::Capture lines(true);
    c.run(f);
    ASSERT_TRUE(f.spin_until([&] { return !lines.matching("ORVANE_LINK_DROP ").empty(); }));
    // The socket must be gone before the lines are read, so that the retry line after the cause
    // has been written.
    ASSERT_TRUE(f.spin_until([&] { return f.link().socket() == nullptr; }));
    const auto dropped = lines.matching("ORVANE_LINK_DROP ");
    // The clock is not moved after the drop, so no second attempt can add a cause of its own.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_TRUE(dropped[0].starts_with(c.line)) << dropped[0];
    EXPECT_EQ(dropped[0].find("pa55"), std::string::npos) << dropped[0];
    // Said just before the line that names the retry.
    const auto& all = lines.lines();
    const auto at = std::find(all.begin(), all.end(), dropped[0]);
    // Guards the next line, which reads the entry after the cause.
    ASSERT_NE(at + 1, all.end());
    EXPECT_TRUE((at + 1)->starts_with("ORVANE_LINK ") && (at + 1)->find("; retrying in ") != std::string::npos) << *(at + 1);
  }
}

// A replay larger than the inbound buffer comes back on every connection.
TEST(Link, AReplayOfMoreThanAMebibyteIsTakenAgainAfterAReconnect) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  Record things = Record::array();
  // Twenty texts of 80000 characters make 1.6 million bytes, well over a mebibyte (1048576 bytes).
  for (int i = 0; i < 20; ++i)
    things.push_back(Record{{"id", "note-" + std::to_string(i)},
                            {"kind", "node"},
                            {"shape", {{"type", "text"}, {"text", std::string(80000, 'n')}}},
                            {"pose", {{"p", {0.0, 1.0, -1.5}}}}});
  const std::string replay = rec::dump(Record{{"t", "scene"}, {"room", "orvane-room-1"}, {"things", things}});
  // Secures the premise: if the buffer constant grew past this replay, the test would pass without
  // testing anything.
  ASSERT_GT(replay.size(), Link::INBOUND_BUFFER_BYTES);
  f.welcome_on_hello();
  log::Capture lines(true);
  for (int connection = 1; connection <= 2; ++connection) {
    SCOPED_TRACE(connection);
    ASSERT_TRUE(f.wait_connected());
    f.hub().send_to_all(replay);
    ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
    // The same ScriptedWork serves both connections and counts on, so the total equals the number
    // of the connection.
    EXPECT_EQ(work.scenes_loaded, connection);
    if (connection == 1) {
      f.hub().close_all(1001, "restarting");
      // Waits for the loss before stepping, so that the backoff has begun; the step then makes the
      // second attempt due for the next round.
      ASSERT_TRUE(f.spin_until([&] { return f.link().session().empty(); }));
      f.tree().step(double(Link::BACKOFF_START_MS));
    }
  }
  // ms is 0 because the replay is timed on the manual clock, which does not move while the replay
  // runs.
  EXPECT_EQ(lines.matching("ORVANE_REPLAY end things=20 "),
            (std::vector<std::string>{"ORVANE_REPLAY end things=20 ms=0 ready=true",
                                      "ORVANE_REPLAY end things=20 ms=0 ready=true"}));
  EXPECT_EQ(f.hub().tcp_accepts(), 2);
  // The 1001 is the hub's own close between the two rounds. A link that refused the replay would
  // have ended a connection in another way.
  EXPECT_EQ(f.hub().close_codes(), std::vector<int>{1001}) << "no replay was refused";
}

// The app host keeps a batch's loads only once the room's scene is replayed
// on the connection: until then a load is refused as such, not answered ok
// and dropped.
TEST(Link, AnAppLoadBeforeTheReplayIsRefusedAndOneAfterItIsAnswered) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  const Record load{{"op", "app.load"}, {"app", {{"id", "chess"}, {"version", "2"}}}};
  // The refused load goes first, so the good result of the second op also shows that a refusal
  // does not stop the batch.
  const Record before = f.run_ops(Record::array({load, op("remove", "cup")}));
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0], (Record{{"ok", false}, {"msg", "place [2]: the room's scene is not replayed yet"}}));
  EXPECT_EQ(before[1]["ok"], true) << "other ops of the batch are not touched";
  // The refusal is told twice: as the result in the ack, and as an app_state event for whoever
  // follows the state of the app.
  ASSERT_TRUE(f.spin_until([&] { return !f.events_of("app_state").empty(); }));
  EXPECT_EQ(f.events_of("app_state").back(),
            (Record{{"ev", "app_state"}, {"app", "chess"}, {"state", "failed"},
                    {"msg", "place [2]: the room's scene is not replayed yet"}}));

  f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  // The very same load as before. The replay in between is the one thing that has changed, so it
  // is what turns the refusal into an ok.
  const Record after = f.run_ops(Record::array({load}));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["ok"], true) << after;
}
