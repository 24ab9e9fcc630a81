shader_type spatial;
render_mode cull_disabled;

// The hydrangea: sepals tinted by their hue, the leaf, the hearts and the
// dew, glowing with the light the atom released into it.
uniform float release_light = 1.0;

void fragment() {
  float kind = UV2.x;
  float hue = UV2.y;
  vec3 sepal = mix(vec3(0.55, 0.62, 0.95), vec3(0.86, 0.6, 0.9), hue);
  vec3 leaf = vec3(0.16, 0.36, 0.14);
  vec3 heart = vec3(0.95, 0.9, 0.7);
  vec3 dew = vec3(0.85, 0.95, 1.0);
  vec3 tone = kind < 0.5 ? sepal : (kind < 1.5 ? leaf : (kind < 2.5 ? heart : dew));
  ALBEDO = tone;
  ROUGHNESS = kind > 2.5 ? 0.05 : 0.6;
  EMISSION = tone * release_light * 0.8;
}
