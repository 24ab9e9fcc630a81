// The walkers' shaders: one program for every rail, bridge, motor, stalk
// and tip, with the enamel, motor-head and growing-tip fragments, and the
// drift wave's processor twin that keeps feet and docks on the moving rails.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/math/scalar.h"
#include "engine/render/shader.h"
#include "engine/core/scene_tree.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"

namespace orv::shell {

// Keeps the shader sources as strings, joins them into programs with preprocessor switches, and
// computes on the processor the same drift that the vertex stage applies. Both sides add three
// sine waves, scaled by a gain that falls to zero near a saddle. WAVE, DRIFT, the phase and the
// saddles reach the shader as uniforms, so the formula in PROGRAM and the one in _displaced must
// change together, or feet and docks part from the rails.
const Basis CytoskeletonWalkers::WAVE(Vec3(13, -7, 24), Vec3(-22, 11, 17), Vec3(17, 21, -12));
// Column i is the direction and size of the shift that wave i makes, so a sine of 1 in the first
// wave moves a point by 0.0017 in x.
const Basis CytoskeletonWalkers::DRIFT(Vec3(0.0017f, 0.00054f, -0.00072f), Vec3(0.00045f, 0.00164f, -0.00048f),
                                       Vec3(-0.00066f, 0.00041f, -0.00021f));

// One phase per wave, computed in double before the cast. Where the rate is negative the wave
// travels along its WAVE column; the second, with a positive rate, travels against it.
Vec3 CytoskeletonWalkers::_wave_phase(double t) {
  return Vec3(static_cast<float>(-1.58 * t + 0.7), static_cast<float>(1.31 * t + 1.8),
              static_cast<float>(-1.97 * t + 3.2));
}

// Each saddle multiplies the gain by 0 within 0.009, 0.5 at 0.0285 and 1 from 0.048 on; two
// saddles at 0.0285 leave a quarter. The shader starts from CUSTOM0.w instead of _freedom, so both
// must hold the same value for a ring.
float CytoskeletonWalkers::_drift_gain(const Vec3& p) const {
  double g = _freedom(p);
  for (const Vec3& s : _saddles) g *= smoothstep(0.009, 0.048, glm::length(p - s));
  return static_cast<float>(g);
}

// Takes the gain and all three sines at the rest position p, not at the partly moved out, as the
// shader does with the ring's centre. Passing an already displaced point would add the drift to it
// twice.
Vec3 CytoskeletonWalkers::_displaced(const Vec3& p) const {
  const float g = _drift_gain(p);
  Vec3 out = p;
  for (int i = 0; i < 3; ++i) {
    const float a = glm::dot(WAVE[i], p) + _phase[i];
    out += g * std::sin(a) * DRIFT[i];
  }
  return out;
}

// The shader loops over all five places, while _drift_gain visits only the real saddles. A zero
// entry acts as a saddle at the origin, which changes nothing for points more than 0.048 away,
// such as the side lanes, whose keys start at z 0.365.
std::vector<Vec3> CytoskeletonWalkers::_saddle_parameter(const std::vector<Vec3>& saddles) {
  std::vector<Vec3> out(5, Vec3(0.0f));
  std::copy_n(saddles.begin(), std::min<std::size_t>(saddles.size(), 5), out.begin());
  return out;
}

// The vertex stage shared by all bodies. For stalks, the squared sine envelope is zero with zero
// slope at both ends, and s.z / s.x makes the sag a share of the length: about 0.059 at the
// middle, give or take the wiggle. INSTANCE_ID offsets the wiggle so that stalks do not move in
// step. Dividing the normal by s * s leaves n / s once the model matrix has scaled it, as uneven
// scaling needs. The bridges' small ripple comes after displaced is stored, so that varying leaves
// it out.
const char* const CytoskeletonWalkers::PROGRAM = R"(
#include "showcase/living_scale/living_atmosphere"

uniform float clock_s = 0.0;
#if defined(CRIMSON_RAIL) || defined(BRIDGE_FLEX)
uniform mat3 waves = mat3(0.0);
uniform mat3 drift = mat3(0.0);
uniform vec3 phase = vec3(0.0);
uniform vec3 saddles[5];
#endif

// The undisplaced position at macro scale, and the moved one in model space.
varying vec3 rest;
varying vec3 displaced;

void vertex() {
  vec3 s = vec3(length(MODEL_MATRIX[0].xyz), length(MODEL_MATRIX[1].xyz), length(MODEL_MATRIX[2].xyz));
  rest = VERTEX * s / max(cell_scale, 1e-6);
#ifdef COILED_COIL
  // The stalk sags sideways and wiggles; its two ends stay on their sockets.
  float ph = float(INSTANCE_ID) * 2.39996;
  float u = clamp(VERTEX.z + 0.5, 0.0, 1.0);
  float envelope = sin(PI * u);
  float ratio = s.z / max(s.x, 1e-6);
  vec2 a = vec2(5.5 * u - 1.8 * clock_s, 6.1 * u + 1.3 * clock_s) + ph;
  vec2 wave = vec2(0.059, 0.0) + vec2(0.032, 0.045) * sin(a);
  vec2 dw = vec2(5.5 * 0.032, 6.1 * 0.045) * cos(a);
  vec2 slope = PI * sin(TAU * u) * wave + envelope * envelope * dw;
  VERTEX.xy += ratio * envelope * envelope * wave;
  NORMAL.z -= ratio * dot(NORMAL.xy, slope);
  NORMAL = normalize(NORMAL);
#endif
#if defined(CRIMSON_RAIL) || defined(BRIDGE_FLEX)
  // Every vertex of a ring moves with its centre: the ring stays rigid.
  vec3 centre = CUSTOM0.xyz;
  float g = CUSTOM0.w;
  for (int i = 0; i < 5; i++) {
    g *= smoothstep(0.009, 0.048, distance(centre, saddles[i]));
  }
  VERTEX += drift * sin(waves * centre + phase) * g;
#else
  // Unevenly scaled instances (rods, stalks) shade as the scaled surface.
  NORMAL = normalize(NORMAL / max(vec3(1e-12), s * s));
#endif
  displaced = VERTEX;
#ifdef BRIDGE_FLEX
  VERTEX.y += 0.00035 * UV.x * sin(1.7 * clock_s + UV.y);
#endif
}
)";

