#pragma once

#include <memory>

#include "engine/render/material.h"
#include "engine/scene/visual_instance.h"

namespace orv {

// A local fog: a box or the ellipsoid inside it, filled by its material (a
// FogMaterial or a shader material of the fog dialect; none: a default fog
// material). The fog lies over what is behind it and stops at what is in
// front of it.
class FogVolume : public VisualInstance {
 public:
  enum class Shape { Box, Ellipsoid };

  explicit FogVolume(std::string name = "FogVolume") : VisualInstance(std::move(name)) {}

  Shape shape = Shape::Box;
  Vec3 size{2.0f, 2.0f, 2.0f};  // metres, the box around the node
  std::shared_ptr<Material> material;

  Aabb local_aabb() const override { return Aabb::from_center(Vec3(0.0f), size * 0.5f); }
};

}  // namespace orv
