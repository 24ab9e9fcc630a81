#pragma once

namespace orv {

// Quality settings of the whole renderer. Every value is kept for backends
// that use it; the GL backend reads none of them and draws at its one
// quality (its shadow maps are 24-bit, its ambient occlusion one pass).
struct RenderSettings {
  enum class Quality { Off, VeryLow, Low, Medium, High, Ultra };

  Quality soft_shadow_filter_quality = Quality::Low;
  int directional_shadow_size = 4096;
  bool directional_shadow_16_bits = true;
  int positional_shadow_atlas_size = 4096;
  Quality ssao_quality = Quality::Medium;
  bool ssao_half_size = true;
  // Adaptive quality's target (0..1), the blur passes over the result, and
  // the distances in metres over which it fades out.
  float ssao_adaptive_target = 0.5f;
  int ssao_blur_passes = 2;
  float ssao_fadeout_from = 50.0f;
  float ssao_fadeout_to = 300.0f;
  Quality ssil_quality = Quality::Medium;
  bool ssil_half_size = true;
  float ssil_adaptive_target = 0.5f;
  int ssil_blur_passes = 4;
  float ssil_fadeout_from = 50.0f;
  float ssil_fadeout_to = 300.0f;
  int volumetric_fog_volume_size = 64;
  int volumetric_fog_volume_depth = 64;
  bool volumetric_fog_use_filter = true;
  bool screen_space_roughness_limiter_enabled = true;
  float screen_space_roughness_limiter_amount = 0.25f;
  float screen_space_roughness_limiter_limit = 0.18f;
  Quality subsurface_scattering_quality = Quality::Low;
  float subsurface_scattering_scale = 0.05f;
  float subsurface_scattering_depth_scale = 0.01f;
  int anisotropic_filtering_level = 2;  // 0..4: off, 2x, 4x, 8x, 16x
  float mesh_lod_threshold = 1.0f;
};

}  // namespace orv
