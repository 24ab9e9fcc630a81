// The canyon's shader texts: a shared optics prelude, the jewel finish of
// its proteins, the membrane in three variants and the nascent chain.
#include <string>

#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"

namespace orv::shell {

// Assembles the canyon's shaders from text. code() joins a render mode header, this shared prelude
// and one body; shader() picks the text for a variant and adds a define where looks share the
// membrane text, and priority() gives the matching render priority. The prelude works in specimen
// units: world positions taken from specimen_origin and divided by cell_scale. cytoplasm_gain()
// rises from 0 to 1 just outside an ellipsoid about (0, 0, 0.131) and falls again with height: on
// the axis at z = 0.9175, halfway between 0.885 and 0.950, it gives 0.5.
const char* const CanyonShaders::PRELUDE = R"(#define LIVING_BIOLOGICAL_FINISH
#include "showcase/living_scale/living_atmosphere"

uniform vec3 specimen_origin;
varying flat vec3 specimen_eye;
varying vec3 rest_position;
varying vec3 specimen_point;

vec3 safe_normalize(vec3 v) {
  return v / sqrt(max(dot(v, v), 1e-12));
}

vec3 to_specimen(vec3 world) {
  return (world - specimen_origin) / max(cell_scale, 0.000001);
}

// 1 in the cytoplasm; 0 inside the nucleus and out near the cell's top.
float cytoplasm_gain(vec3 e) {
  float r = length((e - vec3(0.0, 0.0, 0.131)) / vec3(0.2, 0.16, 0.21));
  return smoothstep(1.0, 1.02, r) * (1.0 - smoothstep(0.885, 0.950, e.z));
}

// A random threshold per cell of a 1/55000 grid, for dithered fades.
float membrane_grain(vec3 s) {
  return fract(4375.85 * sin(dot(floor(55000.0 * s), vec3(13.1, 71.7, 37.3))));
}
)";

// The fade depends on the camera's position, not the fragment's, so the whole surface thins out as
// the eye leaves the cytoplasm. It works by discarding grains: at visibility 0.3 the fragments
// whose grain is below 0.3 stay, and at 0 none do, since the test is >=. rest_position is the
// vertex in its own axes, scaled to specimen units, so relief and grain stick to the surface as it
// moves. The rim term is cubic: where normal and view meet at 60 degrees it is 0.125.
const char* const CanyonShaders::JEWEL = R"(
void vertex() {
  specimen_eye = to_specimen(INV_VIEW_MATRIX[3].xyz);
  rest_position = VERTEX * length(MODEL_MATRIX[0].xyz) / max(cell_scale, 1e-6);
}

void fragment() {
  float cavity = living_relief(rest_position, VERTEX, 0.00027, mix(0.60, 0.98, COLOR.g), NORMAL);
  float visibility = cytoplasm_gain(specimen_eye);
  if (visibility < 1.0 && membrane_grain(rest_position) >= visibility) {
    discard;
  }
  vec3 view = safe_normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 3.0);
  ALBEDO = COLOR.rgb * mix(0.78, 1.0, cavity);
  AO = cavity;
  AO_LIGHT_AFFECT = 0.45;
  BACKLIGHT = living_backlight(cavity, 0.45);
  METALLIC = 0.0;
  ROUGHNESS = mix(0.44, 0.29, cavity);
  SPECULAR = 0.54;
  EMISSION = COLOR.rgb * (0.10 + 0.42 * rim);
  FOG = cytoplasm_fog(length(VERTEX));
}
)";

// One text for three looks. With WELDED_ER_SHEET the vertex moves along CUSTOM0.xyz by up to
// 0.00102 specimen units times CUSTOM0.w, and the normal is tilted by the slope of the same two
// waves, so both must change together. r1 and r2 fade the noise out before it gets finer than the
// pixels. The other branch is lit, with opacity as base coverage, which ER_COLLAR brings to zero
// at UV.y = 0. Calcium crests lie 2 pi / 42, about 0.15, apart and move outward as
// calcium_clock_gain.x grows; a y of 0, the default, leaves them dark.
const char* const CanyonShaders::MEMBRANE = R"(
uniform vec2 calcium_clock_gain = vec2(0.0, 0.0);
uniform float opacity = 0.48;
uniform bool calcium_enabled = false;

