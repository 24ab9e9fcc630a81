shader_type spatial;
render_mode blend_add, unshaded, cull_disabled, depth_draw_never;

// Rain drawn as moonlit streaks: kind 0 the curtains beyond the glass, 1 the
// eave drops falling past the sills, 2 the spray jets rising off the sills.
// Streaks brighten where they face the moon and scroll with the room clock.
uniform int kind = 0;
uniform vec3 moon_direction = vec3(0.0, 0.35, -0.94);
uniform float time_override = 0.0;

varying float drop_phase;

void vertex() {
  drop_phase = INSTANCE_CUSTOM.x;
}

void fragment() {
  float streak = smoothstep(0.0, 0.5, UV.y) * (1.0 - smoothstep(0.5, 1.0, UV.y));
  float lit = 0.55 + 0.45 * max(dot(normalize(moon_direction), vec3(0.0, 0.0, 1.0)), 0.0);
  float flicker = 0.8 + 0.2 * sin(time_override * (kind == 2 ? 19.0 : 7.0) + drop_phase * 6.283);
  float weight = kind == 1 ? 0.7 : (kind == 2 ? 0.45 : 0.35);
  ALBEDO = vec3(0.62, 0.7, 0.82) * lit;
  ALPHA = streak * weight * flicker;
}
