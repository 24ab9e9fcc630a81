#include "engine/script/script_runtime.h"

#include <chrono>
#include <cstring>
#include <map>

extern "C" {
#include <quickjs.h>
}

#include "engine/script/module_path.h"

namespace orv {

namespace {

const Record kNull = nullptr;

std::int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The stack limit counts the engine's native stack. Under the address
// sanitizer, unoptimised, each of its frames carries redzones and is
// several times larger, so the same script depth takes that much more: the
// limit grows with it (the stripper's 1 MiB to 6 MiB, still within a main
// thread's 8 MiB), and a script meets it about as deep as in a shipped
// build. (GCC tells the sanitizer by a macro, clang by a feature test.)
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kNativeStackScale = 6;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kNativeStackScale = 6;
#else
constexpr std::size_t kNativeStackScale = 1;
#endif
#else
constexpr std::size_t kNativeStackScale = 1;
#endif

// The name the entry's namespace is parked under while the driver module
// hands it over; removed again at once.
constexpr const char* kEntrySlot = "__orv_entry_namespace";

}  // namespace

const Record& ScriptArgs::at(std::size_t i) const { return i < values.size() ? values[i] : kNull; }

const char* stage_name(ScriptStage stage) {
  switch (stage) {
    case ScriptStage::Load: return "load";
    case ScriptStage::Call: return "call";
    case ScriptStage::Jobs: return "jobs";
  }
  return "call";
}

struct ScriptRuntime::Impl {
  ScriptLimits limits;
  ModuleReader reader;
  Now now;
  JSRuntime* rt = nullptr;
  JSContext* ctx = nullptr;
  JSValue host = JS_UNDEFINED;
  JSValue entry = JS_UNDEFINED;  // the loaded module's namespace
  int depth = 0;                 // entries in flight; 0 while no script runs
  ScriptStage stage = ScriptStage::Call;  // of the outermost entry
  std::int64_t entered_at = 0;
  std::int64_t deadline = 0;
  bool deadline_is_frame = false;  // the frame's budget ends before the call limit
  bool interrupted = false;        // the outermost entry was cut short
  std::int64_t frame_spent = 0;    // script time of this frame so far
  // The frame's limit as the outermost entry found it: the realm's own, or
  // its share of the shared budget where that is less.
  std::int64_t frame_limit = 0;
  bool limit_is_share = false;
  bool counted = false;  // counted by the shared budget
  std::optional<ScriptStop> stopped;
  std::vector<NativeFunction> natives;
  std::map<int, JSValue> functions;
  int next_function = 1;
  struct Promise {
    ScriptResult::State state = ScriptResult::State::Pending;
    Record value;
    std::string error;
  };
  std::map<int, Promise> promises;
  int next_promise = 1;

  // ---- Entering script -------------------------------------------------------
  // The outermost entry sets the deadline: its call limit or the end of the
  // frame's budget, whichever is first; a nested entry (a native function
  // calling back) keeps the outer one. Its time counts against the frame.
  // It also sets where the stack limit counts from, so a realm entered from
  // deep in the program (the stripper inside an app's module loader) has
  // the whole of its stack, and a nested entry goes on counting.
  struct Entry {
    Impl& impl;
    Entry(Impl& i, ScriptStage stage) : impl(i) {
      if (impl.depth++ > 0) return;
      JS_UpdateStackTop(impl.rt);
      impl.stage = stage;
      impl.interrupted = false;
      impl.entered_at = impl.now();
      impl.deadline = impl.entered_at + impl.limits.call_ms;
      impl.deadline_is_frame = false;
      impl.find_frame_limit();
      if (impl.frame_limit > 0) {
        const std::int64_t frame_end = impl.entered_at + (impl.frame_limit - impl.frame_spent);
        impl.deadline_is_frame = frame_end <= impl.deadline;
        if (impl.deadline_is_frame) impl.deadline = frame_end;
      }
    }
    ~Entry() {
      if (--impl.depth > 0) return;
      impl.frame_spent += impl.now() - impl.entered_at;
      // Time in native functions is not interrupted; it still counts.
      if (impl.frame_limit > 0 && impl.frame_spent > impl.frame_limit) impl.stop();
    }
  };

