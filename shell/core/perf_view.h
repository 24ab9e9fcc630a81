#pragma once

#include "engine/core/record.h"
#include "engine/core/scene_tree.h"

namespace orv::shell {

// What the hub's "perf" op asks of the performance readout. The readout
// offers it as the tree's `PerfView` while it is in the tree; the one that
// entered last answers.
class PerfView {
 public:
  virtual ~PerfView() = default;

  // The tree's readout, or null (none in the tree, or it was freed).
  static PerfView* of(const SceneTree* tree) { return tree ? tree->singleton<PerfView>() : nullptr; }

  // Starts or stops a trace and switches the readout with it: {"ok", "msg"},
  // msg naming the trace file.
  virtual Record set_capture(bool active) = 0;
};

}  // namespace orv::shell
