shader_type spatial;
render_mode blend_mix, cull_back, depth_draw_always;

// The wearer's hands as cobalt glass: clear in the middle, deep blue at the
// grazing edges, opacity following `presence`, fading out over
// `wrist_fade_m` beyond the wrist along `wrist_axis` (toward the forearm).
uniform float presence = 0.0;
uniform vec3 wrist_origin;
uniform vec3 wrist_axis = vec3(0.0, -1.0, 0.0);
uniform float wrist_fade_m = 0.03;

varying vec3 world_pos;

void vertex() {
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float edge = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 1.6);
  float beyond = dot(world_pos - wrist_origin, normalize(wrist_axis));
  float wrist = 1.0 - smoothstep(0.0, max(wrist_fade_m, 0.0001), beyond);
  ALBEDO = mix(vec3(0.05, 0.16, 0.55), vec3(0.35, 0.6, 1.0), edge);
  ROUGHNESS = 0.08;
  METALLIC = 0.0;
  EMISSION = vec3(0.04, 0.1, 0.35) * edge;
  ALPHA = clamp(presence, 0.0, 1.0) * wrist * (0.28 + 0.6 * edge);
}
