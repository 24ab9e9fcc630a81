#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/core/task.h"
#include "engine/net/http_request.h"
#include "engine/script/script_runtime.h"
#include "shell/apps/app_disk.h"
#include "shell/apps/ar_toolkit.h"
#include "shell/core/apps_view.h"

namespace orv {
class HttpRequest;
class Node3D;
class TypeStripper;
}  // namespace orv

namespace orv::shell {

class ARToolkit;
class AppScript;
class ScriptLoop;

// The host of hub apps. An app comes as a pack (a zip archive of the files
// under apps/<id>/<version>/) that is downloaded once into the user cache,
// mounted into the package namespace and started: its entry module runs in
// a script realm of its own and receives its toolkit in `app_start(kit)`.
// Loads and unloads made by an op batch are staged and take effect only
// when the batch is acknowledged (`finish_batch`), so the hub never hears
// of an app from a batch it did not see answered; a replay commits at once.
class Apps : public Node, public AppsView {
 public:
  static constexpr std::int64_t LOAD_TIMEOUT_MS = 20000;
  static constexpr const char* CANCELLED = "app load cancelled";
  // The "lang" of apps written in the platform's own script language.
  static constexpr const char* NATIVE_LANG = "js";

  Apps();
  ~Apps() override;

  // Loads an app at `pose` (a pose record in room coordinates) before the
  // absolute `deadline`. {"ok": true, "pose"} or {"ok": false, "msg"}; every
  // failure but a superseded load also sends the "failed" event.
  Task<Record> load_app(Record app, Record pose, std::int64_t deadline, bool replay = false, std::string place = "");
  // Answers {"ok": false, "msg": "place [<version>]: <detail>"} after telling
  // the hub {"ev": "app_state", "app", "state": "failed", "msg"}.
  Record fail_place(const Record& app, const std::string& detail);
  // Cancels a load in flight and stages the removal.
  Record unload_app(const std::string& id);
  // Commits (acked) or discards what the finished batch staged, telling the
  // hub "ready" / "unloaded" for what it committed.
  void finish_batch(bool acked) override;
  // Every pending load stops ("app load cancelled"); active apps stay.
  void cancel_pending() override;
  // `fail_place`.
  Record refuse_load(const Record& app, const std::string& detail) override { return fail_place(app, detail); }
  // The replayed placements by app id: keeps (and moves) the active apps
  // whose descriptor and place match, disposes the others, and answers the
  // placements still to be loaded.
  std::vector<Record> reconcile(const std::map<std::string, Record>& placements);
  // A sculpture's body or root that the wearer let go of or that came to
  // rest: the hub hears {"ev": "moved", "id": target, "pose"} when it lies
  // elsewhere than its placement says (and the scene is ready).
  void sculpture_moved(const std::string& target, Node3D* node);
  // Ids of the apps as the hub should see them: staged loads included,
  // staged unloads left out.
  std::vector<std::string> ids() const;

  // A load under way elsewhere, cancelled by `cancel_pending`.
  void add_pending(const std::string& id, SpawnedTask task) { foreign_.push_back({id, std::move(task)}); }
  int pending_loads() const { return static_cast<int>(pending_.size() + foreign_.size()); }

  // ---- Reading back -------------------------------------------------------------
  Node3D* app_root(const std::string& id) const;
  ARToolkit* kit(const std::string& id) const;
  // The app placement of an active app, or null.
  Record placement(const std::string& id) const;
  // The realm limits of later loads, and the clock of their time limit
  // (the steady clock when empty).
  ScriptLimits& script_limits() { return limits_; }
  // What each app of later loads may send, make and keep.
  KitLimits& kit_limits() { return kit_limits_; }
  // What packs may download and unpack to and what all of them may keep,
  // read from the user settings when the host enters the tree (where the
  // disk bounds are enforced once; again after every download and start).
  AppBounds& bounds() { return bounds_; }
  void set_script_clock(ScriptRuntime::Now now) { script_now_ = std::move(now); }
  // Writes the pieces of pack downloads (tests: a disk that fails).
  void set_pack_writer(HttpRequest::DownloadWriter writer) { pack_writer_ = std::move(writer); }
  // The script time of one frame that every app's realm shares: each app
  // has an even share of it (see ScriptFrameBudget), so several apps, each
  // within its own budget, cannot hold the hub's answers back together.
  static constexpr std::int64_t SCRIPT_FRAME_BUDGET_MS = 60;
  // The bridge pack of the script runtime (a zip of apps/ts_bridge/), by
  // default the one the build makes; set before the host enters the tree.
  void set_bridge_pack(std::string path) { bridge_pack_ = std::move(path); }
  // The script runtime's event loop once a "ts" app needed it, else null.
  ScriptLoop* ts_loop() const { return ts_loop_.get(); }

  struct Start;

 protected:
  void _ready() override;
  void _physics_process(double delta) override;

 private:
  using StartPtr = std::shared_ptr<Start>;

  Record failed(const Record& app, const std::string& stage, const std::string& detail);
  Record abort(const StartPtr& s, const std::string& stage, const std::string& detail);
  // An abort of a pack that mounted: it is unmounted and dropped from the cache.
  Record reject(const StartPtr& s, const std::string& stage, const std::string& detail);
  std::string check(const Record& app, const Record& pose, std::string& stage);
  ScriptLoop* ts_bridge();
  void start_app(const StartPtr& s);
  bool start_finished(const Start& s) const;
  bool current(const StartPtr& s) const;
  Task<std::string> download(StartPtr s, std::string url, std::string file, std::int64_t deadline);
  std::string pack_url(const Record& app) const;
  std::string build(const StartPtr& s, std::string& stage, std::int64_t deadline);
  void stage_start(const std::string& id, StartPtr s);
  void commit(const std::string& id, const StartPtr& s);
  void cancel(const std::string& id, bool remember_replay);
  void dispose(const StartPtr& s);
  void cancel_drags(Node3D* container);
  // A kept app set to its replayed pose.
  void move_to(Start& s, const Record& pose);
  void on_callback_failed(const std::string& id, const StartPtr& s, const std::string& detail);
  void send(const Record& event);
  // Disk: the versions loads in flight, staged and active use ("id/version").
  std::set<std::string> versions_in_use() const;
  void tidy_disk();
  void bound_disk();
  void release_pack(const StartPtr& s);

  std::map<std::string, StartPtr> active_;
  std::map<std::string, StartPtr> pending_;
  std::vector<std::pair<std::string, StartPtr>> staged_;  // null for an unload
  std::map<std::string, Record> interrupted_;
  struct Foreign {
    std::string id;
    SpawnedTask task;
  };
  std::vector<Foreign> foreign_;
  ScriptLimits limits_;
  KitLimits kit_limits_;
  AppBounds bounds_;
  ScriptRuntime::Now script_now_;
  HttpRequest::DownloadWriter pack_writer_;
  std::string bridge_pack_;
  Ref<ScriptLoop> ts_loop_;
};

}  // namespace orv::shell
