shader_type spatial;
render_mode unshaded, blend_mix, cull_disabled, depth_test_disabled, depth_draw_never, shadows_disabled, fog_disabled;

// The veil under the viewer's camera while the dive passes through the
// cell's membrane: a cobalt film that thickens with `veil` and is swept
// aside from the centre as `progress` runs from 0 to 1.
uniform float veil = 0.0;
uniform float progress = 0.0;

void fragment() {
  vec2 p = UV * 2.0 - 1.0;
  float r = length(p);
  float opening = smoothstep(progress * 1.5 - 0.2, progress * 1.5, r);
  float ripple = 0.5 + 0.5 * sin(r * 24.0 - progress * 18.0);
  ALBEDO = mix(vec3(0.04, 0.09, 0.25), vec3(0.38, 0.56, 0.87), ripple * 0.35);
  ALPHA = clamp(veil, 0.0, 1.0) * opening * (0.6 + 0.4 * ripple);
}
