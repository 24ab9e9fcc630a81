shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never, depth_test_disabled, shadows_disabled;

// The status pill's dark plate: a rounded bar in the colour of `ink`
// (alpha included) whose rounding keeps its shape at any size through
// `aspect`, the plate's width over its height. While `billboard` holds it
// turns to face the viewer like the pill's text.

uniform vec4 ink : source_color = vec4(0.118, 0.118, 0.180, 0.85);
uniform float aspect = 1.0;
uniform bool billboard = true;

float rounded_box(vec2 p, vec2 half_size, float r) {
  vec2 q = abs(p) - (half_size - vec2(r));
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

void vertex() {
  if (billboard) {
    vec3 s = vec3(length(MODEL_MATRIX[0].xyz), length(MODEL_MATRIX[1].xyz), length(MODEL_MATRIX[2].xyz));
    MODELVIEW_MATRIX = VIEW_MATRIX * mat4(INV_VIEW_MATRIX[0] * s.x, INV_VIEW_MATRIX[1] * s.y,
                                          INV_VIEW_MATRIX[2] * s.z, MODEL_MATRIX[3]);
  }
}

void fragment() {
  vec2 half_size = vec2(max(aspect, 0.001), 1.0);
  vec2 p = (UV * 2.0 - vec2(1.0)) * half_size;
  float d = rounded_box(p, half_size, 0.62);
  ALBEDO = ink.rgb;
  ALPHA = ink.a * (1.0 - smoothstep(-0.04, 0.0, d));
}
