// The station's one finish text, its four materials and the fold wave's
// processor twin.
#include <cmath>

#include "engine/render/material.h"
#include "engine/math/scalar.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"

namespace orv::shell {

// UV carries the loft's raw (u, a), with a in radians, and CUSTOM0.w the fold number, where a
// negative value marks a surface that must stay still. A fold vertex moves only along z, so its
// new tangents are the stored ones with dh_du and dh_da added to z, and their cross product gives
// the bent normal. The wave constants must stay equal to those in fold_height, or whatever is
// seated by that function drifts off the drawn crest.
const char* const MitoAtp::FINISH = R"(shader_type spatial;
render_mode diffuse_burley, specular_schlick_ggx, cull_back;
#define LIVING_BIOLOGICAL_FINISH
#include "showcase/living_scale/living_atmosphere"

uniform float gain = 0.15;
uniform bool cristae = false;

varying vec3 specimen_position;
varying vec3 rest;
varying float crest_weight;
varying flat vec2 instance_data;

void vertex() {
  instance_data = INSTANCE_CUSTOM.xy;
  float body_phase = TAU * INSTANCE_CUSTOM.x;
  rest = VERTEX;
  float u = UV.x;
  float a = UV.y;
  float fold = CUSTOM0.w;
  bool folds = cristae && fold >= 0.0;
  crest_weight = folds ? 0.5 + 0.5 * cos(a) : 0.0;
  if (folds) {
    float root = sin(PI * u);
    float crest = 0.5 + 0.5 * cos(a);
    float P = TAU * (1.10 * u - 0.26 * life_time) + 0.53 * fold + body_phase;
    float Q = TAU * (1.70 * u + 0.13 * life_time) - 0.31 * fold + body_phase;
    float wave = 0.72 * sin(P) + 0.18 * sin(Q);
    float slope = TAU * (0.72 * 1.10 * cos(P) + 0.18 * 1.70 * cos(Q));
    float h = root * root * crest * crest * wave;
    float dh_du = crest * crest * (PI * sin(TAU * u) * wave + root * root * slope);
    float dh_da = -root * root * crest * sin(a) * wave;
    // Along model z for the whole crest: along the fold's opposing wall
    // normals a compressed crest would turn inside out.
    VERTEX.z += h;
    vec3 n = cross(CUSTOM0.xyz + vec3(0.0, 0.0, dh_du), CUSTOM1.xyz + vec3(0.0, 0.0, dh_da));
    if (dot(n, n) > 1e-12) {
      NORMAL = normalize(n);
    }
  }
  specimen_position = VERTEX * length(MODEL_MATRIX[0].xyz) / max(cell_scale, 1e-6);
}

void fragment() {
  float body_phase = TAU * instance_data.x;
  vec3 N = normalize(NORMAL);
  vec3 V = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(dot(N, V), 0.0, 1.0), 3.0);
  vec3 c = COLOR.rgb;
  float cavity = living_relief(specimen_position, VERTEX, 0.00032, COLOR.a, N);
  // TINT
  float ridges = bio_filtered_grain(785.0 * specimen_position);
  vec4 pores = bio_noised(337.0 * specimen_position);
  c *= 0.50 + 0.38 * pores.x + 0.15 * ridges;
  if (cristae) {
    vec2 relief = bio_globular_relief(specimen_position, 1880.0, VERTEX, cell_scale, 0.00029, N);
    float pits = smoothstep(0.16, 0.78, relief.y);
    cavity *= mix(0.69, 1.0, pits);
    c *= mix(vec3(0.39, 0.36, 0.51), vec3(1.29, 1.15, 1.13), pits);
    float scatter = pow(clamp(dot(N, normalize(V + vec3(0.45, 0.69, 0.48))), 0.0, 1.0), 20.0);
    c += vec3(0.21, 0.12, 0.07) * scatter * relief.x;
  }
  ALBEDO = bio_cavity_albedo(c, cavity);
  CLEARCOAT = 0.20;
  CLEARCOAT_ROUGHNESS = 0.19;
  AO = cavity;
  AO_LIGHT_AFFECT = 0.45;
  BACKLIGHT = living_backlight(cavity, 0.85);
  SPECULAR = 0.35;
  METALLIC = 0.0;
  ROUGHNESS = mix(0.35, 0.21, cavity);
  EMISSION = c * (gain * cavity + 0.26 * rim);
  if (cristae) {
    float flow = 0.5 + 0.5 * cos(0.40 * rest.y + 0.16 * rest.x + 0.75 * sin(0.25 * rest.x) - 0.80 * life_time +
                                 body_phase);
    EMISSION += vec3(0.91, 0.24, 0.064) * smoothstep(0.40, 0.93, flow) * (1.0 - 0.74 * crest_weight) * 0.08;
    EMISSION += vec3(1.09, 0.28, 0.037) * crest_weight * crest_weight * (0.22 + 0.29 * pores.x) * cavity;
    EMISSION += vec3(0.84, 0.23, 0.09) * rim * 0.17;
  }
  // FINISH
  // VERTEX is in the rendering eye's own view space: its length is the
  // distance to that eye.
  FOG = cytoplasm_fog(length(VERTEX));
}
)";

