shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never;

// The glowing outline of a table the room proposes or keeps. On a quad the
// outline runs along the rectangle of `half_extent`, inside a 3 cm margin
// on every side; on a rim strip UV.x crosses the strip from 0 to 1.
uniform vec2 half_extent = vec2(0.4, 0.25);
uniform float opacity = 0.55;
uniform bool boundary_rim = false;

void fragment() {
  float glow;
  if (boundary_rim) {
    glow = 1.0 - abs(UV.x - 0.5) * 2.0;
  } else {
    vec2 size = half_extent * 2.0 + vec2(0.06);
    vec2 from_center = abs(UV - vec2(0.5)) * size;
    vec2 outside = from_center - half_extent;
    glow = 1.0 - smoothstep(0.0, 0.03, abs(max(outside.x, outside.y)));
  }
  ALBEDO = vec3(0.55, 0.85, 1.0);
  ALPHA = opacity * glow;
}
