#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/script/module_path.h"
#include "engine/script/script_runtime.h"

namespace orv {
namespace {

// Modules by path, and a clock that moves `step` milliseconds (one unless
// a test says otherwise) each time the runtime reads it: a runaway script
// meets its time limit after a fixed amount of work, whatever the
// machine's speed.
struct Realm {
  std::map<std::string, std::string> modules;
  std::int64_t clock = 1000;
  std::int64_t step = 1;
  ScriptLimits limits{4u << 20, 256u << 10, 50};
  std::unique_ptr<ScriptRuntime> rt;

  ScriptRuntime& make() {
    rt = std::make_unique<ScriptRuntime>(
        limits,
        [this](const std::string& path) -> std::optional<std::string> {
          auto it = modules.find(path);
          if (it == modules.end()) return std::nullopt;
          return it->second;
        },
        [this] { return clock += step; });
    return *rt;
  }
};

TEST(ModulePath, OnlyRelativeSpecifiersInsideTheRootResolve) {
  struct Case {
    const char* base;
    const char* specifier;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"main.js", "./util.js", "util.js"},
      {"lib/a.mjs", "./b.mjs", "lib/b.mjs"},
      {"lib/a.mjs", "../data/cfg.js", "data/cfg.js"},
      {"lib/deep/a.js", "../../x.js", "x.js"},
      {"", "./main.js", "main.js"},
      {"main.js", "../x.js", std::nullopt},
      {"lib/a.js", "../../x.js", std::nullopt},
      {"main.js", "os", std::nullopt},
      {"main.js", "/etc/passwd", std::nullopt},
      {"main.js", ".//x.js", std::nullopt},
      {"main.js", ".\\x.js", std::nullopt},
      {"main.js", "./", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_module_path(c.base, c.specifier), c.want) << c.base << " + " << c.specifier;
}

TEST(ScriptRuntime, TheEntryImportsItsModulesAndStartsWithTheHostObject) {
  Realm realm;
  realm.modules["main.js"] =
      "import { twice } from './lib/math.js';\n"
      "export function app_start(kit) { return kit.log({ n: twice(21), s: 'hi' }, [1, 2]); }\n";
  realm.modules["lib/math.js"] = "export const twice = (x) => x * 2;\n";
  ScriptRuntime& rt = realm.make();
  std::vector<Record> seen;
  rt.define("log", [&](const ScriptArgs& a) {
    seen = a.values;
    return Record(true);
  });
  ASSERT_EQ(rt.load("main.js"), "");
  EXPECT_TRUE(rt.has_export("app_start"));
  EXPECT_FALSE(rt.has_export("other"));
  const ScriptResult r = rt.call_export("app_start");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value, true);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Record{{"n", 42}, {"s", "hi"}}));
  EXPECT_EQ(seen[1], Record::array({1, 2}));
}

TEST(ScriptRuntime, NamesAndTextsBeyondAsciiAreReadAsTheLanguageReadsThem) {
  // Telling whether a letter outside ASCII may be part of a name looks it
  // up in the engine's packed Unicode tables.
  Realm realm;
  realm.modules["main.js"] =
      "export function app_start(kit) {\n"
      "  const gr\u00f6\u00dfe = 2, \u540d\u524d = '\u00e9t\u00e9';\n"
      "  return [gr\u00f6\u00dfe, \u540d\u524d.toUpperCase(), /\\p{L}+/u.test('\u0416\u0438\u0437\u043d\u044c')];\n"
      "}\n";
  ScriptRuntime& rt = realm.make();
  ASSERT_EQ(rt.load("main.js"), "");
  const ScriptResult r = rt.call_export("app_start");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value, Record::array({2, "\u00c9T\u00c9", true}));
}