// Spliced in before the grain and pore factors, so the teal rim is mottled along with the base
// colour. It relies on the locals c and rim being in scope at the marker.
const char* const MitoAtp::COPPER_TINT = "c = mix(c, vec3(0.16, 0.50, 0.48), 0.62 * rim);";
// Opacity runs from 0.20 face-on to 0.58 at the silhouette. The cube root undoes the cube in rim,
// so the film gets the clamped N.V back: N.V = 0.5 gives rim 0.125, root 0.5 and argument 0.5.
const char* const MitoAtp::COPPER_FINISH =
    "ALPHA = 0.20 + 0.38 * rim;\n  EMISSION += bio_thin_film(1.0 - pow(rim, 1.0 / 3.0), 420.0, 0.59);";
// These lines assign rather than add, so they replace the roughness, specular, backlight and
// emission set earlier; the glow no longer dims with cavity.
const char* const MitoAtp::LIP_FINISH =
    "ROUGHNESS = 0.38;\n  SPECULAR = 0.33;\n  BACKLIGHT = living_backlight(cavity, 0.45);\n"
    "  EMISSION = c * (gain + 0.09 * rim);";
// The same custom float is the body phase, in turns, inside the cristae branches. The two uses
// don't clash because the light material leaves cristae false.
const char* const MitoAtp::LIGHT_FINISH = "ALPHA = instance_data.x;";

// A null piece just removes its marker. The finish goes in first, so a tint marker inside a finish
// text would be replaced as well.
std::string MitoAtp::finish_code(const char* finish, const char* tint) {
  std::string code = shader_text::replace_all(FINISH, "// FINISH", finish ? finish : "").first;
  return shader_text::replace_all(code, "// TINT", tint ? tint : "").first;
}

std::shared_ptr<ShaderMaterial> MitoAtp::material(float gain, const char* finish, const char* tint,
                                                  const std::string& package_dir) {
  auto made = std::make_shared<ShaderMaterial>(Shader::from_code(finish_code(finish, tint), package_dir));
  made->set_parameter("gain", gain);
  return made;
}

std::shared_ptr<ShaderMaterial> MitoAtp::finish_material(Finish kind, const std::string& package_dir) {
  switch (kind) {
    case Finish::CopperGlass:
      return material(0.18f, COPPER_FINISH, COPPER_TINT, package_dir);
    case Finish::CristaeLiner: {
      // The flag turns on both the fold motion in the vertex stage and the globular relief and
      // warm glow in the fragment stage, without a separate shader text.
      auto liner = material(0.19f, nullptr, nullptr, package_dir);
      liner->set_parameter("cristae", true);
      return liner;
    }
    case Finish::Lip:
      return material(0.05f, LIP_FINISH, nullptr, package_dir);
    case Finish::Light:
      return material(1.8f, LIGHT_FINISH, nullptr, package_dir);
  }
  return nullptr;
}

// Phase is in radians here, while the shader multiplies its instance float by TAU, so a caller
// must pass kTau times that float to stay in step.
MitoAtp::FoldWave MitoAtp::fold_height(double u, double a, double k, double t, double phase) {
  // Zero at u = 0 and u = 1, and squared below, so both height and slope vanish at the ends and
  // the welds hold still.
  const double root = std::sin(kPi * u);
  const double crest = 0.5 + 0.5 * std::cos(a);
  const double p = kTau * (1.10 * u - 0.26 * t) + 0.53 * k + phase;
  const double q = kTau * (1.70 * u + 0.13 * t) - 0.31 * k + phase;
  // With u = 0.5 and a, k, t and phase all 0, p is 0.55 and q 0.85 of a turn, so wave = 0.72 *
  // -0.309 + 0.18 * -0.809 = -0.368, which is also h.
  const double wave = 0.72 * std::sin(p) + 0.18 * std::sin(q);
  const double slope = kTau * (0.72 * 1.10 * std::cos(p) + 0.18 * 1.70 * std::cos(q));
  FoldWave out;
  out.h = root * root * crest * crest * wave;
  out.dh_du = crest * crest * (kPi * std::sin(kTau * u) * wave + root * root * slope);
  // Zero at a = 0, so along the crest line only dh_du tilts the surface.
  out.dh_da = -root * root * crest * std::sin(a) * wave;
  return out;
}

}  // namespace orv::shell
