#pragma once

#include <memory>
#include <vector>

#include "engine/math/transform.h"
#include "engine/math/vector.h"

namespace orv {
class Mesh;
}

namespace orv::shell::study_shapes {

// An outline in the xy-plane (a simple polygon, either winding) extruded
// `depth` metres along z, centred on z = 0: the front face at +depth/2
// facing +z, the back at -depth/2 facing -z and side walls facing outward,
// every face wound to be front-facing from the side its normal points to.
// Flat (depth 0): the front face alone, at z = 0. Texture coordinates run
// over the outline's bounding rectangle on the faces and along the edge
// (metres) and the depth on the walls, v flipped; tangents are generated.
// Null for an outline that does not triangulate.
std::shared_ptr<Mesh> prism(const std::vector<Vec2>& outline, float depth);

// The chamfered octagon of a beam's cross-section (width, height); the
// chamfer is min(0.02, 0.34 x the smaller half size).
std::vector<Vec2> timber_outline(const Vec2& section);
// The frame of a beam from a to b: x its width axis, y its height axis, z
// along a -> b (unit axes), origin the midpoint. The width axis is level
// (up x axis, up = +y), except for near-vertical members, whose width runs
// with up = -z (a post's width along x and its height along z).
Transform3D timber_frame(const Vec3& a, const Vec3& b);

// The outline of one stone of an elliptical arch springing at `spring`:
// from angle a to b between the elliptical radii `inner` and `outer`, each
// of the four corners cut into two points 6.5 % of the way toward its
// neighbours (an octagon).
std::vector<Vec2> arch_outline(float a, float b, float spring, const Vec2& inner, const Vec2& outer);

}  // namespace orv::shell::study_shapes
