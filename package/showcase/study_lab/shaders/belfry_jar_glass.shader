shader_type spatial;
render_mode blend_mix, depth_draw_never, cull_back;

// Specimen bottle glass: clear at the face, tinted by what it absorbs
// where it is seen through at a slant.
uniform vec4 absorption : source_color = vec4(0.651, 0.816, 0.741, 1.0);
uniform float pigment = 0.19;

void fragment() {
  float slant = 1.0 - abs(dot(NORMAL, VIEW));
  ALBEDO = mix(vec3(0.92), absorption.rgb, clamp(pigment * (0.5 + slant), 0.0, 1.0));
  ALPHA = 0.18 + 0.5 * pigment * slant + 0.2 * slant * slant;
  ROUGHNESS = 0.04;
  SPECULAR = 0.65;
}
