shader_type spatial;
render_mode cull_disabled;

// Leaves stirred by the draught through the vents, lit through from behind
// by the moon; far canopies sway less and cut out coarser.
uniform sampler2D albedo_map : source_color, hint_default_white;
uniform sampler2D normal_map : hint_normal;
uniform sampler2D roughness_map : hint_default_white;
uniform float wind_strength = 0.02;
uniform float alpha_cutoff = 0.5;
uniform float backlight_strength = 0.6;
uniform bool distant_canopy = false;
uniform float time_override = 0.0;

void vertex() {
  float sway = sin(time_override * 1.7 + VERTEX.x * 3.0 + VERTEX.z * 2.0) * wind_strength;
  VERTEX.xz += vec2(sway, sway * 0.6) * (distant_canopy ? 0.4 : 1.0) * VERTEX.y;
}

void fragment() {
  vec4 c = texture(albedo_map, UV);
  if (c.a < alpha_cutoff) {
    discard;
  }
  ALBEDO = c.rgb;
  ROUGHNESS = texture(roughness_map, UV).g;
  NORMAL_MAP = texture(normal_map, UV).rgb;
  BACKLIGHT = c.rgb * backlight_strength;
}
