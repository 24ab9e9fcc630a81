// The belfry's moonlit light rig and environment, and its weather: dust
// along three draughts, webs in the joinery, splashes on the sills and the
// rain falling outside the dormers.
#include <cmath>
#include <numbers>

#include "engine/core/file_io.h"
#include "engine/math/color_codes.h"
#include "engine/math/rng.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/rooms/belfry_room.h"

namespace orv::shell {

namespace {

// For thin or see-through effects that should neither cast shadows nor feed the global
// illumination.
void out_of_gi(GeometryInstance& node) {
  node.set_gi_mode(GiMode::Disabled);
  node.set_cast_shadow(ShadowCasting::Off);
}

}  // namespace

// Each streak falls through 5.8 m and starts again at the top, stretched,
// slanted and faded near the eye; its coverage is dithered so it stays in
// the opaque image the window glass refracts.
const char* const BelfryRoom::RAIN_SHADER = R"(shader_type spatial;
render_mode unshaded, cull_disabled;

uniform float elapsed = 0.0;

varying float strength;

void vertex() {
  vec4 seed = INSTANCE_CUSTOM;
  float fall = mod(5.8 * seed.r - elapsed * (3.6 + 1.5 * seed.g), 5.8);
  VERTEX.y = VERTEX.y * (0.7 + 0.7 * seed.g) + fall - 0.16;
  VERTEX.x += (UV.y - 0.5) * 0.022 - 0.028 * fall;
  vec3 eye = (MODELVIEW_MATRIX * vec4(VERTEX, 1.0)).xyz;
  strength = (0.07 + 0.12 * seed.b) * smoothstep(0.75, 2.8, length(eye));
}

void fragment() {
  float core = 1.0 - abs(2.0 * UV.x - 1.0);
  vec2 px = floor(FRAGCOORD.xy);
  float threshold = fract(52.9829189 * fract(0.06711056 * px.x + 0.00583715 * px.y));
  if (threshold > strength * core * sin(3.14159265 * UV.y) * 1.45) {
    discard;
  }
  ALBEDO = vec3(0.25, 0.34, 0.44);
}
)";

// Overwrites only the fields named here and leaves the rest of the base environment alone. The
// depth fog starts at 9 m, longer than any side of the attic, so it falls mainly on the town
// outside. The headset takes 32 reflection steps instead of 48.
void BelfryRoom::environment_over_base(Environment& env, bool in_headset) {
  env.ambient_source = AmbientSource::Color;
  env.ambient_color = color_from_hex_or("#b5bfcc");
  env.ambient_sky_contribution = 0.0f;
  env.ambient_energy = 0.07f;
  env.tonemap_exposure = 1.14f;
  env.tonemap_agx_contrast = 1.06f;
  env.adjustment_saturation = 0.98f;
  env.volumetric_fog_density = 0.0045f;
  env.volumetric_fog_ambient_inject = 0.055f;
  env.volumetric_fog_sky_affect = 0.04f;
  env.volumetric_fog_anisotropy = 0.49f;
  env.ssil_intensity = 0.29f;
  env.ssao_radius = 0.28f;
  env.ssao_detail = 0.84f;
  env.ssao_light_affect = 0.48f;
  env.ssr_max_steps = in_headset ? 32 : 48;
  env.fog_enabled = true;
  env.fog_mode = FogMode::Depth;
  env.fog_depth_begin = 9.0f;
  env.fog_depth_end = 63.0f;
  env.fog_depth_curve = 1.3f;
  env.fog_light_color = color_from_hex_or("#2e415d");
  env.fog_sky_affect = 0.12f;
}

