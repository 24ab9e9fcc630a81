shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never, fog_disabled, shadows_disabled;

// The room mesh as a thin wire over the real room. Every triangle carries
// the corner tags (0, 0), (1, 0) and (0, 1) in UV; the smallest of the
// three weights they make tells how near a fragment lies to an edge.

uniform float opacity = 0.2;
// Every edge, or only the outlines of nearly flat patches' faces.
uniform bool show_all = true;
uniform vec4 wire_color : source_color = vec4(0.62, 0.86, 1.0, 1.0);
// Line width in pixels.
uniform float line_px = 1.25;

void fragment() {
  vec3 weights = vec3(1.0 - UV.x - UV.y, UV.x, UV.y);
  vec3 widths = max(fwidth(weights), vec3(0.00001)) * line_px;
  vec3 near_edge = vec3(1.0) - smoothstep(vec3(0.0), widths, weights);
  float line = max(max(near_edge.x, near_edge.y), near_edge.z);
  if (!show_all) {
    line *= step(0.5, line);
  }
  ALBEDO = wire_color.rgb;
  ALPHA = line * opacity;
}
