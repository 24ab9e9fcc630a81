#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/script/module_path.h"
#include "engine/script/script_runtime.h"

namespace orv {
namespace {

// Modules by path, and a clock that moves one millisecond each time the
// runtime reads it: a runaway script meets its time limit after a fixed
// amount of work, whatever the machine's speed.
struct Realm {
  std::map<std::string, std::string> modules;
  std::int64_t clock = 1000;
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
        [this] { return ++clock; });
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

}  // namespace
}  // namespace orv
