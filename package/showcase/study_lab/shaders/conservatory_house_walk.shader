shader_type spatial;

// Wet sandstone steps and flags of the north terrace: the stone's maps,
// each face darkened by its vertex tone, and rain rings that shimmer on the
// level tops with the room clock.
uniform sampler2D albedo_map : source_color, filter_linear_mipmap_anisotropic, repeat_enable;
uniform sampler2D normal_map : hint_normal, filter_linear_mipmap_anisotropic, repeat_enable;
uniform sampler2D finish_map : filter_linear_mipmap_anisotropic, repeat_enable;
uniform float time_override = 0.0;

void fragment() {
  vec3 arm = texture(finish_map, UV).rgb;
  float level = clamp(NORMAL.y, 0.0, 1.0);
  float ripple = 0.5 + 0.5 * sin(time_override * 3.1 + UV.x * 23.0 + UV.y * 17.0);
  ALBEDO = texture(albedo_map, UV).rgb * COLOR.rgb * (0.78 + 0.04 * ripple * level);
  ROUGHNESS = mix(arm.g, 0.22, 0.6 * level);
  AO = arm.r;
  NORMAL_MAP = texture(normal_map, UV).rgb;
  NORMAL_MAP_DEPTH = 0.7;
}
