shader_type spatial;
render_mode blend_mix, depth_draw_always, cull_back;

// The condenser's water-filled globe: clear glass, bright at grazing angles,
// with a slow caustic shimmer gathered toward its far side.
uniform float caustic_energy = 2.1;
uniform float time_override = 0.0;

void fragment() {
  float rim = pow(1.0 - abs(dot(NORMAL, VIEW)), 3.0);
  float shimmer = 0.5 + 0.5 * sin(time_override * 1.7 + UV.x * 31.0) * sin(time_override * 1.3 + UV.y * 27.0);
  ALBEDO = vec3(0.82, 0.9, 0.96);
  ALPHA = 0.12 + 0.55 * rim;
  ROUGHNESS = 0.02;
  SPECULAR = 0.7;
  EMISSION = vec3(1.0, 0.9, 0.7) * shimmer * caustic_energy * 0.04;
}
