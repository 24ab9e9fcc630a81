#pragma once

// The replisome climax node's shared services: the clean unit sphere every
// atom mesh of the atomic act is made from.
#include <string>

#include "engine/render/mesh.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/machines/dna_wrap.h"

namespace orv::shell {

class DnaReplisomeClimax : public Node3D {
 public:
  struct Surface {
    // A UV sphere of radius 1 with `radial` segments and `rings` rings
    // between the poles (rings + 1 bands), as the sphere primitive makes
    // it, without its zero-area pole triangles.
    static SurfaceArrays sphere_arrays(int radial, int rings);
  };

  explicit DnaReplisomeClimax(std::string name = "DNAReplisomeClimax") : Node3D(std::move(name)) {}
};

using Replisome = DnaReplisomeClimax;

}  // namespace orv::shell
