shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_disabled;

// A wick's flame on a unit sphere: stretched to its width and height, its
// tip swaying with the room clock, calmer behind a chimney.
uniform float height = 0.03;
uniform float width = 0.01;
uniform float phase = 0.0;
uniform float shelter = 0.0;
uniform float time_override = 0.0;

varying float rise;

void vertex() {
  rise = clamp(VERTEX.y + 0.5, 0.0, 1.0);
  float sway = sin(time_override * 7.3 + phase) * (1.0 - 0.7 * shelter) * 0.15 * rise * rise;
  float taper = mix(1.0, 0.25, rise);
  VERTEX = vec3(VERTEX.x * 2.0 * width * taper + sway * width, rise * height, VERTEX.z * 2.0 * width * taper);
}

void fragment() {
  vec3 core = vec3(1.0, 0.86, 0.55);
  vec3 rim = vec3(1.0, 0.45, 0.12);
  ALBEDO = mix(core, rim, rise);
  ALPHA = (1.0 - rise) * 0.9;
}
