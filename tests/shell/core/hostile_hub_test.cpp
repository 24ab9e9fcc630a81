// What a hostile or careless hub sends must not break the shell: answers too
// big for the default buffer, backlogs, broken frames, numbers no float
// holds and durations no integer holds. Against the test hub on a real
// socket, on a manual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/net/websocket_peer.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::LinkFixture;
using orv::test::ScriptedWork;

namespace {

Record box_put(const std::string& id, Record p = Record::array({0.5, 1.0, -1.5})) {
  return Record{{"op", "put"},
                {"thing",
                 {{"id", id}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}, {"pose", {{"p", p}}}}}};
}

std::vector<std::string> warnings_of(const log::Capture& lines) { return lines.matching("WARNING: Hub link closed with "); }

using HostileHubScene = orv::test::ConnectedShell;

}  // namespace

// The answers a big batch and a big room produce are larger than the
// socket's default buffer; they go out all the same, on the same connection.
TEST_F(HostileHubScene, AHugeAckAndAHugeSnapshotBothReachTheHub) {
  Record puts = Record::array();
  for (int i = 0; i < 3000; ++i) puts.push_back(box_put("crate-" + std::to_string(i)));
  Record results = f.run_ops(std::move(puts));
  ASSERT_EQ(results.size(), 3000u) << "no ack for the 3000-put batch";
  for (const auto& r : results) ASSERT_EQ(r["ok"], true) << rec::dump(r);
  ASSERT_GT(rec::dump(results).size(), WebSocketPeer::kDefaultOutboundBufferSize);

  Record snapshot = f.run_ops(Record::array({Record{{"op", "snapshot"}}}));
  ASSERT_EQ(snapshot.size(), 1u) << "no ack for the snapshot";
  ASSERT_TRUE(f.spin_until([&] { return !f.events_of("state").empty(); })) << "the state event never came";
  const Record state = f.events_of("state").back();
  EXPECT_EQ(state["scene"].size(), 3000u);
  EXPECT_EQ(f.hub().tcp_accepts(), 1) << "the link dropped on the way";
}

// A number no float holds is refused like an infinity; the largest float
// passes and comes back as itself, never as null.
TEST_F(HostileHubScene, NumbersBeyondTheFloatRangeAreRefusedAndWhatPassesStaysFinite) {
  Record r = f.run_ops(Record::array({box_put("far", Record::array({1e39, 0, 0})),
                                      box_put("edge", Record::array({3.0e38, 0, 0})),
                                      Record{{"op", "snapshot"}}}));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["msg"], "invalid op shape");
  EXPECT_EQ(r[1]["ok"], true) << rec::dump(r[1]);
  ASSERT_TRUE(f.spin_until([&] { return !f.events_of("state").empty(); }));
  const Record things = f.events_of("state").back()["scene"];
  ASSERT_EQ(things.size(), 1u);
  const Record& p = things[0]["pose"]["p"];
  ASSERT_TRUE(p[0].is_number()) << rec::dump(p);
  EXPECT_NEAR(p[0].get<double>(), 3.0e38, 1e32);
  EXPECT_TRUE(std::isfinite(p[0].get<double>()));
}

// Size and scale each fit a float, but the body is their product: a box of
// 3e38 at scale 1e38 is refused naming the scale; the same size at scale 1,
// and a small box at scale 1e38, pass.
TEST_F(HostileHubScene, ABoxWhoseSizeTimesScaleLeavesTheFloatRangeIsRefused) {
  auto scaled_box = [](const std::string& id, double side, double scale) {
    return Record{{"op", "put"},
                  {"thing",
                   {{"id", id}, {"kind", "node"}, {"physics", "dynamic"}, {"scale", scale}, {"pose", {{"p", {0.5, 1.0, -1.5}}}},
                    {"shape", {{"type", "box"}, {"size", {side, 0.2, 0.2}}}}}}};
  };
  log::Capture lines;
  Record r = f.run_ops(Record::array({scaled_box("huge", 3e38, 1e38), scaled_box("edge", 3e38, 1.0),
                                      scaled_box("small", 0.2, 1e38)}));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["ok"], false) << rec::dump(r[0]);
  EXPECT_EQ(r[0]["msg"], "invalid op shape");
  EXPECT_TRUE(lines.contains("thing.scale: the size times the scale lies beyond the float range (3.4e38)"))
      << "the why names the field";
  EXPECT_EQ(r[1]["ok"], true) << rec::dump(r[1]);
  EXPECT_EQ(r[2]["ok"], true) << "0.2 by 1e38 is 2e37, a float: " << rec::dump(r[2]);
}

