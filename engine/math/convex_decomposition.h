#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/math/vector.h"

namespace orv {

struct DecompositionOptions {
  // At most this many pieces, each of at most this many corner points.
  int max_hulls = 6;
  int max_vertices = 24;
  // About this many cells of the voxel grid laid over the mesh's box.
  int voxel_resolution = 20000;
  // A piece is convex enough once the empty space inside its hull is at
  // most this share of the mesh's box volume.
  double max_concavity = 0.005;
};

// An approximate convex decomposition of a closed triangle mesh (three
// corners per triangle, any winding as long as it is the same throughout):
// convex pieces that together cover the mesh, each given by its corner
// points.
//
// The mesh is filled into a voxel grid; the piece whose hull holds the most
// empty cells is split by the axis-aligned plane that leaves the least
// empty space inside the two halves' hulls, until every piece is convex
// enough or there are `max_hulls` pieces. Each piece is the hull of the
// mesh clipped to its box (so pieces keep the mesh's real surfaces and a gap
// between two parts stays open), reduced to `max_vertices` points that
// span it. Pieces without volume are left out.
//
// Nothing (no value) when `stopped` fired (tested often); an empty list for
// a mesh without volume or with corners that are not finite.
std::optional<std::vector<std::vector<Vec3>>> convex_decomposition(std::span<const Vec3> corners,
                                                                   const DecompositionOptions& options = {},
                                                                   const std::function<bool()>& stopped = {});

}  // namespace orv
