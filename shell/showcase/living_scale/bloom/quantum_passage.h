#pragma once

// The coda's passage between the atom and the bloom: 416 field lines and
// 28,672 travelling quanta, two instanced batches of flat strips whose
// whole shape the passage shader computes from the instance index.
#include <memory>

#include "engine/math/vector.h"
#include "engine/scene/node3d.h"

namespace orv {
class MultiMeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class QuantumPassage : public Node3D {
 public:
  static constexpr int FILAMENTS = 416;
  static constexpr int PARTICLES = 28672;
  static constexpr const char* SHADER = "showcase/living_scale/bloom/passage";

  QuantumPassage() : Node3D("QuantumPassage") {}

  // The two batches, the node hidden. In a tree.
  void build();
  // Visible exactly while 0 < trip < 1; `focus` and `light` in the coda's frame.
  void stage(double trip, const Vec3& focus, const Vec3& light);

  MultiMeshInstance* lines() const { return lines_; }
  MultiMeshInstance* quanta() const { return quanta_; }

 private:
  MultiMeshInstance* batch(const char* name, int instances, int segments, bool particles, int priority);

  MultiMeshInstance* lines_ = nullptr;
  MultiMeshInstance* quanta_ = nullptr;
};

}  // namespace orv::shell
