shader_type spatial;
render_mode blend_mix, unshaded, cull_front, depth_draw_never;

// The chromatin veil behind the nuclear sea: three tiled layers of the
// atlas (smooth, ridged, cell walls) drifting slowly as it is revealed.
uniform sampler2DArray chromatin_atlas;
uniform float reveal = 0.0;
uniform float t = 0.0;

void fragment() {
  vec2 uv = UV * 3.0 + vec2(0.004 * t, -0.003 * t);
  vec4 a = texture(chromatin_atlas, vec3(uv, 0.0));
  vec4 b = texture(chromatin_atlas, vec3(uv * 1.7, 1.0));
  vec4 c = texture(chromatin_atlas, vec3(uv * 0.6, 2.0));
  float fibre = a.r * 0.5 + b.g * 0.35 + c.b * 0.15;
  ALBEDO = mix(vec3(0.02, 0.05, 0.12), vec3(0.2, 0.36, 0.55), fibre);
  ALPHA = reveal * 0.85;
}
