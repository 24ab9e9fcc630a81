#pragma once

// The geometry under tile building: face order, normals, and the weld that
// turns a cell's faces into one indexed tile. Internal to the room mesh.

#include "engine/math/vector.h"
#include "shell/room/mesh/room_mesh_tiles.h"

namespace orv::shell::detail {

// The triangle rotated (winding kept) to start at its lexicographically
// smallest corner.
Face ordered_face(const Vec3& a, const Vec3& b, const Vec3& c);

// (b - a) x (c - a), in double so that degenerate faces are told reliably.
Vec3d face_cross(const Vec3& a, const Vec3& b, const Vec3& c);
// Its unit vector, or zero for a degenerate face.
Vec3d face_normal(const Vec3& a, const Vec3& b, const Vec3& c);
bool degenerate(const Vec3& a, const Vec3& b, const Vec3& c);

// A face of the floor band of `plane`: every corner within FLOOR_BAND of
// it, and the normal within UP_DOT of its normal.
bool floor_face(const Vec3& a, const Vec3& b, const Vec3& c, const Plane& plane);

// Welds the faces (three points each, in the given order) on a 10 um
// lattice from the cell's lowest corner, drops faces that lose a corner or
// repeat a kept face with the same winding, collapses short edges inside
// flat fans in one pass, and compacts what is left into a tile of the cell
// (revision 0, not saved, no parts, no surface).
MeshTile weld_tile(const CellKey& key, const Points& points);

}  // namespace orv::shell::detail
