shader_type spatial;
render_mode cull_disabled;

#include "showcase/creative_studio/portal_clip"

// The teacher's carved hair: the stone's colour with combed grooves along u.
uniform bool has_alabaster_masks = false;
uniform bool use_baked_maps = false;
uniform sampler2D normal_tex : hint_normal, filter_linear_mipmap;
uniform sampler2D ao_tex : hint_default_white, filter_linear_mipmap;
uniform sampler2D thickness_tex : hint_default_white, filter_linear_mipmap;
uniform sampler2D masks_tex : hint_default_black, filter_linear_mipmap;

varying vec3 world_pos;
varying vec4 vertex_masks;

void vertex() {
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  vertex_masks = COLOR;
}

void fragment() {
  if (portal_clipped(world_pos)) {
    discard;
  }
  float groove = 0.5 + 0.5 * sin(UV.x * 180.0);
  float ao = use_baked_maps ? texture(ao_tex, UV).r : 1.0;
  float mask = has_alabaster_masks ? vertex_masks.r : 0.0;
  if (use_baked_maps) {
    NORMAL_MAP = texture(normal_tex, UV).rgb;
  }
  ALBEDO = vec3(0.9, 0.86, 0.79) * (0.86 + 0.14 * groove) * ao * (1.0 - 0.2 * mask);
  ROUGHNESS = 0.7;
}
