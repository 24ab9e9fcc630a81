/*
 * Starts an app's script from a copy of its modules on disk and reports how that start ended.
 * TSStart::run copies the modules, enlists itself with the shared ScriptLoop and asks it to run
 * the main module. The loop builds a script node under the app's root, loads it and calls its
 * start, then polls it each frame until the start is done. The result returns through
 * import_finished, which wakes the waiting coroutine; nodes can be freed at any point between, so
 * both sides hold references that are tested before use.
 */
#include "shell/apps/ts_start.h"

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/pack/package_files.h"
#include "engine/script/type_stripper.h"
#include "engine/scene/node3d.h"
#include "shell/apps/app_script.h"
#include "shell/apps/ar_toolkit.h"
#include "shell/apps/module_copies.h"

namespace orv::shell {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Modules of a realm rooted at `folder` on disk: plain relative paths only,
// an import without extension finds its ".ts" or ".js" file, and TypeScript
// is stripped on the way in.
// `why` keeps the stripper's reason for a module it refused, so the start's
// failure can carry it.
ScriptRuntime::ModuleReader folder_reader(std::string folder, std::shared_ptr<TypeStripper> stripper,
                                          std::shared_ptr<std::string> refused) {
  return [folder, stripper, refused](const std::string& path) -> std::optional<std::string> {
    // Refused before the path is joined to the folder, so an import cannot name a file by anything
    // but a plain path below it.
    if (!PackageFiles::plain_path(path)) return std::nullopt;
    // The exact name is tried first, then ".ts", then ".js": with both util.ts and util.js
    // present, "util" finds util.ts. The first file that exists decides, even if reading or
    // stripping it then fails.
    for (const std::string& name : {path, path + ".ts", path + ".js"}) {
      const std::string file = fs::join(folder, name);
      if (!fs::exists(file) || fs::is_dir(file)) continue;
      std::optional<std::string> source = fs::read_file(file);
      if (!source || !ends_with(name, ".ts")) return source;
      std::string why;
      std::optional<std::string> stripped = stripper ? stripper->strip(*source, name, why) : std::nullopt;
      // Only the first refusal is kept, since later ones would hide the module that failed first.
      if (!stripped && refused->empty()) *refused = name + ": " + (why.empty() ? "could not strip the types" : why);
      return stripped;
    }
    return std::nullopt;
  };
}

}  // namespace

// ---- The event loop --------------------------------------------------------------------

ScriptLoop::ScriptLoop(std::shared_ptr<TypeStripper> stripper, ScriptLimits limits, ScriptRuntime::Now now)
    : Node("ScriptLoop"), stripper_(std::move(stripper)), limits_(limits), now_(std::move(now)) {
  set_process(true);
}

ScriptLoop::~ScriptLoop() = default;

// Kept under the object id until run() takes the entry out, so one enlisting serves one run.
void ScriptLoop::enlist(TSStart* receiver) { receivers_[receiver->id()] = Ref<TSStart>(receiver); }

int ScriptLoop::realms() const {
  int n = 0;
  // A freed script leaves an empty reference until the next frame clears it, so only live ones
  // count.
  for (const auto& s : scripts_) n += s ? 1 : 0;
  return n;
}

void ScriptLoop::run(const std::string& app_js, ObjectId receiver_id) {
  auto it = receivers_.find(receiver_id);
  TSStart* receiver = it == receivers_.end() ? nullptr : it->second.get();
  if (it != receivers_.end()) receivers_.erase(it);
  ARToolkit* kit = receiver ? receiver->get_kit() : nullptr;
  Node3D* root = kit ? kit->root() : nullptr;
  if (!root) {
    // The receiver is told even here, or its coroutine would wait for good.
    if (receiver) receiver->import_finished(false);
    return;
  }
  auto refused = std::make_shared<std::string>();
  auto* script = root->add_child(std::make_unique<AppScript>(
      limits_, folder_reader(fs::parent_dir(app_js), stripper_, refused), now_, "start"));
  script->set_pumped_by_loop(true);
  script->bind(kit);
  // Listed before loading, so the realm is pumped and counted for as long as its node lives, even
  // when the load or the start fails.
  scripts_.push_back(Ref<AppScript>(script));
  const std::string error = script->load(fs::file_name(app_js));
  if (!error.empty() || !script->has_start()) {
    std::string why = error.empty() ? "the main module has no start(kit)" : error;
    if (!refused->empty()) why += " (" + *refused + ")";
    receiver->import_finished(false, why);
    return;
  }
  script->start();
  // start() may leave promises pending, so the outcome is not read here; _process looks for it
  // each frame.
  starting_.push_back({Ref<AppScript>(script), Ref<TSStart>(receiver)});
}

void ScriptLoop::_process(double) {
  std::erase_if(scripts_, [](const Ref<AppScript>& s) { return !s; });
  // Pumping runs app code that can add to the list or free a script, so the loop walks a copy and
  // tests each entry again.
  for (auto& s : std::vector<Ref<AppScript>>(scripts_))
    if (s) s->pump();
  for (auto it = starting_.begin(); it != starting_.end();) {
    if (!it->script || !it->receiver) {
      it = starting_.erase(it);
      continue;
    }
    if (it->script->start_state() != AppScript::Start::Done) {
      ++it;
      continue;
    }
    // The receiver and the texts are taken out first, because erasing ends the entry they come
    // from.
    Ref<TSStart> receiver = it->receiver;
    // Only a result of exactly true is a success; a start that returns nothing fails even though
    // it raised no error.
    const bool ok = it->script->started() == Record(true);
    std::string why = it->script->start_error();
    if (!ok && why.empty()) why = "start(kit) did not return true";
    it = starting_.erase(it);
    receiver->import_finished(ok, ok ? "" : why);
  }
}

// ---- The receiver ----------------------------------------------------------------------

TSStart::TSStart() : Node("TSStart") {}

ARToolkit* TSStart::get_kit() const { return kit_.get(); }

void TSStart::import_finished(bool ok, std::string why) {
  // The first report stands; a later one neither changes the result nor emits again.
  if (done_) return;
  done_ = true;
  ok_ = ok;
  why_ = std::move(why);
  finished.emit(ok);
}

Task<bool> TSStart::run(ScriptLoop* bridge, std::string pack_dir, std::string cache_dir, ARToolkit* kit) {
  PackageFiles& files = PackageFiles::of(*tree());
  if (!bridge || !kit) co_return false;
  // A pack with both files starts from app.js.
  const std::string main = files.exists(pack_dir + "app.js") ? "app.js" : files.exists(pack_dir + "app.ts") ? "app.ts" : "";
  if (main.empty()) {
    why_ = "no app.js or app.ts in the pack";
    co_return false;
  }
  const ModuleCopies copies = copy_modules(files, pack_dir, cache_dir, copy_limit_);
  if (!copies.ok()) {
    log::warn("app %s: %s", log::escape(kit->app_id()).c_str(), log::escape(copies.error).c_str());
    why_ = copies.error;
    co_return false;
  }
  kit_ = Ref<ARToolkit>(kit);
  // This reference turns empty when the node is freed. The coroutine can outlive the node, so it
  // is tested before any member is read.
  Ref<TSStart> self(this);
  bridge->enlist(this);
  bridge->run(fs::join(cache_dir, main), id());
  if (!self) co_return false;
  // The loop may have reported failure inside run() already. Awaiting then would miss a signal
  // that has been emitted.
  if (!done_) co_await finished;
  if (!self) co_return false;
  co_return ok_;
}

}  // namespace orv::shell
