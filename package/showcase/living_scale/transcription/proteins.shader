shader_type spatial;
// The active chromatin's proteins: `group` 1 nucleosomes, 2 mobile factors,
// 3 transcript cuffs; envelope quads carry their lobe radius in UV.
render_mode cull_back, diffuse_burley;

uniform float seconds = 0.0;
uniform vec3 origin = vec3(0.0);
uniform float metres = 1.0;
uniform float exposure = 1.0;
uniform int group = 1;

varying vec4 noise;

void vertex() {
  noise = INSTANCE_CUSTOM;
}

void fragment() {
  float lobe = clamp(length(UV), 0.0, 1.0);
  ALBEDO = COLOR.rgb * exposure * mix(1.0, 0.8, lobe) * (group == 2 ? 0.9 + 0.1 * sin(seconds + noise.y) : 1.0);
  ROUGHNESS = 0.5;
}
