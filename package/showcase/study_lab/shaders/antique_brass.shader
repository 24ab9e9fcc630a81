shader_type spatial;

// Old brass: a bright metal under a dark, rough patina that gathers where
// the surface faces away from the light of handling (downward faces and
// low in the part).
uniform vec4 brass_bright : source_color = vec4(0.863, 0.69, 0.337, 1.0);
uniform float patina_amount : hint_range(0.0, 1.0) = 0.3;
uniform float base_roughness : hint_range(0.0, 1.0) = 0.23;

varying vec3 local_normal;

void vertex() {
  local_normal = NORMAL;
}

void fragment() {
  float hidden = clamp(0.5 - 0.5 * local_normal.y, 0.0, 1.0);
  float patina = clamp(patina_amount * (0.6 + 0.8 * hidden), 0.0, 1.0);
  vec3 tarnish = vec3(0.16, 0.12, 0.06);
  ALBEDO = mix(brass_bright.rgb, tarnish, patina);
  METALLIC = mix(1.0, 0.55, patina);
  ROUGHNESS = clamp(base_roughness + 0.45 * patina, 0.0, 1.0);
}
