#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/script/script_runtime.h"

namespace orv {
class TypeStripper;
}

namespace orv::shell {

class AppScript;
class ARToolkit;
class TSStart;

// The one event loop of the script runtime: a child of the app host for the
// rest of the run. Its "run" imports an app's copied main module in a realm
// of the app's own (TypeScript modules stripped on the way), starts it with
// `start(kit)` and tells the receiver when the import and the start ended;
// every frame it runs the promise jobs of every realm it started.
class ScriptLoop : public Node {
 public:
  ScriptLoop(std::shared_ptr<TypeStripper> stripper, ScriptLimits limits, ScriptRuntime::Now now);
  ~ScriptLoop() override;

  // The bridge's "run": `app_js` is the absolute path of the copied main
  // module, `receiver` the object id of a receiver that `enlist` knows.
  void run(const std::string& app_js, ObjectId receiver);
  void enlist(TSStart* receiver);
  int realms() const;

 protected:
  void _process(double delta) override;

 private:
  struct Starting {
    Ref<AppScript> script;
    Ref<TSStart> receiver;
  };
  std::shared_ptr<TypeStripper> stripper_;
  ScriptLimits limits_;
  ScriptRuntime::Now now_;
  std::map<ObjectId, Ref<TSStart>> receivers_;
  std::vector<Ref<AppScript>> scripts_;
  std::vector<Starting> starting_;
};

// The receiver of one "ts" start, a child of the app root: it copies the
// app's modules out of its pack, asks the bridge to run the main module and
// waits for `import_finished`.
class TSStart : public Node {
 public:
  TSStart();
  // The most the app's module copies may hold together (see `copy_modules`).
  void set_copy_limit(std::uint64_t bytes) { copy_limit_ = bytes; }
  // False at once without a bridge, without "app.js" (or "app.ts") at the
  // top of the pack root, or when copying fails (warned with the reason);
  // else what the runtime reported.
  Task<bool> run(ScriptLoop* bridge, std::string pack_dir, std::string cache_dir, ARToolkit* kit);
  ARToolkit* get_kit() const;
  void import_finished(bool ok, std::string why = "");
  // Why the start failed, when it knows: the copy's, the stripper's, the
  // import's or the start's own text.
  const std::string& why() const { return why_; }
  Signal<bool> finished;

 private:
  Ref<ARToolkit> kit_;
  std::uint64_t copy_limit_ = 32u << 20;
  bool done_ = false;
  bool ok_ = false;
  std::string why_;
};

}  // namespace orv::shell