// Vertex alpha selects the surface rather than opacity. With CRIMSON_RAIL, below 0.4 is a
// background lane, 0.4 to 0.75 the working lane, and above that plain enamel; without it
// everything is enamel. There a lower alpha adds glow: at gain 0.14, alpha 1 gives 0.14 and alpha
// 0.5 gives 0.73. The cargo shades only points on the side where h is not negative. Calcium rings
// lie 2 pi / 42, about 0.15, apart and stay dark until calcium_clock_gain.y is raised.
const char* const CytoskeletonWalkers::ENAMEL = R"(
uniform float gain = 0.14;
#ifdef CRIMSON_RAIL
#include "showcase/living_scale/crimson_tubulin"
uniform vec3 hub = vec3(0.0);
uniform vec3 cargo_center = vec3(0.0);
uniform float cargo_radius = 0.03;
uniform vec3 sole_a = vec3(0.0);
uniform vec3 sole_b = vec3(0.0);
uniform vec2 calcium_clock_gain = vec2(0.0);

// Rings of calcium light running outward from the nucleus centre.
vec3 calcium(vec3 site) {
  float a = 42.0 * distance(site, vec3(0.0, 0.0, 0.131)) - 1.65 * calcium_clock_gain.x;
  float lead = smoothstep(0.46, 1.0, cos(a));
  float tail = smoothstep(0.30, 1.0, cos(a + 0.86));
  return calcium_clock_gain.y * (lead * vec3(0.05, 0.14, 0.22) + tail * vec3(0.16, 0.06, 0.015));
}
#endif

