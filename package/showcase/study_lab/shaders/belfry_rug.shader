shader_type spatial;

// A woven rug: dyed wool with its pile's normal map and a soft sheen at
// grazing angles.
uniform sampler2D dyed_wool : source_color, filter_linear_mipmap_anisotropic, repeat_enable;
uniform sampler2D wool_normal : hint_normal, filter_linear_mipmap_anisotropic, repeat_enable;
uniform sampler2D wool_arm : filter_linear_mipmap_anisotropic, repeat_enable;

void fragment() {
  vec3 arm = texture(wool_arm, UV).rgb;
  float sheen = pow(1.0 - abs(dot(NORMAL, VIEW)), 3.0);
  ALBEDO = texture(dyed_wool, UV).rgb * (0.92 + 0.25 * sheen);
  ROUGHNESS = max(arm.g, 0.8);
  AO = arm.r;
  NORMAL_MAP = texture(wool_normal, UV).rgb;
  NORMAL_MAP_DEPTH = 0.6;
}