// Sets the sky and environment, then the moonlight with its fog and visible rays, then the smaller
// accent lights. `environment` must already exist when this runs.
void BelfryRoom::_light_room() {
  auto sky = belfry_material("belfry_sky");
  sky->set_parameter("moon_direction", Vec3(-0.77f, 0.391f, -0.5f));
  sky->set_parameter("sky_energy", 0.59f);
  sky->set_parameter("moon_energy", 4.2f);
  sky->set_parameter("moon_radius", 0.0175f);
  if (auto disc = load_texture_cached(fs::join(_asset_dir, "sky/lunar_disc.jpg")))
    sky->set_parameter("moon_albedo", std::shared_ptr<Texture>(disc));
  Environment& env = *environment;
  // Only the material of an existing sky is replaced; without a sky the moon settings have no
  // effect.
  if (env.sky) env.sky->material = sky;
  environment_over_base(env, _xr_viewport.valid());

  // The fog ellipsoid is centred midway between these points, at (-1.23, 1.695, 1.57), and turned
  // so its long z axis runs along them. They are 5.28 m apart and the axis is 6.1 m, so it reaches
  // about 0.4 m past each end. The first dust draught follows nearly the same line.
  const Vec3 mouth(-3.4f, 3.2f, 1.57f), landing(0.94f, 0.19f, 1.57f);
  auto* air = add_child(std::make_unique<FogVolume>("DraughtAtNearDormer"), true);
  air->shape = FogVolumeShape::Ellipsoid;
  air->size = Vec3(1.48f, 1.62f, 6.1f);
  air->material = belfry_material("belfry_window_air");
  // The cast is sound because `belfry_material` has just returned a `ShaderMaterial`.
  _animated_materials.push_back(std::static_pointer_cast<ShaderMaterial>(air->material));
  air->set_position(0.5f * (mouth + landing));
  air->look_at(to_global(landing));

  const Color moon = color_from_hex_or(MOON);
  _spot("MoonThroughNearLancets", Vec3(-6.72f, 5.5f, 1.66f), Vec3(0.1f, 0.77f, 1.58f), moon, 25.0f, 15.8f, 11.0f, 1.25f, true);
  add_area_window_light(*this, Vec3(-3.24f, 2.75f, 0.99f), Vec3(0.11f, 1.6f, 1.18f), Vec2(1.1f, 2.5f), color_from_hex_or("#abc4da"),
                        0.64f, 6.8f, false, 0.05f);
  // Accent lights, in room coordinates. Of these only the first casts shadows, and a `fog` of 0
  // keeps a light from brightening the volumetric fog.
  const struct {
    const char* name;
    Vec3 at, aim;
    const char* colour;
    float energy, range, angle, fog;
    bool shadows;
  } spots[] = {
      {"MoonAcrossClockTrain", {-2.39f, 4.45f, -1.68f}, {0.52f, 3.89f, -2.45f}, "#99c7ff", 5.75f, 5.7f, 22, 0.13f, true},
      {"GableLamplight", {1.53f, 3.44f, -1.24f}, {-0.15f, 4.05f, -2.46f}, "#ffcd99", 2.7f, 4.1f, 25, 0.04f, false},
      {"LightFromLanding", {2.54f, 1.46f, -0.69f}, {1.57f, 1.45f, -2.5f}, "#e9ac6f", 1.08f, 4.3f, 49, 0.12f, false},
      {"OilLampBounceOnChair", {1.15f, 1.65f, 0.97f}, {2.48f, 0.75f, -0.67f}, "#eebc8b", 1.7f, 3.6f, 28, 0.0f, false},
      {"RoofLightAtEaves", {-2.04f, 4.06f, 1.39f}, {0.73f, 2.88f, 0.6f}, "#bdd8ff", 4.7f, 6.8f, 19, 0.05f, false},
      {"LanternBounceOnClockBob", {0.11f, 2.59f, -2.19f}, {-0.36f, 1.46f, -2.8f}, "#ffce83", 0.7f, 2.4f, 29, 0.03f, false},
      {"RakingLightOnWheelRims", {-2.33f, 4.43f, -1.88f}, {0.2f, 3.98f, -2.42f}, "#9bc6ff", 4.6f, 4.7f, 21, 0.08f, false},
      {"BrassRingLanternReflection", {1.72f, 3.14f, 0.14f}, {0.77f, 2.81f, 0.6f}, "#ffbb78", 1.25f, 2.85f, 34, 0.0f, false},
      {"MoonOnVeruz", {-5.5f, 8.1f, 2.8f}, {-14.8f, 0.5f, -3.1f}, "#accafa", 7.2f, 32.0f, 55, 0.0f, false},
  };
  for (const auto& s : spots) _spot(s.name, s.at, s.aim, color_from_hex_or(s.colour), s.energy, s.range, s.angle, s.fog, s.shadows);

  primitives::BoxShape box;
  box.size = Vec3(5.4f, 4.1f, 2.45f);
  auto rays = belfry_material("belfry_lancet_rays");
  // The same point as the `MoonThroughNearLancets` spot above. Move both together, or the visible
  // rays will no longer line up with the light on the floor.
  rays->set_parameter("source", Vec3(-6.72f, 5.5f, 1.66f));
  rays->set_render_priority(-1);
  _animated_materials.push_back(rays);
  auto* lancet = add_child(std::make_unique<MeshInstance>(primitives::box(box), "LancetRays"), true);
  lancet->set_position(Vec3(-1.02f, 1.96f, 1.56f));
  lancet->set_material_override(rays);
  out_of_gi(*lancet);

  auto* mist = add_child(std::make_unique<FogVolume>("MistAmongVeruzGables"), true);
  // The volume is 15 m across in x, so it ends at -12.4 + 7.5 = -4.9 and stays outside the
  // dormers, which lie near x = -3.3.
  mist->set_position(Vec3(-12.4f, 0.8f, -4.8f));
  mist->size = Vec3(15.0f, 4.5f, 29.0f);
  mist->material = belfry_material("belfry_town_storm");
  _animated_materials.push_back(std::static_pointer_cast<ShaderMaterial>(mist->material));
}

