// Hostile app packs against the running program, served by the test hub:
// floods of events and things, an address off the hub, a pack that
// unpacks to far more than it weighs; and at start, what earlier runs left
// on disk. The program refuses each with its reason and runs on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/zip_writer.h"

namespace {

using orv::Record;

// The user settings: the hub's address and the [apps] bounds given.
bool write_settings(const std::string& home, const std::string& hub_url,
                    const std::vector<std::pair<std::string, std::int64_t>>& bounds) {
  // Returns false at the first step that fails. The folder is made before the save, under the same
  // home that the tests hand the program as XDG_DATA_HOME.
  orv::Settings s;
  if (s.set("link", "hub_url", hub_url) != orv::Error::Ok) return false;
  // Bounds are whole megabytes under [apps]: the flood test sets unpacked_mb to 2, the leftovers
  // test data_mb to 1.
  for (const auto& [key, mb] : bounds)
    if (s.set("apps", key, mb) != orv::Error::Ok) return false;
  return orv::fs::make_dirs(orv::fs::join(home, "orvane-reality")) == orv::Error::Ok &&
         s.save(orv::fs::join(home, "orvane-reality/orvane-reality.cfg")) == orv::Error::Ok;
}

std::size_t count_lines(const orv::test::ChildProcess& p, const std::string& needle) {
  // Counts lines, not occurrences: a line that holds the needle twice adds one. The tests compare
  // with exactly 1, so a warning that is missing and one that repeats both fail.
  return std::size_t(std::count_if(p.lines().begin(), p.lines().end(),
                                   [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

std::size_t frames_of(const orv::test::TestHub& hub, const std::string& t) {
  std::size_t n = 0;
  for (const auto& f : hub.received_frames()) {
    const auto r = orv::rec::parse(f);
    // A frame that does not parse adds 0, since && stops before the empty result is read.
    n += r && orv::rec::get_string(*r, "t") == t;
  }
  return n;
}

// The app's state events as the hub heard them, to tell why an app ended.
std::string app_states(const orv::test::TestHub& hub, const std::string& app) {
  std::string out;
  for (const auto& f : hub.received_frames()) {
    const auto r = orv::rec::parse(f);
    if (!r || orv::rec::get_string(*r, "t") != "event") continue;
    const Record& e = (*r)["e"];
    // One dumped event a line, in the order received; the result is empty when the hub heard none
    // for this app.
    if (e.value("ev", "") == "app_state" && e.value("app", "") == app) out += e.dump() + "\n";
  }
  return out;
}

}  // namespace

TEST(HostileAppProgram, FloodsAndAnAddressOffTheHubAreRefusedAndTheLinkAndOpsGoOn) {
  // A second server stands for the address off the hub. It really listens, so a request that
  // slipped through would be recorded rather than lost.
  orv::test::TestHub elsewhere;
  ASSERT_TRUE(elsewhere.start());
  const std::string packs = orv::fs::make_temp_dir("orvane-hostile-packs");
  // The query's value is there to be looked for: the warning checked below must show it as ***,
  // not as "everything".
  const std::string leak = elsewhere.http_base() + "/x.glb?seen=everything";
  // The app floods for a sixth of its frame's script budget (the apps'
  // shared 60 ms) by its own
  // clock: a slower build makes fewer calls a frame and meets the bounds in
  // more frames, instead of going over the budget and being stopped for it.
  ASSERT_TRUE(orv::test::write_zip(
      orv::fs::join(packs, "flood-1.pck"),
      {{"apps/flood/1/main.js",
        "export function app_start(kit) {\n"
        "  kit.spawn('leak', { type: 'model', url: '" + leak + "' }, { local: { p: [0, 0, 0] } });\n"
        "  kit.on_frame(() => {\n"
        "    const until = Date.now() + 10;\n"
        "    for (let i = 0; Date.now() < until; i++) {\n"
        "      kit.emit('flood', i);\n"
        "      for (let j = 0; j < 4; j++) kit.box('root', [0, 0, 0], [0.01, 0.01, 0.01], '#fff');\n"
        "    }\n"
        "  });\n"
        "  return true;\n"
        "}\n"}}));
  // A few kilobytes that unpack to eight megabytes of modules.
  ASSERT_TRUE(orv::test::write_zip(orv::fs::join(packs, "bomb-1.pck"),
                                   {{"apps/bomb/1/app.js", "export function start() { return true; }"},
                                    {"apps/bomb/1/a.js", std::string(4 << 20, 'a')},
                                    {"apps/bomb/1/b.js", std::string(4 << 20, 'b')}}));
  orv::test::TestHub hub;
  // The packs and the welcome are set up before the hub starts, so they are ready whenever the
  // program connects.
  hub.set_static_root(packs);
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-hostile-program");
  // With 2 MB the flood pack, a few hundred bytes of script, fits, while each of the bomb's two 4
  // MB modules is past the bound by itself.
  ASSERT_TRUE(write_settings(home, hub.ws_url(), {{"unpacked_mb", 2}}));
  orv::test::ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  // Ops are sent after this line, when the program is known to be connected and through with the
  // replay.
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0").has_value());

  hub.send_to_all(R"({"t":"ops","seq":1,"ops":[{"op":"app.load","place":{"at":"front"},"app":{"id":"flood",)"
                  R"("version":"1","entry":"apps/flood/1/main.js","lang":"js","pack":"/packs/flood-1.pck"}}]})");
  const Record ack = orv::test::wait_for_ack(hub, 1);
  // The load itself succeeds: what is refused later are single calls of the running app, not the
  // app.
  ASSERT_EQ(ack["results"][0]["ok"], true) << ack;
  const auto acked = std::chrono::steady_clock::now();
  // At four boxes a pass the app needs about 1024 passes of its loop to reach 4096, spread over as
  // many frames as the build's speed asks for.
  ASSERT_TRUE(p.wait_for_line("app flood: it has 4096 things, windows and parts").has_value()) << app_states(hub, "flood");
  // The flood goes on until the hub has heard a burst and a second's worth more.
  EXPECT_TRUE(orv::test::poll_until([&] { return orv::test::app_events(hub, "flood", "flood").size() >= 180; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));

  // The clock is read before the events are counted, and it started after the ack. The added
  // second allows for events that came before the start or between the two readings. If the wait
  // took 1 s, seconds is 2 and the limit below is 120 + 60 * 2 = 240.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - acked).count() + 1.0;
  const std::size_t events = orv::test::app_events(hub, "flood", "flood").size();
  // The wait for 180 events above does not end the test when it times out, so this tells whether
  // at least the burst arrived.
  EXPECT_GE(events, 120u) << "the first burst came through";
  EXPECT_LE(double(events), 120.0 + 60.0 * seconds) << "and then no more than 60 a second";
  // The app goes on emitting and adding boxes in every frame, yet each kind of refusal may be
  // reported just once.
  EXPECT_EQ(count_lines(p, "WARNING: app flood: it sends events faster than 60 a second"), 1u);
  EXPECT_EQ(count_lines(p, "WARNING: app flood: it has 4096 things, windows and parts"), 1u);
  EXPECT_EQ(count_lines(p, "WARNING: app flood: " + elsewhere.http_base() +
                               "/x.glb?seen=*** refused: only the hub's own HTTP side " + hub.http_base() +
                               " serves an app"),
            1u);
  EXPECT_TRUE(elsewhere.recorded_requests().empty()) << "nothing was sent to the other server";
  // A dropped link would show as a second hello when the program connected again.
  EXPECT_EQ(frames_of(hub, "hello"), 1u) << "the link never dropped";
  // The search relies on dump() writing no space after the colon.
  EXPECT_EQ(app_states(hub, "flood").find(R"("state":"failed")"), std::string::npos)
      << "the app ran on within its script budget:\n" << app_states(hub, "flood");

  // Ops are answered as ever: a pack that would unpack past its bound fails at its stage.
  hub.send_to_all(R"({"t":"ops","seq":2,"ops":[{"op":"app.load","place":{"at":"front"},"app":{"id":"bomb",)"
                  R"("version":"1","entry":"apps/bomb/1/app.js","lang":"ts","pack":"/packs/bomb-1.pck"}}]})");
  const Record second = orv::test::wait_for_ack(hub, 2);
  // The 2 in the message is the unpacked_mb written to the settings above; change both together.
  EXPECT_EQ(second["results"][0]["msg"], "mount [1]: pack unpacks to more than 2 MB") << second;
  // A refused pack must leave nothing behind, neither the archive nor a module unpacked from it.
  EXPECT_FALSE(orv::fs::exists(orv::fs::join(home, "orvane-reality/apps/bomb/1/app.pck")));
  EXPECT_FALSE(orv::fs::exists(orv::fs::join(home, "orvane-reality/apps/bomb/1/a.js")));

  p.send_signal(SIGTERM);
  // A program that has not exited in time gives no value, which becomes -1 and fails like a bad
  // exit code.
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  elsewhere.stop();
  (void)orv::fs::remove_all(home);
  (void)orv::fs::remove_all(packs);
}

namespace {

// A file as an earlier run left it, `age_s` seconds ago.
void leave(const std::string& path, const std::string& bytes, std::int64_t age_s = 0) {
  // ASSERT_ macros need a function returning void. A failure here ends this helper but not the
  // test that called it, which runs on already marked as failed.
  ASSERT_EQ(orv::fs::make_dirs(orv::fs::parent_dir(path)), orv::Error::Ok);
  ASSERT_EQ(orv::fs::write_file(path, bytes), orv::Error::Ok);
  // The times are set after the write, because writing would move the modification time back to
  // now. Access and modification time get the same value, in whole seconds.
  const timespec when{::time(nullptr) - age_s, 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// Everything is laid out on disk before the program starts, then the test checks both what the
// program reports and what is left in the folder.
TEST(HostileAppProgram, AtStartWhatEarlierRunsLeftHalfDoneGoesAndAppsKeepWithinTheirBounds) {
  orv::test::TestHub hub;
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-leftovers-program");
  ASSERT_TRUE(write_settings(home, hub.ws_url(), {{"data_mb", 1}}));
  const std::string user = orv::fs::join(home, "orvane-reality");
  // 614400 bytes: one store fits the 1 MB bound of 1048576, but two make 1228800 and exceed it, so
  // removing the older one is enough.
  const std::string big(600 * 1024, 'd');
  // Six files of the four bytes "half" make the 24 bytes in the expected report; a name added here
  // changes both numbers there and belongs in the list of gone files too.
  for (const char* orphan : {"orvane-reality.cfg.tmp", "perf-1700000000-5.csv.tmp", "apps/spin/2/app.pck.part",
                             "apps/spin/2/lib/util.js.tmp", "app-data/orvane-room-1/notes/store.json.part",
                             "models/0a1b.glb.4194000.part"})
    leave(orv::fs::join(user, orphan), "half");
  // "old pack" is the 8 bytes reported below. Version 1 has both the lower number and the older
  // file time.
  leave(orv::fs::join(user, "apps/spin/1/app.pck"), "old pack", 300);
  leave(orv::fs::join(user, "apps/spin/2/app.pck"), "new pack", 100);
  // The same app, notes, has a store in two places, and the bound is on their sum. This one is 600
  // s old against 60 s, so it is the one to go.
  leave(orv::fs::join(user, "app-data/elsewhere/notes/store.json"), big, 600);
  leave(orv::fs::join(user, "app-data/orvane-room-1/notes/store.json"), big, 60);

  orv::test::ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0").has_value());
  // No further wait precedes these counts, so the cleaning has to be reported by the time the
  // replay ends.
  EXPECT_EQ(count_lines(p, "ORVANE_TIDY removed 6 temporary files of earlier runs (24 bytes): "), 1u);
  EXPECT_EQ(count_lines(p, "ORVANE_APPS old versions: removed spin/1 (8 bytes)"), 1u);
  EXPECT_EQ(count_lines(p, "ORVANE_APPS app data over 1 MB per app, oldest first: removed elsewhere/notes (614400 bytes)"),
            1u);
  // The last two entries are folders: the removed version and the emptied place must go whole, not
  // just the files in them.
  for (const char* gone : {"orvane-reality.cfg.tmp", "perf-1700000000-5.csv.tmp", "apps/spin/2/app.pck.part",
                           "apps/spin/2/lib/util.js.tmp", "app-data/orvane-room-1/notes/store.json.part",
                           "models/0a1b.glb.4194000.part", "apps/spin/1", "app-data/elsewhere"})
    EXPECT_FALSE(orv::fs::entry_exists(orv::fs::join(user, gone))) << gone;
  // Each kept file lay beside something removed: the settings beside their .tmp, the pack and the
  // store beside their .part.
  for (const char* kept : {"orvane-reality.cfg", "apps/spin/2/app.pck", "app-data/orvane-room-1/notes/store.json"})
    EXPECT_TRUE(orv::fs::exists(orv::fs::join(user, kept))) << kept;

  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

// A window scene with a number past the float range is refused naming its
// field; one whose numbers fit a float but whose layout sums do not opens.
// Either way the program lives on and answers the next op.
TEST(HostileAppProgram, AWindowSceneOfHugeNumbersIsRefusedByFieldOrLaidOutAndOpsGoOn) {
  const std::string packs = orv::fs::make_temp_dir("orvane-scene-packs");
  // The id names the zip, the folder in it and, further down, the paths in the load op, so the
  // three must agree. `column` is pasted as raw JSON between the root's type and its children, so
  // it brings its own quotes but no comma at either end.
  auto pack = [&](const std::string& id, const std::string& column) {
    return orv::test::write_zip(
        orv::fs::join(packs, id + "-1.pck"),
        {{"apps/" + id + "/1/main.js",
          "export function app_start(kit) {\n"
          "  kit.panel('w', {type:'native', scene:'card.json'}, [0.6,0.4], {local:{p:[0,0,0]}});\n"
          "  return true;\n"
          "}\n"},
         {"apps/" + id + "/1/card.json",
          R"({"size":[640,400],"root":{"type":"column",)" + column +
              R"(,"children":[{"type":"label","text":"Hello","wrap":true}]}})"}});
  };
  // 1e39 is past the largest float, about 3.4e38. It is the fourth number of rect, hence
  // root.rect[3] in the message awaited below.
  ASSERT_TRUE(pack("tall", R"("rect":[0,0,600,1e39])"));
  // Each number fits a float, but the distance between the offsets does not: 3e38 - (-3e38) =
  // 6e38.
  ASSERT_TRUE(pack("wide", R"("offsets":[-3e38,-3e38,3e38,3e38],"separation":3e38)"));
  orv::test::TestHub hub;
  hub.set_static_root(packs);
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-scene-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  orv::test::ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0").has_value());

  // Counts on across both apps, so each ack can be told by its number: tall gets 1 and 2, wide 3
  // and 4.
  std::int64_t seq = 0;
  for (const char* id : {"tall", "wide"}) {
    SCOPED_TRACE(id);
    const std::string app = id;
    hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(++seq) +
                    R"(,"ops":[{"op":"app.load","place":{"at":"front"},"app":{"id":")" + app +
                    R"(","version":"1","entry":"apps/)" + app + R"(/1/main.js","lang":"js","pack":"/packs/)" + app +
                    R"(-1.pck"}}]})");
    const Record load = orv::test::wait_for_ack(hub, seq);
    // Holds for tall as well: its scene is refused in a warning of its own, not in the answer to
    // the load.
    EXPECT_EQ(load["results"][0]["ok"], true) << load;
    hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(++seq) +
                    R"(,"ops":[{"op":"put","thing":{"id":"after-)" + app +
                    R"(","kind":"node","pose":{"p":[0,1,-1]},"shape":{"type":"box","size":[0.1,0.1,0.1]}}}]})");
    // This answer shows that the program still handles ops after the app was loaded.
    const Record put = orv::test::wait_for_ack(hub, seq);
    EXPECT_EQ(put["results"][0]["ok"], true) << put;
  }
  ASSERT_TRUE(p.wait_for_line("root.rect[3]").has_value()) << app_states(hub, "tall");
  // Both apps call their window w, so a refusal of wide would make this 2. The count for "app
  // tall" below pins the one refusal to its app.
  EXPECT_EQ(count_lines(p, "panel w: "), 1u) << "only the scene past the float range is refused";
  EXPECT_EQ(count_lines(p, "root.rect[3]: expected a number within the float range (-3.4e38 to 3.4e38)"), 1u);
  EXPECT_EQ(count_lines(p, "WARNING: app tall: panel w: "), 1u);
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
  (void)orv::fs::remove_all(packs);
}
