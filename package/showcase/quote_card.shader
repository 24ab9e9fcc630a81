shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never, shadows_disabled, fog_disabled;

// The quote card's paper and its plates: a rounded rectangle of
// `panel_size` metres with corners of `radius`, in `base_color`. The paper
// (the card body) is warm and lit along its rim by `edge_light`; a plate
// brightens with `hover`; `sent_mix` washes the paper green once the quote
// is sent; everything takes `opacity`.

uniform vec2 panel_size = vec2(0.88, 0.548);
uniform float radius = 0.042;
uniform bool paper = false;
uniform vec4 base_color : source_color = vec4(0.97, 0.96, 0.93, 1.0);
uniform float edge_light = 0.0;
uniform float hover = 0.0;
uniform float opacity = 1.0;
uniform float sent_mix = 0.0;

float rounded_box(vec2 p, vec2 half_size, float r) {
  vec2 q = abs(p) - (half_size - vec2(r));
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

void fragment() {
  vec2 half_size = panel_size * 0.5;
  vec2 p = (UV - vec2(0.5)) * panel_size;
  float r = clamp(radius, 0.0, min(half_size.x, half_size.y));
  float d = rounded_box(p, half_size, r);
  float inside = 1.0 - smoothstep(-0.0012, 0.0, d);
  vec3 colour = base_color.rgb;
  if (paper) {
    float rim = 1.0 - smoothstep(0.0, 0.012, -d);
    colour += vec3(0.06) * rim * edge_light;
    float sheen = 0.03 * (1.0 - UV.y);
    colour -= vec3(sheen);
    colour = mix(colour, vec3(0.78, 0.91, 0.83), clamp(sent_mix, 0.0, 1.0) * 0.7);
  }
  colour = mix(colour, min(colour * 1.18 + vec3(0.04), vec3(1.0)), clamp(hover, 0.0, 1.0));
  ALBEDO = colour;
  ALPHA = base_color.a * inside * clamp(opacity, 0.0, 1.0);
}