// Scatters motes in a widening tube between two points. The points must differ and must not lie
// straight above one another, since the cross product with the vertical would then have no
// direction.
void BelfryRoom::_draught(const Vec3& from, const Vec3& to, float width, int count, const Color& tint) {
  primitives::QuadShape quad;
  quad.size = Vec2(2.0f);
  auto batch = std::make_shared<MultiMesh>();
  batch->set_use_custom_data(true);
  batch->set_mesh(primitives::quad(quad));
  batch->set_instance_count(count);
  Rng rng(static_cast<std::uint64_t>(count));
  const Vec3 axis = normalized(to - from);
  const Vec3 side = normalized(glm::cross(Vec3(0.0f, 1.0f, 0.0f), axis));
  const Vec3 up = glm::cross(axis, side);
  for (int i = 0; i < count; ++i) {
    // The square root spreads the motes evenly over the disc: a draw of 0.25 gives radius 0.5, so
    // a quarter of them fall in the inner quarter of the area.
    const auto radius = float(std::sqrt(rng.randf()));
    const auto angle = float(2.0 * std::numbers::pi * rng.randf());
    const auto u = float(rng.randf());
    // The tube grows from 0.68 of `width` at `from` to the full width at `to`.
    const Vec3 at = glm::mix(from, to, u) +
                    (side * std::cos(angle) + up * std::sin(angle)) * radius * width * (0.68f + 0.32f * u);
    batch->set_instance_transform(i, Transform3D(Basis(), at));
    const auto a = float(rng.randf()), b = float(rng.randf()), c = float(rng.randf());
    // Three random values for the shader, then a weight that fades outward: 0.85 on the axis, 0.7
    // at half radius and 0.25 at the rim.
    batch->set_instance_custom_data(i, Vec4(a, b, c, 0.85f - 0.6f * radius * radius));
  }
  auto dust = belfry_material("belfry_draught_dust");
  dust->set_parameter("scatter_color", tint);
  _animated_materials.push_back(dust);
  auto* node = add_child(std::make_unique<MultiMeshInstance>(batch, "DraughtDust"), true);
  node->set_material_override(dust);
  out_of_gi(*node);
}

// Adds a ribbon 3 mm wide as two separate triangles, facing along z. A span running exactly along
// z would have no width direction, so callers must keep spans off that axis.
void BelfryRoom::_silk_span(MeshBuilder& mesh, const Vec3& a, const Vec3& b, float brightness) {
  // Spans under 1 mm are dropped, which also avoids normalising a zero vector.
  if (length_squared(b - a) < 0.000001f) return;
  const Vec3 d = normalized(b - a);
  const Vec3 w = 0.0015f * normalized(glm::cross(d, Vec3(0.0f, 0.0f, 1.0f)));
  // Normal and colour are set once and apply to all six vertices that follow; only the uv changes,
  // running from 0 to 1 across the ribbon.
  mesh.set_normal(Vec3(0.0f, 0.0f, 1.0f));
  mesh.set_color(Color(brightness, brightness, brightness, 1.0f));
  const std::pair<Vec3, float> corners[] = {{a - w, 0.0f}, {a + w, 1.0f}, {b - w, 0.0f},
                                            {b + w, 1.0f}, {b - w, 0.0f}, {a + w, 1.0f}};
  for (const auto& [p, across] : corners) {
    mesh.set_uv(Vec2(across, 0.0f));
    mesh.add_vertex(p);
  }
}

