shader_type spatial;
// The cargo vesicles: the translucent lipid skin over a unit sphere whose
// instances are scaled by the vesicle radius (+y toward the motor), or,
// with CARGO_COAT defined right after the type line, the opaque coat of
// protein patches (vertex alpha 1) and lumen granules (alpha 0).
#ifdef CARGO_COAT
render_mode cull_back, diffuse_burley, specular_schlick_ggx;
#else
render_mode blend_mix, cull_back, depth_draw_never, diffuse_burley, specular_schlick_ggx;
#endif
#define LIVING_BIOLOGICAL_FINISH
#include "showcase/living_scale/living_atmosphere"

uniform sampler3D lipid_domains;
uniform float clock_s = 0.0;
uniform vec2 calcium_clock_gain = vec2(0.0);

varying vec3 local;

void vertex() {
  local = VERTEX;
}

void fragment() {
  vec3 n = normalize(NORMAL);
  float facing = clamp(abs(dot(n, normalize(-VERTEX))), 0.0, 1.0);
  float domains = texture(lipid_domains, fract(local * 0.5 + 0.5 + vec3(0.0, 0.01 * clock_s, 0.0))).r;
  float calcium = calcium_clock_gain.y * (0.5 + 0.5 * sin(4.0 * local.y - 1.65 * calcium_clock_gain.x));
#ifdef CARGO_COAT
  float granule = 1.0 - COLOR.a;
  ALBEDO = COLOR.rgb * mix(1.0, 0.7, granule);
  ROUGHNESS = mix(0.45, 0.7, granule);
  EMISSION = COLOR.rgb * (0.08 + 0.12 * granule);
#else
  vec3 lipid = mix(vec3(0.55, 0.72, 0.86), vec3(0.86, 0.62, 0.48), domains);
  ALBEDO = lipid;
  ROUGHNESS = 0.3;
  ALPHA = mix(0.18, 0.62, pow(1.0 - facing, 2.0));
  EMISSION = lipid * 0.06 + vec3(0.05, 0.14, 0.22) * calcium;
#endif
  SPECULAR = 0.5;
  FOG = cytoplasm_fog(length(VERTEX));
}
