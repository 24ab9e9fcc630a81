#pragma once

#include "engine/xr/xr_hand_mesh.h"

namespace orv::detail {

// The simulated runtime's hand mesh: the open rest hand, each finger bone a
// tube of its joint's radius, the palm a flat box, each piece skinned to
// the joint it starts from.
XRHandMeshData sim_hand_mesh(TrackerHand hand);

}  // namespace orv::detail
