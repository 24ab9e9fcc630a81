shader_type spatial;
// The cytosol: actin bundles (`filament`; linear vertex colours) or the
// free protein crowd (kit meshes; custom = linear tint and a value in 0..1).
render_mode cull_back, diffuse_burley, specular_schlick_ggx;
#include "showcase/living_scale/living_cryoem_surface"

uniform bool filament = false;

varying vec4 crowd;

void vertex() {
  crowd = filament ? vec4(1.0) : INSTANCE_CUSTOM;
}

void fragment() {
  vec3 tint = filament ? COLOR.rgb : crowd.rgb * mix(0.85, 1.1, crowd.a);
  ALBEDO = tint;
  ROUGHNESS = 0.55;
  EMISSION = tint * 0.2 * bio_density_shell(NORMAL, VERTEX, 2.0);
  FOG = cytoplasm_fog(length(VERTEX));
}
