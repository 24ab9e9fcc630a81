shader_type spatial;
render_mode cull_disabled;

// Leaves stirred by the draught through the vents, lit through from behind
// by the moon. The trees beyond the glass compile this text under
// DISTANT_CANOPY: seen only through rain, they sway less, cut out coarser
// and take no normal map.
uniform sampler2D albedo_map : source_color, hint_default_white;
uniform sampler2D normal_map : hint_normal;
uniform sampler2D roughness_map : hint_default_white;
uniform float wind_strength = 0.02;
uniform float alpha_cutoff = 0.5;
uniform float backlight_strength = 0.6;
uniform bool distant_canopy = false;
uniform float time_override = 0.0;

#ifdef DISTANT_CANOPY
const float CUTOUT_LIFT = 0.08;
#else
const float CUTOUT_LIFT = 0.0;
#endif

void vertex() {
  float sway = sin(time_override * 1.7 + VERTEX.x * 3.0 + VERTEX.z * 2.0) * wind_strength;
  VERTEX.xz += vec2(sway, sway * 0.6) * (distant_canopy ? 0.4 : 1.0) * VERTEX.y;
}

void fragment() {
  vec4 c = texture(albedo_map, UV);
  if (c.a < alpha_cutoff + CUTOUT_LIFT) {
    discard;
  }
  ALBEDO = c.rgb;
  ROUGHNESS = texture(roughness_map, UV).g;
#ifndef DISTANT_CANOPY
  NORMAL_MAP = texture(normal_map, UV).rgb;
#endif
  BACKLIGHT = c.rgb * backlight_strength;
}
