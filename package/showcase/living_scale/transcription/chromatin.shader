shader_type spatial;
// The active chromatin's fibres (`group` 0): per instance the tone and four
// random floats.
render_mode cull_back, diffuse_burley;

uniform float seconds = 0.0;
uniform vec3 origin = vec3(0.0);
uniform float metres = 1.0;
uniform float exposure = 1.0;
uniform int group = 0;

varying vec4 noise;

void vertex() {
  noise = INSTANCE_CUSTOM;
}

void fragment() {
  ALBEDO = COLOR.rgb * exposure * (0.85 + 0.15 * sin(seconds + 6.0 * noise.x));
  ROUGHNESS = 0.6;
}
