#pragma once

#include "engine/math/transform.h"
#include "engine/math/vector.h"

namespace orv::shell {

// One mitochondrion body: its pose in the space of "MacroRoot", the pose's
// origin and a point on its outer membrane.
struct CompanionAnchor {
  Transform3D pose;
  Vec3 center{0.0f};
  Vec3 contact{0.0f};
};

}  // namespace orv::shell