  void find_frame_limit() {
    frame_limit = limits.frame_ms;
    limit_is_share = false;
    if (!limits.shared || !counted) return;
    const std::int64_t share = limits.shared->share_ms();
    if (share > 0 && (frame_limit <= 0 || share < frame_limit)) {
      frame_limit = share;
      limit_is_share = true;
    }
  }
  // A realm that stopped or ended leaves its share to the others.
  void leave_shared() {
    if (!counted) return;
    counted = false;
    --limits.shared->realms_;
  }

  static int interrupt(JSRuntime*, void* opaque) {
    auto* impl = static_cast<Impl*>(opaque);
    if (impl->depth == 0) return 0;
    // A stopped realm unwinds whatever script is still on the stack.
    if (impl->stopped) return 1;
    if (impl->now() <= impl->deadline) return 0;
    impl->interrupted = true;
    if (impl->deadline_is_frame) impl->stop();
    return 1;
  }

  void stop() {
    if (stopped) return;
    std::string why = "InternalError: interrupted: over the script budget of " + std::to_string(frame_limit) +
                      " ms in one frame";
    if (limit_is_share)
      why += " (its share of " + std::to_string(limits.shared->total_ms()) + " ms for " +
             std::to_string(limits.shared->realms()) + (limits.shared->realms() == 1 ? " script)" : " scripts)");
    stopped = ScriptStop{stage, std::move(why)};
    leave_shared();
  }
  // The stop's answer to an entry the realm no longer runs.
  std::optional<ScriptResult> refused() const {
    if (!stopped) return std::nullopt;
    return ScriptResult::fail(stopped->why);
  }
  // An entry's outcome once it has left script: the stop's text if the
  // realm stopped on the way.
  ScriptResult checked(ScriptResult r) const {
    if (stopped) return ScriptResult::fail(stopped->why);
    return r;
  }

  // ---- Values ------------------------------------------------------------------
  std::string error_text(JSValue error) {
    const char* s = JS_ToCString(ctx, error);
    std::string text = s ? s : "unknown error";
    if (s) JS_FreeCString(ctx, s);
    return text;
  }
  std::string take_exception() {
    JSValue e = JS_GetException(ctx);
    std::string text = error_text(e);
    JS_FreeValue(ctx, e);
    return text;
  }

  Record to_record(JSValueConst v) {
    if (JS_IsUndefined(v) || JS_IsFunction(ctx, v)) return nullptr;
    JSValue json = JS_JSONStringify(ctx, v, JS_UNDEFINED, JS_UNDEFINED);
    if (JS_IsException(json)) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      return nullptr;
    }
    Record out = nullptr;
    if (JS_IsString(json)) {
      const char* s = JS_ToCString(ctx, json);
      if (s) {
        out = rec::parse(s).value_or(nullptr);
        JS_FreeCString(ctx, s);
      }
    }
    JS_FreeValue(ctx, json);
    return out;
  }
  JSValue from_record(const Record& r) {
    const std::string text = r.dump();
    return JS_ParseJSON(ctx, text.c_str(), text.size(), "<host>");
  }

  int keep_function(JSValueConst fn) {
    const int id = next_function++;
    functions[id] = JS_DupValue(ctx, fn);
    return id;
  }

  // ---- Native functions --------------------------------------------------------
  static JSValue call_native(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int, JSValue* data) {
    auto* impl = static_cast<Impl*>(JS_GetContextOpaque(ctx));
    int32_t index = 0;
    JS_ToInt32(ctx, &index, data[0]);
    ScriptArgs args;
    for (int i = 0; i < argc; ++i) {
      const bool fn = JS_IsFunction(ctx, argv[i]);
      args.values.push_back(fn ? Record(nullptr) : impl->to_record(argv[i]));
      args.functions.push_back(fn ? impl->keep_function(argv[i]) : 0);
    }
    Record answer = impl->natives.at(static_cast<std::size_t>(index))(args);
    if (answer.is_null()) return JS_NULL;
    return impl->from_record(answer);
  }

