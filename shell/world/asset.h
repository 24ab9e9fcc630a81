#pragma once

#include <memory>
#include <vector>

#include "engine/assets/model_asset.h"
#include "engine/math/aabb.h"
#include "engine/math/transform.h"
#include "engine/render/material.h"

namespace orv::shell {

// A model as node things show and collide with it: built once by the model
// cache, never changed, shared by every thing that shows it.
struct Asset {
  // The model's node tree, packed so it can be instanced any number of times.
  std::shared_ptr<const ModelAsset> scene;
  // From the model's own frame into its unit frame: longest side 1, the
  // centre of its base at the origin. The bounds and hulls are in that frame.
  Transform3D normalization;
  Aabb bounds;
  // At least one convex collider, each of at most 128 points unless a small
  // hull was kept whole.
  std::vector<std::vector<Vec3>> hulls;
  // In the order of the file's material list (the index space of a tint).
  std::vector<std::shared_ptr<StandardMaterial>> materials;
};

}  // namespace orv::shell
