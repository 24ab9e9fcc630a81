shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never;

// The working globe's lines: coastlines in white vertex colour, the
// graticule in black. A band of light runs down the globe with the phase;
// the finishing pulse brightens everything and the sunset fades it out.
uniform float phase = 0.0;
uniform float pulse = 0.0;
uniform float exit_progress = 0.0;

varying float coast;
varying float height;

void vertex() {
  coast = COLOR.r;
  height = VERTEX.y / 0.055 * 0.5 + 0.5;
}

void fragment() {
  float band = 1.0 - smoothstep(0.0, 0.18, abs(fract(height - phase + 0.5) - 0.5));
  vec3 cobalt = vec3(0.051, 0.325, 1.0);
  vec3 line = mix(cobalt * 0.55, vec3(0.72, 0.82, 1.0), coast);
  ALBEDO = line + cobalt * band * 0.5 + vec3(pulse);
  ALPHA = mix(0.28, 0.92, coast) * (1.0 - exit_progress);
}