TEST(ScriptRuntime, NumbersPastThe32BitRangeCrossIntoScriptAndBackUnchanged) {
  // The engine stores a number as a 32-bit integer when it is one, and
  // tells that for every number it makes, literals and results alike.
  Realm realm;
  realm.modules["main.js"] =
      "export function app_start(kit) {\n"
      "  return [kit.back(), 55555555555555555555555555555555555555, 2 ** 31, -(2 ** 31) - 1, -1e300, 1 / 4];\n"
      "}\n";
  ScriptRuntime& rt = realm.make();
  rt.define("back", [](const ScriptArgs&) { return Record(1.0e12); });
  ASSERT_EQ(rt.load("main.js"), "");
  const ScriptResult r = rt.call_export("app_start");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_TRUE(r.value.is_array() && r.value.size() == 6u) << r.value.dump();
  const double want[] = {1.0e12, 5.5555555555555555e37, 2147483648.0, -2147483649.0, -1e300, 0.25};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(rec::to_double(r.value[k]), want[k]) << k;
}

TEST(ScriptRuntime, AnAsyncStartSettlesWhenItsJobsRun) {
  Realm realm;
  realm.modules["main.js"] =
      "export async function app_start(kit) { await null; return kit.answer() + 1; }\n";
  ScriptRuntime& rt = realm.make();
  rt.define("answer", [](const ScriptArgs&) { return Record(41); });
  ASSERT_EQ(rt.load("main.js"), "");
  const ScriptResult r = rt.call_export("app_start");
  ASSERT_EQ(r.state, ScriptResult::State::Pending);
  EXPECT_EQ(rt.settled(r.promise).state, ScriptResult::State::Pending);
  EXPECT_EQ(rt.run_jobs(), "");
  const ScriptResult done = rt.settled(r.promise);
  ASSERT_TRUE(done.ok()) << done.error;
  EXPECT_EQ(done.value, 42);

  realm.modules["fails.js"] = "export async function app_start() { throw new TypeError('no'); }\n";
  Realm other;
  other.modules = realm.modules;
  ScriptRuntime& rt2 = other.make();
  ASSERT_EQ(rt2.load("fails.js"), "");
  const ScriptResult f = rt2.call_export("app_start");
  EXPECT_EQ(rt2.run_jobs(), "");
  EXPECT_EQ(rt2.settled(f.promise).state, ScriptResult::State::Error);
  EXPECT_EQ(rt2.settled(f.promise).error, "TypeError: no");
}

TEST(ScriptRuntime, KeptCallbacksAreCalledWithValuesUntilReleased) {
  Realm realm;
  realm.modules["main.js"] =
      "let total = 0;\n"
      "export function app_start(kit) {\n"
      "  kit.on(function (phase, hand) { total += 1; return phase + '/' + hand + '/' + total; });\n"
      "}\n";
  ScriptRuntime& rt = realm.make();
  ScriptFunction kept = 0;
  rt.define("on", [&](const ScriptArgs& a) {
    kept = a.function(0);
    EXPECT_TRUE(a.at(0).is_null());
    return Record(nullptr);
  });
  ASSERT_EQ(rt.load("main.js"), "");
  ASSERT_TRUE(rt.call_export("app_start").ok());
  ASSERT_NE(kept, 0);
  EXPECT_EQ(rt.call(kept, {"down", "right"}).value, "down/right/1");
  EXPECT_EQ(rt.call(kept, {"up", "left"}).value, "up/left/2");
  EXPECT_EQ(rt.kept_functions(), 1);
  rt.release(kept);
  EXPECT_EQ(rt.kept_functions(), 0);
  EXPECT_FALSE(rt.call(kept, {}).ok());
}

