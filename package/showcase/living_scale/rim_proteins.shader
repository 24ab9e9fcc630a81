shader_type spatial;
render_mode blend_mix, cull_back;

// The small proteins crowning the craters around the nuclear pore: their
// vertex colours, lit softly with a rim.
void fragment() {
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  ALBEDO = COLOR.rgb;
  ROUGHNESS = 0.55;
  EMISSION = COLOR.rgb * (0.1 + 0.4 * rim);
}
