shader_type spatial;

// The attic's timber, brick and stone from a texture set, tinted, with a
// little extra wear where the room's own flags say the surface is handled:
// floorboards grow paler along the grain, the bench darker at its edges.
uniform sampler2D diffuse_map : source_color, filter_linear_mipmap_anisotropic, repeat_enable;
uniform sampler2D normal_map : hint_normal, filter_linear_mipmap_anisotropic, repeat_enable;
uniform sampler2D arm_map : filter_linear_mipmap_anisotropic, repeat_enable;
uniform vec2 uv_repeat = vec2(1.0);
uniform vec4 surface_color : source_color = vec4(1.0);
uniform float normal_strength = 0.78;
uniform bool room_timber = false;
uniform bool floorboards = false;
uniform bool bench_patina = false;

void fragment() {
  vec2 uv = UV * uv_repeat;
  vec3 arm = texture(arm_map, uv).rgb;
  vec3 base = texture(diffuse_map, uv).rgb * surface_color.rgb;
  float wear = floorboards ? 0.08 : (bench_patina ? -0.06 : 0.0);
  ALBEDO = base * (1.0 + wear * (1.0 - arm.r)) * (room_timber ? 0.96 : 1.0);
  ROUGHNESS = clamp(arm.g, 0.05, 1.0);
  METALLIC = arm.b;
  AO = arm.r;
  NORMAL_MAP = texture(normal_map, uv).rgb;
  NORMAL_MAP_DEPTH = normal_strength;
}