TEST(ScriptRuntime, ACallbackThatRunsOutOfMemoryAfterAFailedStartFailsAndTheRealmGoesOn) {
  // Running out of memory while the engine writes the error's backtrace
  // throws again, over the error being written; with no memory left for
  // an error at all the engine throws null.
  Realm realm;
  realm.modules["main.js"] =
      "const big = [];\n"
      "export function app_start(kit) {\n"
      "  kit.on(() => { for (let i = 0; i < 1e6; ++i) big.push('x'.repeat(1024)); });\n"
      "  kit.on(() => { big.length = 0; return 'freed'; });\n"
      "  missing;\n"
      "}\n";
  ScriptRuntime& rt = realm.make();
  std::vector<ScriptFunction> kept;
  rt.define("on", [&](const ScriptArgs& a) {
    kept.push_back(a.function(0));
    return Record();
  });
  ASSERT_EQ(rt.load("main.js"), "");
  const ScriptResult start = rt.call_export("app_start");
  EXPECT_EQ(start.error, "ReferenceError: 'missing' is not defined");
  ASSERT_EQ(kept.size(), 2u);
  const ScriptResult bomb = rt.call(kept[0], {});
  EXPECT_EQ(bomb.state, ScriptResult::State::Error);
  EXPECT_FALSE(bomb.error.empty());
  EXPECT_EQ(rt.call(kept[1], {}).value, "freed");
}

TEST(ScriptRuntime, HostileModulesFailWithTheirOwnErrorAndTheRuntimeGoesOn) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> modules;
    bool fails_at_load;
    std::string error_part;
  };
  const Case cases[] = {
      {"an endless loop", {{"main.js", "export function app_start() { for (;;) {} }"}}, false, "InternalError: interrupted"},
      {"a memory bomb",
       {{"main.js", "export function app_start() { const a = []; for (;;) a.push(new Array(100000).fill(1)); }"}},
       false, "out of memory"},
      {"endless recursion", {{"main.js", "function f() { return f() + 1; } export function app_start() { return f(); }"}},
       false, "stack overflow"},
      {"a missing module", {{"main.js", "import './gone.js'; export function app_start() {}"}}, true,
       "could not load module 'gone.js'"},
      {"a path above the root", {{"main.js", "import '../other/app.js'; export function app_start() {}"}}, true,
       "module '../other/app.js' is outside the app"},
      {"an engine module by name", {{"main.js", "import * as os from 'os'; export function app_start() {}"}}, true,
       "module 'os' is outside the app"},
      {"a syntax error", {{"main.js", "export function app_start( {"}}, true, "SyntaxError"},
      {"an import cycle that reads too early",
       {{"main.js", "import { b } from './b.js'; export const a = b + 1; export function app_start() {}"},
        {"b.js", "import { a } from './main.js'; export const b = a + 1;"}},
       true, "ReferenceError"},
      {"a loop at the top of a module", {{"main.js", "while (true) {} export function app_start() {}"}}, true,
       "InternalError: interrupted"},
  };
  for (const auto& c : cases) {
    Realm realm;
    realm.modules = c.modules;
    ScriptRuntime& rt = realm.make();
    const std::string loaded = rt.load("main.js");
    std::string error = loaded;
    if (!c.fails_at_load) {
      ASSERT_EQ(loaded, "") << c.name;
      const ScriptResult r = rt.call_export("app_start");
      EXPECT_EQ(r.state, ScriptResult::State::Error) << c.name;
      error = r.error;
    }
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
  }
}

TEST(ScriptRuntime, TheTimeLimitHoldsPerCallSoALaterCallRunsAgain) {
  Realm realm;
  realm.modules["main.js"] =
      "export function app_start(kit) { kit.keep((n) => { if (n < 0) for (;;) {} return n * 2; }); }\n";
  ScriptRuntime& rt = realm.make();
  ScriptFunction fn = 0;
  rt.define("keep", [&](const ScriptArgs& a) {
    fn = a.function(0);
    return Record(nullptr);
  });
  ASSERT_EQ(rt.load("main.js"), "");
  ASSERT_TRUE(rt.call_export("app_start").ok());
  const std::int64_t before = realm.clock;
  EXPECT_EQ(rt.call(fn, {-1}).error, "InternalError: interrupted");
  EXPECT_GE(realm.clock - before, realm.limits.call_ms) << "it ran until its limit";
  const ScriptResult again = rt.call(fn, {4});
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.value, 8);
}

