shader_type fog;

// Drifting mist: a slow roll through the volume by the room clock. The
// banks outside the glass thin upward from the ground; in the moon shaft
// the mist thins towards the edges of the beam. Densities are per metre
// and kept low: a bank is metres deep, and a thick one would stand as a
// pale wall behind every pane.
uniform bool moonshaft = false;
uniform float bank_density = 0.083;
uniform float time_override = 0.0;

const float SHAFT_DENSITY = 0.06;

void fog() {
  vec3 p = UVW - 0.5;
  float edge = moonshaft ? 1.0 - clamp(length(p.xy) * 2.0, 0.0, 1.0) : 1.0 - clamp(p.y + 0.5, 0.0, 1.0);
  float roll = 0.7 + 0.3 * sin(UVW.z * 9.0 + time_override * 0.4);
  DENSITY = (moonshaft ? SHAFT_DENSITY : bank_density) * edge * roll;
  ALBEDO = vec3(0.78, 0.84, 0.9);
}
