shader_type spatial;
render_mode cull_disabled;

#include "showcase/creative_studio/portal_clip"

// The teacher's gown: pale silk with a sheen that ripples slowly in the
// teacher's own frame, stirring a little while it speaks.
uniform bool has_alabaster_masks = false;
uniform bool use_baked_maps = false;
uniform sampler2D normal_tex : hint_normal, filter_linear_mipmap;
uniform sampler2D ao_tex : hint_default_white, filter_linear_mipmap;
uniform sampler2D thickness_tex : hint_default_white, filter_linear_mipmap;
uniform sampler2D masks_tex : hint_default_black, filter_linear_mipmap;
uniform mat4 world_to_muse;
uniform float voice_level = 0.0;
uniform float effect_time = 0.0;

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
  vec3 muse = (world_to_muse * vec4(world_pos, 1.0)).xyz;
  float ripple = sin(muse.y * 22.0 + atan(muse.x, muse.z) * 5.0 - effect_time * (0.6 + voice_level));
  float ao = use_baked_maps ? texture(ao_tex, UV).r : 1.0;
  float mask = has_alabaster_masks ? vertex_masks.g : 0.0;
  if (use_baked_maps) {
    NORMAL_MAP = texture(normal_tex, UV).rgb;
  }
  ALBEDO = vec3(0.95, 0.93, 0.9) * ao * (1.0 - 0.1 * mask);
  ROUGHNESS = 0.35 + 0.1 * ripple;
  BACKLIGHT = vec3(0.5, 0.45, 0.4);
}