TEST(ScriptRuntime, AScriptSeesOnlyTheLanguageAndItsHostObject) {
  Realm realm;
  realm.modules["main.js"] =
      "export function app_start(kit) {\n"
      "  const names = ['std', 'os', 'require', 'process', 'fetch', 'XMLHttpRequest', 'WebSocket',\n"
      "                 'setTimeout', 'print', 'scriptArgs', 'console', 'Deno', 'Bun', 'importScripts'];\n"
      "  globalThis.mark = 'first';\n"
      "  return names.filter((n) => typeof globalThis[n] !== 'undefined').concat(Object.keys(kit));\n"
      "}\n";
  ScriptRuntime& rt = realm.make();
  rt.define("only", [](const ScriptArgs&) { return Record(nullptr); });
  ASSERT_EQ(rt.load("main.js"), "");
  const ScriptResult r = rt.call_export("app_start");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value, Record::array({"only"})) << "no engine, file, network or timer global, and the host object";

  // Another realm shares nothing with the first.
  Realm other;
  other.modules["main.js"] = "export function app_start() { return typeof globalThis.mark; }\n";
  ScriptRuntime& rt2 = other.make();
  ASSERT_EQ(rt2.load("main.js"), "");
  EXPECT_EQ(rt2.call_export("app_start").value, "undefined");
}

const char* const kBudgetText = "InternalError: interrupted: over the script budget of 250 ms in one frame";

// A promise job that always queues another used to keep the drain going
// for good. The drain is one entry: the interrupt ends it at the deadline,
// whatever form the endless queue takes.
TEST(ScriptRuntime, AJobQueueThatNeverEmptiesIsCutOffAtTheDeadline) {
  struct Case {
    const char* what;
    const char* body;
  };
  const Case cases[] = {
      {"a job that queues the next", "const spin = () => { Promise.resolve().then(spin); }; spin();"},
      {"an async loop that only awaits", "(async () => { for (;;) await null; })();"},
      {"two chains that feed each other",
       "let a, b; a = () => { Promise.resolve().then(b); }; b = () => { Promise.resolve().then(a); }; a();"},
      {"a thenable that resolves to itself", "const t = { then(r) { r(t); } }; Promise.resolve(t);"},
  };
  int ran = 0;
  ScriptFunction kept = 0;
  // Starts the app in `realm`: its body runs, and it keeps a callback that counts.
  auto started = [&](Realm& realm, const char* body) -> ScriptRuntime& {
    realm.modules["main.js"] = std::string("export function app_start(kit) {\n") + body +
                               "\n  kit.keep(() => kit.ran());\n  return true;\n}\n";
    ScriptRuntime& rt = realm.make();
    rt.define("keep", [&](const ScriptArgs& a) {
      kept = a.function(0);
      return Record(nullptr);
    });
    rt.define("ran", [&](const ScriptArgs&) { return Record(++ran); });
    EXPECT_EQ(rt.load("main.js"), "") << body;
    EXPECT_TRUE(rt.call_export("app_start").ok()) << body;
    return rt;
  };
  for (const auto& c : cases) {
    // With the call limit as long as the frame's budget (as shipped), the
    // budget ends the first drain and stops the realm.
    Realm realm;
    realm.limits = ScriptLimits{4u << 20, 256u << 10, 50, 50};
    const std::string stop = "InternalError: interrupted: over the script budget of 50 ms in one frame";
    ran = 0;
    ScriptRuntime& rt = started(realm, c.body);
    EXPECT_EQ(rt.run_jobs(), stop) << c.what;
    ASSERT_TRUE(rt.stopped()) << c.what;
    EXPECT_EQ(rt.stopped()->stage, ScriptStage::Jobs) << c.what;
    EXPECT_EQ(rt.stopped()->why, stop) << c.what;
    EXPECT_EQ(rt.run_jobs(), stop) << c.what << ": a stopped realm runs no more jobs";
    EXPECT_EQ(rt.call(kept, {}).error, stop) << c.what;
    EXPECT_EQ(ran, 0) << c.what << ": a stopped realm runs no more calls";

    // Without a frame budget the call limit still ends the drain, and the
    // realm goes on.
    Realm unframed;
    unframed.limits.frame_ms = 0;
    ScriptRuntime& rt2 = started(unframed, c.body);
    const std::int64_t before = unframed.clock;
    EXPECT_EQ(rt2.run_jobs(), "InternalError: interrupted") << c.what;
    EXPECT_GE(unframed.clock - before, unframed.limits.call_ms) << c.what << ": it ran until its limit";
    EXPECT_FALSE(rt2.stopped()) << c.what;
    EXPECT_EQ(rt2.call(kept, {}).value, 1) << c.what;
  }
}

