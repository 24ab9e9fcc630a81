shader_type spatial;
render_mode blend_mix, depth_draw_never, cull_back;

// Jar glass and the spirit in it, the lamp chimney and the hand lens:
// tinted by what the light crosses, distorted a little, a heated chimney
// glowing nearest the flame.
uniform vec3 cavity = vec3(0.0);
uniform bool liquid = false;
uniform bool chimney = false;
uniform bool loupe = false;
uniform vec4 tint : source_color = vec4(0.82, 0.87, 0.85, 1.0);
uniform float distortion = 0.0072;
uniform vec3 optic_center = vec3(0.0);
uniform float optical_depth = 0.77;
uniform float absorption = 0.86;
uniform sampler2D imperfections : hint_normal;
uniform float relief = 0.0;
uniform bool heated_chimney = false;
uniform vec3 wick_center = vec3(0.0, 0.4375, 0.0);
uniform float time_override = 0.0;

varying vec3 local_pos;

void vertex() {
  local_pos = VERTEX;
}

void fragment() {
  float slant = 1.0 - abs(dot(NORMAL, VIEW));
  float inside = length(cavity) > 0.0 ? clamp(1.0 - length(local_pos.xz) / max(cavity.x, 0.001), 0.0, 1.0) : 0.0;
  float thickness = optical_depth * (0.4 + slant) + inside * 0.2;
  ALBEDO = mix(vec3(0.95), tint.rgb, clamp(absorption * thickness, 0.0, 1.0));
  ALPHA = liquid ? 0.7 : clamp(0.12 + 0.5 * slant * absorption, 0.05, 0.9);
  ROUGHNESS = 0.03 + distortion;
  SPECULAR = loupe ? 0.8 : 0.6;
  NORMAL_MAP = mix(vec3(0.5, 0.5, 1.0), texture(imperfections, UV).rgb, relief);
  float lens = loupe ? exp(-length(local_pos - optic_center) * 40.0) : 0.0;
  float heat = heated_chimney && chimney ? exp(-length(local_pos - wick_center) * 12.0) : 0.0;
  EMISSION = vec3(1.0, 0.55, 0.2) * heat * (0.3 + 0.05 * sin(time_override * 6.0)) + vec3(lens * 0.05);
}
