shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never, shadows_disabled;

// The glass of a window: on the content quad the page (or, without one, a
// hole or a dimmed underlay), the band around it and the close disc in the
// content's top-right corner; on the control strip and the address pill a
// rounded glass bar with the hovered cell lit. Lengths are metres in the
// quad's plane, y up.

uniform vec2 half_quad = vec2(0.5, 0.5);
uniform vec2 half_content = vec2(0.5, 0.5);
uniform float radius = 0.016;
uniform vec2 close_center = vec2(0.0, 0.0);
uniform float close_radius = 0.0;
uniform bool has_content = false;
uniform sampler2D content_texture : source_color, filter_linear, repeat_disable, hint_default_transparent;
uniform bool over_close = false;
uniform float controls_alpha = 0.0;
uniform bool dim_underlay = false;
uniform float fade = 1.0;
uniform vec2 hover_center = vec2(0.0, 0.0);
uniform vec2 hover_extent = vec2(0.0, 0.0);

// The space a content quad keeps beyond its band (glow reach and padding).
const float BEYOND_BAND = 0.026;
const float SOFT = 0.0015;

float rounded_box(vec2 p, vec2 half_size, float r) {
  vec2 q = abs(p) - (half_size - vec2(r));
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

void fragment() {
  vec2 p = (UV - vec2(0.5)) * 2.0 * half_quad * vec2(1.0, -1.0);
  float band = max(min(half_quad.x - half_content.x, half_quad.y - half_content.y) - BEYOND_BAND, 0.0);
  float d = rounded_box(p, half_content, radius);
  float inside = 1.0 - smoothstep(-SOFT, 0.0, d);
  float in_band = (1.0 - inside) * (1.0 - smoothstep(band - SOFT, band, d));

  vec3 glass = vec3(0.12, 0.13, 0.17);
  vec4 colour = vec4(glass, 0.0);
  if (band > 0.0) {
    // The band: a glass rim, a little lighter toward the content.
    float sheen = 1.0 - clamp(d / max(band, 0.0001), 0.0, 1.0);
    colour = vec4(glass + vec3(0.06, 0.07, 0.09) * sheen, 0.92 * in_band);
    vec4 page = vec4(0.0);
    if (has_content) {
      page = texture(content_texture, (p / half_content) * vec2(0.5, -0.5) + vec2(0.5));
    } else if (dim_underlay) {
      page = vec4(0.02, 0.02, 0.03, 0.72);
    }
    colour = mix(colour, page, inside * (has_content || dim_underlay ? 1.0 : 0.0));
    colour.a = max(colour.a, page.a * inside);
  } else {
    // A strip bar or the address pill.
    float bar = inside * fade;
    vec3 tint = dim_underlay ? glass : glass * 1.4;
    vec2 h = abs(p - hover_center) - hover_extent;
    float hover = (hover_extent.x > 0.0 && hover_extent.y > 0.0) ? 1.0 - smoothstep(0.0, SOFT, max(h.x, h.y)) : 0.0;
    colour = vec4(tint + vec3(0.18, 0.2, 0.24) * hover, 0.82 * bar);
  }

  if (close_radius > 0.0) {
    float dc = length(p - close_center);
    float disc = 1.0 - smoothstep(close_radius - SOFT, close_radius, dc);
    float lit = over_close ? controls_alpha : 0.0;
    vec3 disc_colour = mix(vec3(0.72, 0.22, 0.26), vec3(0.95, 0.3, 0.34), lit);
    // The cross: two bars at 45 degrees, 45% of the radius long.
    vec2 q = p - close_center;
    vec2 r = vec2(q.x + q.y, q.x - q.y) * 0.70710678;
    float arm = close_radius * 0.45;
    float w = close_radius * 0.12;
    float mark = max(1.0 - smoothstep(w - SOFT * 0.5, w, min(abs(r.x), abs(r.y))) , 0.0) *
                  (1.0 - smoothstep(arm - SOFT * 0.5, arm, max(abs(r.x), abs(r.y))));
    vec3 with_cross = mix(disc_colour, vec3(1.0), mark);
    colour = mix(colour, vec4(with_cross, 0.95), disc);
  }
  ALBEDO = colour.rgb;
  ALPHA = colour.a;
}