// The budget is the script time of a frame, summed over its calls and the
// jobs they queue; `run_jobs` ends the frame. Script here takes time only
// where it says so (the clock stands still otherwise), so every sum is exact.
TEST(ScriptRuntime, TheFrameBudgetCoversEveryCallAndJobOfTheFrame) {
  struct Call {
    int now_ms;
    int later_ms;  // spent in a job the call queues; 0 for none
  };
  struct Case {
    const char* what;
    std::vector<std::vector<Call>> frames;
    int stop_frame;  // -1: never stops
    int stop_call;   // the call it stops in, or the frame's size for its jobs
    ScriptStage stage;
  };
  const Case cases[] = {
      {"a 240 ms callback a frame", {{{240, 0}}, {{240, 0}}, {{240, 0}}}, -1, 0, ScriptStage::Call},
      {"two 240 ms callbacks in one frame", {{{240, 0}}, {{240, 0}, {240, 0}}}, 1, 1, ScriptStage::Call},
      {"short callbacks that add up past it", {{{60, 0}, {60, 0}, {60, 0}, {60, 0}, {20, 0}}}, 0, 4, ScriptStage::Call},
      {"callbacks that add up to it exactly", {{{100, 0}, {100, 0}, {50, 0}}, {{250, 0}}}, -1, 0, ScriptStage::Call},
      {"a job the frame's callback queued goes past it", {{{200, 60}}}, 0, 1, ScriptStage::Jobs},
      {"jobs within each frame's budget", {{{100, 100}}, {{100, 100}}, {{150, 100}}}, -1, 0, ScriptStage::Call},
  };
  for (const auto& c : cases) {
    Realm realm;
    realm.step = 0;
    realm.limits = ScriptLimits{4u << 20, 256u << 10, 250, 250};
    realm.modules["main.js"] =
        "export function app_start(kit) {\n"
        "  kit.keep((now, later) => {\n"
        "    kit.spend(now);\n"
        "    if (later) Promise.resolve().then(() => kit.spend(later));\n"
        "    return kit.ran();\n"
        "  });\n"
        "}\n";
    ScriptRuntime& rt = realm.make();
    ScriptFunction fn = 0;
    int ran = 0;
    rt.define("keep", [&](const ScriptArgs& a) {
      fn = a.function(0);
      return Record(nullptr);
    });
    rt.define("spend", [&](const ScriptArgs& a) {
      realm.clock += a.at(0).get<std::int64_t>();
      return Record(nullptr);
    });
    rt.define("ran", [&](const ScriptArgs&) { return Record(++ran); });
    ASSERT_EQ(rt.load("main.js"), "") << c.what;
    ASSERT_TRUE(rt.call_export("app_start").ok()) << c.what;
    ASSERT_EQ(rt.run_jobs(), "") << c.what;
    int calls = 0;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      const auto& frame = c.frames[f];
      for (std::size_t k = 0; k < frame.size(); ++k) {
        const ScriptResult r = rt.call(fn, {frame[k].now_ms, frame[k].later_ms});
        const bool stops_here = int(f) == c.stop_frame && int(k) == c.stop_call;
        if (stops_here || rt.stopped()) EXPECT_EQ(r.error, kBudgetText) << c.what << " frame " << f << " call " << k;
        else EXPECT_TRUE(r.ok()) << c.what << " frame " << f << " call " << k << ": " << r.error;
        calls += r.ok() ? 1 : 0;
      }
      const std::string jobs = rt.run_jobs();
      EXPECT_EQ(jobs, int(f) >= c.stop_frame && c.stop_frame >= 0 ? kBudgetText : "") << c.what << " frame " << f;
    }
    if (c.stop_frame < 0) {
      EXPECT_FALSE(rt.stopped()) << c.what;
      continue;
    }
    ASSERT_TRUE(rt.stopped()) << c.what;
    EXPECT_EQ(rt.stopped()->stage, c.stage) << c.what;
    EXPECT_EQ(rt.stopped()->why, kBudgetText) << c.what;
    // Nothing runs once stopped: the callback's own count stands.
    const int before = ran;
    EXPECT_EQ(rt.call(fn, {0, 0}).error, kBudgetText) << c.what;
    EXPECT_EQ(ran, before) << c.what;
  }
}

