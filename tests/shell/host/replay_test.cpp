// Scene replays sent by the hub: the registry made to match the message.
#include <gtest/gtest.h>

#include "engine/os/platform_services.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"
#include "tests/support/showcase_stages.h"
#include "tests/support/web_panel_stand_in.h"

using namespace orv;
using namespace orv::shell;
using orv::test::LinkFixture;

namespace {

Record web(const char* id, const char* url, Record p) {
  return Record{{"id", id},
                {"kind", "panel"},
                {"content", {{"type", "web"}, {"url", url}}},
                {"size", {0.8, 0.5}},
                {"pose", {{"p", std::move(p)}}}};
}

Record crate(const char* id, Record p, const char* title = "") {
  Record t{{"id", id}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}, {"pose", {{"p", std::move(p)}}}};
  if (*title) t["title"] = title;
  return t;
}

std::string scene_frame(Record things) {
  return rec::dump(Record{{"t", "scene"}, {"room", "orvane-room-1"}, {"things", std::move(things)}});
}

class Replay : public orv::test::ConnectedShell {
 protected:
  // Sends a scene and waits until the link has finished replaying it.
  bool replay(Record things) {
    const std::size_t before = lines.matching("ORVANE_REPLAY end").size();
    f.hub().send_to_all(scene_frame(std::move(things)));
    return f.spin_until([&] { return lines.matching("ORVANE_REPLAY end").size() > before; });
  }
  log::Capture lines{true};
};

}  // namespace

TEST_F(Replay, SameContentMovesInPlaceOmittedGoesLaterDuplicateWins) {
  ASSERT_TRUE(replay(Record::array({web("w", "https://a.example/", {0, 1.5, -1}), crate("c", {1, 1, -1}), crate("gone", {0, 0, 0})})));
  Node3D* window = scene->node_for("w");
  Node3D* box = scene->node_for("c");
  ASSERT_TRUE(window && box);
  EXPECT_NE(scene->node_for("gone"), nullptr);

  ASSERT_TRUE(replay(Record::array({web("w", "https://a.example/", {0.5, 1.5, -1}), crate("c", {2, 1, -1}, "first"),
                                    crate("x", {0, 1, 0}), crate("c", {3, 1, -1}, "second")})));
  // Refreshed in place: the same nodes, at the new poses.
  EXPECT_EQ(scene->node_for("w"), window);
  EXPECT_TRUE(is_equal_approx(window->position(), Vec3(0.5f, 1.5f, -1)));
  EXPECT_EQ(scene->node_for("c"), box);
  EXPECT_TRUE(is_equal_approx(box->position(), Vec3(3, 1, -1)));  // the later entry wins
  ASSERT_NE(scene->thing_record("c"), nullptr);
  EXPECT_EQ(scene->thing_record("c")->value("title", ""), "second");
  EXPECT_EQ(scene->node_for("gone"), nullptr);
  // ...in the first one's place in the order.
  EXPECT_EQ(scene->thing_ids(), (std::vector<std::string>{"w", "c", "x"}));
}

TEST_F(Replay, ChangedAddressRebuildsWhileTheOldWindowStaysUntilTheNewOneOpens) {
  // The headset's web view, so the new window has to wait for its bind.
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);

  f.hub().send_to_all(scene_frame(Record::array({web("w", "https://old.example/", {0, 1.5, -1})})));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  web_view->ready_last();
  ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  Ref<Node3D> old_window(scene->node_for("w"));
  ASSERT_TRUE(old_window);

  f.hub().send_to_all(scene_frame(Record::array({web("w", "https://new.example/", {0, 1.5, -1})})));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 2; }));
  f.tree().step(200);
  EXPECT_FALSE(f.link().scene_ready());
  EXPECT_TRUE(old_window);  // still shown while the new page binds
  EXPECT_EQ(scene->node_for("w"), old_window.get());
  web_view->ready_last();
  ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  EXPECT_FALSE(old_window);
  auto* now = dynamic_cast<ARPanel*>(scene->node_for("w"));
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->web_url(), "https://new.example/");
}

