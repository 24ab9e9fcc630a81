shader_type sky;

// The midnight sky over the town with the moon's disc, its face from a
// picture when one is given.
uniform vec3 moon_direction = vec3(-0.77, 0.391, -0.5);
uniform float sky_energy = 0.59;
uniform float moon_energy = 4.2;
uniform float moon_radius = 0.0175;
uniform sampler2D moon_albedo : source_color, filter_linear;

void sky() {
  vec3 moon = normalize(moon_direction);
  float y = EYEDIR.y;
  vec3 c = y >= 0.0 ? mix(vec3(0.05, 0.08, 0.14), vec3(0.02, 0.035, 0.07), sqrt(y)) : vec3(0.03, 0.03, 0.035);
  float off = acos(clamp(dot(EYEDIR, moon), -1.0, 1.0));
  if (off < moon_radius) {
    vec2 disc = vec2(off / moon_radius, 0.5);
    c += texture(moon_albedo, disc).rgb * moon_energy;
  }
  COLOR = c * sky_energy;
}