// Script that runs on after a frame's earlier calls ate most of the budget
// is interrupted when the frame's budget ends, well before its call limit.
// A start still waiting when the realm stops reads as failed with the
// stop's text.
TEST(ScriptRuntime, ALoopIsCutOffAtTheRestOfTheFramesBudget) {
  Realm realm;
  realm.limits = ScriptLimits{4u << 20, 256u << 10, 250, 250};
  realm.modules["main.js"] =
      "export async function app_start(kit) {\n"
      "  kit.keep((n) => { kit.spend(n); if (n === 0) for (;;) {} });\n"
      "  await new Promise(() => {});\n"
      "}\n";
  ScriptRuntime& rt = realm.make();
  ScriptFunction fn = 0;
  rt.define("keep", [&](const ScriptArgs& a) {
    fn = a.function(0);
    return Record(nullptr);
  });
  rt.define("spend", [&](const ScriptArgs& a) {
    realm.clock += a.at(0).get<std::int64_t>();
    return Record(nullptr);
  });
  ASSERT_EQ(rt.load("main.js"), "");
  const ScriptResult start = rt.call_export("app_start");
  ASSERT_EQ(start.state, ScriptResult::State::Pending);
  ASSERT_EQ(rt.run_jobs(), "");
  EXPECT_EQ(rt.settled(start.promise).state, ScriptResult::State::Pending);
  EXPECT_TRUE(rt.call(fn, {240}).ok());
  const std::int64_t before = realm.clock;
  EXPECT_EQ(rt.call(fn, {0}).error, kBudgetText);
  EXPECT_LT(realm.clock - before, 50) << "cut off at what was left of the frame";
  ASSERT_TRUE(rt.stopped());
  EXPECT_EQ(rt.stopped()->stage, ScriptStage::Call);
  EXPECT_STREQ(stage_name(rt.stopped()->stage), "call");
  const ScriptResult settled = rt.settled(start.promise);
  EXPECT_EQ(settled.state, ScriptResult::State::Error);
  EXPECT_EQ(settled.error, kBudgetText);
}


