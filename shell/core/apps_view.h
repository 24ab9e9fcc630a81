#pragma once

#include <string>

#include "engine/core/record.h"

namespace orv {
class SceneTree;
}

namespace orv::shell {

// What the link asks of the app host: app loads answer the hub only once
// their batch was acknowledged, and a lost session ends the loads that
// waited on it. The app host offers it as the tree's `AppsView`.
class AppsView {
 public:
  virtual ~AppsView() = default;

  // The tree's app host, or null.
  static AppsView* of(const SceneTree* tree);

  // A batch that loaded or unloaded apps was answered (`acked`) or lost.
  virtual void finish_batch(bool acked) = 0;
  // Cancels every load still waiting, before the link reports the drop.
  virtual void cancel_pending() = 0;
  // The answer to a load of `app` (the op's app record) that cannot be
  // kept, with why: it fails at the place stage, and the hub hears so.
  virtual Record refuse_load(const Record& app, const std::string& detail) = 0;
};

}  // namespace orv::shell
