#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/math/vector.h"

namespace orv {

// Which way the binormal, cross(normal, tangent.xyz) * w, runs across the
// picture. The engine's own builders run it along growing v (down the
// picture); a glTF file runs it against growing v (up the picture, the way
// a normal map's green channel points), so tangents made for a glTF model
// must agree with those a file would have carried.
enum class BinormalDirection { AlongV, AgainstV };

// Per-vertex tangents of a triangle list: each triangle adds its dP/du and
// dP/dv (the directions of growing u and v across it) to its three
// vertices; a vertex's tangent is its summed dP/du made perpendicular to its
// normal and of unit length (any perpendicular when the sum vanishes, as on
// a vertex whose triangles have no uv area), and w is +1 or -1 so that the
// binormal runs the chosen way along its summed dP/dv. Normals need not be
// of unit length. Nothing when the arrays differ in length, `triangles` is
// not whole triangles or names a vertex past the arrays.
[[nodiscard]] std::optional<std::vector<Vec4>> triangle_tangents(std::span<const Vec3> positions,
                                                                 std::span<const Vec3> normals,
                                                                 std::span<const Vec2> uvs,
                                                                 std::span<const std::uint32_t> triangles,
                                                                 BinormalDirection binormal);

}  // namespace orv