// A toast's seconds may be anything the shape check lets through; the toast
// stays up instead of its timer wrapping into the past.
TEST_F(HostileHubScene, AToastOfAbsurdLengthStaysUp) {
  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
  Record r = f.run_ops(Record::array({Record{{"op", "toast"}, {"text", "forever"}, {"seconds", 1e20}}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["ok"], true);
  f.tree().step_frames(10, 100);
  ASSERT_NE(scene->current_toast(), nullptr) << "the toast vanished at once";
  EXPECT_EQ(scene->current_toast()->text(), "forever");
}

// A hub that sends faster than the shell works: the frames waiting in the
// socket and the batches waiting for the work share one bound; past it the
// link closes with a policy code, says so once, and comes back as after any
// drop.
TEST(HostileHub, ABacklogPastItsBoundClosesWithAPolicyCodeAndTheLinkComesBack) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  work.gated_ids = {"slow"};
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  log::Capture lines(true);
  const std::int64_t stuck = f.send_ops(Record::array({Record{{"op", "wait"}, {"id", "slow"}}}));
  ASSERT_TRUE(f.spin_until([&] { return work.applied.size() == 1; }));
  // The batch is stuck; the hub goes on sending.
  const int sent = int(Link::INBOUND_BACKLOG_FRAMES) + 64;
  for (int i = 0; i < sent; ++i) f.send_ops(Record::array());
  ASSERT_TRUE(f.spin_until([&] { return f.link().session().empty(); })) << "the backlog grew without a bound";
  EXPECT_LE(lines.matching("ORVANE_OP received").size(), 1 + Link::INBOUND_BACKLOG_FRAMES);
  auto warned = warnings_of(lines);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("WARNING: Hub link closed with 1008: inbound backlog exceeds")) << warned[0];
  // The close goes out as a close frame with the policy code.
  ASSERT_TRUE(f.spin_until([&] { return !f.hub().close_codes().empty(); }));
  EXPECT_EQ(f.hub().close_codes(), std::vector<int>{1008});

  // The stuck batch ends without an ack; the link reconnects after the
  // usual backoff and answers again.
  work.gate.emit();
  EXPECT_EQ(f.link().next_attempt_ms() - f.tree().now_ms(), 250);
  f.tree().step(250);
  ASSERT_TRUE(f.wait_connected());
  const std::size_t acks_before = f.frames_of("ack").size();
  Record r = f.run_ops(Record::array({Record{{"op", "after"}, {"id", "x"}}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_EQ(f.frames_of("ack").size(), acks_before + 1);
  EXPECT_TRUE(f.ack_of(stuck).is_null()) << "the batch lost with the first connection was acknowledged";
}

// Frames the socket refuses (text that is not UTF-8, a frame above the
// inbound buffer) close the link with their code, and a line says why.
TEST(HostileHub, RefusedFramesAreLoggedWithTheirCloseCode) {
  struct Case {
    const char* what;
    std::string frame;
    int code;
  };
  const Case cases[] = {
      {"text that is not UTF-8", "{\"t\":\"companion\",\"msg\":\"\xff\xfe\"}", 1007},
      {"a frame above the inbound buffer", std::string(Link::INBOUND_BUFFER_BYTES + 1, 'x'), 1009},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    f.welcome_on_hello();
    ASSERT_TRUE(f.wait_connected()) << c.what;
    log::Capture lines(true);
    f.hub().send_to_all(c.frame);
    ASSERT_TRUE(f.spin_until([&] { return f.link().session().empty(); })) << c.what;
    auto warned = warnings_of(lines);
    ASSERT_EQ(warned.size(), 1u) << c.what;
    EXPECT_TRUE(warned[0].starts_with("WARNING: Hub link closed with " + std::to_string(c.code) + ": ")) << warned[0];
    ASSERT_TRUE(f.spin_until([&] { return !f.hub().close_codes().empty(); })) << c.what;
    EXPECT_EQ(f.hub().close_codes(), std::vector<int>{c.code}) << c.what;
  }
}

// Dropping the link closes the socket with a close frame, not a reset.
TEST(HostileHub, ADroppedLinkClosesItsSocketCleanly) {
  struct Case {
    const char* what;
    const char* welcome;  // null: the hub never answers
  };
  const Case cases[] = {
      {"a welcome of another version", R"({"t":"welcome","v":1,"session":"s"})"},
      {"no welcome before the deadline", nullptr},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    const char* welcome = c.welcome;
    f.hub().set_frame_handler([welcome](const std::string& text) -> std::vector<std::string> {
      if (!welcome || text.find("\"hello\"") == std::string::npos) return {};
      return {welcome};
    });
    ASSERT_TRUE(f.hub().wait_for_frames(1, [&] { f.tree().step(0); })) << c.what;
    if (!welcome) f.tree().step(double(Link::WELCOME_DEADLINE_MS));
    ASSERT_TRUE(f.spin_until([&] { return f.link().socket() == nullptr; })) << c.what;
    ASSERT_TRUE(f.spin_until([&] { return !f.hub().close_codes().empty(); })) << c.what;
    EXPECT_EQ(f.hub().close_codes(), std::vector<int>{1000}) << c.what;
  }
}

namespace {

// A replay of the room holding `things` node things, each carrying a title
// of `title_bytes`.
std::string scene_frame(int things, std::size_t title_bytes) {
  Record list = Record::array();
  for (int i = 0; i < things; ++i) {
    list.push_back(Record{{"id", "crate-" + std::to_string(i)},
                          {"kind", "node"},
                          {"title", std::string(title_bytes, 'a' + i % 26)},
                          {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
                          {"pose", {{"p", {0.0, 1.0, -1.5}}}}});
  }
  return rec::dump(Record{{"t", "scene"}, {"room", "orvane-room-1"}, {"things", std::move(list)}});
}

}  // namespace

// A replay may pass the inbound buffer, up to the bound that fits the
// largest scene the shell holds; any other frame above the buffer, and a
// replay above its own bound, closes the link with 1009 as the socket does.
TEST(HostileHub, OnlyAReplayMayPassTheInboundBufferAndItsOwnBoundHoldsIt) {
  std::string big_ops = rec::dump(Record{
      {"t", "ops"},
      {"seq", 1},
      {"ops", Record::array({Record{{"op", "toast"}, {"text", std::string(Link::INBOUND_BUFFER_BYTES * 3 / 2, 'x')}}})}});
  struct Case {
    const char* what;
    std::string frame;
    bool replayed;
  };
  const Case cases[] = {
      {"a replay of 1.5 MiB", scene_frame(24, 65536), true},
      {"a batch of 1.5 MiB", std::move(big_ops), false},
      {"a replay past the scene buffer", scene_frame(260, 65536), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.replayed) { ASSERT_GT(c.frame.size(), Link::INBOUND_BUFFER_BYTES); }
    if (!c.replayed && c.frame.find("\"scene\"") != std::string::npos) { ASSERT_GT(c.frame.size(), Link::SCENE_BUFFER_BYTES); }
    LinkFixture f;
    ScriptedWork work(f.tree());
    f.link().set_work(&work);
    f.welcome_on_hello();
    ASSERT_TRUE(f.wait_connected());
    log::Capture lines(true);
    f.hub().send_to_all(c.frame);
    if (c.replayed) {
      ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
      EXPECT_EQ(work.scenes_loaded, 1);
      EXPECT_NE(f.link().socket(), nullptr);
      EXPECT_TRUE(warnings_of(lines).empty());
      continue;
    }
    ASSERT_TRUE(f.spin_until([&] { return f.link().session().empty(); }));
    EXPECT_EQ(work.scenes_loaded, 0);
    EXPECT_TRUE(work.applied.empty());
    auto warned = warnings_of(lines);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("WARNING: Hub link closed with 1009: ")) << warned[0];
    auto dropped = lines.matching("ORVANE_LINK_DROP ");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_TRUE(dropped[0].starts_with("ORVANE_LINK_DROP cause=refused_frame code=1009 ")) << dropped[0];
    // A hub still writing a frame that large may not read the close frame.
    if (c.frame.size() > Link::SCENE_BUFFER_BYTES) continue;
    ASSERT_TRUE(f.spin_until([&] { return !f.hub().close_codes().empty(); }));
    EXPECT_EQ(f.hub().close_codes(), std::vector<int>{1009});
  }
}

// Frames the link ignores say so in a line each, without their content, at
// most one line a second: a flood is counted in the next line.
TEST(HostileHub, IgnoredFramesAreLoggedOnceASecondWithTheCountHeldBack) {
  LinkFixture f;
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  log::Capture lines(true);
  const auto ignored = [&] { return lines.matching("ORVANE_LINK_FRAME "); };
  const std::string mystery = "{\"t\":\"mystery\\u202e\\n\",\"token\":\"tok-secret\"}";
  struct Case {
    std::string frame;
    bool binary;
    std::string line;
  };
  const Case cases[] = {
      {std::string("\x01\x02\x00\x03", 4), true, "ORVANE_LINK_FRAME ignored kind=binary bytes=4"},
      {"not json at all", false, "ORVANE_LINK_FRAME ignored kind=not_json bytes=15"},
      {"[1,2,3]", false, "ORVANE_LINK_FRAME ignored kind=not_object bytes=7"},
      {mystery, false,
       "ORVANE_LINK_FRAME ignored kind=unknown_type bytes=" + std::to_string(mystery.size()) +
           " t=\"mystery\\u202e\\n\""},
      {R"({"seq":3})", false, "ORVANE_LINK_FRAME ignored kind=unknown_type bytes=9 t=none"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.binary) f.hub().send_binary_to_all(c.frame);
    else f.hub().send_to_all(c.frame);
    expected.push_back(c.line);
    ASSERT_TRUE(f.spin_until([&] { return ignored().size() == expected.size(); })) << c.line;
    f.tree().step(double(Link::IGNORED_LINE_MS));
  }
  EXPECT_EQ(ignored(), expected);

  // A flood within one second: its first frame is said, the rest held back
  // and counted with the next line.
  for (int i = 0; i < 40; ++i) f.hub().send_to_all("junk");
  ASSERT_TRUE(orv::test::poll_until([&] { return f.link().socket()->available_packet_count() == 40; },
                                    [&] { f.link().socket()->poll(); }));
  for (int i = 0; i < 4; ++i) f.tree().step(0);  // 16 frames a step
  EXPECT_EQ(ignored().size(), expected.size() + 1);
  f.tree().step(double(Link::IGNORED_LINE_MS));
  f.hub().send_to_all("[]");
  ASSERT_TRUE(f.spin_until([&] { return ignored().size() == expected.size() + 2; }));
  EXPECT_EQ(ignored().back(), "ORVANE_LINK_FRAME ignored kind=not_object bytes=2 held=39");
  for (const std::string& line : lines.lines()) EXPECT_EQ(line.find("tok-secret"), std::string::npos) << line;
  EXPECT_NE(f.link().socket(), nullptr) << "ignored frames never drop the link";
}
