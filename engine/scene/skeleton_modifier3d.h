#pragma once

#include <string>

#include "engine/core/signal.h"
#include "engine/scene/node3d.h"

namespace orv {

class Skeleton3D;

// A step of its parent skeleton's modifier pass (see Skeleton3D): once per
// frame, in child order, an active modifier rewrites bone poses through the
// skeleton's pose accessors; the skeleton then blends what it wrote with
// the pose it found by `influence` and emits `modification_processed`.
// A modifier that is not a direct child of a skeleton never runs.
class SkeletonModifier3D : public Node3D {
 public:
  explicit SkeletonModifier3D(std::string name = "SkeletonModifier3D") : Node3D(std::move(name)) {}

  // Inactive modifiers are skipped (and announce nothing).
  bool is_active() const { return active_; }
  void set_active(bool on) { active_ = on; }
  // 0 leaves the pose as the modifier found it, 1 keeps what it wrote;
  // clamped to 0..1.
  float influence() const { return influence_; }
  void set_influence(float influence);

  // The parent, when it is a skeleton; null otherwise.
  Skeleton3D* skeleton() const;

  // After this modifier's step and its blend, inside the pass.
  Signal<> modification_processed;

  // Called by Skeleton3D for its pass; not for general use.
  void run_modification(double delta) { _process_modification(delta); }

 protected:
  // `delta` is the frame's length in seconds (0 for a pass run by hand).
  virtual void _process_modification(double delta) = 0;

 private:
  bool active_ = true;
  float influence_ = 1.0f;
};

}  // namespace orv
