#pragma once

#include <array>
#include <memory>

#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/material.h"
#include "engine/render/resource.h"

namespace orv {

// A sky of four colours: from the zenith to the horizon and from the
// horizon down, each blended along its curve, and a disc for each
// directional light the sky shows.
struct ProceduralSkyFields {
  orv::Color sky_top_color{0.385f, 0.454f, 0.55f, 1};
  orv::Color sky_horizon_color{0.6463f, 0.6558f, 0.6708f, 1};
  float sky_curve = 0.15f;
  float sky_energy_multiplier = 1.0f;
  orv::Color ground_bottom_color{0.2f, 0.169f, 0.133f, 1};
  orv::Color ground_horizon_color{0.6463f, 0.6558f, 0.6708f, 1};
  float ground_curve = 0.02f;
  float ground_energy_multiplier = 1.0f;
  // Degrees: the sun disc's radius, and where its glow fades out.
  float sun_angle_max = 30.0f;
  float sun_curve = 0.15f;
};

class ProceduralSkyMaterial final : public Material, public ProceduralSkyFields {
 public:
  std::shared_ptr<Material> duplicate() const override;
};

// A sky drawn from a material (a sky shader, normally); it can also light
// the scene and give reflections.
class Sky : public Resource {
 public:
  enum class ProcessMode { Automatic, Quality, Incremental, RealTime };
  std::shared_ptr<Material> material;
  int radiance_size = 256;  // pixels of the radiance map
  ProcessMode process_mode = ProcessMode::Automatic;

  std::shared_ptr<Sky> duplicate() const;
};

enum class BackgroundMode { ClearColor, Color, Sky };
enum class AmbientSource { Background, Disabled, Color, Sky };
enum class ReflectionSource { Background, Disabled, Sky };
enum class ToneMapper { Linear, Reinhard, Filmic, Aces, AgX };
enum class FogMode { Exponential, Depth };
enum class GlowBlendMode { Additive, Screen, Softlight, Replace, Mix };

// The fields of an environment, apart so that a copy takes them all.
struct EnvironmentFields {
  // Background: the viewport's clear colour, a colour of its own or the sky.
  BackgroundMode background = BackgroundMode::ClearColor;
  orv::Color background_color{0, 0, 0, 1};
  float background_energy = 1.0f;
  std::shared_ptr<Sky> sky;
  Vec3 sky_rotation{0.0f};  // Euler Y-X-Z, radians

  AmbientSource ambient_source = AmbientSource::Background;
  orv::Color ambient_color{0, 0, 0, 1};
  float ambient_energy = 1.0f;
  float ambient_sky_contribution = 1.0f;
  // What surfaces reflect where no probe covers them: the sky (Sky, or
  // Background when the background is the sky; its blurrier levels for
  // rougher surfaces), else the flat ambient light.
  ReflectionSource reflection_source = ReflectionSource::Background;

  ToneMapper tonemap = ToneMapper::Linear;
  float tonemap_exposure = 1.0f;
  float tonemap_white = 1.0f;
  // AgX only: how far the curve spreads values from middle grey in log
  // space (1: as the curve is; above 1 darker darks and brighter lights).
  float tonemap_agx_contrast = 1.0f;

  bool fog_enabled = false;
  FogMode fog_mode = FogMode::Exponential;
  orv::Color fog_light_color{0.518f, 0.553f, 0.608f, 1};
  float fog_light_energy = 1.0f;
  // How much of the first directional light's colour the fog gains where the
  // view looks toward that light (0: none), tightly round its direction.
  float fog_sun_scatter = 0.0f;
  float fog_density = 0.01f;
  float fog_height = 0.0f;
  float fog_height_density = 0.0f;
  float fog_sky_affect = 1.0f;
  float fog_depth_begin = 10.0f;
  float fog_depth_end = 100.0f;
  float fog_depth_curve = 1.0f;