// A shell wave about the nucleus centre: a cyan crest, an amber tail.
vec3 calcium_wave(vec3 s) {
  float a = 42.0 * length(s - vec3(0.0, 0.0, 0.131)) - 1.65 * calcium_clock_gain.x;
  float lead = smoothstep(0.46, 1.0, cos(a));
  float tail = smoothstep(0.30, 1.0, cos(a + 0.86));
  return 0.26 * calcium_clock_gain.y * (lead * vec3(0.11, 0.72, 0.85) + tail * vec3(0.50, 0.24, 0.045));
}

void vertex() {
  specimen_point = to_specimen((MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz);
  specimen_eye = to_specimen((INV_VIEW_MATRIX * vec4(-EYE_OFFSET, 1.0)).xyz);
  float unit_scale = length(MODEL_MATRIX[0].xyz) / max(cell_scale, 1e-6);
  rest_position = VERTEX * unit_scale;
#ifdef WELDED_ER_SHEET
  vec3 along = CUSTOM0.xyz;
  float mask = CUSTOM0.w;
  vec3 k1 = vec3(31.0, 17.0, 23.0);
  vec3 k2 = vec3(-19.0, 37.0, 11.0);
  float a = dot(specimen_point, k1) - 0.52 * life_time;
  float b = dot(specimen_point, k2) + 0.37 * life_time;
  float d = mask * (0.00070 * sin(a) + 0.00032 * sin(b));
  VERTEX += along * (d / max(unit_scale, 1e-6));
  vec3 g = mask * (0.00070 * cos(a) * k1 + 0.00032 * cos(b) * k2);
  NORMAL = safe_normalize(NORMAL - (g - along * dot(along, g)) * dot(NORMAL, along));
#endif
}

void fragment() {
  float visibility = cytoplasm_gain(specimen_eye);
  vec3 V = safe_normalize(-VERTEX);
  vec3 n = safe_normalize(NORMAL);
  if (dot(n, V) < 0.0) {
    n = -n;
  }
  vec3 s = specimen_point;
#ifdef WELDED_ER_SHEET
  mat3 turn = bio_flow_rotation();
  vec3 f1 = 26.0 * s + vec3(0.18, -0.14, 0.22) * life_time;
  vec3 f2 = turn * (58.0 * s) - vec3(0.24, 0.19, -0.15) * life_time;
  float r1 = 1.0 - smoothstep(0.5, 2.0, length(fwidth(f1)));
  float r2 = 1.0 - smoothstep(0.5, 2.0, length(fwidth(f2)));
  vec4 q1 = bio_noised(f1);
  vec4 q2 = bio_noised(f2);
  mat3 to_view = mat3(VIEW_MATRIX) * mat3(MODEL_MATRIX) / max(length(MODEL_MATRIX[0].xyz), 1e-9);
  vec3 g = to_view * (0.20 * r1 * q1.yzw + 0.12 * r2 * (transpose(turn) * q2.yzw));
  g -= n * dot(g, n);
  n = safe_normalize(n - g * min(1.0, 0.36 / max(length(g), 1e-6)));
  float incidence = clamp(dot(n, V), 0.0, 1.0);
  float f = pow(1.0 - incidence, 2.8);
  float c1 = pow(1.0 - abs(2.0 * q1.x - 1.0), 4.5) * r1;
  float c2 = pow(1.0 - abs(2.0 * q2.x - 1.0), 5.5) * r2;
  float c = clamp(0.68 * c1 + 0.44 * c2, 0.0, 1.0);
  vec3 deep = mix(vec3(0.035, 0.085, 0.34), vec3(0.025, 0.22, 0.42), smoothstep(0.0, 0.55, UV.y));
  vec3 veins = mix(vec3(0.14, 0.68, 0.88), vec3(0.42, 0.88, 1.0), c2);
  vec3 film = bio_thin_film(incidence, 320.0 + 135.0 * q1.x + 70.0 * f, 0.62);
  vec3 key_light = safe_normalize((VIEW_MATRIX * vec4(-0.40, 0.58, 0.71, 0.0)).xyz);
  vec3 back_light = safe_normalize((VIEW_MATRIX * vec4(0.52, -0.35, -0.78, 0.0)).xyz);
  float key = pow(clamp(dot(n, safe_normalize(V + key_light)), 0.0, 1.0), 56.0);
  float back = pow(clamp(dot(n, safe_normalize(V + back_light)), 0.0, 1.0), 28.0);
  float meniscus = max(f, UV2.x);
  vec3 lip = mix(vec3(0.18, 0.78, 0.96), vec3(0.56, 0.52, 1.0), 0.38 * (1.0 - UV.y));
  vec3 ink = deep + veins * c * (0.52 + 0.48 * f) + film * (0.72 + 0.35 * c) + lip * 0.36 * meniscus +
             vec3(0.72, 0.94, 1.0) * (0.45 * key + 0.24 * back);
  if (calcium_enabled) {
    ink += calcium_wave(s) * (0.75 + 0.65 * c);
  }
  float edge = smoothstep(0.0, 0.26, min(UV.x, 1.0 - UV.x)) * smoothstep(0.0, 0.16, UV.y) *
               (1.0 - smoothstep(0.72, 1.0, UV.y));
  float coverage = smoothstep(0.0, 1.0, UV2.y);
  float granules = bio_noised(360.0 * s + 0.25 * q1.x).x;
  float pores = smoothstep(0.43, 0.87, granules + 0.14 * q2.x);
  float transmission = living_transmission(length(s - specimen_eye) * cell_scale);
  ink = ink * vec3(0.37, 0.42, 0.64) * (0.54 + 0.78 * pores) + pores * c * (0.12 + 0.35 * f) * vec3(0.088, 0.65, 0.88);
  ALBEDO = ink;
  ALPHA = visibility * coverage * mix(0.36, 0.65, f) * edge * transmission;
#else
  float coverage = opacity * visibility;
#ifdef ER_COLLAR
  coverage *= smoothstep(0.0, 0.48, UV.y) * (1.0 + 0.32 * sin(PI * UV.y));
#endif
  if (coverage < 0.004) {
    discard;
  }
  float incidence = clamp(dot(n, V), 0.0, 1.0);
  float rim = pow(1.0 - incidence, 2.6);
  float cavity = mix(0.58, 0.96, COLOR.g);
  vec3 sheen = mix(COLOR.rgb, vec3(0.07, 0.49, 0.67), 0.49 * rim);
  NORMAL = n;
  METALLIC = 0.0;
  ROUGHNESS = mix(0.44, 0.26, cavity);
  CLEARCOAT = 0.44;
  CLEARCOAT_ROUGHNESS = 0.24;
  ALBEDO = bio_cavity_albedo(sheen, cavity);
  BACKLIGHT = bio_sss_backlight(sheen, vec3(0.16, 0.60, 0.71), cavity, 0.79);
  EMISSION = sheen * (0.11 + 0.43 * rim);
  if (calcium_enabled) {
    EMISSION += calcium_wave(s);
  }
  ALPHA = coverage * (0.37 + 0.44 * rim);
#endif
  FOG = cytoplasm_fog(length(VERTEX));
}
)";