  // ---- Promises ----------------------------------------------------------------
  static JSValue settle(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic, JSValue* data) {
    auto* impl = static_cast<Impl*>(JS_GetContextOpaque(ctx));
    int32_t id = 0;
    JS_ToInt32(ctx, &id, data[0]);
    auto it = impl->promises.find(id);
    if (it == impl->promises.end()) return JS_UNDEFINED;
    JSValueConst v = argc > 0 ? argv[0] : JS_UNDEFINED;
    if (magic == 0) {
      it->second.state = ScriptResult::State::Value;
      it->second.value = impl->to_record(v);
    } else {
      it->second.state = ScriptResult::State::Error;
      it->second.error = impl->error_text(v);
    }
    return JS_UNDEFINED;
  }

  // A result that is a thenable becomes a kept promise whose settlement
  // the realm writes down when its jobs run.
  ScriptResult result_of(JSValue v) {
    if (JS_IsException(v)) return ScriptResult::fail(take_exception());
    ScriptResult out;
    JSValue then = JS_IsObject(v) ? JS_GetPropertyStr(ctx, v, "then") : JS_UNDEFINED;
    if (JS_IsFunction(ctx, then)) {
      const int id = next_promise++;
      promises[id] = Promise{};
      JSValue tag = JS_NewInt32(ctx, id);
      JSValue handlers[2] = {JS_NewCFunctionData(ctx, settle, 1, 0, 1, &tag),
                             JS_NewCFunctionData(ctx, settle, 1, 1, 1, &tag)};
      JSValue r = JS_Call(ctx, then, v, 2, handlers);
      JS_FreeValue(ctx, handlers[0]);
      JS_FreeValue(ctx, handlers[1]);
      JS_FreeValue(ctx, then);
      JS_FreeValue(ctx, v);
      if (JS_IsException(r)) return ScriptResult::fail(take_exception());
      JS_FreeValue(ctx, r);
      out.state = ScriptResult::State::Pending;
      out.promise = id;
      return out;
    }
    JS_FreeValue(ctx, then);
    out.state = ScriptResult::State::Value;
    out.value = to_record(v);
    JS_FreeValue(ctx, v);
    return out;
  }

  // Calls `f` (whose reference it takes) with the values as arguments.
  ScriptResult call_value(JSValue f, const std::vector<Record>& args);

  // ---- Modules -------------------------------------------------------------------
  static char* normalize(JSContext* ctx, const char* base, const char* name, void*) {
    const std::optional<std::string> path = resolve_module_path(base, name);
    if (!path) {
      JS_ThrowReferenceError(ctx, "module '%s' is outside the app", name);
      return nullptr;
    }
    return js_strdup(ctx, path->c_str());
  }

  static JSModuleDef* load_module(JSContext* ctx, const char* name, void*) {
    auto* impl = static_cast<Impl*>(JS_GetContextOpaque(ctx));
    std::optional<std::string> source = impl->reader ? impl->reader(name) : std::nullopt;
    if (!source) {
      JS_ThrowReferenceError(ctx, "could not load module '%s'", name);
      return nullptr;
    }
    JSValue fn = JS_Eval(ctx, source->c_str(), source->size(), name, JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(fn)) return nullptr;
    auto* m = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(fn));
    JS_FreeValue(ctx, fn);
    return m;
  }
};

