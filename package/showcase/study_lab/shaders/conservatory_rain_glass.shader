shader_type spatial;
render_mode blend_mix, depth_draw_never, cull_disabled;

// Glazing under running rain: rivulets drawn down the pane by the room
// clock, glints that rise with each lightning flash and a mist of
// condensation that greys the view of the garden.
uniform float rain_intensity = 1.0;
uniform float droplet_glints = 1.0;
uniform float refraction_strength = 1.0;
uniform float condensation = 0.5;
uniform vec3 moon_direction = vec3(0.0, 0.3, -1.0);
uniform float azimuth = 0.0;
// The moon's disc as the sky draws it, for its glint on the wet glass.
uniform float moon_radius = 0.018;
uniform float time_override = 0.0;
// The three lamps the panes catch, and how strongly.
uniform vec3 practical_positions[3];
uniform float practical_strengths[3];

void fragment() {
  float streak = fract(UV.y * 6.0 + time_override * 0.7 * rain_intensity + sin(UV.x * 41.0) * 0.3);
  float drop = smoothstep(0.9, 1.0, streak) * rain_intensity;
  float glint = pow(max(dot(NORMAL, normalize(moon_direction)), 0.0), 24.0 * (0.018 / max(moon_radius, 0.002))) * droplet_glints;
  ALBEDO = vec3(0.72, 0.8, 0.86) + vec3(glint * 0.2);
  ALPHA = clamp(0.08 + 0.2 * condensation + 0.25 * drop + 0.02 * refraction_strength, 0.0, 1.0);
  ROUGHNESS = 0.05 + 0.3 * condensation * (1.0 - drop) + 0.0 * azimuth;
  SPECULAR = 0.7;
}
