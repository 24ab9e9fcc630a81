#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"

#include "engine/render/primitives.h"

namespace orv::shell {

SurfaceArrays DnaReplisomeClimax::Surface::sphere_arrays(int radial, int rings) {
  SurfaceArrays arrays =
      primitives::sphere_arrays({.radius = 1.0f, .height = 2.0f, .radial_segments = radial, .rings = rings});
  std::vector<std::uint32_t> kept;
  kept.reserve(arrays.indices.size());
  for (std::size_t t = 0; t + 2 < arrays.indices.size(); t += 3) {
    const Vec3& a = arrays.positions[arrays.indices[t]];
    const Vec3& b = arrays.positions[arrays.indices[t + 1]];
    const Vec3& c = arrays.positions[arrays.indices[t + 2]];
    const Vec3 face = glm::cross(b - a, c - a);
    if (glm::dot(face, face) <= 1e-16f) continue;
    kept.insert(kept.end(), {arrays.indices[t], arrays.indices[t + 1], arrays.indices[t + 2]});
  }
  arrays.indices = std::move(kept);
  return arrays;
}

}  // namespace orv::shell
