shader_type spatial;
render_mode blend_mix, cull_disabled, depth_draw_opaque;

// The nuclear envelope: UV.x says how freely a vertex may drift (0 fixed,
// 1 free), UV.y which part it is (0 skin, weld and speckle; 2 to 4 crater
// walls; 5 crater floors). The slope tile ripples the skin, the dye volume
// tints it where the perinuclear dye lies.
#include "showcase/living_scale/living_atmosphere.inc"

uniform float pore_r = 0.000528;
uniform sampler2D slope_tile;
uniform sampler3D dye_volume;
uniform vec3 dye_center = vec3(0.0, 0.0, 0.131);
uniform vec3 dye_axes = vec3(0.455, 0.321, 0.255);
uniform float specimen_time = 0.0;

varying vec3 specimen;
varying float part;

void vertex() {
  float slope = texture(slope_tile, VERTEX.xy * 24.0 + vec2(specimen_time * 0.01)).r;
  VERTEX += NORMAL * slope * 0.0004 * UV.x;
  specimen = VERTEX;
  part = UV.y;
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  vec3 local = (specimen - dye_center) / dye_axes;
  vec3 dye = texture(dye_volume, clamp(local * 0.5 + 0.5, 0.0, 1.0)).rgb;
  float floor_dark = part > 4.5 ? 0.2 : 1.0;
  float near_pore = smoothstep(pore_r, pore_r * 4.0, length(specimen.xy));
  vec3 tint = mix(vec3(0.55, 0.5, 0.85), dye, 0.4) * floor_dark * mix(0.7, 1.0, near_pore);
  ALBEDO = tint * 0.3;
  EMISSION = tint * (0.2 + rim);
  FOG = living_fog(length(VERTEX) / max(cell_scale, 1e-6));
}
