shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_disabled, shadows_disabled;

// Motes carried on a draught: tiny quads that face the eye, drifting about
// their places by their own custom numbers and lit by the stream's tint.
uniform vec4 scatter_color : source_color = vec4(0.78, 0.88, 1.0, 1.0);
uniform float time_override = 0.0;

varying float glow;

void vertex() {
  vec4 seed = INSTANCE_CUSTOM;
  vec3 drift = 0.02 * vec3(sin(time_override * (0.3 + seed.x) + seed.y * 6.28),
                           sin(time_override * (0.2 + seed.y) + seed.z * 6.28),
                           cos(time_override * (0.25 + seed.z) + seed.x * 6.28));
  vec4 centre = MODELVIEW_MATRIX * vec4(drift, 1.0);
  POSITION = PROJECTION_MATRIX * (centre + vec4(VERTEX.xy * 0.0012, 0.0, 0.0));
  glow = seed.w;
}

void fragment() {
  float d = length(UV - 0.5) * 2.0;
  ALBEDO = scatter_color.rgb * glow * (1.0 - smoothstep(0.4, 1.0, d)) * 0.6;
}
