shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_disabled, shadows_disabled;

// A candle flame on a flat quad that faces the eye: a hot core under a
// tapering orange tongue that sways with its own phase.
uniform float phase = 0.0;
uniform float time_override = 0.0;

void vertex() {
  MODELVIEW_MATRIX = VIEW_MATRIX * mat4(INV_VIEW_MATRIX[0], INV_VIEW_MATRIX[1], INV_VIEW_MATRIX[2], MODEL_MATRIX[3]);
}

void fragment() {
  float sway = 0.08 * sin(time_override * 7.3 + phase) * UV.y;
  vec2 p = vec2((UV.x - 0.5 - sway) * 2.0, 1.0 - UV.y);
  float tongue = 1.0 - smoothstep(0.0, 1.0, length(vec2(p.x / max(0.15, 1.0 - p.y), p.y - 0.3) * vec2(1.0, 1.4)));
  float core = exp(-12.0 * dot(p - vec2(0.0, 0.2), p - vec2(0.0, 0.2)));
  vec3 colour = mix(vec3(1.0, 0.45, 0.1), vec3(1.0, 0.92, 0.7), core);
  ALBEDO = colour * (tongue + core) * 2.5;
  ALPHA = clamp(tongue + core, 0.0, 1.0);
}
