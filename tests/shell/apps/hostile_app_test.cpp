// Apps that push past what an app may do: floods of events and things,
// addresses off the hub, and stores without end. Each is refused with the
// call's empty answer and one warning, while the link and the other apps
// go on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "shell/apps/app_store.h"
#include "shell/core/link.h"
#include "tests/shell/apps/app_fixture.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/test_hub.h"

using namespace orv;
using namespace orv::shell;

namespace {

class HostileApps : public orv::test::AppHost {
 protected:
  void run_app(const std::string& id, const std::string& source) {
    write_pack(id + "-1.pck", id, "1", {{"main.js", source}});
    const Record answer = load(descriptor(id, "1"));
    ASSERT_EQ(answer["ok"], true) << answer;
    apps->finish_batch(true);
    ASSERT_NE(apps->kit(id), nullptr);
  }
  std::string store_dir(const std::string& id) {
    return f.tree().paths().user(ARToolkit::store_folder(room->room_id(), id));
  }
  Record store_of(const std::string& id) {
    const auto text = fs::read_file(fs::join(store_dir(id), "store.json"));
    return text ? rec::parse(*text).value_or(Record()) : Record();
  }
  std::size_t lines_with(const log::Capture& lines, const std::string& needle) {
    std::size_t n = 0;
    for (const std::string& l : lines.lines()) n += l.find(needle) != std::string::npos;
    return n;
  }
};

// An app that tries `attempt(i)` 500 times in its first frame and once more
// after a second, and stores how many were taken and whether the late one was.
std::string flooding_app(const std::string& attempt) {
  return "export function app_start(kit) {\n"
         "  let frame = 0;\n"
         "  const attempt = (i) => " + attempt + ";\n"
         "  kit.on_frame(() => {\n"
         "    frame++;\n"
         "    if (frame === 1) {\n"
         "      let taken = 0;\n"
         "      for (let i = 0; i < 500; i++) if (attempt(i)) taken++;\n"
         "      kit.store_set('taken', taken);\n"
         "    }\n"
         "    if (frame === 3) kit.store_set('later', !!attempt(1000));\n"
         "  });\n"
         "  return true;\n"
         "}\n";
}

TEST_F(HostileApps, AFloodPastALimitIsRefusedWithOneWarningWhileTheLinkAndOtherAppsGoOn) {
  struct Case {
    const char* id;
    std::string attempt;
    KitLimits limits;
    int taken;
    bool later;  // whether the limit refills with time
    std::string warning;
  };
  auto limits = [](double events_per_s, int event_burst, int max_things, double things_per_s, int thing_burst) {
    KitLimits l;
    l.events_per_s = events_per_s;
    l.event_burst = event_burst;
    l.max_things = max_things;
    l.things_per_s = things_per_s;
    l.thing_burst = thing_burst;
    return l;
  };
  const std::vector<Case> cases = {
      {"chatter", "kit.emit('e', i)", limits(10, 5, 4096, 512, 4096), 5, true,
       "app chatter: it sends events faster than 10 a second; they are dropped until it slows down"},
      {"boxes", "kit.box('root', [0, 0, 0], [0.01, 0.01, 0.01], '#fff')", limits(60, 120, 40, 512, 4096), 40, false,
       "app boxes: it has 40 things, windows and parts, the most an app may have; it makes no more"},
      {"spawner", "kit.spawn('t' + i, { type: 'box', size: [0.01, 0.01, 0.01] }, { local: { p: [0, 0, 0] } })",
       limits(60, 120, 4096, 2, 12), 12, true,
       "app spawner: it makes things faster than 2 a second; they are refused until it slows down"},
  };
  // A quiet neighbour that tells the hub it is alive every half second.
  run_app("calm",
          "export function app_start(kit) { kit.every(0.5, () => kit.emit('alive')); return true; }\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    log::Capture lines(true);
    apps->kit_limits() = c.limits;
    run_app(c.id, flooding_app(c.attempt));
    f.tree().step(16);
    f.tree().step(1000);
    f.tree().step(16);
    EXPECT_EQ(store_of(c.id)["taken"], c.taken);
    EXPECT_EQ(store_of(c.id)["later"], c.later);
    EXPECT_EQ(lines_with(lines, c.warning), 1u) << "one warning, however often it is refused";
    EXPECT_EQ(states(c.id), std::vector<std::string>{"ready"}) << "the app runs on";
  }
  std::size_t from_chatter = 0, alive = 0;
  f.spin_until([&] {
    from_chatter = alive = 0;
    for (const Record& e : f.events_of("app")) {
      from_chatter += e["app"] == "chatter";
      alive += e["app"] == "calm";
    }
    return from_chatter >= 6 && alive >= 3;
  });
  EXPECT_EQ(from_chatter, 6u) << "the burst and the one a second later";
  EXPECT_EQ(alive, 3u) << "the neighbour's events went on through the floods, one each second";
  EXPECT_EQ(f.frames_of("hello").size(), 1u) << "the link never dropped";
  const Record results = f.run_ops(Record::array({Record{{"op", "app.unload"}, {"id", "ghost"}}}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["ok"], true) << "ops are answered after the floods";
}

TEST_F(HostileApps, AnAppReachesOnlyTheHubsOwnHttpSide) {
  const float lo[3] = {-0.1f, 0.0f, -0.1f}, hi[3] = {0.1f, 0.2f, 0.1f};
  ASSERT_EQ(fs::write_file(fs::join(packs, "box.glb"), orv::test::GltfFixture::box(lo, hi).glb()), Error::Ok);
  // Somewhere else an app would like to send what it knows.
  orv::test::TestHub elsewhere;
  ASSERT_TRUE(elsewhere.start());
  const std::string hub_port = std::to_string(f.hub().port());
  run_app("leaky", "export function app_start(kit) { return true; }\n");
  ARToolkit* kit = apps->kit("leaky");
  struct Case {
    const char* name;
    std::string url;
    std::string why;  // "" for an address on the hub's side
  };
  const std::string only_hub = "only the hub's own HTTP side http://127.0.0.1:" + hub_port + " serves an app";
  const std::vector<Case> cases = {
      {"packs", "/packs/box.glb", ""},
      {"hub", f.hub().http_base() + "/packs/box.glb", ""},
      {"hub-query", "http://127.0.0.1:" + hub_port + "/packs/box.glb?x=1", ""},
      {"other-port", elsewhere.http_base() + "/packs/box.glb?secret=1", only_hub},
      {"other-host", "http://example.invalid:" + hub_port + "/packs/box.glb", only_hub},
      {"other-scheme", "https://127.0.0.1:" + hub_port + "/packs/box.glb", only_hub},
      {"user-part", "http://me:hunter2@127.0.0.1:" + hub_port + "/packs/box.glb", "it carries a user part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture lines(true);
    Node3D* node = kit->spawn(c.name, Record{{"type", "model"}, {"url", c.url}},
                              Record{{"local", {{"p", {0, 0, 0}}}}});
    EXPECT_EQ(node == nullptr, !c.why.empty());
    EXPECT_EQ(lines_with(lines, "app leaky: "), c.why.empty() ? 0u : 1u);
    if (!c.why.empty()) {
      EXPECT_EQ(lines_with(lines, c.why), 1u);
    }
    EXPECT_EQ(lines_with(lines, "hunter2"), 0u) << "a password never reaches a line";
  }
  for (const char* name : {"packs", "hub", "hub-query"}) {
    Node3D* node = kit->handle(std::string("app:leaky/") + name);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_TRUE(f.spin_until([&] { return node->has_meta("model_asset"); })) << name << " arrives from the hub";
  }
  EXPECT_TRUE(elsewhere.recorded_requests().empty()) << "nothing was asked of another server";
  elsewhere.stop();
}

TEST_F(HostileApps, AnAppsStoreIsBoundedAndALargeOneIsNotRewrittenOnEachWrite) {
  apps->kit_limits().data_bytes = 200000;
  log::Capture lines(true);
  run_app("hoard",
          "export function app_start(kit) {\n"
          "  kit.store_set('big', 'x'.repeat(150000));\n"
          "  let frame = 0;\n"
          "  kit.on_frame(() => {\n"
          "    frame++;\n"
          "    if (frame <= 20) kit.store_set('n', frame);\n"
          "    if (frame === 21) kit.emit('more', [kit.store_set('huge', 'y'.repeat(60000)),\n"
          "                                       kit.store_set('huge', 'y'.repeat(60000))]);\n"
          "  });\n"
          "  return true;\n"
          "}\n");
  const std::string snapshot = fs::join(store_dir("hoard"), AppStore::SNAPSHOT);
  auto inode = [&] {
    struct stat st {};
    return ::stat(snapshot.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  f.tree().step(16);
  const ino_t first = inode();
  ASSERT_NE(first, 0u);
  for (int i = 0; i < 20; ++i) f.tree().step(16);
  EXPECT_EQ(inode(), first) << "twenty small writes left the large store as it was";
  const auto events = app_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["data"], Record::array({false, false})) << "past its bound the app is told";
  EXPECT_EQ(lines_with(lines, "app hoard: its data would grow past 200000 bytes; the write is refused"), 1u);
  Record kept = AppStore::open(store_dir("hoard")).object();
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept["n"], 20);
  EXPECT_EQ(rec::get_string(kept, "big").size(), 150000u);
  EXPECT_EQ(states("hoard"), std::vector<std::string>{"ready"});
}

}  // namespace
