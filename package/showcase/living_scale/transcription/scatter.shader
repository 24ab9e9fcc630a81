shader_type spatial;
// The interlude's scatter sprites: weight in the colour, three random
// floats, the banks a fourth custom float of 1; sharpest at `focus` A.
render_mode unshaded, blend_mix, cull_disabled, depth_draw_never;

uniform float seconds = 0.0;
uniform vec3 origin = vec3(0.0);
uniform float metres = 1.0;
uniform float exposure = 1.0;
uniform float focus = 1.0;

varying vec4 grain;

void vertex() {
  grain = INSTANCE_CUSTOM;
}

void fragment() {
  float distance_a = length(VERTEX) / max(metres, 1e-9);
  float sharp = 1.0 - smoothstep(0.0, max(focus, 1e-3), abs(distance_a - focus));
  ALBEDO = vec3(0.7, 0.8, 1.0);
  ALPHA = COLOR.r * exposure * mix(0.3, 1.0, sharp) * (grain.w > 0.5 ? 0.6 : 1.0);
}
