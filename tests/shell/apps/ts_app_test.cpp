// Apps of the script runtime ("lang": "ts"): their modules copied out of
// the pack, TypeScript stripped inside the engine, one event loop for all,
// `start(kit)` through the receiver, and callback failures ending the app.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "shell/apps/ts_start.h"
#include "tests/shell/apps/app_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Packs holding small script modules are written to disk, loaded through the app host by a
// descriptor, and judged by what comes out: the answer record, the copied files, emitted events,
// recorded states and the nodes left in the tree. Packs and descriptors have to agree on id and
// version, and the tests use version 1 throughout. Timers and frame callbacks run when a test
// steps the tree, so a load that answers ok says nothing yet about later callbacks.
class TsApps : public orv::test::AppHost {
 protected:
  static Record ts_descriptor(const std::string& id) {
    Record d = descriptor(id, "1", "", "app.js");
    d["lang"] = "ts";
    return d;
  }
  // The version directory is fixed at 1, so copy_of("one", "lib/util.ts") means
  // apps/one/1/lib/util.ts under the user path.
  std::string copy_of(const std::string& id, const std::string& rel) {
    return f.tree().paths().user("apps/" + id + "/1/" + rel);
  }
};

// The import has no extension, so the loader has to find lib/util.ts by itself.
const char* kMain =
    "import { label } from './lib/util';\n"
    "export function start(kit) {\n"
    "  kit.every(0.1, () => kit.emit('tick', label('ts')));\n"
    "  return true;\n"
    "}\n";
// The interface and the annotations are not valid JavaScript, so label() can run only once they
// are stripped; label('ts') then gives { name: 'ts!' }.
const char* kUtil =
    "interface Named { name: string }\n"
    "export function label(name: string): Named { return { name: `${name}!` }; }\n";

TEST_F(TsApps, AStartThroughTheRuntimeCopiesTheModulesAndStripsTheirTypes) {
  // lib/util.mjs exports nothing and sits beside lib/util.ts, so the tick can carry a label only
  // if the bare './lib/util' resolves to the .ts file.
  write_pack("one-1.pck", "one", "1",
             {{"app.js", kMain}, {"lib/util.ts", kUtil}, {"data/cfg.json", "{\"a\":1}"}, {"lib/util.mjs", "export {}"},
              {"notes.txt", "not a module"}});
  const Record answer = load(ts_descriptor("one"));
  ASSERT_EQ(answer["ok"], true) << answer;
  apps->finish_batch(true);
  for (const char* rel : {"app.js", "lib/util.ts", "lib/util.mjs", "data/cfg.json"})
    EXPECT_TRUE(orv::fs::exists(copy_of("one", rel))) << rel;
  EXPECT_FALSE(orv::fs::exists(copy_of("one", "notes.txt")));
  // 150 ms takes the clock past the 0.1 s period of kit.every, so a tick is due.
  f.tree().step(150);
  const auto events = app_events(1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["data"], (Record{{"name", "ts!"}}));

  // A second app of the runtime uses the same event loop.
  write_pack("two-1.pck", "two", "1", {{"app.js", kMain}, {"lib/util.ts", kUtil}});
  // Taken before the second load, so that the comparison after it shows the loop was kept and not
  // replaced.
  ScriptLoop* loop = apps->ts_loop();
  ASSERT_NE(loop, nullptr);
  ASSERT_EQ(load(ts_descriptor("two"))["ok"], true);
  EXPECT_EQ(apps->ts_loop(), loop);
  EXPECT_EQ(loop->realms(), 2);
  int loops = 0;
  apps->walk_descendants([&](Node* n) {
    loops += dynamic_cast<ScriptLoop*>(n) != nullptr;
    return true;
  });
  EXPECT_EQ(loops, 1);
}

// The failure keeps its prefix and says why after it: the start's answer or
// error, the missing main module, or the module the stripper refused.
TEST_F(TsApps, AFailedOrMissingStartFailsTheLoadAndSaysWhy) {
  // The id names both the app and its pack file, so it must be unique among the cases, which share
  // one host.
  struct Case {
    const char* id;
    std::map<std::string, std::string> files;
    std::string why;  // what follows the prefix; for the stripper its start
  };
  const std::string prefix = "start [1]: TypeScript import or start(kit) failed (";
  // The async start rejects a promise instead of throwing at the call, so its case holds only if
  // the load waits for the promise to settle.
  const Case cases[] = {
      {"false", {{"app.js", "export function start() { return false; }"}}, "start(kit) did not return true)"},
      {"throws", {{"app.js", "export async function start() { throw new Error('no'); }"}}, "Error: no)"},
      {"nomain", {{"main.js", "export function start() { return true; }"}}, "no app.js or app.ts in the pack)"},
      {"nostart", {{"app.js", "export const x = 1;"}}, "the main module has no start(kit))"},
      {"typeerror", {{"app.js", "import './broken.ts'; export function start() { return true; }"},
                     {"broken.ts", "export function f( {"}},
       "ReferenceError: could not load module 'broken.ts' (broken.ts: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    write_pack(std::string(c.id) + "-1.pck", c.id, "1", c.files);
    Record d = ts_descriptor(c.id);
    // The entry names a file the pack does have, which shows that the main module is looked up as
    // app.js or app.ts regardless.
    if (std::string(c.id) == "nomain") d["entry"] = "apps/nomain/1/main.js";
    const std::string msg = rec::get_string(load(d), "msg");
    EXPECT_EQ(msg.substr(0, prefix.size() + c.why.size()), prefix + c.why) << msg;
    EXPECT_GT(msg.size(), prefix.size() + 1) << "a reason follows";
  }
}

TEST_F(TsApps, WithoutTheBridgeNothingIsFetched) {
  apps->set_bridge_pack(orv::fs::join(packs, "no-bridge.pck"));
  EXPECT_EQ(load(ts_descriptor("x"))["msg"], "start [1]: TypeScript runtime unavailable");
  // Zero requests shows that the bridge is checked before the pack is asked for.
  EXPECT_EQ(pack_requests(), 0);
}

TEST_F(TsApps, ACallbackFailureOfAnActiveAppRemovesItAtStageCallback) {
  write_pack("boom-1.pck", "boom", "1",
             {{"app.js",
               "export function start(kit) {\n"
               "  kit.spawn('cube', { type: 'box', size: [0.1, 0.1, 0.1] }, { local: { p: [0, 0, 0] } });\n"
               "  kit.on_frame(() => { throw new Error('boom'); });\n"
               "  return true;\n"
               "}\n"}});
  // start() itself succeeds, since the throw sits in the frame callback; the failure can only come
  // from the steps below.
  ASSERT_EQ(load(ts_descriptor("boom"))["ok"], true);
  apps->finish_batch(true);
  f.tree().step(16);
  f.tree().step(16);
  EXPECT_EQ(apps->app_root("boom"), nullptr);
  // Seeing "ready" first proves that the app had become active before it failed.
  EXPECT_EQ(states("boom", 2), (std::vector<std::string>{"ready", "failed: callback [1]: Error: boom"}));
  bool left = false;
  // Returning false ends the walk at the first match; going on would let a later node overwrite
  // left with false and hide a leftover cube.
  room->content()->walk_descendants([&](Node* n) { return !(left = n->get_meta("thing_id") == "app:boom/cube"); });
  EXPECT_FALSE(left) << "its things are gone";
}

}  // namespace
