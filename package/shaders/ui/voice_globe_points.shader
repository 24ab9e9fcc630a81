shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never;

// The coastline points as small round sprites; each instance's custom data
// is its place on the unit globe, mapped into 0..1.
uniform float phase = 0.0;
uniform float pulse = 0.0;
uniform float exit_progress = 0.0;

varying vec3 unit_point;

void vertex() {
  unit_point = INSTANCE_CUSTOM.rgb * 2.0 - 1.0;
}

void fragment() {
  vec2 p = UV * 2.0 - 1.0;
  float dot_mask = 1.0 - smoothstep(0.6, 1.0, length(p));
  float band = 1.0 - smoothstep(0.0, 0.2, abs(fract(unit_point.y * 0.5 + 0.5 - phase + 0.5) - 0.5));
  ALBEDO = mix(vec3(0.36, 0.54, 1.0), vec3(1.0), band * 0.6 + pulse);
  ALPHA = dot_mask * (1.0 - exit_progress);
}
