#pragma once

#include <memory>

#include "engine/math/color.h"
#include "engine/render/material.h"

namespace orv {

// The fields of the built-in fog material, apart so that a copy takes them all.
struct FogMaterialFields {
  // How much light one metre of fog takes away (an extinction per metre).
  float density = 1.0f;
  // The share of the light reaching the fog that it sends on toward the eye.
  Color albedo{1, 1, 1, 1};
  // Light the fog gives of its own, per metre, as a colour times energy.
  Color emission{0, 0, 0, 1};
  // The density falls by half for each 1 / `height_falloff` metres above the
  // volume's centre (0: even).
  float height_falloff = 0.0f;
  // Metres inside the volume's surface over which the fog fades in (0: a
  // sharp edge).
  float edge_fade = 0.1f;

  bool operator==(const FogMaterialFields&) const = default;
};

// The built-in material of fog volumes: an even fog of one colour that thins
// upward and toward the volume's edge. Plain fields, read by the backend at
// every draw. A fog volume may instead take a shader material of the fog
// dialect (`shader_type fog;`).
class FogMaterial final : public Material, public FogMaterialFields {
 public:
  std::shared_ptr<Material> duplicate() const override {
    auto copy = std::make_shared<FogMaterial>();
    static_cast<FogMaterialFields&>(*copy) = *this;
    copy_base_to(*copy);
    return copy;
  }
};

}  // namespace orv
