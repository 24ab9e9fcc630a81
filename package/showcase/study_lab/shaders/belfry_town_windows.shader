shader_type spatial;
render_mode unshaded;

// Candlelit windows of the town: warm panes that flicker slowly, each by
// its own place.
uniform float time_override = 0.0;

varying vec3 local_pos;

void vertex() {
  local_pos = VERTEX;
}

void fragment() {
  float cell = fract(sin(dot(floor(local_pos * 3.0), vec3(12.9898, 78.233, 37.719))) * 43758.5453);
  float flicker = 0.85 + 0.15 * sin(time_override * (1.3 + cell) + cell * 40.0);
  ALBEDO = vec3(1.0, 0.62, 0.28) * flicker * (0.4 + 0.6 * cell);
}
