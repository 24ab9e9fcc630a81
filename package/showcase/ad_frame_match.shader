shader_type spatial;
render_mode unshaded, blend_mix, cull_disabled, depth_test_disabled, depth_draw_never, shadows_disabled, fog_disabled;

// The planned camera frame over the wearer's view, half see-through so the
// real room can be lined up with it; a thin frame marks its edge.
uniform sampler2D reference_frame : source_color, filter_linear;
uniform float opacity = 0.5;

void fragment() {
  vec4 still = texture(reference_frame, UV);
  float edge = step(min(min(UV.x, 1.0 - UV.x), min(UV.y, 1.0 - UV.y)), 0.006);
  ALBEDO = mix(still.rgb, vec3(1.0), edge);
  ALPHA = max(opacity * still.a, edge);
}
