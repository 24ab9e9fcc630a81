shader_type spatial;

// A study surface from a texture set: albedo, an OpenGL-convention normal
// map and packed occlusion, roughness and metalness, tinted, with a baked
// lightmap on the second uvs when one is given and a faint patina that
// darkens and roughens the crevices.
uniform vec4 albedo_tint : source_color = vec4(1.0);
uniform sampler2D albedo_tex : source_color, filter_linear_mipmap_anisotropic, repeat_enable;
uniform sampler2D normal_tex : hint_normal, filter_linear_mipmap_anisotropic, repeat_enable;
uniform sampler2D arm_tex : filter_linear_mipmap_anisotropic, repeat_enable;
uniform sampler2D lightmap_tex : filter_linear;
uniform vec2 uv_scale = vec2(1.0);
uniform float roughness_scale = 1.0;
uniform float roughness_min = 0.12;
uniform float metallic_scale = 0.0;
uniform float clearcoat_amount = 0.0;
uniform float clearcoat_rough = 0.3;
uniform float patina_strength = 0.18;
uniform float lightmap_strength = 1.0;
uniform float lightmap_contrast = 1.0;
uniform float normal_depth = 0.0;
uniform bool use_lightmap = false;

void fragment() {
  vec2 uv = UV * uv_scale;
  vec3 arm = texture(arm_tex, uv).rgb;
  vec3 base = texture(albedo_tex, uv).rgb * albedo_tint.rgb;
  float crevice = (1.0 - arm.r) * patina_strength;
  ALBEDO = base * (1.0 - 0.6 * crevice);
  ROUGHNESS = clamp(max(arm.g * roughness_scale, roughness_min) + 0.2 * crevice, 0.0, 1.0);
  METALLIC = arm.b * metallic_scale;
  AO = arm.r;
  NORMAL_MAP = texture(normal_tex, uv).rgb;
  NORMAL_MAP_DEPTH = normal_depth;
  CLEARCOAT = clearcoat_amount;
  CLEARCOAT_ROUGHNESS = clearcoat_rough;
  if (use_lightmap) {
    vec3 baked = pow(texture(lightmap_tex, UV2).rgb, vec3(lightmap_contrast));
    EMISSION = ALBEDO * baked * lightmap_strength;
  }
}
