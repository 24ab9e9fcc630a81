#pragma once

#include "engine/math/transform.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

// The intro emblem that greets the wearer once per run: it gathers 1.25 m in
// front of the eyes, holds, fades and frees itself 3.2 s after it began.
class Riser : public Node3D {
 public:
  static constexpr double DONE = 1.65;
  static constexpr double SUNSET = 2.35;
  static constexpr double END = 3.2;
  static constexpr float DISTANCE = 1.25f;
  static constexpr float ORB_RADIUS = 0.0533f;

  Riser();

  // True once an emblem has started in this run (per tree).
  static bool played(const SceneTree& tree);
  static void set_played(SceneTree& tree, bool on);

  // False when the intro already played or the node is not in the scene.
  bool start(const Transform3D& head);
  // Jumps to the finished emblem on the next frame.
  void skip_to_lockup() { skip_ = true; }
  double time() const { return t_; }

 protected:
  void _process(double delta) override;

 private:
  double t_ = -1.0;
  bool skip_ = false;
  Node3D* orb_ = nullptr;
};

}  // namespace orv::shell
