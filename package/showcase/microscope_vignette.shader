shader_type spatial;
render_mode blend_mix, depth_draw_never, depth_test_disabled, cull_disabled, shadows_disabled, unshaded;

// The replay's vignette: the eyepiece's round field closing over the view
// and opening again.
uniform sampler2D field;
uniform vec3 pupil_world = vec3(0.0);
uniform vec3 forward_world = vec3(0.0, 0.0, -1.0);
uniform float travel = 0.0;
uniform float opacity = 0.0;
uniform float replay = 0.0;

void fragment() {
  vec2 centred = UV - vec2(0.5);
  float ring = smoothstep(0.5 - 0.45 * opacity, 0.5, length(centred));
  vec3 specimen = texture(field, UV).rgb * (1.0 - ring) * travel;
  ALBEDO = mix(specimen, vec3(0.0), ring) + vec3(0.02) * replay;
  ALPHA = clamp(opacity * (0.6 + 0.4 * ring), 0.0, 1.0);
}
