#pragma once

#include <memory>

#include "engine/math/vector.h"
#include "engine/render/mesh.h"

namespace orv::shape_meshes {

// Segments around a round shape of `radius`: enough that its flat facets
// stray from the true surface by at most half a millimetre (or a five
// hundredth of the radius, for large shapes), from 12 to 64.
int round_segments(float radius);

// The plain shapes, tessellated by their size and shared: every caller
// asking for the same shape at the same size gets the same mesh while one
// of them holds it. The meshes carry no material (callers set theirs on
// the instance) and must not be changed.
std::shared_ptr<Mesh> box(Vec3 size);
std::shared_ptr<Mesh> sphere(float radius);
std::shared_ptr<Mesh> cylinder(float radius, float height);
std::shared_ptr<Mesh> capsule(float radius, float height);

}  // namespace orv::shape_meshes