ScriptRuntime::ScriptRuntime(ScriptLimits limits, ModuleReader reader, Now now) : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  i.limits = limits;
  i.reader = std::move(reader);
  i.now = now ? std::move(now) : Now(steady_ms);
  if (i.limits.shared) {
    ++i.limits.shared->realms_;
    i.counted = true;
  }
  i.rt = JS_NewRuntime();
  JS_SetMemoryLimit(i.rt, limits.memory_bytes);
  JS_SetMaxStackSize(i.rt, limits.stack_bytes * kNativeStackScale);
  JS_SetInterruptHandler(i.rt, &Impl::interrupt, &i);
  JS_SetModuleLoaderFunc(i.rt, &Impl::normalize, &Impl::load_module, nullptr);
  i.ctx = JS_NewContext(i.rt);
  JS_SetContextOpaque(i.ctx, &i);
  i.host = JS_NewObject(i.ctx);
}

ScriptRuntime::~ScriptRuntime() {
  Impl& i = *impl_;
  i.leave_shared();
  for (auto& [id, fn] : i.functions) JS_FreeValue(i.ctx, fn);
  i.functions.clear();
  JS_FreeValue(i.ctx, i.entry);
  JS_FreeValue(i.ctx, i.host);
  JS_FreeContext(i.ctx);
  JS_FreeRuntime(i.rt);
}

void ScriptRuntime::define(const std::string& name, NativeFunction fn) {
  Impl& i = *impl_;
  JSValue index = JS_NewInt32(i.ctx, static_cast<int32_t>(i.natives.size()));
  i.natives.push_back(std::move(fn));
  JSValue f = JS_NewCFunctionData(i.ctx, &Impl::call_native, 0, 0, 1, &index);
  JS_SetPropertyStr(i.ctx, i.host, name.c_str(), f);
}

std::string ScriptRuntime::load(const std::string& path) {
  Impl& i = *impl_;
  if (i.stopped) return i.stopped->why;
  const std::optional<std::string> entry = resolve_module_path("", "./" + path);
  if (!entry) return "ReferenceError: module '" + path + "' is outside the app";
  // The namespace of the entry comes out through a small driver module.
  const std::string driver =
      "import * as entry from './" + *entry + "';\nglobalThis." + kEntrySlot + " = entry;\n";
  std::string error;
  {
    Impl::Entry guard(i, ScriptStage::Load);
    JSValue r = JS_Eval(i.ctx, driver.c_str(), driver.size(), "<entry>", JS_EVAL_TYPE_MODULE);
    if (JS_IsException(r)) error = i.take_exception();
    else JS_FreeValue(i.ctx, r);
  }
  if (i.stopped) return i.stopped->why;
  if (!error.empty()) return error;
  JSValue global = JS_GetGlobalObject(i.ctx);
  JS_FreeValue(i.ctx, i.entry);
  i.entry = JS_GetPropertyStr(i.ctx, global, kEntrySlot);
  JSAtom slot = JS_NewAtom(i.ctx, kEntrySlot);
  JS_DeleteProperty(i.ctx, global, slot, 0);
  JS_FreeAtom(i.ctx, slot);
  JS_FreeValue(i.ctx, global);
  if (!JS_IsObject(i.entry)) return "ReferenceError: the entry module gave no namespace";
  return "";
}

bool ScriptRuntime::has_export(const std::string& name) const {
  Impl& i = *impl_;
  if (!JS_IsObject(i.entry)) return false;
  JSValue f = JS_GetPropertyStr(i.ctx, i.entry, name.c_str());
  const bool fn = JS_IsFunction(i.ctx, f);
  JS_FreeValue(i.ctx, f);
  return fn;
}

ScriptResult ScriptRuntime::call_export(const std::string& name) {
  Impl& i = *impl_;
  if (auto no = i.refused()) return *no;
  if (!has_export(name)) return ScriptResult::fail("TypeError: the entry exports no " + name);
  JSValue f = JS_GetPropertyStr(i.ctx, i.entry, name.c_str());
  ScriptResult out;
  {
    Impl::Entry guard(i, ScriptStage::Call);
    JSValue r = JS_Call(i.ctx, f, JS_UNDEFINED, 1, &i.host);
    JS_FreeValue(i.ctx, f);
    out = i.result_of(r);
  }
  return i.checked(std::move(out));
}

