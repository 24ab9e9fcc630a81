shader_type spatial;
render_mode unshaded, cull_back, depth_draw_never;

// Drawn over every mesh of the thing the eyes would grab.
uniform float opacity = 0.0;

void fragment() {
  ALBEDO = vec3(0.957, 0.969, 1.0);
  ALPHA = opacity;
}
