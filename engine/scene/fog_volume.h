#pragma once

#include <memory>

#include "engine/render/material.h"
#include "engine/scene/visual_instance.h"

namespace orv {

enum class FogVolumeShape { Box, Ellipsoid };

// The plain settings of a fog volume, apart so that a copy takes them all.
struct FogVolumeSettings {
  FogVolumeShape shape = FogVolumeShape::Box;
  Vec3 size{2.0f, 2.0f, 2.0f};  // metres, the box around the node
  std::shared_ptr<Material> material;
};

// A local fog: a box or the ellipsoid inside it, filled by its material (a
// FogMaterial or a shader material of the fog dialect; none: a default fog
// material). The fog lies over what is behind it and stops at what is in
// front of it.
class FogVolume : public VisualInstance, public FogVolumeSettings {
 public:
  using Shape = FogVolumeShape;

  explicit FogVolume(std::string name = "FogVolume") : VisualInstance(std::move(name)) {}

  Aabb local_aabb() const override { return Aabb::from_center(Vec3(0.0f), size * 0.5f); }

 protected:
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override {
    auto copy = std::make_unique<FogVolume>(name());
    copy_into(*copy, copies);
    return copy;
  }
  void copy_into(FogVolume& copy, DuplicateContext& copies) const {
    VisualInstance::copy_into(copy, copies);
    static_cast<FogVolumeSettings&>(copy) = *this;
    copy.material = copies.share(material);
  }
};

}  // namespace orv
