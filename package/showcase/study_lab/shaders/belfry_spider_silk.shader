shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_disabled, shadows_disabled;

// Silk threads: a faint ribbon brightest along its middle, each thread as
// bright as its vertex colour says.
void fragment() {
  float middle = 1.0 - abs(2.0 * UV.x - 1.0);
  ALBEDO = COLOR.rgb * 0.35 * middle;
}
