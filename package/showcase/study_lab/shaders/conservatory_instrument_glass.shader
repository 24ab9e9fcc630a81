shader_type spatial;
render_mode blend_mix, depth_draw_never, shadows_disabled;

// The microscope's slide and coverslip: clear, faintly green at grazing
// angles where the pane's edge is seen through its thickness.
void fragment() {
  float edge = 1.0 - abs(dot(NORMAL, VIEW));
  ALBEDO = mix(vec3(0.86, 0.92, 0.9), vec3(0.55, 0.75, 0.66), edge);
  ALPHA = 0.18 + 0.5 * edge * edge;
  ROUGHNESS = 0.05;
  SPECULAR = 0.6;
}