void fragment() {
  // VERTEX is in the rendering eye's own view space.
  float eye_distance = length(VERTEX);
  vec3 view = normalize(-VERTEX);
  vec3 n = normalize(NORMAL);
  float alpha = COLOR.a;
  vec3 base;
  float ao;
  vec3 backlight;
  float roughness;
  float specular;
  float clearcoat;
  float clearcoat_roughness;
  vec3 emission;
  bool rail = false;
#ifdef CRIMSON_RAIL
  rail = alpha < 0.75;
#endif
  if (rail) {
#ifdef CRIMSON_RAIL
    TubulinSurface lattice = crimson_tubulin(UV, rest, TANGENT, BINORMAL, COLOR.r, COLOR.g, n);
    float cleft = lattice.cleft;
    float dome = lattice.dome;
    vec3 tubulin = lattice.color * vec3(0.62, 0.176, 0.303);
    vec2 detail = bio_globular_relief(rest, 4270.0, VERTEX, cell_scale, 0.000105, n);
    tubulin *= mix(0.25, 1.18, detail.y);
    tubulin *= mix(vec3(0.87, 0.73, 0.81), vec3(1.04, 1.20, 1.13), detail.x);
    float w = COLOR.b;
    vec3 cleft_ink = mix(vec3(0.072, 0.002, 0.009), vec3(0.046, 0.001, 0.008), w);
    base = mix(cleft_ink, tubulin, smoothstep(mix(0.03, 0.04, w), mix(0.30, 0.34, w), dome));
    ao = cleft * mix(0.46, 1.0, detail.y);
    backlight = tubulin_sheen(tubulin, cleft, n, view);
    roughness = mix(0.79, 0.59, dome * detail.x);
    specular = mix(0.23, 0.39, dome);
    clearcoat = 0.10;
    clearcoat_roughness = 0.42;
    emission = base * (0.065 + 0.125 * dome);
    if (alpha < 0.4) {
      // The background lanes: greyed, dyed blue with depth, tethers greyer.
      float depth = smoothstep(0.024, 0.24, eye_distance / cell_scale);
      float root = 1.0 - smoothstep(0.005, 0.095, distance(rest, hub));
      float grey = dot(base, vec3(0.28, 0.58, 0.14));
      float tether = 1.0 - smoothstep(0.14, 0.22, alpha);
      base = mix(base, grey * vec3(0.78, 0.90, 1.02), 0.31 - 0.18 * root + 0.46 * tether);
      vec3 dye = mix(vec3(0.49, 0.72, 1.14), vec3(0.84, 0.84, 1.02), root) * mix(1.0, 0.42, depth);
      base *= dye;
      emission = base * (0.11 + 0.19 * dome + 0.10 * root) + haze_color * 0.33 * depth;
      backlight *= 0.6 * dye;
      specular *= 0.81 - 0.4 * depth;
      clearcoat *= 0.58;
    } else {
      // The working lane darkens under the titan cargo and round the
      // featured kinesin's feet.
      vec3 delta = cargo_center - displaced;
      float h = dot(delta, normalize(vec3(-0.28, 1.0, -0.17)));
      float d = sqrt(max(0.0, dot(delta, delta) - h * h));
      float shade = (1.0 - smoothstep(0.56, 1.31, d / cargo_radius)) * (h >= 0.0 ? 1.0 : 0.0);
      float contact = min(distance(displaced, sole_a), distance(displaced, sole_b));
      float occlusion = smoothstep(0.00065, 0.0031, contact);
      float edge = 1.0 - clamp(dot(n, view), 0.0, 1.0);
      base *= (1.0 - 0.47 * shade) * mix(0.15, 1.0, occlusion);
      specular *= (1.0 - 0.52 * shade) * occlusion;
      emission += vec3(0.048, 0.079, 0.135) * edge * edge * edge * dome;
      emission *= occlusion;
    }
#endif
  } else {
    float contact = mix(0.55, 1.0, COLOR.g / max(max(COLOR.r, COLOR.b), 0.001));
    float cavity = living_relief(rest, VERTEX, 0.00012, clamp(contact, 0.55, 1.0), n);
    base = COLOR.rgb * mix(0.78, 1.0, cavity);
    ao = cavity;
    backlight = living_backlight(cavity, 0.65);
    roughness = mix(0.52, 0.29, cavity);
    specular = mix(0.38, 0.55, cavity);
    clearcoat = 0.49;
    clearcoat_roughness = 0.21;
    // A low alpha makes a part glow (docking ATP).
    emission = (gain + 1.18 * (1.0 - alpha)) * COLOR.rgb;
  }
#ifdef CRIMSON_RAIL
  emission += (alpha < 0.4 ? 0.032 : 0.095) * calcium(rest);
#endif
  vec4 fog = cytoplasm_fog(eye_distance);
#ifdef CRIMSON_RAIL
  // A red glow that grows with distance and thins the fog over the rails.
  float dd = eye_distance / cell_scale;
  float fan = 1.0 - smoothstep(0.075, 0.62, distance(rest, hub));
  float red = smoothstep(0.113, 0.50, dd) * (0.08 + 0.92 * fan);
  float wide = smoothstep(0.53, 1.14, dd);
  red = mix(red, 0.40 + 0.60 * fan, wide);
  red *= smoothstep(0.19, 0.25, alpha);
  fog.a *= 1.0 - (0.53 + 0.38 * wide) * red;
  emission += vec3(1.00, 0.004, 0.036) * red * (0.089 + 2.37 * wide) * (0.70 + 0.45 * ao);
#endif
  ALBEDO = base;
  AO = ao;
  AO_LIGHT_AFFECT = 0.45;
  BACKLIGHT = backlight;
  METALLIC = 0.0;
  ROUGHNESS = roughness;
  SPECULAR = specular;
  CLEARCOAT = clearcoat;
  CLEARCOAT_ROUGHNESS = clearcoat_roughness;
  EMISSION = emission;
  FOG = fog;
}
)";

