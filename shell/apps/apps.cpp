#include "shell/apps/apps.h"

#include <algorithm>
#include <cstdio>

#include "engine/core/scene_tree.h"
#include "shell/core/link.h"

namespace orv::shell {

Apps::Apps() : Node("Apps") {}

Record Apps::fail_place(const Record& app, const std::string& detail) {
  std::string version = rec::get_string(app, "version", "?");
  if (!rec::is_string(app, "version")) version = "?";
  std::string msg = "place [" + version + "]: " + detail;
  if (Link* link = tree() ? tree()->singleton<Link>() : nullptr) {
    link->send_event(Record{{"ev", "app_state"}, {"app", rec::get_string(app, "id")}, {"state", "failed"}, {"msg", msg}});
  }
  return Record{{"ok", false}, {"msg", msg}};
}

Record Apps::unload_app(const std::string& id) {
  std::erase(staged_loads_, id);
  if (std::find(loaded_.begin(), loaded_.end(), id) != loaded_.end() &&
      std::find(staged_unloads_.begin(), staged_unloads_.end(), id) == staged_unloads_.end()) {
    staged_unloads_.push_back(id);
  }
  return Record{{"ok", true}};
}

void Apps::finish_batch(bool acked) {
  Link* link = tree() ? tree()->singleton<Link>() : nullptr;
  if (acked) {
    for (const auto& id : staged_loads_) {
      if (std::find(loaded_.begin(), loaded_.end(), id) == loaded_.end()) loaded_.push_back(id);
      if (link) link->send_event(Record{{"ev", "app_state"}, {"app", id}, {"state", "ready"}});
    }
    for (const auto& id : staged_unloads_) {
      std::erase(loaded_, id);
      if (link) link->send_event(Record{{"ev", "app_state"}, {"app", id}, {"state", "unloaded"}});
    }
  }
  staged_loads_.clear();
  staged_unloads_.clear();
}

void Apps::cancel_pending() {
  for (auto& p : pending_) p.task.cancel();
  pending_.clear();
}

std::vector<std::string> Apps::ids() const {
  std::vector<std::string> out;
  for (const auto& id : loaded_)
    if (std::find(staged_unloads_.begin(), staged_unloads_.end(), id) == staged_unloads_.end()) out.push_back(id);
  for (const auto& id : staged_loads_)
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

}  // namespace orv::shell
