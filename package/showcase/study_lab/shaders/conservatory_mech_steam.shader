shader_type fog;

// A wisp of steam off the reservoir union: thin at the edges, rising and
// thinning with the room clock.
uniform float time_override = 0.0;

void fog() {
  vec3 p = UVW - 0.5;
  float core = 1.0 - clamp(length(p.xz) * 2.2, 0.0, 1.0);
  float rise = fract(UVW.y - time_override * 0.35);
  DENSITY = 0.6 * core * (1.0 - UVW.y) * (0.6 + 0.4 * sin(rise * 6.2831853));
  ALBEDO = vec3(0.86, 0.9, 0.93);
}
