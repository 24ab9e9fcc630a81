shader_type spatial;

#include "shaders/surface_common"

// A lit surface: a colour map tinted, with roughness and metalness.
uniform sampler2D albedo_map : source_color, hint_default_white, filter_linear_mipmap, repeat_enable;
uniform vec4 tint : source_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float roughness : hint_range(0.0, 1.0) = 0.6;
uniform float metallic : hint_range(0.0, 1.0) = 0.0;

void fragment() {
  vec4 texel = texture(albedo_map, UV) * tint;
  ALBEDO = texel.rgb;
  ROUGHNESS = safe_roughness(roughness);
  METALLIC = metallic;
}