TEST_F(Replay, LosingTheRoomMidwayStopsSilentlyAndKeepsWhatWasRestored) {
  // Hold the replay at its second thing: a window whose page waits to bind.
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);

  f.hub().send_to_all(scene_frame(Record::array({crate("first", {0, 1, -1}), web("w", "https://a.example/", {0, 1.5, -1}),
                                                 crate("never", {1, 1, -1})})));
  ASSERT_TRUE(f.spin_until([&] { return web_view->created.size() == 1; }));
  room->lock("manual");  // a new room generation while the replay waits
  web_view->ready_last();
  ASSERT_TRUE(f.spin_until([&] { return !f.link().working(); }));
  EXPECT_NE(scene->node_for("first"), nullptr);
  EXPECT_EQ(scene->node_for("w"), nullptr);
  EXPECT_EQ(scene->node_for("never"), nullptr);
  EXPECT_FALSE(f.link().scene_ready());
  EXPECT_TRUE(lines.matching("WARNING: Could not restore").empty());
  auto end = lines.matching("ORVANE_REPLAY end things=3 ");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_NE(end[0].find("ready=false"), std::string::npos);
}

TEST_F(Replay, ThingsWithoutPoseOrShapeAreSkippedOrWarned) {
  Record no_pose{{"id", "floating"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}};
  Record bad{{"id", "bad"}, {"kind", "node"}, {"shape", {{"type", "torus"}}}};
  Record session{{"id", "shell:session/1"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {1, 1, 1}}}}, {"pose", {{"p", {0, 0, 0}}}}};
  ASSERT_TRUE(replay(Record::array({no_pose, bad, session, crate("ok", {0, 1, 0})})));
  EXPECT_EQ(scene->thing_ids(), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(lines.matching("WARNING: Could not restore floating: place unresolved").size(), 1u);
}

TEST_F(Replay, OnTheHeadsetEachReplayedWindowSaysWhetherItMovedInPlaceAndWhere) {
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);
  // Replays the things, binding each new page as the headset's web view asks.
  auto replay_binding = [&](Record things) {
    const std::size_t before = lines.matching("ORVANE_REPLAY end").size();
    f.hub().send_to_all(scene_frame(std::move(things)));
    std::size_t bound = web_view->created.size();
    return f.spin_until([&] {
      if (web_view->created.size() > bound) {
        web_view->ready_last();
        bound = web_view->created.size();
      }
      return lines.matching("ORVANE_REPLAY end").size() > before;
    });
  };
  Record hidden = web("tab\"2", "https://b.example/", {0, 0, 0});
  hidden.erase("pose");
  hidden["hidden"] = true;
  ASSERT_TRUE(replay_binding(Record::array({web("w", "https://a.example/", {0, 1.5, -1}), hidden, crate("c", {1, 1, -1})})));
  ASSERT_TRUE(replay_binding(Record::array({web("w", "https://a.example/", {0.5, 1.5, -1})})));
  EXPECT_EQ(lines.matching("ORVANE_PANEL replay "),
            (std::vector<std::string>{
                R"(ORVANE_PANEL replay id=w hidden=false refreshed=false pose={"p":[0.0,1.5,-1.0],"q":[0.0,0.0,0.0,1.0]})",
                R"(ORVANE_PANEL replay id=tab\"2 hidden=true refreshed=false pose=null)",
                R"(ORVANE_PANEL replay id=w hidden=false refreshed=true pose={"p":[0.5,1.5,-1.0],"q":[0.0,0.0,0.0,1.0]})",
            }));

  // Off the headset the replay says nothing of its windows.
  f.tree().os().set_feature("android", false);
  ASSERT_TRUE(replay_binding(Record::array({web("w", "https://a.example/", {0, 1.5, -1})})));
  EXPECT_EQ(lines.matching("ORVANE_PANEL replay ").size(), 3u);
}