// Strings 15 rays from the sagging line between `eave` and `brace` to `anchor`, each broken at 8
// knots, and links neighbouring rays. The seed fixes the whole pattern, so adding or removing a
// random draw changes everything after it.
void BelfryRoom::_web(const Vec3& anchor, const Vec3& eave, const Vec3& brace, int seed_value) {
  Rng rng(static_cast<std::uint64_t>(seed_value));
  MeshBuilder silk;
  std::array<Vec3, 8> previous{};
  for (int i = 0; i < 15; ++i) {
    const float t = float(i) / 14.0f;
    const Vec3 outer = glm::mix(eave, brace, t) + Vec3(0.0f, -0.11f * std::sin(kPiF * t), 0.065f * std::sin(kPiF * t));
    std::array<Vec3, 8> knots{};
    Vec3 last = outer;
    for (int j = 0; j < 8; ++j) {
      // The jitter of 0.18 is less than half a step, so knots on a ray never swap order. At j = 7
      // `u` can reach 1.0225, hence the clamp in the mix below.
      const float u = (float(j) + 1.0f + float(rng.randf_range(-0.18, 0.18))) / 8.0f;
      const float bow = std::sin(kPiF * u);
      knots[j] = glm::mix(outer, anchor, std::min(u, 1.0f)) +
                 Vec3(0.0f, -0.07f * bow, 0.022f * std::sin(kPiF * u + 0.64f * float(i)) * bow);
      _silk_span(silk, last, knots[j], float(rng.randf_range(0.26, 0.75)));
      last = knots[j];
      // The link goes to the next knot inward on the previous ray, which slants the cross threads.
      // The first ray has no predecessor, and j < 7 keeps `j + 1` inside the array. About 22% of
      // the links are left out as gaps.
      if (i > 0 && j < 7 && rng.randf() > 0.22) _silk_span(silk, knots[j], previous[j + 1], float(rng.randf_range(0.13, 0.63)));
    }
    previous = knots;
  }
  auto* web = add_child(std::make_unique<MeshInstance>(silk.commit(), "SilkInTheJoinery"), true);
  web->set_material_override(belfry_material("belfry_spider_silk"));
  out_of_gi(*web);
}

void BelfryRoom::_sill_splashes() {
  auto splash = belfry_material("belfry_sill_splash");
  _animated_materials.push_back(splash);
  primitives::QuadShape quad;
  quad.size = Vec2(1.7f, 0.16f);
  // Lays the quad down: its width runs along z, its height along x, and it faces up.
  const Basis flat(Vec3(0.0f, 0.0f, 1.0f), Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
  for (const float z : {-1.025f, 1.025f}) {
    auto* sill = add_child(std::make_unique<MeshInstance>(primitives::quad(quad), "SillSplash"), true);
    sill->set_transform(Transform3D(flat, Vec3(-3.342f, 0.853f, z)));
    sill->set_material_override(splash);
    // Both sills share one material, so the offset per instance keeps them from splashing in step.
    sill->set_instance_shader_parameter("splash_phase", z > 0.0f ? 17.0f : 0.0f);
    out_of_gi(*sill);
  }
}

// Scatters 360 streaks over a strip outside the dormers; the fixed seed gives the same rain on
// each build.
void BelfryRoom::_build_rain() {
  primitives::QuadShape quad;
  quad.size = Vec2(0.005f, 0.085f);
  auto batch = std::make_shared<MultiMesh>();
  batch->set_use_custom_data(true);
  batch->set_mesh(primitives::quad(quad));
  batch->set_instance_count(360);
  Rng rng(167412);
  const Basis turn = Basis::from_axis_angle(Vec3(0.0f, 1.0f, 0.0f), 1.03f);
  for (int i = 0; i < 360; ++i) {
    const auto x = float(rng.randf_range(-6.1, -3.65));
    const auto z = float(rng.randf_range(-6.0, 3.8));
    // Streaks are placed at y = 0 because the shader adds the height. It puts their centres
    // between -0.16 and 5.64, which the bounds below cover from -0.3 to 5.8; a longer fall needs
    // taller bounds.
    batch->set_instance_transform(i, Transform3D(turn, Vec3(x, 0.0f, z)));
    // Separate declarations fix the order of the draws, which function arguments would not. In
    // `RAIN_SHADER` r sets the starting height, g the speed and length, and b the strength. With g
    // = 0.5 a streak falls at 4.35 m/s and repeats about every 1.33 s. The fourth value is not
    // read there.
    const auto r = float(rng.randf()), g = float(rng.randf()), b = float(rng.randf());
    batch->set_instance_custom_data(i, Vec4(r, g, b, 1.0f));
  }
  // Kept in its own member instead of `_animated_materials`. The streaks hang still until the
  // shader's `elapsed` uniform is advanced.
  _rain = std::make_shared<ShaderMaterial>(Shader::from_code(RAIN_SHADER));
  auto* rain = add_child(std::make_unique<MultiMeshInstance>(batch, "RainBeyondDormers"), true);
  rain->set_material_override(_rain);
  // The shader moves the streaks: the bounds are where they may be.
  rain->set_custom_aabb(Aabb(Vec3(-6.25f, -0.3f, -6.15f), Vec3(2.72f, 6.1f, 10.2f)));
  out_of_gi(*rain);
}

}  // namespace orv::shell
