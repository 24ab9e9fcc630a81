shader_type spatial;
render_mode blend_mix, depth_draw_never, cull_back;

// Smoked reservoir glass: tinted green-black where it is seen at a slant,
// with a mineral bloom from the stone trim's map.
uniform bool smoked_reservoir = false;
uniform vec4 glass_color : source_color = vec4(0.106, 0.251, 0.243, 1.0);
uniform sampler2D mineral_map : hint_default_white;
uniform float time_override = 0.0;
// Turned glass in the conservatory: its opacity through the body and at the
// rim, the glasshouse's frame for its highlights and the three lamps whose
// flames it catches (world positions).
uniform float body_opacity = 0.15;
uniform float rim_opacity = 0.3;
uniform float roughness = 0.06;
uniform mat3 world_to_glasshouse = mat3(1.0);
uniform vec3 practical_positions[3];

void fragment() {
  float slant = 1.0 - abs(dot(NORMAL, VIEW));
  float bloom = texture(mineral_map, UV).r;
  vec3 clear = vec3(0.9, 0.95, 0.93);
  ALBEDO = smoked_reservoir ? mix(glass_color.rgb, clear, 0.15 * bloom) : clear;
  ALPHA = (smoked_reservoir ? 0.55 : body_opacity) + rim_opacity * slant;
  ROUGHNESS = roughness + 0.2 * bloom;
  SPECULAR = 0.6;
}
