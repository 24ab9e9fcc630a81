shader_type spatial;
render_mode blend_mix, depth_draw_never, shadows_disabled;

// Rain splashing on a window sill: rings that open and fade, offset per
// sill by its own phase.
instance uniform float splash_phase = 0.0;
uniform float time_override = 0.0;

void fragment() {
  vec2 cell = fract(UV * vec2(24.0, 3.0)) - 0.5;
  float t = fract(time_override * 1.7 + splash_phase + floor(UV.x * 24.0) * 0.37);
  float ring = smoothstep(0.04, 0.0, abs(length(cell) - t * 0.5)) * (1.0 - t);
  ALBEDO = vec3(0.7, 0.78, 0.86);
  ALPHA = 0.4 * ring;
  ROUGHNESS = 0.05;
}
