/*
 * Bounds a modifier's influence and looks up its skeleton parent.
 */
#include "engine/scene/skeleton_modifier3d.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/skeleton3d.h"

namespace orv {

void SkeletonModifier3D::set_influence(float influence) {
  // Infinity becomes 0, not 1; clamp alone would let NaN through.
  influence_ = std::isfinite(influence) ? std::clamp(influence, 0.0f, 1.0f) : 0.0f;
}

Skeleton3D* SkeletonModifier3D::skeleton() const { return dynamic_cast<Skeleton3D*>(parent()); }

}  // namespace orv
