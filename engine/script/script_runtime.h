#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"

namespace orv {

// What one script realm may use. An entry into script (a module
// evaluation, a call, one drain of the promise jobs) that runs past
// `call_ms` on its clock is interrupted ("InternalError: interrupted"); the
// realm goes on, and jobs the drain did not reach run at the next drain.
// An allocation past `memory_bytes` fails ("InternalError: out of memory").
//
// `frame_ms` is the script time of one frame: every entry from the end of
// one `run_jobs` to the end of the next counts against it, so an entry
// runs at most until its call limit or the rest of the frame's budget,
// whichever comes first. A realm that goes over it is stopped for good
// (see `stopped`). 0 leaves a realm that is not driven by frames with the
// call limit only.
//
// Realms that run in the same frames (the apps of one shell) may also share
// one `ScriptFrameBudget`: each then has at most an even share of it a
// frame, so that many realms, each within its own `frame_ms`, cannot take
// the whole frame together.
class ScriptFrameBudget;
struct ScriptLimits {
  std::size_t memory_bytes = 32u << 20;
  std::size_t stack_bytes = 256u << 10;
  std::int64_t call_ms = 250;
  std::int64_t frame_ms = 250;
  std::shared_ptr<ScriptFrameBudget> shared;
};

// The script time of one frame for every realm that shares it. A realm
// counts from its start until it stops or ends; its share is `total_ms`
// split evenly between the realms counted (at least 1 ms), and it applies
// where it is less than the realm's own `frame_ms`. A realm over its share
// stops as over its own budget, and its text names the share
// ("InternalError: interrupted: over the script budget of 15 ms in one
// frame (its share of 60 ms for 4 scripts)"). 0 ms shares nothing.
class ScriptFrameBudget {
 public:
  explicit ScriptFrameBudget(std::int64_t total_ms) : total_ms_(total_ms) {}
  std::int64_t total_ms() const { return total_ms_; }
  void set_total_ms(std::int64_t ms) { total_ms_ = ms; }
  int realms() const { return realms_; }
  std::int64_t share_ms() const {
    if (total_ms_ <= 0) return 0;
    return realms_ > 1 ? std::max<std::int64_t>(1, total_ms_ / realms_) : total_ms_;
  }

 private:
  friend class ScriptRuntime;
  std::int64_t total_ms_;
  int realms_ = 0;
};

// Where a realm was when it stopped: evaluating its modules, in a call
// (an export, a global or a kept function), or running its promise jobs.
enum class ScriptStage { Load, Call, Jobs };
// "load", "call", "jobs".
const char* stage_name(ScriptStage stage);

// Why a realm stopped: its stage, and the text every later entry answers.
struct ScriptStop {
  ScriptStage stage = ScriptStage::Call;
  std::string why;
};

// A script function kept by its realm (a callback an app registered); 0 is
// no function.
using ScriptFunction = int;

// The arguments of a native function called from script: values as JSON
// records (undefined reads as null), functions as kept handles.
struct ScriptArgs {
  std::vector<Record> values;
  std::vector<ScriptFunction> functions;  // 0 where the argument is no function

  const Record& at(std::size_t i) const;
  ScriptFunction function(std::size_t i) const { return i < functions.size() ? functions[i] : 0; }
  std::size_t size() const { return values.size(); }
};

using NativeFunction = std::function<Record(const ScriptArgs&)>;

// The outcome of entering script: a value, an error text, or (for a call
// that answered a promise) a promise still unsettled, to be read again with
// `settled` after `run_jobs`.
struct [[nodiscard]] ScriptResult {
  enum class State { Value, Error, Pending };
  State state = State::Error;
  Record value;
  std::string error;
  int promise = 0;

  bool ok() const { return state == State::Value; }
  static ScriptResult fail(std::string text) { return {State::Error, nullptr, std::move(text), 0}; }
};

// One isolated JavaScript realm on an embedded engine: its own heap, its
// own globals, nothing but the standard built-ins (no files, no network, no
// process, no timers of the engine's own) and the native functions the
// owner defines. Modules come only through `reader`, by paths relative to
// one root: a specifier that leaves the root, an absolute one or a bare
// name is refused. Nothing of one realm reaches another.
//
// Main thread only. Every entry into script (module evaluation, a call,
// the promise jobs) is bounded by the limits.
class ScriptRuntime {
 public:
  // Reads the source of a module by its normalised path ("main.js",
  // "lib/util.mjs"); nothing when there is no such module.
  using ModuleReader = std::function<std::optional<std::string>(const std::string& path)>;
  // The clock of the time limit, in ms; the steady clock when empty.
  using Now = std::function<std::int64_t()>;

  ScriptRuntime(ScriptLimits limits, ModuleReader reader, Now now = {});
  ~ScriptRuntime();
  ScriptRuntime(const ScriptRuntime&) = delete;
  ScriptRuntime& operator=(const ScriptRuntime&) = delete;

  // Adds a native function to the host object, which script receives as
  // the argument of the entry's start export. Define before `call_export`.
  void define(const std::string& name, NativeFunction fn);

  // Imports `path` (and what it imports) and runs it. "" on success, else
  // the error text ("ReferenceError: could not load module 'x.js'").
  [[nodiscard]] std::string load(const std::string& path);
  // True when the loaded module exports a function of that name.
  bool has_export(const std::string& name) const;
  // Calls the loaded module's export `name` with the host object.
  ScriptResult call_export(const std::string& name);
  // Calls the global function `name` (one a loaded module left on
  // `globalThis`) with these values.
  ScriptResult call_global(const std::string& name, const std::vector<Record>& args);
  // Calls a kept function with these values.
  ScriptResult call(ScriptFunction fn, const std::vector<Record>& args);
  void release(ScriptFunction fn);

  // Ends the realm's frame: runs the promise jobs that are due (and those
  // they queue) as one entry, within the call limit and what is left of the
  // frame's budget, then starts the next frame's budget. Call it once a
  // frame, after the frame's calls. "" or the first error a job raised
  // ("InternalError: interrupted" when the call limit cut the drain short);
  // once stopped, the stop's text.
  [[nodiscard]] std::string run_jobs();
  // The state of a promise a call answered: Pending while unsettled; an
  // error with the stop's text once the realm has stopped.
  ScriptResult settled(int promise) const;

  // Set once the realm went over its frame budget: the entry in flight was
  // interrupted with the stop's text ("InternalError: interrupted: over the
  // script budget of 250 ms in one frame"), and from then on every call
  // and `run_jobs` answers it without running script.
  const std::optional<ScriptStop>& stopped() const;

  // Bytes the realm's heap uses now.
  std::size_t memory_used() const;
  int kept_functions() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv
