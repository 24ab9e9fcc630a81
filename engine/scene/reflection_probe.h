#pragma once

#include <cstdint>

#include "engine/scene/visual_instance.h"

namespace orv {

enum class ProbeUpdateMode { Once, Always };
enum class ProbeAmbientMode { Disabled, Environment, Color };

// The plain settings of a reflection probe, apart so that a copy takes them all.
struct ReflectionProbeSettings {
  Vec3 size{20.0f, 20.0f, 20.0f};  // metres, the box around the probe
  Vec3 origin_offset{0.0f};        // where it captures from, in its space
  bool box_projection = false;
  // An interior probe captures no sky and gives its own ambient instead.
  bool interior = false;
  float intensity = 1.0f;
  float blend_distance = 1.0f;  // metres inside the box over which it fades in
  float max_distance = 0.0f;    // metres the capture sees; 0: as far as the box reaches
  ProbeUpdateMode update_mode = ProbeUpdateMode::Once;
  // Faces of its cube captured a frame, 1 to 6, while a capture of it (its
  // first, or one asked for) runs: fewer spread the capture's drawing over
  // frames, and surfaces reflect the earlier capture (none before the first)
  // until the last face is drawn. An Always probe captures all six each frame.
  int capture_faces_per_frame = 6;
  // Whether what it captures is drawn with its shadows (else lit unshadowed).
  bool enable_shadows = true;
  // The ambient light surfaces inside its box take: the environment's, none,
  // or its own colour at its energy.
  ProbeAmbientMode ambient_mode = ProbeAmbientMode::Environment;
  Color ambient_color{0, 0, 0, 1};  // sRGB
  float ambient_energy = 1.0f;
};

// Captures its surroundings into a cube map from its position (plus the
// origin offset) and gives surfaces inside its box their specular
// reflections from it. With box projection a reflection is looked up where
// the reflected ray leaves the box, so nearby walls land in the right place.
class ReflectionProbe : public VisualInstance, public ReflectionProbeSettings {
 public:
  using UpdateMode = ProbeUpdateMode;
  using AmbientMode = ProbeAmbientMode;

  explicit ReflectionProbe(std::string name = "ReflectionProbe") : VisualInstance(std::move(name)) {}

  // Layers it captures (the geometry it sees) ...
  std::uint32_t cull_mask() const { return cull_mask_; }
  void set_cull_mask(std::uint32_t mask) { cull_mask_ = mask; }
  // ... and layers of the geometry it reflects onto.
  std::uint32_t reflection_mask() const { return reflection_mask_; }
  void set_reflection_mask(std::uint32_t mask) { reflection_mask_ = mask; }

  // A probe updated once captures again after this (a moved probe, a changed room).
  void request_update() { ++update_serial_; }
  std::uint64_t update_serial() const { return update_serial_; }

  Aabb local_aabb() const override { return Aabb::from_center(Vec3(0.0f), size * 0.5f); }

 protected:
  // The copy captures anew: it has made no capture yet.
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override {
    auto copy = std::make_unique<ReflectionProbe>(name());
    copy_into(*copy, copies);
    return copy;
  }
  void copy_into(ReflectionProbe& copy, DuplicateContext& copies) const {
    VisualInstance::copy_into(copy, copies);
    static_cast<ReflectionProbeSettings&>(copy) = *this;
    copy.cull_mask_ = cull_mask_;
    copy.reflection_mask_ = reflection_mask_;
  }

 private:
  std::uint32_t cull_mask_ = kAllLayers;
  std::uint32_t reflection_mask_ = kAllLayers;
  std::uint64_t update_serial_ = 1;
};

}  // namespace orv
