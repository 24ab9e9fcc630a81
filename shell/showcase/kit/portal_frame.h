#pragma once

#include <memory>

#include "engine/scene/node3d.h"
#include "shell/showcase/kit/portal_aperture.h"

namespace orv {
class Light;
class MeshInstance;
class MultiMeshInstance;
class StandardMaterial;
}  // namespace orv

namespace orv::shell {

// The small zipper a free-standing portal gate wears around its opening:
// two rows of glowing teeth up the edges, a thin rim rod along each tooth's
// segment, the pull ring at the fork and a light in front. It follows the
// opening: `layout` lays every piece again for the aperture given. Nothing
// of it casts a shadow.
class PortalFrame : public Node3D {
 public:
  // Teeth per side; each batch holds both sides (left first).
  static constexpr int kTeeth = 48;

  PortalFrame();

  // Lays the teeth and rods from 0.18 m (or the sill once lower) to the
  // top, slides the pull from the fork to the left jamb as the throat
  // opens and brightens the front light with the opening.
  void layout(const PortalAperture& aperture);

  MultiMeshInstance* teeth() const { return teeth_; }
  MultiMeshInstance* rods() const { return rods_; }
  MeshInstance* pull() const { return pull_; }
  Light* front_light() const { return light_; }
  const std::shared_ptr<StandardMaterial>& metal() const { return metal_; }
  const std::shared_ptr<StandardMaterial>& glow() const { return glow_; }

 private:
  std::shared_ptr<StandardMaterial> metal_;
  std::shared_ptr<StandardMaterial> glow_;
  MultiMeshInstance* teeth_ = nullptr;
  MultiMeshInstance* rods_ = nullptr;
  MeshInstance* pull_ = nullptr;
  Light* light_ = nullptr;
};

}  // namespace orv::shell
