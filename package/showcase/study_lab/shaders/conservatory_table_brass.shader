shader_type spatial;

// The lamp's porcelain body and its burner brass: the alloy colour under a
// patina, tool marks in the relief, warmed near the wick when porcelain.
uniform vec4 alloy : source_color = vec4(0.8, 0.62, 0.35, 1.0);
uniform bool porcelain = false;
uniform bool machined = false;
uniform float roughness = 0.35;
uniform sampler2D patina : source_color, hint_default_white;
uniform sampler2D tool_marks : hint_normal;
uniform float mapped_relief = 1.0;
uniform sampler2D finish : hint_default_white;
uniform vec3 wick_center = vec3(0.0, 0.4375, 0.0);
uniform float time_override = 0.0;

varying vec3 local_pos;

void vertex() {
  local_pos = VERTEX;
}

void fragment() {
  vec3 base = alloy.rgb * texture(patina, UV).rgb;
  float warm = porcelain ? exp(-length(local_pos - wick_center) * 9.0) * (0.9 + 0.1 * sin(time_override * 5.0)) : 0.0;
  ALBEDO = base;
  METALLIC = porcelain ? 0.0 : 0.92;
  ROUGHNESS = clamp(roughness * texture(finish, UV).g * (machined ? 0.8 : 1.0), 0.04, 1.0);
  NORMAL_MAP = texture(tool_marks, UV).rgb;
  NORMAL_MAP_DEPTH = mapped_relief;
  EMISSION = vec3(1.0, 0.6, 0.25) * warm * 0.4;
}
