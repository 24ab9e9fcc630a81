// App scripts come inside the hub's packs: whatever a module says, a realm
// loads it or answers why, starts it with a host object of native
// functions, runs its callbacks and promise jobs, and stays within its
// memory limit; a realm that went over its frame budget answers its stop
// from then on without running script.
//
// The input is the main module; a line "//@module <path>" starts another
// module of the pack, which the main one may import by that path.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/script/script_runtime.h"

using orv::Record;
using orv::ScriptArgs;
using orv::ScriptFunction;
using orv::ScriptLimits;
using orv::ScriptResult;
using orv::ScriptRuntime;

namespace {

constexpr std::string_view kMarker = "\n//@module ";

std::map<std::string, std::string> modules_of(std::string_view text) {
  std::map<std::string, std::string> modules;
  std::string path = "main.js";
  for (;;) {
    const std::size_t next = text.find(kMarker);
    modules.emplace(path, std::string(text.substr(0, next)));
    if (next == std::string_view::npos) break;
    text.remove_prefix(next + kMarker.size());
    const std::size_t eol = text.find('\n');
    path = std::string(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  }
  return modules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::map<std::string, std::string> modules =
      modules_of(std::string_view(reinterpret_cast<const char*>(data), size));
  // Each read of the clock is a millisecond: a runaway script meets its
  // limits after a fixed amount of work, the same on every machine (small
  // limits, so that a runaway input costs the fuzzer little time).
  std::int64_t clock = 0;
  ScriptLimits limits{8u << 20, 256u << 10, 4, 10};
  ScriptRuntime rt(
      limits,
      [&](const std::string& path) -> std::optional<std::string> {
        const auto it = modules.find(path);
        if (it == modules.end()) return std::nullopt;
        return it->second;
      },
      [&] { return ++clock; });

  // A host object of the shape a toolkit gives: values back, callbacks kept.
  std::vector<ScriptFunction> kept;
  rt.define("echo", [](const ScriptArgs& a) { return a.size() ? a.at(0) : Record(); });
  rt.define("on", [&](const ScriptArgs& a) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (ScriptFunction f = a.function(i)) kept.push_back(f);
    return Record(static_cast<std::int64_t>(kept.size()));
  });
  rt.define("get", [](const ScriptArgs& a) {
    return Record{{"name", a.size() ? a.at(0) : Record()}, {"list", Record::array({1, 2.5, "x", nullptr})}};
  });

  if (!rt.load("main.js").empty()) return 0;
  for (const char* start : {"app_start", "start"}) {
    if (!rt.has_export(start)) continue;
    const ScriptResult started = rt.call_export(start);
    if (started.state == ScriptResult::State::Error && started.error.empty()) __builtin_trap();
  }
  for (int frame = 0; frame < 3; ++frame) {
    for (std::size_t i = 0; i < kept.size() && i < 8; ++i)
      (void)rt.call(kept[i], {Record(frame), Record{{"id", "app:fuzz/thing"}}});
    (void)rt.call_global("tick", {Record(frame)});
    (void)rt.run_jobs();
  }
  if (rt.memory_used() > limits.memory_bytes) __builtin_trap();
  if (const auto& stop = rt.stopped()) {
    // Stopped for good: the next entry must not run script.
    const std::int64_t before = clock;
    const std::string again = rt.run_jobs();
    if (again != stop->why || clock != before) __builtin_trap();
  }
  for (ScriptFunction f : kept) rt.release(f);
  return 0;
}
