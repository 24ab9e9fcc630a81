shader_type spatial;
render_mode blend_mix, cull_disabled, depth_draw_never, unshaded;

// The plasma membrane seen from inside the cell: a faint skin, brighter at
// grazing angles, with caustic ripples moving with the tissue clock.
uniform float base_opacity = 0.07;
uniform float rim_opacity = 0.34;
uniform float caustic_strength = 0.42;
uniform float phase_time = 0.0;

varying vec3 local_pos;

void vertex() {
  local_pos = VERTEX;
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 3.0);
  float caustic = 0.5 + 0.5 * sin(local_pos.x * 0.9 + phase_time * 0.7) * sin(local_pos.z * 1.1 - phase_time * 0.5);
  ALBEDO = vec3(0.32, 0.62, 0.66) * (1.0 + caustic_strength * caustic);
  ALPHA = clamp(base_opacity + rim_opacity * rim, 0.0, 1.0);
}