namespace {

// What one replay left behind: the scene's records, order and poses, the
// ack of a batch sent while it ran, every event the hub heard, and the
// frames from its begin line to its end line.
struct ReplayOutcome {
  Record things;
  std::vector<std::string> ids;
  std::vector<Vec3> positions;
  Record ack;
  std::vector<Record> events;
  int frames = 0;
};

ReplayOutcome replay_with_budget(std::chrono::microseconds budget) {
  ReplayOutcome out;
  LinkFixture f;
  f.welcome_on_hello();
  if (!f.wait_connected()) return out;
  auto* scene = f.tree().singleton<Scene>();
  scene->set_replay_frame_budget(budget);
  Record things = Record::array();
  for (int i = 0; i < 24; ++i) {
    const std::string id = "crate-" + std::to_string(i % 20);  // the last four come again, later
    things.push_back(crate(id.c_str(), {0.3 * (i % 5), 1.0 + 0.1 * i, -1.0}, i >= 20 ? "again" : ""));
  }
  things.push_back(Record{{"id", "no-shape"}, {"kind", "node"}, {"pose", {{"p", {0, 1, 0}}}}});
  log::Capture lines(true);
  f.hub().send_to_all(scene_frame(std::move(things)));
  const std::int64_t seq = f.send_ops(Record::array(
      {Record{{"op", "put"}, {"thing", crate("late", {0, 1, -2})}, {"place", {{"at", "point"}, {"p", {0, 1, -2}}}}},
       Record{{"op", "remove"}, {"id", "crate-3"}}}));
  bool ended = false;
  (void)f.spin_until([&] {
    const bool begun = !lines.matching("ORVANE_REPLAY begin").empty();
    ended = !lines.matching("ORVANE_REPLAY end").empty();
    if (begun && !ended) ++out.frames;
    return ended && !f.ack_of(seq).is_null();
  });
  if (!ended) return out;
  out.things = scene->things();
  out.ids = scene->thing_ids();
  for (const std::string& id : out.ids)
    if (Node3D* n = scene->node_for(id)) out.positions.push_back(n->global_position());
  out.ack = f.ack_of(seq);
  for (const Record& e : f.frames_of("event")) out.events.push_back(e);
  return out;
}

}  // namespace

// A replay spread over frames, one thing a frame, ends as the same replay
// done in a single frame: the same things in the same order and places,
// the same answer to a batch that waited for it, the same events.
TEST(SteppedReplay, EndsWithTheSameSceneAcksAndEventsAsAReplayInOneFrame) {
  const ReplayOutcome whole = replay_with_budget(std::chrono::microseconds::max());
  const ReplayOutcome stepped = replay_with_budget(std::chrono::microseconds(0));
  ASSERT_FALSE(whole.ack.is_null());
  ASSERT_FALSE(stepped.ack.is_null());
  EXPECT_EQ(whole.frames, 0) << "the whole replay ran in the frame that read it";
  EXPECT_GE(stepped.frames, 19) << "twenty things, one a frame";
  EXPECT_EQ(whole.ids.size(), 20u) << rec::dump(whole.ack);  // twenty crates, one removed, the late one put
  EXPECT_EQ(stepped.ids, whole.ids);
  EXPECT_EQ(stepped.things, whole.things);
  ASSERT_EQ(stepped.positions.size(), whole.positions.size());
  for (std::size_t i = 0; i < whole.positions.size(); ++i)
    EXPECT_TRUE(is_equal_approx(stepped.positions[i], whole.positions[i])) << whole.ids[i];
  EXPECT_EQ(stepped.ack, whole.ack);
  EXPECT_EQ(stepped.events, whole.events);
}

namespace {

// A connected shell whose welcome grants `caps`, the display headless or not.
struct GrantedShell {
  GrantedShell(Record caps, bool headless, bool advert = false) : f(false) {
    f.tree().os().set_headless(headless);
    f.tree().os().set_feature("pcvr_ad", advert);
    f.write_link_settings(f.hub().ws_url());
    f.welcome_on_hello("s1", std::move(caps));
    f.install();
    scene = f.tree().singleton<Scene>();
    room = f.tree().singleton<Room>();
  }
  bool replay(Record things) {
    const std::size_t before = lines.matching("ORVANE_REPLAY end").size();
    f.hub().send_to_all(scene_frame(std::move(things)));
    return f.spin_until([&] { return lines.matching("ORVANE_REPLAY end").size() > before && !f.link().working(); });
  }
  log::Capture lines{true};
  LinkFixture f;
  Scene* scene = nullptr;
  Room* room = nullptr;
};

}  // namespace

