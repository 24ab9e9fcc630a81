// The app host: packs fetched from the hub, staged until the batch's ack,
// reconciled on replay, and hostile apps failing while the shell runs on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <atomic>

#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/node3d.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"
#include "shell/input/pointer.h"
#include "shell/room/mesh/collider_archive.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/room.h"
#include "tests/shell/apps/app_fixture.h"
#include "tests/shell/room_mesh/tile_support.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The tests play the hub: they write a pack, hand its descriptor to the app host and compare the
// answer, the state events the hub heard and the nodes left in the room. A hub load stays staged
// until finish_batch, which makes it active on true and drops it on false, while a replay load is
// active as soon as it answers. Loads that must be caught halfway are spawned as tasks, and frames
// are stepped by hand to run callbacks, pass deadlines and free deleted nodes.
const char* kCounter =
    "export function app_start(kit) {\n"
    "  const root = kit.sculpture('static');\n"
    "  kit.box(root, [0, 0, 0], [0.1, 0.1, 0.1], '#3366ff');\n"
    "  kit.emit('started', { n: 1 });\n"
    "  return true;\n"
    "}\n";

// TEST_F builds a class name out of the fixture's name, so it needs a plain identifier and not
// orv::test::AppHost.
class AppHost : public orv::test::AppHost {};

TEST_F(AppHost, ALoadStaysHiddenUntilTheBatchIsAckedThenShowsAndSaysReadyOnce) {
  write_pack("counter-1.0.0.pck", "counter", "1.0.0", {{"main.js", kCounter}});
  const Record answer = load(descriptor("counter", "1.0.0"));
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["pose"], pose_at(0, 1, -1));
  EXPECT_EQ(apps->ids(), std::vector<std::string>{"counter"}) << "staged loads count for the hub";
  EXPECT_EQ(apps->app_root("counter"), nullptr) << "not active before the ack";
  EXPECT_TRUE(states("counter", 0).empty());

  // The batch's ack: the staged load becomes active, and only now does the hub hear "ready".
  apps->finish_batch(true);
  Node3D* root = apps->app_root("counter");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->is_visible());
  // A static sculpture hangs straight from the room's content. A dynamic one has a rigid body in
  // between, so code that moves an app must tell the two apart.
  EXPECT_EQ(root->parent(), room->content());
  EXPECT_EQ(root->get_meta("app_version"), "1.0.0");
  EXPECT_EQ(states("counter"), std::vector<std::string>{"ready"});
  EXPECT_TRUE(orv::fs::exists(cache_file("counter", "1.0.0")));
  EXPECT_FALSE(orv::fs::exists(cache_file("counter", "1.0.0") + ".part"));
  // The app's own event came only once it was active (the one at its start
  // was dropped while inert).
  EXPECT_TRUE(app_events(0).empty());
}

TEST_F(AppHost, ADiscardedBatchDisposesTheLoadAndTwoLoadsOfOneIdCommitOnlyTheSecond) {
  write_pack("a-1.pck", "a", "1", {{"main.js", kCounter}});
  write_pack("a-2.pck", "a", "2", {{"main.js", kCounter}});
  ASSERT_EQ(load(descriptor("a", "1"))["ok"], true);
  // False means the batch was not acknowledged: the staged load goes without a word to the hub,
  // neither "ready" nor "failed".
  apps->finish_batch(false);
  EXPECT_TRUE(apps->ids().empty());
  EXPECT_TRUE(states("a", 0).empty()) << "nothing said for a batch the hub did not see answered";

  ASSERT_EQ(load(descriptor("a", "1"))["ok"], true);
  ASSERT_EQ(load(descriptor("a", "2"))["ok"], true);
  // Two loads of one id are staged here. The later one wins, and the hub hears a single "ready"
  // for the id, not one for each load.
  apps->finish_batch(true);
  EXPECT_EQ(states("a"), std::vector<std::string>{"ready"});
  EXPECT_EQ(apps->placement("a")["app"]["version"], "2");
  int roots = 0;
  // No frame has run since the commit, so the root of the losing load may still be in the tree,
  // waiting for deletion. Nodes already queued are therefore left out of the count.
  room->content()->walk_descendants([&](Node* n) {
    if (n->has_meta("app_id") && !n->is_queued_for_deletion()) ++roots;
    return true;
  });
  f.tree().step(0);
  EXPECT_EQ(roots, 1);
}