// The vertex shader ignores the mesh's own positions: UV.x runs along the chain and UV.y round its
// tube, both as fractions. The tube winds 12 turns at radius 0.052 about chain_axis(), and
// changing clock_phase or INSTANCE_CUSTOM.x by 1 turns it once, back onto itself. Its section is
// an ellipse, 0.012 outward and 0.019 along the axis, so the normal swaps the two radii. Up to u =
// 0.18 the axis moves in z alone; after that it also drifts in x and weaves in y. The frame
// follows any change to chain_axis(), as T is a central difference.
const char* const CanyonShaders::CHAIN = R"(
uniform float clock_phase;
varying float pearl;

vec3 chain_axis(float u) {
  float f = smoothstep(0.18, 1.0, u);
  return vec3(0.84 * f, 0.54 * f + 0.16 * sin(3.25 * TAU * f), 0.26 - 0.54 * u / (0.24 + u));
}

void vertex() {
  specimen_eye = to_specimen(INV_VIEW_MATRIX[3].xyz);
  float u = UV.x;
  vec3 T = safe_normalize(chain_axis(u + 0.001) - chain_axis(u - 0.001));
  vec3 X = safe_normalize(cross(T, vec3(0.0, 1.0, 0.0)));
  vec3 Y = cross(T, X);
  float phi = TAU * (12.0 * u - clock_phase - INSTANCE_CUSTOM.x);
  vec3 braid = X * cos(phi) + Y * sin(phi);
  float sigma = TAU * UV.y;
  VERTEX = chain_axis(u) + (0.052 + 0.012 * cos(sigma)) * braid + 0.019 * sin(sigma) * T;
  NORMAL = safe_normalize(0.019 * cos(sigma) * braid + 0.012 * sin(sigma) * T);
  pearl = 0.5 + 0.5 * cos(3.0 * phi);
  rest_position = VERTEX * length(MODEL_MATRIX[0].xyz) / max(cell_scale, 1e-6);
}