// Realms that share a frame's budget each get an even share of it, so that
// many realms, each within its own budget, cannot take the frame together;
// a realm over its share stops as over its own, and its share goes to the
// others. Script takes time only where it says so, as above.
TEST(ScriptRuntime, RealmsSharingAFrameBudgetEachStopPastTheirShare) {
  struct Case {
    const char* what;
    std::int64_t total_ms;  // the shared budget
    std::int64_t own_ms;    // each realm's own frame budget
    // Per frame, what each realm spends in its one callback.
    std::vector<std::vector<int>> frames;
    std::vector<int> stops;  // the frame each realm stops in, -1 for never
    std::string why;         // the text of the first stop
  };
  const Case cases[] = {
      {"four realms within their share of 60", 60, 250, {{14, 15, 15, 15}, {15, 15, 15, 15}}, {-1, -1, -1, -1}, ""},
      // Each stop leaves its share to the realms still running: 20 ms for
      // three, then 30 ms for two.
      {"four realms of 28 ms each, within their own budget, past the shared one", 60, 250,
       {{28, 28, 28, 28}, {28, 28, 28, 28}}, {0, 0, -1, -1},
       "InternalError: interrupted: over the script budget of 15 ms in one frame (its share of 60 ms for 4 scripts)"},
      {"one over its share; the other three share what it left", 60, 250, {{16, 15, 15, 15}, {0, 19, 20, 20}},
       {0, -1, -1, -1},
       "InternalError: interrupted: over the script budget of 15 ms in one frame (its share of 60 ms for 4 scripts)"},
      {"one realm alone has the whole of the shared budget", 60, 250, {{60}, {61}}, {1},
       "InternalError: interrupted: over the script budget of 60 ms in one frame (its share of 60 ms for 1 script)"},
      {"a realm's own budget under its share still holds", 60, 10, {{10, 10}, {11, 0}}, {1, -1},
       "InternalError: interrupted: over the script budget of 10 ms in one frame"},
      {"no shared total: each realm has its own budget only", 0, 250, {{240, 240, 240, 240}}, {-1, -1, -1, -1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto shared = std::make_shared<ScriptFrameBudget>(c.total_ms);
    const std::size_t n = c.stops.size();
    std::vector<std::unique_ptr<Realm>> realms;
    std::vector<ScriptFunction> fns(n, 0);
    for (std::size_t r = 0; r < n; ++r) {
      auto realm = std::make_unique<Realm>();
      realm->step = 0;
      realm->limits = ScriptLimits{4u << 20, 256u << 10, 250, c.own_ms, shared};
      realm->modules["main.js"] = "export function app_start(kit) { kit.keep((ms) => kit.spend(ms)); }\n";
      ScriptRuntime& rt = realm->make();
      Realm* raw = realm.get();
      rt.define("keep", [&fns, r](const ScriptArgs& a) {
        fns[r] = a.function(0);
        return Record(nullptr);
      });
      rt.define("spend", [raw](const ScriptArgs& a) {
        raw->clock += a.at(0).get<std::int64_t>();
        return Record(nullptr);
      });
      ASSERT_EQ(rt.load("main.js"), "");
      ASSERT_TRUE(rt.call_export("app_start").ok());
      ASSERT_EQ(rt.run_jobs(), "");
      realms.push_back(std::move(realm));
    }
    EXPECT_EQ(shared->realms(), int(n));
    std::string first_stop;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      for (std::size_t r = 0; r < n; ++r) {
        ScriptRuntime& rt = *realms[r]->rt;
        const bool was_stopped = rt.stopped().has_value();
        const ScriptResult res = rt.call(fns[r], {c.frames[f][r]});
        const bool stops_here = c.stops[r] == int(f);
        EXPECT_EQ(res.ok(), !stops_here && !was_stopped) << "frame " << f << " realm " << r << ": " << res.error;
        if (stops_here && first_stop.empty()) first_stop = res.error;
      }
      for (auto& realm : realms) (void)realm->rt->run_jobs();
    }
    EXPECT_EQ(first_stop, c.why);
    int running = 0;
    for (std::size_t r = 0; r < n; ++r) {
      EXPECT_EQ(realms[r]->rt->stopped().has_value(), c.stops[r] >= 0) << "realm " << r;
      running += realms[r]->rt->stopped() ? 0 : 1;
    }
    EXPECT_EQ(shared->realms(), running) << "a stopped realm leaves its share";
    realms.clear();
    EXPECT_EQ(shared->realms(), 0) << "an ended realm leaves its share";
  }
}

}  // namespace
}  // namespace orv
