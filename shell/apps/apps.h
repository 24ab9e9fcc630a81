#pragma once

#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/core/task.h"

namespace orv::shell {

// The host of hub apps. Loads and unloads made by an op batch are staged
// and take effect only when the batch is acknowledged (`finish_batch`), so
// the hub never hears of an app from a batch it did not see answered.
class Apps : public Node {
 public:
  static constexpr std::int64_t LOAD_TIMEOUT_MS = 20000;
  static constexpr const char* CANCELLED = "app load cancelled";

  Apps();

  // Answers {"ok": false, "msg": "place [<version>]: <detail>"} after telling
  // the hub {"ev": "app_state", "app", "state": "failed", "msg"}.
  Record fail_place(const Record& app, const std::string& detail);

  // Stages the unload of a loaded app until the batch is acknowledged.
  Record unload_app(const std::string& id);

  // Commits (acked) or discards what the finished batch staged, telling the
  // hub "ready" / "unloaded" for what it committed.
  void finish_batch(bool acked);
  // Every pending load stops ("app load cancelled").
  void cancel_pending();
  // Ids of the loaded apps as the hub should see them: staged loads
  // included, staged unloads left out.
  std::vector<std::string> ids() const;

  // A load under way, cancelled by `cancel_pending`.
  void add_pending(const std::string& id, SpawnedTask task) { pending_.push_back({id, std::move(task)}); }
  int pending_loads() const { return static_cast<int>(pending_.size()); }

 private:
  struct Pending {
    std::string id;
    SpawnedTask task;
  };
  std::vector<std::string> loaded_;
  std::vector<std::string> staged_loads_;
  std::vector<std::string> staged_unloads_;
  std::vector<Pending> pending_;
};

}  // namespace orv::shell
