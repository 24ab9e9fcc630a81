shader_type fog;

// Drifting mist: a slow roll through the volume by the room clock; in the
// moon shaft it thins towards the edges of the beam.
uniform bool moonshaft = false;
uniform float time_override = 0.0;

void fog() {
  vec3 p = UVW - 0.5;
  float edge = moonshaft ? 1.0 - clamp(length(p.xy) * 2.0, 0.0, 1.0) : 1.0 - clamp(p.y + 0.5, 0.0, 1.0);
  float roll = 0.7 + 0.3 * sin(UVW.z * 9.0 + time_override * 0.4);
  DENSITY = (moonshaft ? 0.35 : 0.5) * edge * roll;
  ALBEDO = vec3(0.78, 0.84, 0.9);
}
