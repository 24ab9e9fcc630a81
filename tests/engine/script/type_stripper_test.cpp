/*
 * Runs a type stripper both as a filter inside a script realm's module loader and on its own. It
 * checks that typed modules behave as plain JavaScript once loaded, and that source which does not
 * parse is refused with its path in the message. The stripper works from a script read from disk,
 * and an empty one leaves it not ready. A strip gives back the text or nothing, with the reason
 * left in a string the caller holds.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/core/file_io.h"
#include "engine/script/script_runtime.h"
#include "engine/script/type_stripper.h"

namespace orv {
namespace {

std::string stripper_script() { return fs::read_file(ORVANE_TS_STRIPPER).value_or(""); }

TEST(TypeStripper, TypeScriptModulesRunAsJavaScriptInAnAppRealm) {
  TypeStripper stripper(stripper_script());
  ASSERT_TRUE(stripper.ready()) << stripper.error();
  const std::map<std::string, std::string> modules = {
      {"app.ts",
       "import { Counter, Mode } from './counter.ts';\n"
       "interface Kit { emit(name: string, data?: unknown): boolean; }\n"
       "type Pair<T> = [T, T];\n"
       "export async function start(kit: Kit): Promise<boolean> {\n"
       "  const c = new Counter<number>(2);\n"
       "  const pair: Pair<number> = [c.bump(), c.bump()];\n"
       "  const label = (kit as any)?.label ?? 'none';\n"
       "  return kit.emit('counted', { pair, mode: Mode.Fast, label });\n"
       "}\n"},
      {"counter.ts",
       "export enum Mode { Slow = 1, Fast = 2 }\n"
       "export class Counter<T> {\n"
       "  private count: number = 0;\n"
       "  constructor(private readonly step: number) {}\n"
       "  bump(): number { this.count += this.step; return this.count; }\n"
       "}\n"},
  };
  std::string why;
  // The app realm's clock moves a millisecond each time it is read, so the
  // stripping done inside its module loader costs it no time however slow
  // the build.
  std::int64_t clock = 0;
  ScriptRuntime realm(
      {},
      [&](const std::string& path) -> std::optional<std::string> {
        auto it = modules.find(path);
        if (it == modules.end()) return std::nullopt;
        // A module that cannot be stripped comes back empty, just as an unknown path does, so the
        // load assertion prints why to tell the two apart.
        return stripper.strip(it->second, path, why);
      },
      [&] { return ++clock; });
  Record emitted;
  realm.define("emit", [&](const ScriptArgs& a) {
    emitted = a.at(1);
    return Record(true);
  });
  ASSERT_EQ(realm.load("app.ts"), "") << why;
  const ScriptResult r = realm.call_export("start");
  // start is async, so calling it gives a promise that stays pending until run_jobs works through
  // the queued jobs.
  ASSERT_EQ(r.state, ScriptResult::State::Pending);
  EXPECT_EQ(realm.run_jobs(), "");
  EXPECT_EQ(realm.settled(r.promise).value, true);
  // The step of 2 reaches the class through its constructor's parameter property, so two bumps
  // give 2 and then 4. That property and the enum need code made for them, not just types removed.
  EXPECT_EQ(emitted, (Record{{"pair", {2, 4}}, {"mode", 2}, {"label", "none"}}));
}

TEST(TypeStripper, OnlyTypesAreTakenOutAndBadSourceIsNamed) {
  TypeStripper stripper(stripper_script());
  ASSERT_TRUE(stripper.ready()) << stripper.error();
  std::string why;
  const auto out = stripper.strip("let x: number = 1;\nconst y = x as unknown as string;\n", "a.ts", why);
  ASSERT_TRUE(out) << why;
  // The one colon in the source belongs to the annotation, so finding none shows it was removed.
  EXPECT_EQ(out->find(':'), std::string::npos) << *out;
  EXPECT_NE(out->find("let x = 1;"), std::string::npos) << *out;

  EXPECT_FALSE(stripper.strip("export function f( {", "broken.ts", why));
  EXPECT_NE(why.find("broken.ts"), std::string::npos) << why;

  TypeStripper missing("");
  EXPECT_FALSE(missing.ready());
  EXPECT_FALSE(missing.strip("let a = 1;", "a.ts", why));
}

}  // namespace
}  // namespace orv
