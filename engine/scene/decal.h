#pragma once

#include <cstdint>
#include <memory>

#include "engine/render/texture.h"
#include "engine/scene/visual_instance.h"

namespace orv {

// The plain settings of a decal, apart so that a copy takes them all.
struct DecalSettings {
  Vec3 size{2.0f, 2.0f, 2.0f};  // metres, the box it projects through
  std::shared_ptr<Texture> albedo_texture;
  std::shared_ptr<Texture> normal_texture;
  std::shared_ptr<Texture> orm_texture;  // occlusion, roughness, metallic
  std::shared_ptr<Texture> emission_texture;
  float emission_energy = 1.0f;
  Color modulate{1.0f, 1.0f, 1.0f, 1.0f};
  float albedo_mix = 1.0f;   // 0 keeps the surface's albedo, 1 the decal's
  float normal_fade = 0.0f;  // fades where the surface turns away from the projection
  // Fades toward the top and bottom faces of the box (exponents, 0: none).
  float upper_fade = 0.3f;
  float lower_fade = 0.3f;
  bool distance_fade_enabled = false;
  float distance_fade_begin = 40.0f;  // metres from the camera
  float distance_fade_length = 10.0f;
};

// Projects its textures down its -y axis onto the surfaces inside its box.
class Decal : public VisualInstance, public DecalSettings {
 public:
  explicit Decal(std::string name = "Decal") : VisualInstance(std::move(name)) {}

  // Layers of the geometry it projects onto.
  std::uint32_t cull_mask() const { return cull_mask_; }
  void set_cull_mask(std::uint32_t mask) { cull_mask_ = mask; }
  bool projects_onto(std::uint32_t layers) const { return (layers & cull_mask_) != 0; }

  Aabb local_aabb() const override { return Aabb::from_center(Vec3(0.0f), size * 0.5f); }

 protected:
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override {
    auto copy = std::make_unique<Decal>(name());
    copy_into(*copy, copies);
    return copy;
  }
  void copy_into(Decal& copy, DuplicateContext& copies) const {
    VisualInstance::copy_into(copy, copies);
    static_cast<DecalSettings&>(copy) = *this;
    copy.cull_mask_ = cull_mask_;
  }

 private:
  std::uint32_t cull_mask_ = kAllLayers;
};

}  // namespace orv
