shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_front, shadows_disabled;

// Moonlight through the lancets as faint rays, brightest along the line
// from their source and drifting with the rain's shadow.
uniform vec3 source = vec3(-6.72, 5.5, 1.66);
uniform float time_override = 0.0;

varying vec3 world_pos;

void vertex() {
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  vec3 toward = normalize(world_pos - source);
  float streaks = 0.5 + 0.5 * sin(toward.z * 140.0 + toward.x * 60.0 + time_override * 0.4);
  ALBEDO = vec3(0.5, 0.66, 0.9) * 0.03 * streaks;
}
