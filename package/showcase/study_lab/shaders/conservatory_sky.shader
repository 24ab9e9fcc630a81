shader_type sky;

// A moonlit night over woodland: the forest panorama turned by `azimuth`,
// the moon's disc in its direction, and sheet lightning that lights the
// whole dome for the length of a flash.
uniform sampler2D woodland : source_color, hint_default_black;
uniform sampler2D lunar_albedo : source_color, hint_default_white;
uniform sampler2D storm_clouds : hint_default_black;
uniform vec3 moon_direction = vec3(0.0, 0.25, -0.97);
uniform float azimuth = 0.0;
uniform float forest_energy = 1.0;
uniform float sheet_light = 0.0;
uniform float cloud_cover = 0.6;
uniform float moon_radius = 0.018;
// How far the storm clouds have drifted round the dome (turns).
uniform float storm_drift = 0.0;

void sky() {
  vec3 d = EYEDIR;
  float u = fract(atan(d.x, -d.z) / 6.2831853 + 0.5 + azimuth);
  float v = acos(clamp(d.y, -1.0, 1.0)) / 3.1415927;
  vec3 c = texture(woodland, vec2(u, v)).rgb * forest_energy;
  float cloud = texture(storm_clouds, vec2(fract(u + storm_drift), v)).r * cloud_cover;
  float m = dot(d, normalize(moon_direction));
  if (m > cos(moon_radius)) {
    c = texture(lunar_albedo, vec2(0.5)).rgb * 2.0;
  }
  COLOR = c * (1.0 - 0.5 * cloud) + vec3(0.55, 0.62, 0.75) * sheet_light * (0.4 + cloud);
}