// COLOR.g blends the two orange pigments, halfway at 0.215. The violet test comes after the lobes
// are applied and replaces the result, so those hubs take no lobe shading. The cavity in UV.x is
// held at 0.28 or more.
const char* const CytoskeletonWalkers::HEAD = R"(
void fragment() {
  vec3 view = normalize(-VERTEX);
  vec3 n = normalize(NORMAL);
  // The kit meshes carry a cavity field in uv.x.
  float ao = living_relief(rest, VERTEX, 0.00026, clamp(UV.x, 0.28, 1.0), n);
  vec3 pigment = mix(vec3(0.70, 0.104, 0.024), vec3(0.92, 0.485, 0.117), smoothstep(0.07, 0.36, COLOR.g));
  vec2 lobes = bio_globular_relief(rest, 6520.0, VERTEX, cell_scale, 0.000051, n);
  pigment *= 0.75 + 0.35 * lobes.x;
  if (COLOR.b > COLOR.r) {
    pigment = vec3(0.42, 0.14, 0.58);  // the violet dynein hubs
  }
  vec3 base = bio_cavity_albedo(pigment * mix(0.42, 1.0, ao), ao);
  float rim = pow(1.0 - clamp(dot(n, view), 0.0, 1.0), 3.0);
  vec3 bounce = vec3(1.0, 0.38, 0.11) * smoothstep(0.31, 0.94, ao);
  ALBEDO = base;
  AO = ao;
  AO_LIGHT_AFFECT = 0.45;
  BACKLIGHT = living_backlight(ao, 0.61);
  METALLIC = 0.0;
  ROUGHNESS = mix(0.61, 0.38, ao);
  SPECULAR = 0.34;
  CLEARCOAT = 0.12;
  CLEARCOAT_ROUGHNESS = 0.24;
  EMISSION = base * (0.10 + 0.18 * rim) + bounce * (0.027 + 0.32 * rim) +
             vec3(0.26, 0.65, 0.81) * rim * ao * max(0.0, n.y);
  FOG = cytoplasm_fog(length(VERTEX));
}
)";

// COLOR.a is warmth here, not opacity: 0 keeps the tinted vertex colour and 1 gives the fixed warm
// pigment, while the emission factor rises from 0.15 to 0.43.
const char* const CytoskeletonWalkers::TIP = R"(
void fragment() {
  vec3 n = normalize(NORMAL);
  float warm = COLOR.a;
  float ao = living_relief(rest, VERTEX, 0.00018, clamp(UV.x, 0.28, 1.0), n);
  vec3 pigment = mix(COLOR.rgb * vec3(0.77, 0.40, 0.44), vec3(0.78, 0.16, 0.048), warm);
  vec3 base = bio_cavity_albedo(pigment, ao);
  ALBEDO = base;
  AO = ao;
  BACKLIGHT = living_backlight(ao, 0.55);
  METALLIC = 0.0;
  ROUGHNESS = 0.59;
  SPECULAR = 0.37;
  EMISSION = base * (0.15 + 0.28 * warm);
  FOG = cytoplasm_fog(length(VERTEX));
}
)";

// Order matters: the defines must precede PROGRAM and the body, whose #if blocks test them, and
// the body comes last because its fragment stage reads the varyings that PROGRAM declares.
std::string CytoskeletonWalkers::_shader_code(const std::string& body, bool flex, bool calcium, bool stalk) {
  std::string code =
      "shader_type spatial;\n"
      "render_mode cull_back, specular_schlick_ggx;\n"
      "#define LIVING_BIOLOGICAL_FINISH\n";
  if (calcium) code += "#define CRIMSON_RAIL\n";
  if (flex) code += "#define BRIDGE_FLEX\n";
  if (stalk) code += "#define COILED_COIL\n";
  return code + PROGRAM + body;
}

namespace {

std::string package_of(const Node& node) { return node.tree() ? node.tree()->paths().package_dir() : std::string(); }

}  // namespace

// Makes a new material on each call, so parameters set on one do not reach another with the same
// code.
std::shared_ptr<ShaderMaterial> CytoskeletonWalkers::_shader(const std::string& body, bool flex, bool calcium,
                                                             bool stalk) const {
  return std::make_shared<ShaderMaterial>(
      Shader::from_code(_shader_code(body, flex, calcium, stalk), package_of(*this)));
}

// The gain matters only in the enamel branch; rail surfaces take their emission from the lattice.
std::shared_ptr<ShaderMaterial> CytoskeletonWalkers::_enamel(float gain, bool flex, bool calcium, bool stalk) const {
  auto material = _shader(ENAMEL, flex, calcium, stalk);
  material->set_parameter("gain", gain);
  return material;
}

// Sets no defines, so the program has no drift of its own: heads follow the rails only through the
// transforms they are given.
std::shared_ptr<ShaderMaterial> CytoskeletonWalkers::_head_material(const std::string& package_dir) {
  return std::make_shared<ShaderMaterial>(Shader::from_code(_shader_code(HEAD), package_dir));
}

std::shared_ptr<ShaderMaterial> CytoskeletonWalkers::_tip_material(const std::string& package_dir) {
  return std::make_shared<ShaderMaterial>(Shader::from_code(_shader_code(TIP), package_dir));
}

}  // namespace orv::shell