  // Fog through the whole view, from the eye up to `length` metres of view
  // depth (farther surfaces take the fog of that depth): of this density
  // (per metre), scattering its albedo of the light that reaches it and
  // giving off its emission (per metre, times the energy).
  bool volumetric_fog_enabled = false;
  float volumetric_fog_density = 0.05f;
  orv::Color volumetric_fog_albedo{1, 1, 1, 1};
  orv::Color volumetric_fog_emission{0, 0, 0, 1};
  float volumetric_fog_emission_energy = 1.0f;
  float volumetric_fog_length = 64.0f;
  // How much finer the fog's detail is near the eye than far off (1: alike).
  float volumetric_fog_detail_spread = 2.0f;
  // The light lights send toward the eye: more looking toward them above 0,
  // less below, alike every way at 0 (-1..1).
  float volumetric_fog_anisotropy = 0.2f;
  // How much of the view's ambient light the fog scatters.
  float volumetric_fog_ambient_inject = 0.0f;
  // How much indirect light it would take; kept, as nothing here draws any.
  float volumetric_fog_gi_inject = 1.0f;
  // How much of the sky the fog covers (0: none, 1: as far as its length).
  float volumetric_fog_sky_affect = 1.0f;
  // Blending with earlier frames; kept, as every frame is marched whole.
  bool volumetric_fog_temporal_reprojection = true;
  float volumetric_fog_temporal_reprojection_amount = 0.9f;

  bool glow_enabled = false;
  std::array<float, 7> glow_levels{0, 0, 1, 0, 1, 0, 0};
  float glow_intensity = 0.8f;
  float glow_strength = 1.0f;
  float glow_bloom = 0.0f;
  GlowBlendMode glow_blend = GlowBlendMode::Softlight;
  float glow_hdr_threshold = 1.0f;
  float glow_hdr_scale = 2.0f;
  // Luminance above which a pixel glows no more, against single hot pixels.
  float glow_hdr_luminance_cap = 12.0f;
  // How much of the glow shows in the Mix blend mode.
  float glow_mix = 0.05f;
  // The level weights divided by their sum, so the glow keeps its energy.
  bool glow_normalized = false;

  // Screen-space effects and signed-distance-field global illumination,
  // kept for every backend. The GL backend draws ambient occlusion (from
  // the depth, over all of the light; the two affect values are kept) and
  // none of the others.
  bool ssao_enabled = false;
  float ssao_radius = 1.0f;
  float ssao_intensity = 2.0f;
  float ssao_power = 1.5f;
  float ssao_detail = 0.5f;
  float ssao_horizon = 0.06f;
  float ssao_sharpness = 0.98f;
  float ssao_light_affect = 0.0f;
  float ssao_ao_channel_affect = 0.0f;
  bool ssil_enabled = false;
  float ssil_radius = 5.0f;
  float ssil_intensity = 1.0f;
  float ssil_sharpness = 0.98f;
  float ssil_normal_rejection = 1.0f;
  bool ssr_enabled = false;
  int ssr_max_steps = 64;
  float ssr_fade_in = 0.15f;
  float ssr_fade_out = 2.0f;
  float ssr_depth_tolerance = 0.2f;
  bool sdfgi_enabled = false;
  int sdfgi_cascades = 4;
  float sdfgi_min_cell_size = 0.2f;
  float sdfgi_energy = 1.0f;
  bool sdfgi_use_occlusion = false;
  float sdfgi_bounce_feedback = 0.5f;

  // Applied to the display values, after tone mapping.
  bool adjustment_enabled = false;
  float adjustment_brightness = 1.0f;
  float adjustment_contrast = 1.0f;
  float adjustment_saturation = 1.0f;
};

// What surrounds a 3D world: background, ambient light, fog, tone mapping
// and glow. Every field is kept even where a backend draws only part of it.
class Environment final : public Resource, public EnvironmentFields {
 public:
  // A copy of every field (the sky is shared, not copied).
  std::shared_ptr<Environment> duplicate() const;
};

}  // namespace orv
