#pragma once

#include <vector>

#include "engine/core/error.h"
#include "engine/render/mesh.h"

namespace orv {

struct LodOptions {
  // Vertices at one position whose other attributes agree and whose normals
  // are closer than this count as one for simplifying, so the simplifier
  // may collapse across such soft normal seams (degrees).
  float normal_merge_angle = 60.0f;
  // Where a coarse level's faces around a vertex turn further than this from
  // the vertex's normal, the level gets its own copy of the vertex with the
  // faces' normal, so a simplified hard edge stays hard (degrees).
  float normal_split_angle = 25.0f;
  // Each level aims at this share of the one before; the chain ends when a
  // level no longer shrinks by a tenth, or at `max_levels`.
  float ratio = 0.5f;
  int max_levels = 12;
  // No level below this many triangles.
  int min_triangles = 4;
};

struct LodChain {
  // The source's vertices, then the copies the levels' split normals added.
  SurfaceArrays arrays;
  std::vector<SurfaceLod> lods;  // finest first
};

// Levels of detail of a triangle surface through meshoptimizer's
// simplifier. The full-detail surface is left as it is (the returned arrays
// start with its vertices and keep its indices); each level is a shorter
// index list into those arrays with the error it makes. A surface too
// small to simplify gets no levels. InvalidParameter for anything but
// valid triangle arrays.
Error generate_lods(const SurfaceArrays& source, const LodOptions& options, LodChain& out);
// The same for every triangle surface of the mesh, in place.
Error generate_lods(Mesh& mesh, const LodOptions& options = {});

// The level for a triangle budget: the finest whose index count is at most
// three times the target, else the coarsest. -1 when there are no levels.
int lod_for_triangle_target(const std::vector<SurfaceLod>& lods, int target_triangles);

}  // namespace orv
