shader_type spatial;
render_mode blend_mix, depth_draw_always, cull_back;

// Water behind glass: the condenser globe, and (with a small radius and a
// near background) the drop on the slide, bright at its rim.
uniform float radius_m = 0.078;
uniform float background_distance = 0.4;

void fragment() {
  float rim = pow(1.0 - abs(dot(NORMAL, VIEW)), 2.5);
  float depth = clamp(background_distance / max(radius_m * 8.0, 0.001), 0.0, 1.0);
  ALBEDO = mix(vec3(0.78, 0.88, 0.92), vec3(0.55, 0.7, 0.78), depth);
  ALPHA = 0.12 + 0.6 * rim;
  ROUGHNESS = 0.02;
  SPECULAR = 0.7;
}
