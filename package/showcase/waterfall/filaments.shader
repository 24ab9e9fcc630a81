shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

// The glyph loom's particles: glyph quads on the figure's surface that,
// while the figure streams into the portal, leave along the curve from
// `source` through `bend_a` and `bend_b` to `stream_target`.
uniform sampler2D glyph_atlas : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform int shell_count = 0;
uniform vec3 source;
uniform vec3 bend_a;
uniform vec3 bend_b;
uniform vec3 stream_target;
uniform float stream_travel = 0.0;

vec3 stream_point(float u) {
  float v = 1.0 - u;
  return source * v * v * v + bend_a * 3.0 * v * v * u + bend_b * 3.0 * v * u * u + stream_target * u * u * u;
}

void vertex() {
  float share = float(INSTANCE_ID) / max(float(shell_count), 1.0);
  float u = clamp(stream_travel * 1.6 - share * 0.6, 0.0, 1.0);
  vec3 world = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  vec3 moved = mix(world, stream_point(u), smoothstep(0.0, 0.2, u));
  VERTEX = (inverse(MODEL_MATRIX) * vec4(moved, 1.0)).xyz;
}

void fragment() {
  float ink = texture(glyph_atlas, UV / 8.0).r;
  ALBEDO = vec3(0.2, 1.0, 0.45) * ink;
  ALPHA = ink;
}
