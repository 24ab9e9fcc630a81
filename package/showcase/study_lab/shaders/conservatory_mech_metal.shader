shader_type spatial;

// The regulator's alloy and the perimeter's opaque fittings: worn bright
// where the vertex colours run light, with the fittings' roughness read
// from their finish atlas.
uniform bool perimeter = false;
uniform sampler2D finish_atlas : hint_default_white;
uniform float time_override = 0.0;

void fragment() {
  vec3 tint = COLOR.rgb;
  if (perimeter) {
    ALBEDO = tint;
    ROUGHNESS = clamp(texture(finish_atlas, UV).g, 0.05, 1.0);
    METALLIC = 0.35;
  } else {
    ALBEDO = mix(vec3(0.55, 0.47, 0.36), vec3(0.82, 0.72, 0.55), clamp(dot(tint, vec3(0.333)), 0.0, 1.0));
    METALLIC = 0.9;
    ROUGHNESS = 0.32;
  }
}
