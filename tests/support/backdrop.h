#pragma once

// The backdrop the render suites draw behind what they test: an unshaded
// green square.
#include <memory>

#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"

namespace orv::test {

// An unshaded green square of `size` metres facing +z at `at`.
inline MeshInstance* green_quad(Node* parent, const Vec3& at, float size = 1.2f) {
  primitives::QuadShape shape;
  shape.size = Vec2(size);
  auto* quad = parent->make_child<MeshInstance>(primitives::quad(shape), "Quad");
  auto green = std::make_shared<StandardMaterial>();
  green->shading = ShadingMode::Unshaded;
  green->albedo_color = Color(0, 1, 0);
  quad->set_material_override(green);
  quad->set_position(at);
  return quad;
}

}  // namespace orv::test
