shader_type spatial;
// The exit site's carriers: coat protein (UV.y 1) and lipid (UV.y 0)
// shaded by UV.x, brightened by `gain`, drifters stained by `coat_stain`;
// on the neck (`neck`) the tube is drawn only up to the height `throat` gives.
render_mode cull_back, diffuse_burley, specular_schlick_ggx;
#include "showcase/living_scale/living_membrane"

uniform float gain = 0.91;
uniform float coat_stain = 0.0;
uniform bool neck = false;
uniform vec3 throat = vec3(0.0);

varying float height;

void vertex() {
  height = VERTEX.y;
}

void fragment() {
  if (neck && height > throat.y) {
    discard;
  }
  float coat = clamp(UV.y, 0.0, 1.0);
  vec3 tint = COLOR.rgb * mix(0.6, 1.0, clamp(UV.x, 0.0, 1.0));
  tint = mix(tint, tint * vec3(1.0, 0.8, 0.6), coat * coat_stain);
  ALBEDO = tint;
  ROUGHNESS = mix(0.3, 0.6, coat);
  EMISSION = tint * gain * (0.1 + 0.3 * living_membrane_rim(NORMAL, VERTEX, 2.0));
  FOG = cytoplasm_fog(length(VERTEX));
}
