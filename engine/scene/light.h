#pragma once

#include <memory>

#include "engine/math/color.h"
#include "engine/render/texture.h"
#include "engine/scene/visual_instance.h"

namespace orv {

// Whether a directional light also shows in (or only lights) the sky.
enum class LightSkyMode { LightAndSky, LightOnly, SkyOnly };

// The plain settings of a light, apart so that a copy takes them all.
struct LightSettings {
  Color color{1, 1, 1, 1};
  float energy = 1.0f;
  float indirect_energy = 1.0f;
  float specular = 0.5f;
  // Metres: the emitter's size (a soft light's radius); 0 is a point.
  float size = 0.0f;
  float volumetric_fog_energy = 1.0f;
  bool negative = false;
  // Kelvin: the colour of a glowing body of that temperature tints `color`;
  // 6500 (daylight) leaves it as it is.
  float temperature = 6500.0f;

  float range = 5.0f;        // omni, spot, area
  float attenuation = 1.0f;  // falloff exponent over the range
  float spot_angle = 45.0f;  // degrees from the axis to the cone's edge
  float spot_angle_attenuation = 1.0f;
  Vec2 area_size{1.0f, 1.0f};
  std::shared_ptr<Texture> projector;  // spot and omni

  // Area: the energy is spread over the rectangle (divided by its area in
  // square metres), so a larger light gives the same light in all; false
  // gives each square metre the full energy.
  bool area_normalize_energy = false;

  // How an omni light's shadow is mapped: a cube of six maps (the GL backend
  // draws every omni shadow so) or two paraboloids, cheaper and coarser.
  enum class OmniShadowMode { DualParaboloid, Cube };
  OmniShadowMode omni_shadow_mode = OmniShadowMode::Cube;

  bool shadow_enabled = false;
  float shadow_bias = 0.1f;
  float shadow_normal_bias = 1.0f;
  float shadow_opacity = 1.0f;
  float shadow_blur = 1.0f;
  float shadow_max_distance = 100.0f;  // directional

  LightSkyMode sky_mode = LightSkyMode::LightAndSky;
};

// A light of one kind, chosen when it is made. Directional lights shine
// along their -z from infinitely far; omni lights from their position over
// `range`; spot lights along -z within `spot_angle`; area lights from a
// rectangle of `area_size` facing -z. The cull mask says which render layers
// it lights.
class Light : public VisualInstance, public LightSettings {
 public:
  enum class Kind { Directional, Omni, Spot, Area };
  using SkyMode = LightSkyMode;

  explicit Light(Kind kind, std::string name = "Light") : VisualInstance(std::move(name)), kind_(kind) {}
  Kind kind() const { return kind_; }

  std::uint32_t cull_mask() const { return cull_mask_; }
  void set_cull_mask(std::uint32_t mask) { cull_mask_ = mask; }
  bool cull_mask_value(int layer) const { return layer_in_mask(cull_mask_, layer); }
  Error set_cull_mask_value(int layer, bool on) { return set_layer_in_mask(cull_mask_, layer, on); }
  // Whether the light reaches a node on these layers.
  bool lights_layers(std::uint32_t layers) const { return (layers & cull_mask_) != 0; }

  Aabb local_aabb() const override;

  // What light of a body glowing at `kelvin` (1000..40000) multiplies linear
  // colours by, relative to 6500 K, which is (1, 1, 1).
  static Vec3 temperature_factor(float kelvin);

 protected:
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
  void copy_into(Light& copy, DuplicateContext& copies) const;

 private:
  Kind kind_;
  std::uint32_t cull_mask_ = kAllLayers;
};

}  // namespace orv
