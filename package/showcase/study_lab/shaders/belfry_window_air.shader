shader_type fog;

// The damp air pouring in at the near dormer: denser toward its core and
// stirring slowly.
uniform float time_override = 0.0;

void fog() {
  vec3 p = UVW - 0.5;
  float core = 1.0 - clamp(length(p) * 2.0, 0.0, 1.0);
  DENSITY = 0.05 * core * (0.8 + 0.2 * sin(time_override * 0.7 + UVW.z * 9.0));
  ALBEDO = vec3(0.72, 0.82, 0.95);
}
