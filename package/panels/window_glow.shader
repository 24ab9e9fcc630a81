shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never, shadows_disabled;

// The edge light of a window, drawn as a second pass over its content quad:
// a soft glow in the band around the light point, the whole band while the
// window is grabbed, and the highlighted corner while resizing is offered.
// Lengths are metres in the quad's plane, y up.

uniform float band_width = 0.06;
uniform vec2 half_quad = vec2(0.5, 0.5);
uniform vec2 half_content = vec2(0.5, 0.5);
uniform float radius = 0.016;
uniform vec2 light_point = vec2(0.0, 0.0);
uniform float light_alpha = 0.0;
uniform float grab_blend = 0.0;
uniform float corner_blend = 0.0;
uniform vec2 corner_sign = vec2(1.0, 1.0);

const float REACH = 0.06;

float rounded_box(vec2 p, vec2 half_size, float r) {
  vec2 q = abs(p) - (half_size - vec2(r));
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

void fragment() {
  vec2 p = (UV - vec2(0.5)) * 2.0 * half_quad * vec2(1.0, -1.0);
  float d = rounded_box(p, half_content, radius);
  // Strongest on the content's edge, fading across the band.
  float in_band = smoothstep(-0.002, 0.0, d) * (1.0 - smoothstep(0.0, band_width, d));
  float spot = exp(-dot(p - light_point, p - light_point) / (2.0 * REACH * REACH));
  vec2 corner = corner_sign * half_content;
  float near_corner = 1.0 - smoothstep(0.02, 0.08, length(p - corner));
  float glow = in_band * (light_alpha * spot + 0.45 * grab_blend + 0.8 * corner_blend * near_corner);
  ALBEDO = mix(vec3(0.55, 0.85, 1.0), vec3(0.85, 0.95, 1.0), grab_blend);
  ALPHA = clamp(glow, 0.0, 1.0);
}
