#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/math/transform.h"
#include "engine/render/mesh.h"

namespace orv {

// A surface's vertices as a draw places them: first every blend shape added
// at its weight, then each vertex moved by its (up to four) weighted bind
// transforms. A backend that skins computes the same in its vertex stage;
// this one serves renderers that do not, culling, picking and tests.
struct DeformedVertices {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  // empty when the surface has none
};

// `blend_weights` holds one weight per blend shape (missing entries count as
// 0); `binds` one transform per skin bind, already in the mesh's space. A
// surface without bones, or an empty `binds`, is not skinned; a bone index
// past `binds` counts as the identity.
DeformedVertices deform_surface(const SurfaceArrays& arrays, std::span<const float> blend_weights,
                                std::span<const Transform3D> binds);

// Folds any number of (bone, weight) influences of one vertex into the
// kBonesPerVertex strongest: influences on the same bone are summed first,
// weights that are not positive and finite are dropped, and the kept ones are
// scaled to sum 1, strongest first (ties keep the lower bone first). Unused
// slots get bone 0 and weight 0; with no usable influence every weight is 0.
void fold_influences(std::span<const std::uint32_t> bones, std::span<const float> weights,
                     std::uint32_t out_bones[kBonesPerVertex], float out_weights[kBonesPerVertex]);

}  // namespace orv
