shader_type spatial;
// The fenestrated sheet: `role` 0 the membrane (uv = clearance from the
// ribosomes, rim weight; the exit site's neck cut by `exit_site`, `waist`
// and `carrier`), 1 the ribosome batches (custom: linear stain, a random
// number), 2 the translocon footings, 3 the messenger threads.
render_mode cull_back, diffuse_burley, specular_schlick_ggx;
#include "showcase/living_scale/living_membrane"

uniform int role = 0;
uniform vec3 exit_site = vec3(0.0);
uniform vec2 waist = vec2(0.0);
uniform vec3 carrier = vec3(0.0);

varying vec3 sheet;
varying vec4 stain;

void vertex() {
  sheet = VERTEX;
  stain = role == 1 ? INSTANCE_CUSTOM : vec4(1.0);
}

void fragment() {
  vec3 tint = COLOR.rgb;
  float rim = living_membrane_rim(NORMAL, VERTEX, 2.0);
  if (role == 0) {
    // Open over the neck of the budding carrier.
    vec2 across = sheet.xz - exit_site.xz;
    if (waist.x > 0.0 && length(across) < waist.x && sheet.y > exit_site.y && sheet.y < carrier.y) {
      discard;
    }
    tint *= mix(0.7, 1.0, clamp(UV.x, 0.0, 1.0));
    EMISSION = tint * 0.3 * rim * clamp(UV.y, 0.0, 1.0);
  } else if (role == 1) {
    tint *= stain.rgb * mix(0.85, 1.15, stain.a);
    EMISSION = tint * 0.1;
  } else {
    EMISSION = tint * (role == 3 ? 0.25 : 0.08);
  }
  ALBEDO = tint;
  ROUGHNESS = 0.5;
  FOG = cytoplasm_fog(length(VERTEX));
}
