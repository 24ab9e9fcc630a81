shader_type spatial;

// Old garden stone with moss in its pores.
uniform sampler2D stone : source_color, hint_default_white;
uniform sampler2D relief : hint_normal;
uniform sampler2D pores : hint_default_white;

void fragment() {
  vec3 s = texture(stone, UV).rgb;
  float moss = smoothstep(0.35, 0.75, 1.0 - texture(pores, UV).r);
  ALBEDO = mix(s, vec3(0.22, 0.3, 0.14), 0.6 * moss);
  ROUGHNESS = texture(pores, UV).g;
  NORMAL_MAP = texture(relief, UV).rgb;
}