TEST_F(AppHost, UnloadingAnUnknownIdAnswersOkAndSaysUnloadedAtTheAck) {
  // No finish_batch is called here: run_ops carries the batch through to its ack, which is why the
  // state event can be expected right after it.
  const Record results = f.run_ops(Record::array({Record{{"op", "app.unload"}, {"id", "ghost"}}}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (Record{{"ok", true}}));
  EXPECT_EQ(states("ghost"), std::vector<std::string>{"unloaded"});
}

TEST_F(AppHost, AHubLoadThroughTheOpsIsPlacedAndReady) {
  write_pack("counter-1.0.0.pck", "counter", "1.0.0", {{"main.js", kCounter}});
  const Record results = f.run_ops(Record::array({Record{{"op", "app.load"},
                                                        {"app", descriptor("counter", "1.0.0")},
                                                        {"place", {{"at", "room"}, {"pose", pose_at(0.5, 1, -2)}}}}}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["ok"], true) << results[0];
  EXPECT_EQ(states("counter"), std::vector<std::string>{"ready"});
  ASSERT_NE(apps->app_root("counter"), nullptr);
  EXPECT_NEAR(apps->app_root("counter")->position().x, 0.5f, 1e-5);
}

// Hub loads in the grey desktop room, seen from a head 1.6 m up.
class PlacedAppLoads : public orv::test::AppHost {
 protected:
  PlacedAppLoads() : orv::test::AppHost(true) {}
  void SetUp() override {
    orv::test::AppHost::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // code below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head")->set_position(Vec3(0, 1.6f, 0));
  }
};

TEST_F(PlacedAppLoads, AHubLoadGoesInFrontWithoutAPlaceAndAPlacementGivesTheHintOfItsSurface) {
  // A sculpture: a fixed place hint keeps it where it is put, and its answer
  // names the hint it was given.
  const char* sculpture =
      "export function app_start(kit) {\n"
      "  kit.box(kit.sculpture('none'), [0, 0, 0], [0.1, 0.1, 0.1], '#88aa22');\n"
      "  return true;\n"
      "}\n";
  // One load to run: the place to send, the hint the answer must name, and the answered position
  // where the place settles it beforehand.
  struct Case {
    const char* id;
    Record place;  // null for none
    Record expected_place;
    std::optional<Vec3> at;  // the answered position, when fixed by the place
  };
  // With no place the app goes 1.2 m ahead of the head at its own height: from (0, 1.6, 0) that
  // gives (0, 1.6, -1.2). On a surface the hint follows the kind of plane, "wall" for the north
  // wall and "dynamic" for the floor, and only the hint is compared.
  const Case cases[] = {
      {"ahead", nullptr, "front", Vec3(0, 1.6f, -1.2f)},
      {"on-wall", Record{{"at", "placement"}, {"placement", {{"kind", "on_surface"}, {"plane", "face-wall-north"}}}}, "wall",
       std::nullopt},
      {"on-floor", Record{{"at", "placement"}, {"placement", {{"kind", "on_surface"}, {"plane", "face-floor"}}}}, "dynamic",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    write_pack(std::string(c.id) + "-1.pck", c.id, "1", {{"main.js", sculpture}});
    Record op{{"op", "app.load"}, {"app", descriptor(c.id, "1")}};
    // A load without a place leaves the key out altogether rather than sending a null.
    if (!c.place.is_null()) op["place"] = c.place;
    const Record results = f.run_ops(Record::array({op}));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0]["ok"], true) << results[0];
    EXPECT_EQ(results[0]["app_place"], c.expected_place) << results[0];
    if (c.at) { EXPECT_TRUE(is_equal_approx(ZMP::vec(results[0]["pose"]["p"]), *c.at, 1e-4f)) << results[0]; }
  }
  // A placement that names no plane fails at the place stage with the resolver's words.
  const Record lost = f.run_ops(Record::array({Record{
      {"op", "app.load"},
      {"app", descriptor("lost", "1")},
      {"place", {{"at", "placement"}, {"placement", {{"kind", "on_surface"}, {"plane", "face-nothing"}}}}}}}));
  // No pack was written for this id, so a fetch would have ended in HTTP 404. The place is
  // therefore resolved before the download.
  EXPECT_EQ(lost[0], (Record{{"ok", false}, {"msg", "place [1]: Plane is not available; run ar context again"}}));
}

TEST_F(AppHost, DownloadFailuresAndTheCache) {
  // A 404 names the status.
  Record answer = load(descriptor("gone", "1.2.0"));
  // A failure reads as its stage, the version in brackets and the reason. The state event carries
  // the same text, which states() puts after "failed: ".
  EXPECT_EQ(answer["msg"], "http [1.2.0]: HTTP 404");
  EXPECT_EQ(states("gone"), std::vector<std::string>{"failed: http [1.2.0]: HTTP 404"});
  EXPECT_FALSE(orv::fs::exists(cache_file("gone", "1.2.0") + ".part"));

  // A cached pack loads with no request, even without a "pack".
  write_pack("c-1.pck", "c", "1", {{"main.js", kCounter}});
  ASSERT_EQ(load(descriptor("c", "1"))["ok"], true);
  const int requests = pack_requests();
  Record no_pack = descriptor("c", "1");
  // With no address to fetch from, this load can succeed only from the file the first one left in
  // the cache.
  no_pack.erase("pack");
  ASSERT_EQ(load(no_pack)["ok"], true);
  EXPECT_EQ(pack_requests(), requests);

  // A cached file that does not mount is deleted, so the next load fetches it again.
  ASSERT_EQ(orv::fs::make_dirs(orv::fs::parent_dir(cache_file("d", "1"))), Error::Ok);
  ASSERT_EQ(orv::fs::write_file(cache_file("d", "1"), "not a zip"), Error::Ok);
  write_pack("d-1.pck", "d", "1", {{"main.js", kCounter}});
  // The load that meets the bad file fails and does not fetch a new one itself. It only clears the
  // way for the next load.
  EXPECT_EQ(load(descriptor("d", "1"))["msg"], "mount [1]: could not mount pack: not a readable zip archive");
  EXPECT_FALSE(orv::fs::exists(cache_file("d", "1")));
  EXPECT_EQ(load(descriptor("d", "1"))["ok"], true);
}

TEST_F(AppHost, ARoomLostDuringTheDownloadCancelsTheLoad) {
  // The handler gives no reply, so the download stays open until the room is lost.
  f.hub().set_http_handler([](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> { return std::nullopt; });
  Record app = descriptor("slow", "1");
  app["pack"] = "/held/slow.pck";
  std::optional<Record> answer;
  // Spawned directly, because load() spins until there is an answer and would leave no chance to
  // lose the room in between.
  f.tree().root()->spawn(task_from([&]() -> Task<> {
    answer = co_await apps->load_app(app, pose_at(0, 1, -1), f.tree().now_ms() + Apps::LOAD_TIMEOUT_MS);
  }));
  // The request must have reached the hub first, or the room would be lost before there was a
  // download to cancel.
  ASSERT_TRUE(f.spin_until([&] { return f.hub().recorded_request_count() > 0 && !f.hub().recorded_requests().empty() &&
                                        f.hub().recorded_requests().back().path == "/held/slow.pck"; }));
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  ASSERT_TRUE(f.spin_until([&] { return answer.has_value(); }));
  // A cancelled load has neither stage nor version in its message, unlike a failure, and sends no
  // state event.
  EXPECT_EQ((*answer)["msg"], "app load cancelled");
  EXPECT_TRUE(states("slow", 0).empty()) << "a cancelled load says nothing";
  EXPECT_FALSE(orv::fs::exists(cache_file("slow", "1") + ".part"));
}

TEST_F(AppHost, AStartThatFinishesAfterTheDeadlineFailsAndItsRootIsGone) {
  write_pack("late-1.pck", "late", "1",
             {{"main.js", "export function app_start(kit) { return new Promise(() => {}); }\n"}});
  std::optional<Record> answer;
  f.tree().root()->spawn(task_from([&]() -> Task<> {
    answer = co_await apps->load_app(descriptor("late", "1"), pose_at(0, 1, -1), f.tree().now_ms() + Apps::LOAD_TIMEOUT_MS);
  }));
  ASSERT_TRUE(f.spin_until([&] {
    bool root = false;
    // The walk stops when the visitor returns false, so the first match leaves root true. Without
    // the stop, the next node would overwrite it with false.
    room->content()->walk_descendants([&](Node* n) { return !(root = n->get_meta("app_id") == "late"); });
    return root;
  }));
  // Up to 25 seconds of the tree's time in one-second frames, ending early once the load answers.
  // The load's timeout has to fit inside that.
  for (int i = 0; i < 25 && !answer; ++i) f.tree().step(1000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["msg"], "start [1]: deadline exceeded");
  // The failed load's root is freed by a frame, so one is run before looking for it.
  f.tree().step(0);
  bool root_left = false;
  room->content()->walk_descendants([&](Node* n) { return !(root_left = n->get_meta("app_id") == "late"); });
  EXPECT_FALSE(root_left);
}

TEST_F(AppHost, AReplayWithTheSameDescriptorMovesTheAppAndAnotherVersionReloads) {
  write_pack("r-1.pck", "r", "1", {{"main.js", kCounter}});
  write_pack("r-2.pck", "r", "2", {{"main.js", kCounter}});
  // The third argument marks a replay, so no finish_batch is needed before app_root finds the app.
  ASSERT_EQ(load(descriptor("r", "1"), pose_at(0, 1, -1), true)["ok"], true);
  Node3D* root = apps->app_root("r");
  ASSERT_NE(root, nullptr) << "a replay commits at once";

  EXPECT_EQ(apps->placement("r")["place"], "static") << "a replayed sculpture that asks for nothing stays put";
  // reconcile takes the wanted apps by id and returns those that still have to be loaded. An entry
  // whose descriptor matches the running app is dealt with on the spot, so nothing is left over.
  std::vector<Record> left = apps->reconcile(
      {{"r", Record{{"app", descriptor("r", "1")}, {"pose", pose_at(1, 1, -1)}, {"place", "static"}}}});
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(apps->app_root("r"), root) << "moved, not reloaded";
  EXPECT_NEAR(root->position().x, 1.0f, 1e-5);
  EXPECT_EQ(apps->placement("r")["pose"], pose_at(1, 1, -1));

  // Another version cannot be moved into place: the running app is disposed at once and its entry
  // handed back. Between this call and the load below the id has no active app.
  left = apps->reconcile({{"r", Record{{"app", descriptor("r", "2")}, {"pose", pose_at(1, 1, -1)}}}});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(apps->app_root("r"), nullptr) << "the old version is disposed";
  ASSERT_EQ(load(left[0]["app"], left[0]["pose"], true)["ok"], true);
  EXPECT_EQ(apps->placement("r")["app"]["version"], "2");
}

TEST_F(AppHost, AReplayMovesADynamicSculpturesBodyAndHoldsItWhileTheRoomWaits) {
  write_pack("p-1.pck", "p", "1",
             {{"main.js",
               "export function app_start(kit) {\n"
               "  kit.box(kit.sculpture('none'), [0, 0, 0], [0.1, 0.1, 0.1], '#ff8800');\n"
               "  return true;\n"
               "}\n"}});
  // The app is loaded with the place "point", but the answer names the hint it ended up with,
  // "dynamic". That is the value the later replays send.
  ASSERT_EQ(load(descriptor("p", "1"), pose_at(0, 1, -1), true, "point")["app_place"], "dynamic");
  Node3D* root = apps->app_root("p");
  ASSERT_NE(root, nullptr);
  // The cast doubles as a check: it gives null if the root hangs straight from the room's content,
  // as a static sculpture does.
  auto* body = dynamic_cast<RigidBody*>(root->parent());
  ASSERT_NE(body, nullptr);

  struct Case {
    const char* name;
    Record pose;
    bool room_waits;
  };
  // The order matters: the second case leaves a tile queued and the body frozen, which would spoil
  // the supported case if it came later.
  const Case cases[] = {{"the room supports it", pose_at(0.4, 1.2, -1.5), false},
                        {"the room waits for its mesh", pose_at(-0.3, 0.8, -2), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.room_waits) {
      // A mesh tile read in but not yet a collider: drops wait for it.
      std::vector<Vec3> shelf;
      orv::test::rectangle(shelf, -0.5f, 0.5f, -2.5f, -1.5f, 0.6f);
      room->mesh()->colliders().queue({orv::test::tile_of(CellKey{0, 1, -4}, shelf)});
      ASSERT_TRUE(room->wait_for_drop_support());
    }
    // The body is set moving before each replay, so that the zero speeds checked below come from
    // the replay and not from a body that was at rest anyway.
    body->set_linear_velocity(Vec3(0.5f, 0.0f, 0.0f));
    body->set_angular_velocity(Vec3(0.0f, 2.0f, 0.0f));
    const std::vector<Record> left =
        apps->reconcile({{"p", Record{{"app", descriptor("p", "1")}, {"pose", c.pose}, {"place", "dynamic"}}}});
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(apps->app_root("p"), root) << "moved, not reloaded";
    EXPECT_EQ(root->parent(), body);
    // The pose belongs to the body alone. Were it put on the root as well, it would count twice:
    // an x of 0.4 would show the app at 0.8.
    EXPECT_TRUE(root->transform().is_equal_approx(Transform3D(), 1e-6f)) << "the root still rides at identity";
    EXPECT_TRUE(body->transform().is_equal_approx(ZMP::transform(c.pose), 1e-5f)) << "the body carries the pose";
    EXPECT_EQ(body->get_meta("rest_pose"), ZMP::pose(body->transform()));
    EXPECT_EQ(apps->placement("p")["pose"], c.pose);
    // While the room waits for its mesh the body is marked and frozen, so it cannot fall through a
    // surface that has no collider yet. With support in place it gets neither.
    EXPECT_EQ(body->has_meta("restore_hold"), c.room_waits);
    EXPECT_EQ(body->is_frozen(), c.room_waits);
    if (!c.room_waits) {
      EXPECT_EQ(body->linear_velocity(), Vec3(0.0f));
      EXPECT_EQ(body->angular_velocity(), Vec3(0.0f));
    }
  }
}

TEST_F(AppHost, HostileAppsFailWithTheirStageAndTextWhileTheShellRunsOn) {
  struct Case {
    const char* id;
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::string>> extra;
    std::string msg;
  };
  // Each app breaks at a different point, and the stage in the message says where. The endless
  // loop meets the 50 ms call limit by clock reads. The memory one keeps arrays of 100,000 slots,
  // at eight bytes a slot about ten for the 8 MiB limit. In the cycle b.js runs first and reads a
  // before main.js has set it. The escaping pack is refused at the mount, before a script runs.
  // The last returns 1, which is truthy but not the true that app_start must return.
  const std::vector<Case> cases = {
      {"loop", {{"main.js", "export function app_start() { for (;;) {} }"}}, {},
       "start [1]: app_start did not return true (InternalError: interrupted)"},
      {"bomb", {{"main.js", "export function app_start() { const a = []; for (;;) a.push(new Array(1e5).fill(7)); }"}},
       {}, "start [1]: app_start did not return true (InternalError: out of memory)"},
      {"cycle",
       {{"main.js", "import { b } from './b.js'; export const a = 1 + b; export function app_start() { return true; }"},
        {"b.js", "import { a } from './main.js'; export const b = a + 1;"}},
       {}, "entry [1]: could not instantiate entry scene (ReferenceError: a is not initialized)"},
      {"missing", {{"main.js", "import './lib/gone.js'; export function app_start() { return true; }"}}, {},
       "entry [1]: could not instantiate entry scene (ReferenceError: could not load module 'lib/gone.js')"},
      {"climb", {{"main.js", "import '../../other/1/main.js'; export function app_start() { return true; }"}}, {},
       "entry [1]: could not instantiate entry scene (ReferenceError: module '../../other/1/main.js' is outside the app)"},
      {"escape", {{"main.js", kCounter}}, {{"apps/escape/1/../x", "x"}}, "mount [1]: could not mount pack: holds a path outside its root"},
      {"noentry", {{"other.js", kCounter}}, {}, "entry [1]: could not load entry scene"},
      {"nostart", {{"main.js", "export const x = 1;"}}, {}, "start [1]: entry has no app_start(kit)"},
      {"false", {{"main.js", "export function app_start() { return 1; }"}}, {}, "start [1]: app_start did not return true"},
  };
  for (const auto& c : cases) {
    write_pack(std::string(c.id) + "-1.pck", c.id, "1", c.files, c.extra);
    const Record answer = load(descriptor(c.id, "1"));
    EXPECT_EQ(answer["msg"], c.msg) << c.id;
    // A failure is told at once, without waiting for the batch's ack, and exactly once.
    EXPECT_EQ(states(c.id), std::vector<std::string>{"failed: " + c.msg}) << c.id;
    // A failed load must not stay staged, or the hub would still count it among the apps.
    EXPECT_TRUE(apps->ids().empty()) << c.id;
  }
  // And the shell goes on: a good app still loads.
  write_pack("ok-1.pck", "ok", "1", {{"main.js", kCounter}});
  EXPECT_EQ(load(descriptor("ok", "1"))["ok"], true);
}

// A pack that cannot be written to the disk says why after the transfer's
// code: a full disk as "disk full", any other failure in the system's words.
TEST_F(AppHost, APackThatCannotBeWrittenSaysWhy) {
  struct Case {
    const char* id;
    int error;
    std::string msg;
  };
  // The system's own words are asked for at run time, because they differ between platforms.
  const Case cases[] = {
      {"full", ENOSPC, "http [1]: request failed (23): disk full"},
      {"broken", EIO, std::string("http [1]: request failed (23): ") + std::strerror(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    write_pack(std::string(c.id) + "-1.pck", c.id, "1", {{"main.js", kCounter}});
    // This writer stores nothing and returns an error number, which stands in for a disk that
    // refuses the pack's bytes.
    apps->set_pack_writer([&](std::FILE*, std::string_view) { return c.error; });
    const Record answer = load(descriptor(c.id, "1"));
    EXPECT_EQ(answer["msg"], c.msg);
    EXPECT_EQ(states(c.id), std::vector<std::string>{"failed: " + c.msg});
    EXPECT_FALSE(orv::fs::exists(cache_file(c.id, "1") + ".part"));
  }
  // An empty function brings back the normal writing to disk, as the load below shows.
  apps->set_pack_writer({});
  write_pack("fine-1.pck", "fine", "1", {{"main.js", kCounter}});
  EXPECT_EQ(load(descriptor("fine", "1"))["ok"], true);
}

// Every app's realm shares one script budget a frame: four apps that each
// stay within their own budget take the frame together, and each fails at
// its share, at its stage and with its reason. Without a shared total the
// same apps run on. The script clock ticks once at every interrupt check,
// so the busy callback's time is its count of checks (a few hundred).
TEST_F(AppHost, AppsShareOneScriptBudgetAFrame) {
  // Both limits of a single app are raised far above what the busy callback needs, so that only
  // the shared total can stop it.
  apps->script_limits().call_ms = 5000;
  apps->script_limits().frame_ms = 5000;
  const char* busy =
      "export function app_start(kit) {\n"
      "  kit.on_frame(() => { let x = 0; for (let i = 0; i < 2000000; i++) x += i; });\n"
      "  return true;\n"
      "}\n";
  struct Case {
    const char* prefix;
    std::int64_t total_ms;
    bool fails;
  };
  // A total of 40 ms is far too little for four callbacks that each take a few hundred ticks. A
  // total of 0 switches the shared limit off.
  const Case cases[] = {{"shared", 40, true}, {"own", 0, false}};
  ASSERT_NE(apps->script_limits().shared, nullptr);
  EXPECT_EQ(apps->script_limits().shared->total_ms(), shell::Apps::SCRIPT_FRAME_BUDGET_MS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    apps->script_limits().shared->set_total_ms(c.total_ms);
    std::vector<std::string> ids;
    for (int n = 0; n < 4; ++n) {
      const std::string id = std::string(c.prefix) + std::to_string(n);
      ids.push_back(id);
      write_pack(id + "-1.pck", id, "1", {{"main.js", busy}});
      // Loaded as replays, the apps are active at once and run their callbacks in the frames
      // below.
      ASSERT_EQ(load(descriptor(id, "1"), pose_at(0.3 * n, 1, -1), true)["ok"], true) << id;
    }
    f.tree().step_frames(3, 16.0);
    for (const std::string& id : ids) {
      // An app that fails here has already said "ready", so two events are awaited for it and one
      // for an app that runs on.
      const std::vector<std::string> seen = states(id, c.fails ? 2 : 1);
      ASSERT_FALSE(seen.empty()) << id;
      const std::string& last = seen.back();
      if (c.fails) {
        // Only the start of the text is compared, since the size of an app's share is not fixed by
        // this test.
        EXPECT_EQ(last.rfind("failed: callback [1]: InternalError: interrupted: over the script budget of ", 0), 0u)
            << id << ": " << last;
        EXPECT_NE(last.find("(its share of 40 ms for "), std::string::npos) << id << ": " << last;
      } else {
        EXPECT_EQ(last.find("failed"), std::string::npos) << id << ": " << last;
      }
    }
  }
}

TEST_F(AppHost, APackRejectedAfterItMountedIsFetchedAgainSoTheCorrectedOneRuns) {
  // The event is sent from the first frame and not from app_start, because what an app emits while
  // it is still staged is dropped. The flag keeps it to one event.
  const char* fixed =
      "export function app_start(kit) {\n"
      "  let sent = false;\n"
      "  kit.on_frame(() => { if (!sent) { sent = true; kit.emit('fixed'); } });\n"
      "  return true;\n"
      "}\n";
  struct Case {
    const char* id;
    const char* main;
    std::string msg;
  };
  const Case cases[] = {
      {"nostart", "export const x = 1;", "start [1]: entry has no app_start(kit)"},
      {"throws", "missing(); export function app_start() { return true; }",
       "entry [1]: could not instantiate entry scene (ReferenceError: 'missing' is not defined)"},
      {"refuses", "export function app_start() { return false; }", "start [1]: app_start did not return true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    write_pack(std::string(c.id) + "-1.pck", c.id, "1", {{"main.js", c.main}});
    EXPECT_EQ(load(descriptor(c.id, "1"))["msg"], c.msg);
    // The file was a good zip and did mount, but if it stayed, the next load of this version would
    // take it from the cache and meet the same fault again.
    EXPECT_FALSE(orv::fs::exists(cache_file(c.id, "1"))) << "the rejected pack left the cache";

    // The corrected pack keeps its name and version, so nothing in the descriptor tells the two
    // apart.
    write_pack(std::string(c.id) + "-1.pck", c.id, "1", {{"main.js", fixed}});
    const int requests = pack_requests();
    ASSERT_EQ(load(descriptor(c.id, "1"))["ok"], true);
    EXPECT_EQ(pack_requests(), requests + 1);
    apps->finish_batch(true);
    f.tree().step(16);
    bool heard = false;
    f.spin_until([&] {
      for (const auto& e : f.events_of("app")) heard = heard || (e["app"] == c.id && e["name"] == "fixed");
      return heard;
    }, std::chrono::milliseconds(5000));
    // The answer and the request count show that a pack was fetched. The event shows that its
    // script is the one running, not the rejected module.
    EXPECT_TRUE(heard) << "the corrected app is the one that runs";
  }
}

TEST_F(AppHost, DescriptorsAreCheckedBeforeAnythingIsFetched) {
  struct Case {
    Record app;
    std::string msg;
  };
  Record bad_id = descriptor("x", "1");
  bad_id["id"] = "..";
  Record bad_version = descriptor("x", "1");
  bad_version["version"] = "1/2";
  Record bad_entry = descriptor("x", "1");
  bad_entry["entry"] = "apps/y/1/main.js";
  Record other = descriptor("x", "1");
  other["lang"] = "lua";
  // Each descriptor differs from a good one in a single field. An id of ".." or a version with a
  // slash would change the cache path, and an entry must lie under the app's own id and version.
  const Case cases[] = {
      {bad_id, "pack [1]: expected app id and revision"},
      {bad_version, "pack [1/2]: expected app id and revision"},
      {bad_entry, "entry [1]: expected a revision-qualified scene"},
      {other, "start [1]: unsupported app language"},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.app)["msg"], c.msg) << c.app;
  // The pose is checked before the fetch too: here "p" is text and "q" is absent.
  EXPECT_EQ(load(descriptor("x", "1"), Record{{"p", "here"}})["msg"], "place [1]: pose missing or invalid");
  EXPECT_EQ(pack_requests(), 0);
}

TEST_F(AppHost, ACallbackThatRunsAwayFailsTheAppAtStageCallback) {
  write_pack("spin-1.pck", "spin", "1",
             {{"main.js",
               "export function app_start(kit) {\n"
               "  let frames = 0;\n"
               "  kit.on_frame((dt) => { frames += 1; if (frames === 3) for (;;) {} });\n"
               "  return true;\n"
               "}\n"}});
  ASSERT_EQ(load(descriptor("spin", "1"))["ok"], true);
  apps->finish_batch(true);
  ASSERT_NE(apps->app_root("spin"), nullptr);
  // The third frame runs into the endless loop. The two after it show that the tree still steps
  // once the app is gone.
  for (int i = 0; i < 5; ++i) f.tree().step(16);
  EXPECT_EQ(apps->app_root("spin"), nullptr);
  // The text names no script budget, because it is the 50 ms limit on a single call that ends this
  // callback, not a share of a frame.
  EXPECT_EQ(states("spin", 2), (std::vector<std::string>{"ready", "failed: callback [1]: InternalError: interrupted"}));
}

TEST_F(AppHost, TheExampleAppFromTheBuildTurnsAQuarterOnAPinch) {
  // The packs now come from the build's folder instead of the temporary one, and the example app
  // is loaded just as it is shipped.
  f.hub().set_static_root(ORVANE_APP_PACKS_DIR);
  const Record answer = load(Record{{"id", "spinner"},
                                    {"version", "1.0.0"},
                                    {"entry", "apps/spinner/1.0.0/main.js"},
                                    {"lang", "js"},
                                    {"pack", "/packs/spinner-1.0.0.pck"}});
  ASSERT_EQ(answer["ok"], true) << answer;
  apps->finish_batch(true);
  ARToolkit* kit = apps->kit("spinner");
  ASSERT_NE(kit, nullptr);
  Node3D* block = kit->handle("app:spinner/block");
  ASSERT_NE(block, nullptr);
  f.tree().step(16);
  EXPECT_EQ(app_events(1)[0], (Record{{"ev", "app"}, {"app", "spinner"}, {"name", "shown"}, {"data", {{"pinches", 0}}}}));

  // A tap is a Down and an Up on the same handle. The app acts on the Down, so the pair must give
  // one turn and one event.
  f.tree().singleton<Pointer>()->pinched.emit(PinchPhase::Down, Hand::Right, "app:spinner/block");
  f.tree().singleton<Pointer>()->pinched.emit(PinchPhase::Up, Hand::Right, "app:spinner/block");
  // Thirty frames of 50 ms, 1.5 seconds in all, leave the turn time to finish before it is
  // measured.
  for (int i = 0; i < 30; ++i) f.tree().step(50);
  const Quat q = block->transform().basis.get_rotation_quat();
  // A quaternion holds the sine of half the angle: for a turn of 90 degrees that is sin(45°),
  // about 0.707. The sign is dropped, since q and -q are the same rotation.
  EXPECT_NEAR(std::abs(q.y), std::sin(std::acos(-1.0f) / 4), 1e-3f) << "a quarter turn about y";
  const auto events = app_events(2);
  ASSERT_EQ(events.size(), 2u) << "one event for the tap's down phase";
  EXPECT_EQ(events[1]["data"], (Record{{"hand", "right"}, {"pinches", 1}}));
  EXPECT_EQ(kit->store_get("pinches"), 1);
}

TEST_F(AppHost, TheScenesAppsAreRestoredAndOneWithoutAPoseIsNamed) {
  write_pack("kept-1.pck", "kept", "1", {{"main.js", kCounter}});
  orv::log::Capture lines;
  Record bad_pose = pose_at(0, 1, -1);
  // Four zeros are no rotation, so the whole pose counts as missing and the app is named in the
  // log instead of being loaded.
  bad_pose["q"] = Record::array({0, 0, 0, 0});
  // The same id comes twice with different poses. x must end at 0.2, not at 9, and the repeat must
  // not cause a second download.
  const Record apps_list = Record::array({Record{{"app", descriptor("kept", "1")}, {"pose", pose_at(0.2, 1, -1)}},
                                          Record{{"app", descriptor("kept", "1")}, {"pose", pose_at(9, 9, 9)}},
                                          Record{{"app", descriptor("lost", "1")}, {"pose", bad_pose}}});
  f.hub().send_to_all(rec::dump(
      Record{{"t", "scene"}, {"room", room->room_id()}, {"things", Record::array()}, {"apps", apps_list}}));
  ASSERT_TRUE(f.spin_until([&] { return apps->app_root("kept") != nullptr; }));
  EXPECT_NEAR(apps->app_root("kept")->position().x, 0.2f, 1e-5) << "the first placement of an id counts";
  EXPECT_EQ(states("kept"), std::vector<std::string>{"ready"}) << "a replay commits at once";
  EXPECT_TRUE(lines.contains("Could not restore lost: no saved room pose"));
  EXPECT_EQ(pack_requests(), 1) << "the placement without a pose fetched nothing";
}

TEST_F(AppHost, AReplayCutOffByAHubLoadThatFailsComesBackAfterTheBatch) {
  write_pack("back-1.pck", "back", "1", {{"main.js", kCounter}});
  const std::string bytes = orv::fs::read_file(orv::fs::join(packs, "back-1.pck")).value_or("");
  // The first request for the replay's pack is held; later ones are served.
  std::atomic<int> asked{0};
  f.hub().set_http_handler([&](const orv::test::HubRequest& r) -> std::optional<orv::test::HubReply> {
    // The count rises only for the held path, because || stops at the first true test. The hub's
    // own load uses /packs/ and is still served, as its entry-stage message shows.
    if (r.path != "/held/back.pck" || asked++ == 0) return std::nullopt;
    return orv::test::HubReply{200, {}, bytes, false};
  });
  Record held = descriptor("back", "1");
  held["pack"] = "/held/back.pck";
  std::optional<Record> replay;
  f.tree().root()->spawn(task_from([&]() -> Task<> {
    replay = co_await apps->load_app(held, pose_at(0, 1, -1), f.tree().now_ms() + Apps::LOAD_TIMEOUT_MS, true);
  }));
  ASSERT_TRUE(f.spin_until([&] { return asked.load() == 1; }));
  // The hub's own load of the id fails; the cut-off replay answers cancelled.
  Record broken = descriptor("back", "1");
  broken["entry"] = "apps/back/1/none.js";
  // This pack arrives and mounts but has no none.js. By starting, the hub's load has already
  // pushed aside the replay of the same id.
  EXPECT_EQ(load(broken)["msg"], "entry [1]: could not load entry scene");
  ASSERT_TRUE(f.spin_until([&] { return replay.has_value(); }));
  EXPECT_EQ((*replay)["msg"], "app load cancelled");
  EXPECT_EQ(apps->app_root("back"), nullptr);
  // After the batch the replay is loaded again and ends active.
  apps->finish_batch(true);
  ASSERT_TRUE(f.spin_until([&] { return apps->app_root("back") != nullptr; }));
  // One request for the download that was cut off and one for the reload.
  EXPECT_EQ(asked.load(), 2);
}

}  // namespace

TEST_F(AppHost, AnEntryWhoseModuleRunsPastTheDeadlineFailsAtTheEntryAndItsRootIsGone) {
  // The entry's top-level work holds the main thread while the tree's
  // clock runs on past the load's deadline.
  write_pack("slowentry-1.pck", "slowentry", "1",
             {{"main.js", "let n = 0; for (let i = 0; i < 20000; ++i) n += i;\n"
                          "export function app_start(kit) { return true; }\n"}});
  bool jumped = false;
  // The first clock read comes from within the running module and moves the tree's clock a second
  // past the timeout. The flag makes that happen once; later reads add a millisecond each, as in
  // the fixture.
  apps->set_script_clock([this, &jumped] {
    if (!jumped) f.tree().manual_clock()->advance_ms(double(Apps::LOAD_TIMEOUT_MS) + 1000.0);
    jumped = true;
    return ++script_ms;
  });
  const Record answer = load(descriptor("slowentry", "1"));
  // The stage is "entry" and not "start": the deadline is checked once the module has run, before
  // app_start gets its turn. The script itself was not interrupted, as its work stays within the
  // call limit.
  EXPECT_EQ(answer.value("msg", std::string()), "entry [1]: deadline exceeded");
  EXPECT_EQ(states("slowentry"), std::vector<std::string>{"failed: entry [1]: deadline exceeded"});
  f.tree().step(0);
  bool root_left = false;
  room->content()->walk_descendants([&](Node* n) { return !(root_left = n->get_meta("app_id") == "slowentry"); });
  EXPECT_FALSE(root_left);
}
