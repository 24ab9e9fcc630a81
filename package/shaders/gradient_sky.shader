shader_type sky;

// Horizon to zenith above, horizon to ground below, and a disc for the
// first directional light.
uniform vec3 zenith_color : source_color = vec3(0.15, 0.35, 0.75);
uniform vec3 horizon_color : source_color = vec3(0.75, 0.8, 0.85);
uniform vec3 ground_color : source_color = vec3(0.2, 0.17, 0.14);
uniform float sun_size : hint_range(0.0, 0.2) = 0.03;

void sky() {
  float y = EYEDIR.y;
  vec3 c = y >= 0.0 ? mix(horizon_color, zenith_color, sqrt(y)) : mix(horizon_color, ground_color, sqrt(-y));
  if (LIGHT0_ENABLED && dot(EYEDIR, LIGHT0_DIRECTION) > 1.0 - sun_size) {
    c += LIGHT0_COLOR * LIGHT0_ENERGY;
  }
  COLOR = c;
}