TEST(ReplayEnd, AShownDisplayGrantedSitesWarmsTheSitesCacheAfterTheReplay) {
  struct Case {
    const char* what;
    Record caps;
    bool headless;
    int warmed;
  };
  const Case cases[] = {
      {"granted, on a display", Record::array({"showcase.sites"}), false, 1},
      {"granted, headless", Record::array({"showcase.sites"}), true, 0},
      {"not granted", Record::array(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GrantedShell s(c.caps, c.headless);
    ASSERT_TRUE(s.f.wait_connected());
    ASSERT_TRUE(s.f.spin_until([&] { return s.room->locked() && !s.f.link().working(); }));
    int warmed = 0;
    test::sites_stage(*s.scene).set_prewarm([&](Node* owner) {
      EXPECT_EQ(owner, s.scene);
      ++warmed;
    });
    ASSERT_TRUE(s.replay(Record::array({crate("c", {0, 1, -1})})));
    EXPECT_EQ(warmed, c.warmed);
  }
}

// The replay's last step in order: its apps start loading, then the focus
// goes to the hub. An app that fails its checks says so at once, so its
// failure reaches the hub before the focus does.
TEST(ReplayEnd, TheAppsStartLoadingBeforeTheFocusIsSent) {
  GrantedShell s(Record::array(), true);
  ASSERT_TRUE(s.f.wait_connected());
  ASSERT_TRUE(s.f.spin_until([&] { return s.room->locked() && !s.f.link().working(); }));
  const Record app{{"id", "odd"}, {"version", "1"}, {"entry", "apps/odd/1/main.js"}, {"lang", "cobol"},
                   {"pack", "/packs/odd-1.pck"}};
  const std::size_t before = s.lines.matching("ORVANE_REPLAY end").size();
  s.f.hub().send_to_all(rec::dump(Record{{"t", "scene"},
                                         {"room", "orvane-room-1"},
                                         {"things", Record::array({crate("c", {0, 1, -1})})},
                                         {"apps", Record::array({Record{{"app", app}, {"pose", {{"p", {0, 1, -1}}, {"q", {0, 0, 0, 1}}}}}})}}));
  ASSERT_TRUE(s.f.spin_until([&] {
    return s.lines.matching("ORVANE_REPLAY end").size() > before && !s.f.events_of("panel_focus").empty() &&
           !s.f.events_of("app_state").empty();
  }));
  std::vector<std::string> order;
  for (const Record& frame : s.f.frames_of("event")) {
    const std::string ev = rec::get_string(frame["e"], "ev");
    if (ev == "panel_focus" || ev == "app_state") order.push_back(ev);
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "app_state") << "the app's load began before the focus went out";
  EXPECT_EQ(order[1], "panel_focus");
  EXPECT_EQ(s.f.events_of("app_state")[0]["msg"], "start [1]: unsupported app language");
}

// A room change just before the replay's last thing ends it there:
// no apps, no focus and no warm-up for a room the wearer has left.
TEST(ReplayEnd, ARoomChangeAtTheLastThingStartsNoWarmUpAndSendsNoFocus) {
  GrantedShell s(Record::array({"showcase.sites"}), false);
  ASSERT_TRUE(s.f.wait_connected());
  ASSERT_TRUE(s.f.spin_until([&] { return s.room->locked() && !s.f.link().working(); }));
  int warmed = 0;
  test::sites_stage(*s.scene).set_prewarm([&](Node*) { ++warmed; });
  s.scene->set_replay_frame_budget(std::chrono::microseconds(0));  // one thing a frame
  const std::size_t focus_before = s.f.events_of("panel_focus").size();
  s.f.hub().send_to_all(scene_frame(Record::array({crate("c", {0, 1, -1}), web("w", "https://a.example/", {0, 1.5, -1})})));
  // Step frame by frame until the window is being put, then change the room.
  bool changed = false;
  ASSERT_TRUE(s.f.tree().step_until(
      [&] {
        if (!changed && s.scene->node_for("c") && s.lines.matching("ORVANE_REPLAY end").empty()) {
          s.room->lock("manual");
          changed = true;
        }
        return changed;
      },
      16.0, 600));
  ASSERT_TRUE(s.f.spin_until([&] { return !s.lines.matching("ORVANE_REPLAY end").empty() && !s.f.link().working(); }));
  EXPECT_EQ(warmed, 0);
  EXPECT_EQ(s.f.events_of("panel_focus").size(), focus_before);
}

namespace {

// What one clear of a room of crates left behind: the scene, every ack and
// event the hub heard after it was sent (in order), and the frames the
// link worked through before the last ack.
struct ClearOutcome {
  Record things;
  std::vector<std::string> ids;
  std::vector<Record> acks;
  std::vector<Record> events;
  int frames = 0;
};

// Twenty crates replayed in one frame, then cleared within `budget` a frame
// (the replay's and the batch's alike), by a scene that keeps only the
// last crate or by one batch removing the other nineteen and an unknown
// id; a put sent right after has to wait for the clear.
ClearOutcome clear_with_budget(bool by_removes, std::chrono::microseconds budget) {
  ClearOutcome out;
  LinkFixture f;
  f.welcome_on_hello();
  if (!f.wait_connected()) return out;
  auto* scene = f.tree().singleton<Scene>();
  Record things = Record::array();
  for (int i = 0; i < 20; ++i) things.push_back(crate(("crate-" + std::to_string(i)).c_str(), {0.3 * (i % 5), 1.0 + 0.1 * i, -1.0}));
  f.hub().send_to_all(scene_frame(things));
  // Filled once the hub has heard the fill's own focus event, so the counts
  // below start after it.
  if (!f.spin_until([&] {
        return f.link().scene_ready() && !f.link().working() && scene->thing_ids().size() == 20 &&
               !f.events_of("panel_focus").empty();
      }))
    return out;
  const std::size_t acks_before = f.frames_of("ack").size(), events_before = f.frames_of("event").size();
  scene->set_replay_frame_budget(budget);
  f.link().set_batch_frame_budget(budget);
  if (by_removes) {
    Record removes = Record::array();
    for (int i = 0; i < 19; ++i) removes.push_back(Record{{"op", "remove"}, {"id", "crate-" + std::to_string(i)}});
    removes.push_back(Record{{"op", "remove"}, {"id", "crate-0"}});  // gone already: "unknown thing"
    (void)f.send_ops(std::move(removes));
  } else {
    f.hub().send_to_all(scene_frame(Record::array({things[19]})));
  }
  const std::int64_t late = f.send_ops(Record::array(
      {Record{{"op", "put"}, {"thing", crate("late", {0, 1, -2})}, {"place", {{"at", "point"}, {"p", {0, 1, -2}}}}}}));
  if (!f.spin_until([&] {
        if (f.link().working()) ++out.frames;
        return !f.ack_of(late).is_null() && !f.link().working();
      }))
    return out;
  out.things = scene->things();
  out.ids = scene->thing_ids();
  const std::vector<Record> acks = f.frames_of("ack"), events = f.frames_of("event");
  out.acks.assign(acks.begin() + std::ptrdiff_t(acks_before), acks.end());
  out.events.assign(events.begin() + std::ptrdiff_t(events_before), events.end());
  return out;
}

}  // namespace

// A clear spread over frames, one removal a frame, ends as the same clear
// done in a single frame, by an empty scene and by a batch of removes: the
// same things left in the same order, the same acks in the same order (the
// batch's after its last remove, before the put that waited), the same events.
TEST(SteppedClear, EndsWithTheSameSceneAcksAndEventsAsAClearInOneFrame) {
  for (const bool by_removes : {false, true}) {
    SCOPED_TRACE(by_removes ? "a batch of removes" : "a scene that keeps one");
    const ClearOutcome whole = clear_with_budget(by_removes, std::chrono::microseconds::max());
    const ClearOutcome stepped = clear_with_budget(by_removes, std::chrono::microseconds(0));
    ASSERT_EQ(whole.ids, (std::vector<std::string>{"crate-19", "late"}));
    EXPECT_EQ(whole.frames, 0) << "the whole clear ran in the frame that read it";
    EXPECT_GE(stepped.frames, 18) << "nineteen removals, one a frame";
    EXPECT_EQ(stepped.ids, whole.ids);
    EXPECT_EQ(stepped.things, whole.things);
    ASSERT_EQ(whole.acks.size(), by_removes ? 2u : 1u);
    if (by_removes) {
      const Record& results = whole.acks[0]["results"];
      ASSERT_EQ(results.size(), 20u);
      EXPECT_TRUE(rec::get_bool(results[18], "ok", false));
      EXPECT_EQ(rec::get_string(results[19], "msg"), "unknown thing");
    }
    EXPECT_EQ(stepped.acks, whole.acks);
    EXPECT_EQ(stepped.events, whole.events);
  }
}
