shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_disabled, shadows_disabled;

// The focused beam from the condenser globe to the stage: brightest along
// its axis, fading toward the globe and flickering faintly as the water moves.
uniform float beam_energy = 0.52;
uniform float time_override = 0.0;

void fragment() {
  float edge = abs(dot(NORMAL, VIEW));
  float along = UV.y;
  float flicker = 0.9 + 0.1 * sin(time_override * 5.1 + along * 14.0);
  ALBEDO = vec3(1.0, 0.86, 0.58) * beam_energy * flicker;
  ALPHA = edge * edge * mix(1.0, 0.35, along);
}
