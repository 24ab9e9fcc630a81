shader_type spatial;
render_mode unshaded, blend_mix, depth_draw_never;

// A bottle's shadow stand-in: drawn only into shadow maps, as dense as the
// glass is dark.
uniform float opacity = 0.18;

void fragment() {
  ALBEDO = vec3(0.0);
  ALPHA = opacity;
}
