#pragma once

// The face pairing behind the surface comparison of tiles. Internal to the
// room mesh; callers use RoomMeshTiles::same_surface and includes_surface.

#include "shell/room/mesh/room_mesh_tiles.h"

namespace orv::shell::detail {

// Whether two faces lie within SURFACE_TOLERANCE corner by corner, matched
// in cyclic order only, and face the same way.
bool faces_close(const Face& f, const Face& g);

// Whether every face copy of `previous` can be paired with its own copy of a
// close face of `observed`: a maximum matching over face counts, searched
// only among faces whose centroids share a 1 cm bin or lie in a
// neighbouring one. False once `cancelled` answers true.
bool includes_surface(const Surface& observed, const Surface& previous, const Cancelled& cancelled);

}  // namespace orv::shell::detail
