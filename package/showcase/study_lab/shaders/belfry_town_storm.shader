shader_type fog;

// Rain mist among the gables of the town, thicker low down and moving
// with the wind.
uniform float time_override = 0.0;

void fog() {
  float low = 1.0 - UVW.y;
  DENSITY = 0.02 * low * (0.75 + 0.25 * sin(UVW.x * 11.0 + time_override * 0.5));
  ALBEDO = vec3(0.35, 0.42, 0.52);
}
