shader_type spatial;
render_mode blend_mix, depth_draw_never, cull_disabled, shadows_disabled, unshaded;

// The train's crown and flint lenses: the specimen picture seen through
// them, sinking deeper as the dive travels on.
uniform sampler2D field;
uniform float travel = 0.0;
uniform float specimen_depth = 1.0;

void fragment() {
  vec2 centred = UV * 0.02 - vec2(0.5);
  vec2 look = vec2(0.5) + centred / max(specimen_depth, 0.05);
  vec3 specimen = texture(field, fract(look)).rgb;
  float lens = UV2.x;
  float edge = 1.0 - abs(dot(NORMAL, VIEW));
  ALBEDO = specimen * (0.35 + 0.65 * smoothstep(0.0, 1.0, travel)) + vec3(0.04, 0.06, 0.07) * lens;
  ALPHA = clamp(0.22 + 0.5 * edge + 0.3 * smoothstep(0.2, 1.0, travel), 0.0, 1.0);
}