ScriptResult ScriptRuntime::call_global(const std::string& name, const std::vector<Record>& args) {
  Impl& i = *impl_;
  if (auto no = i.refused()) return *no;
  JSValue global = JS_GetGlobalObject(i.ctx);
  JSValue f = JS_GetPropertyStr(i.ctx, global, name.c_str());
  JS_FreeValue(i.ctx, global);
  if (!JS_IsFunction(i.ctx, f)) {
    JS_FreeValue(i.ctx, f);
    return ScriptResult::fail("TypeError: no global function " + name);
  }
  return i.call_value(f, args);
}

ScriptResult ScriptRuntime::call(ScriptFunction fn, const std::vector<Record>& args) {
  Impl& i = *impl_;
  if (auto no = i.refused()) return *no;
  auto it = i.functions.find(fn);
  if (it == i.functions.end()) return ScriptResult::fail("TypeError: no such function");
  // A copy: the callback may release itself.
  return i.call_value(JS_DupValue(i.ctx, it->second), args);
}

ScriptResult ScriptRuntime::Impl::call_value(JSValue f, const std::vector<Record>& args) {
  Impl& i = *this;
  std::vector<JSValue> argv;
  for (const auto& a : args) argv.push_back(i.from_record(a));
  ScriptResult out;
  {
    Impl::Entry guard(i, ScriptStage::Call);
    JSValue r = JS_Call(i.ctx, f, JS_UNDEFINED, static_cast<int>(argv.size()), argv.data());
    JS_FreeValue(i.ctx, f);
    for (auto& v : argv) JS_FreeValue(i.ctx, v);
    out = i.result_of(r);
  }
  return i.checked(std::move(out));
}

void ScriptRuntime::release(ScriptFunction fn) {
  Impl& i = *impl_;
  auto it = i.functions.find(fn);
  if (it == i.functions.end()) return;
  JS_FreeValue(i.ctx, it->second);
  i.functions.erase(it);
}

std::string ScriptRuntime::run_jobs() {
  Impl& i = *impl_;
  std::string first;
  if (!i.stopped && JS_IsJobPending(i.rt)) {
    // One entry for the whole drain: a job that queues the next one is cut
    // off by the same deadline as a loop inside a single job. An interrupt
    // inside a promise reaction becomes that promise's rejection, not the
    // job's failure, so the drain watches the interrupt itself.
    Impl::Entry guard(i, ScriptStage::Jobs);
    while (!i.interrupted && !i.stopped && JS_IsJobPending(i.rt)) {
      JSContext* job_ctx = nullptr;
      if (JS_ExecutePendingJob(i.rt, &job_ctx) < 0) {
        first = i.take_exception();
        break;
      }
    }
    if (i.interrupted && first.empty()) first = "InternalError: interrupted";
  }
  i.frame_spent = 0;
  if (i.stopped) return i.stopped->why;
  return first;
}

ScriptResult ScriptRuntime::settled(int promise) const {
  auto it = impl_->promises.find(promise);
  if (it == impl_->promises.end()) return ScriptResult::fail("TypeError: no such promise");
  if (impl_->stopped && it->second.state == ScriptResult::State::Pending)
    return ScriptResult{ScriptResult::State::Error, nullptr, impl_->stopped->why, promise};
  return ScriptResult{it->second.state, it->second.value, it->second.error, promise};
}

const std::optional<ScriptStop>& ScriptRuntime::stopped() const { return impl_->stopped; }

std::size_t ScriptRuntime::memory_used() const {
  JSMemoryUsage usage;
  JS_ComputeMemoryUsage(impl_->rt, &usage);
  return static_cast<std::size_t>(usage.memory_used_size);
}

int ScriptRuntime::kept_functions() const { return static_cast<int>(impl_->functions.size()); }

}  // namespace orv
