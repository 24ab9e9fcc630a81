shader_type spatial;

// Beeswax that glows from within near its wick: light scattered through
// the taper's top brightens the wax toward the flame.
uniform float wick_y = 0.324;
uniform float time_override = 0.0;

varying float height;

void vertex() {
  height = VERTEX.y;
}

void fragment() {
  float near_wick = smoothstep(wick_y - 0.08, wick_y, height);
  float pulse = 0.92 + 0.08 * sin(time_override * 11.4);
  ALBEDO = vec3(0.86, 0.7, 0.42);
  ROUGHNESS = 0.55;
  BACKLIGHT = vec3(1.0, 0.62, 0.28) * 0.4;
  EMISSION = vec3(1.0, 0.55, 0.2) * near_wick * 0.35 * pulse;
}
