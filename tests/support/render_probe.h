#pragma once

// What the render suites read back: a pixel in 8-bit channels, and the
// unshaded green quad they draw behind what they test.

#include <memory>

#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"

namespace orv::test {

struct Pixel {
  int r, g, b, a;
};

inline Pixel pixel(const Image& img, const Vec2& at) {
  const Color c = img.get_pixel(int(at.x), int(at.y));
  auto q = [](float v) { return int(v * 255.0f + 0.5f); };
  return {q(c.r), q(c.g), q(c.b), q(c.a)};
}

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
