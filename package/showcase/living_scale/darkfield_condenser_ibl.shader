shader_type sky;

// The darkfield condenser as the flight's sky: a dark field with a faint
// ring of light around the optical axis, for reflections.
uniform vec3 field : source_color = vec3(0.006, 0.02, 0.045);
uniform vec3 ring : source_color = vec3(0.12, 0.3, 0.5);

void sky() {
  float axial = abs(EYEDIR.z);
  float halo = exp(-pow((axial - 0.82) * 9.0, 2.0));
  COLOR = field + ring * halo * 0.35;
}
