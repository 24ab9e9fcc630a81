// The nucleus interior's two shader texts. The erosion noise is sampled on
// the rest position, so the interior dissolves in a pattern fixed to its
// geometry whichever way the camera turns.
#include <string>

#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/nuclear_sanctum.h"

namespace orv::shell {

// Noise e at the rest position is compared with a threshold that follows sanctum_opacity: 1 gives
// 1.02, 0.5 gives 0.5 and 0 gives -0.02, so noise between 0 and 1 lies wholly below it at one end
// and wholly above it at the other. Fragments at or above it are discarded, and the glow fades
// over the last 0.15 beneath: at opacity 0.5, e = 0.425 glows at half strength. A signal.x above
// 0.5 selects the condensate look, whose veins drift and brighten with seconds; the fibre branch
// reads no clock.
const char* const NuclearSanctum::SKIN = R"(shader_type spatial;
render_mode cull_back, diffuse_burley, specular_schlick_ggx;
#include "showcase/living_scale/living_cryoem_surface"
#include "showcase/living_scale/living_atmosphere"

uniform float seconds = 0.0;
uniform float sanctum_opacity = 1.0;

varying vec3 rest;
varying vec2 signal;
varying float along;

void vertex() {
  rest = VERTEX;
  signal = UV2;
  along = UV.x;
}

void fragment() {
  vec3 n = dot(NORMAL, NORMAL) > 1e-12 ? normalize(NORMAL) : vec3(0.0, 0.0, 1.0);
  vec3 view = normalize(-VERTEX);
  float ndotv = clamp(dot(n, view), 0.0, 1.0);
  float rim = 1.0 - ndotv;
  float fres = pow(rim, 2.6);
  bool condensate = signal.x > 0.5;
  vec2 relief = bio_globular_relief(rest, condensate ? 480.0 : 950.0, VERTEX, cell_scale,
                                    condensate ? 0.00018 : 0.00011, n);
  float lobe = relief.x;
  float hollow = relief.y;
  NORMAL = n;
  float cavity = mix(0.45, 1.0, hollow);
  vec3 glow;
  if (condensate) {
    float veins = bio_noised(rest * 260.0 + vec3(0.0, 0.12 * seconds, 0.0)).x;
    float fibril = pow(clamp(1.0 - abs(2.0 * veins - 1.0), 0.0, 1.0), 4.0);
    float wave = 0.5 + 0.5 * sin(1.15 * seconds + signal.y + TAU * along);
    vec3 base = mix(0.42 * COLOR.rgb, COLOR.rgb, smoothstep(0.18, 0.85, hollow));
    ALBEDO = bio_cavity_albedo(base, cavity);
    ROUGHNESS = mix(0.68, 0.42, lobe);
    SPECULAR = 0.28;
    BACKLIGHT = bio_sss_backlight(base, vec3(0.85, 0.44, 0.22), cavity, 0.88);
    glow = base * (0.14 + 0.26 * fres) + vec3(0.88, 0.42, 0.16) * fibril * (0.28 + 0.34 * wave) * (0.45 + 0.55 * fres);
    CLEARCOAT = 0.12;
  } else {
    // 42 nucleosome beads along every tube, whatever its length.
    float bead = 0.5 + 0.5 * cos(TAU * 42.0 * along + 2.0 * lobe);
    float occlusion = cavity * mix(0.64, 1.06, bead);
    ALBEDO = bio_cavity_albedo(COLOR.rgb, occlusion);
    ROUGHNESS = mix(0.56, 0.34, lobe);
    SPECULAR = 0.36;
    BACKLIGHT = bio_sss_backlight(COLOR.rgb, vec3(0.28, 0.72, 0.68), occlusion, 0.72);
    glow = COLOR.rgb * (0.14 + 0.28 * fres * bead) + bio_thin_film(ndotv, 360.0 + 90.0 * bead, 0.22);
    CLEARCOAT = 0.20;
  }
  METALLIC = 0.0;
  CLEARCOAT_ROUGHNESS = 0.42;
  // VERTEX is in the rendering eye's own view space: its length is the
  // distance to that eye.
  FOG = living_fog(length(VERTEX));
  float e = bio_noised(rest * 260.0).x;
  float threshold = mix(-0.02, 1.02, sanctum_opacity);
  if (sanctum_opacity < 1.0 && e >= threshold) {
    discard;
  }
  // Eroding edges stop glowing before they go.
  EMISSION = glow * smoothstep(0.0, 0.15, threshold - e);
}
)";

// The edge limits are wider than the skin's so that, for noise between 0 and 1, the halo is
// untouched at opacity 1 (1.1 - 1 is already past 0.09) and gone at opacity 0 (-0.08 is below
// -0.05). Between them it thins through alpha instead of a discard. The power of facing keeps the
// middle bright and takes the silhouette to zero, which hides the shell's outline. Depth is not
// written, so halos do not cut each other off.
const char* const NuclearSanctum::AUREOLE = R"(shader_type spatial;
render_mode unshaded, blend_add, cull_back, depth_draw_never;
#include "showcase/living_scale/living_atmosphere"
#include "showcase/living_scale/living_membrane"

uniform float seconds = 0.0;
uniform float sanctum_opacity = 1.0;

varying vec3 rest;
varying float phase;

void vertex() {
  rest = VERTEX;
  phase = UV2.y;
}

void fragment() {
  float facing = max(dot(normalize(NORMAL), normalize(-VERTEX)), 0.0);
  float pulse = 0.85 + 0.15 * sin(1.15 * seconds + phase);
  ALBEDO = COLOR.rgb;
  // The skin's erosion field: the halo thins with the interior.
  float e = bio_noised(rest * 260.0).x;
  float edge = smoothstep(-0.05, 0.09, mix(-0.08, 1.1, sanctum_opacity) - e);
  ALPHA = 0.22 * pulse * pow(facing, 3.5) * edge * living_transmission(length(VERTEX));
}
)";

std::shared_ptr<Shader> NuclearSanctum::skin_shader(const std::string& package_dir) {
  return Shader::from_code(SKIN, package_dir);
}

std::shared_ptr<Shader> NuclearSanctum::aureole_shader(const std::string& package_dir) {
  return Shader::from_code(AUREOLE, package_dir);
}

// Fills the two materials in place and never replaces them, so surfaces that already hold these
// pointers get the shaders too.
void NuclearSanctum::assign_shaders(const std::string& package_dir) {
  skin_material->set_shader(skin_shader(package_dir));
  glow_material->set_shader(aureole_shader(package_dir));
}

// Both materials must get the same time: the condensate wave and the halo pulse run at the same
// rate of 1.15, and equal phases stay in step only on a shared clock. The erosion is not driven
// from here.
void NuclearSanctum::animate(double t) {
  skin_material->set_parameter("seconds", static_cast<float>(t));
  glow_material->set_parameter("seconds", static_cast<float>(t));
}

}  // namespace orv::shell
