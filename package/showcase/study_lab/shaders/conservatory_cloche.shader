shader_type spatial;
render_mode blend_mix, depth_draw_never, cull_back;

// Smoked reservoir glass: tinted green-black where it is seen at a slant,
// with a mineral bloom from the stone trim's map.
uniform bool smoked_reservoir = false;
uniform vec4 glass_color : source_color = vec4(0.106, 0.251, 0.243, 1.0);
uniform sampler2D mineral_map : hint_default_white;
uniform float time_override = 0.0;

void fragment() {
  float slant = 1.0 - abs(dot(NORMAL, VIEW));
  float bloom = texture(mineral_map, UV).r;
  vec3 clear = vec3(0.9, 0.95, 0.93);
  ALBEDO = smoked_reservoir ? mix(glass_color.rgb, clear, 0.15 * bloom) : clear;
  ALPHA = (smoked_reservoir ? 0.55 : 0.15) + 0.3 * slant;
  ROUGHNESS = 0.06 + 0.2 * bloom;
  SPECULAR = 0.6;
}
