#pragma once

// The replisome climax node's shared services: the clean unit sphere every
// atom mesh of the atomic act is made from.
#include <memory>
#include <string>

#include "engine/render/mesh.h"
#include "engine/render/shader.h"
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

  // The atom sphere family. The prelude: the shared includes, `fog_mix`
  // and the facing, cavity and fog helpers. The body: its render-state
  // line, the prelude, then the thermal jitter, roll, feed pump, glint and
  // the sphere itself. Each variant is the spatial type line, its defines
  // and the body: impostor quads of unshaded protein atoms, lit impostor
  // quads, lit sphere meshes.
  static const std::string ATOM_FINISH;
  static const std::string ATOM_BODY;
  static const std::string PROTEIN_SPHERES;
  static const std::string ATOM_SPHERES;
  static const std::string ALL_ATOM_DNA;
  // A variant compiled against the package's include files.
  static std::shared_ptr<Shader> atom_shader(const std::string& code, const std::string& package_dir);
};

using Replisome = DnaReplisomeClimax;

}  // namespace orv::shell
