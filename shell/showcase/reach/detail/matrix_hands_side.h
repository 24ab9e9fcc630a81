#pragma once

#include <memory>
#include <optional>

#include "engine/math/transform.h"
#include "shell/showcase/reach/arm_solve.h"
#include "shell/showcase/reach/hand_continuity.h"
#include "shell/showcase/reach/matrix_hands.h"

namespace orv {
class MeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class LimbIKModifier3D;

// What the glyph arms keep per side, shared by the files that build,
// sample, solve and fixture-pose them.
struct MatrixHands::Side {
  MeshInstance* arm = nullptr;
  MeshInstance* cap = nullptr;
  std::shared_ptr<ShaderMaterial> depth;
  LimbIKModifier3D* solver = nullptr;
  Node3D* hand_target = nullptr;
  Node3D* elbow_pole = nullptr;
  int upper = -1;
  int lower = -1;
  ArmPole pole;
  bool wrist_orientation_tracked = false;
  // The body tracker's elbow in rig space for this drive, INF when none.
  Vec3 measured_elbow{INFINITY};
  // The advert lesson hands' fade record; none in the other variants.
  std::optional<HandContinuity> continuity;
  std::optional<Transform3D> fixture_wrist;
  std::optional<HandJointPoses> fixture_poses;
};

}  // namespace orv::shell