void fragment() {
  float cavity = living_relief(rest_position, VERTEX, 0.00027, mix(0.60, 0.95, pearl), NORMAL);
  float visibility = cytoplasm_gain(specimen_eye);
  if (visibility < 1.0 && membrane_grain(rest_position) >= visibility) {
    discard;
  }
  AO = cavity;
  AO_LIGHT_AFFECT = 0.45;
  BACKLIGHT = living_backlight(cavity, 0.45);
  ALBEDO = mix(vec3(0.90, 0.43, 0.11), vec3(1.00, 0.85, 0.59), pearl);
  ROUGHNESS = 0.21;
  METALLIC = 0.0;
  EMISSION = ALBEDO * (0.46 + 0.30 * pearl);
  FOG = cytoplasm_fog(length(VERTEX));
}
)";

std::string CanyonShaders::code(Text text) {
  switch (text) {
    case Text::Jewel:
      return std::string("shader_type spatial;\nrender_mode cull_disabled, diffuse_burley, specular_schlick_ggx;\n") +
             PRELUDE + JEWEL;
    case Text::Membrane:
      // shader() adds the define later, so the header has to choose its render mode inside the
      // text. The sheet branch works out its own highlights, hence unshaded; neither branch writes
      // depth.
      return std::string(
                 "shader_type spatial;\n"
                 "#ifdef WELDED_ER_SHEET\n"
                 "render_mode blend_mix, cull_back, depth_draw_never, unshaded, ambient_light_disabled;\n"
                 "#else\n"
                 "render_mode blend_mix, cull_back, depth_draw_never, diffuse_burley;\n"
                 "#endif\n") +
             PRELUDE + MEMBRANE;
    case Text::Chain:
      return std::string("shader_type spatial;\nrender_mode cull_disabled;\n") + PRELUDE + CHAIN;
  }
  // Reached only by a value outside the enum.
  return {};
}

std::shared_ptr<Shader> CanyonShaders::shader(Variant variant, const std::string& package_dir) {
  // The define is added after the text is wrapped, so Laminate, GolgiFilm and Collar start from
  // the same string.
  const auto made = [&](Text text) { return Shader::from_code(code(text), package_dir); };
  switch (variant) {
    case Variant::Jewel:
      return made(Text::Jewel);
    case Variant::Laminate:
      return made(Text::Membrane)->with_define("WELDED_ER_SHEET");
    case Variant::GolgiFilm:
      return made(Text::Membrane);
    case Variant::Collar:
      return made(Text::Membrane)->with_define("ER_COLLAR");
    case Variant::Chain:
      return made(Text::Chain);
  }
  return nullptr;
}

// The membranes write no depth, so their order among themselves rests on these numbers: sheets -3,
// collars -2, film -1. Jewel and chain take the default 0.
int CanyonShaders::priority(Variant variant) {
  switch (variant) {
    case Variant::Laminate:
      return -3;
    case Variant::GolgiFilm:
      return -1;
    case Variant::Collar:
      return -2;
    default:
      return 0;
  }
}

}  // namespace orv::shell
