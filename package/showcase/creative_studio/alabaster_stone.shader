shader_type spatial;
render_mode cull_back;

#include "showcase/creative_studio/portal_clip"

// The teacher's alabaster: a warm translucent stone, lit from within near the
// lesson's cell and the pointing fingertip, breathing faintly with the voice.
// Cooked models bring baked maps (normal, ambient occlusion, thickness and
// masks); vertex colours carry the stone's masks (r: veins, g: polish).
uniform bool has_alabaster_masks = false;
uniform bool use_baked_maps = false;
uniform int mouth_interior = 0;
uniform sampler2D normal_tex : hint_normal, filter_linear_mipmap;
uniform sampler2D ao_tex : hint_default_white, filter_linear_mipmap;
uniform sampler2D thickness_tex : hint_default_white, filter_linear_mipmap;
uniform sampler2D masks_tex : hint_default_black, filter_linear_mipmap;
uniform vec3 cell_world_pos;
uniform vec3 fingertip_world_pos;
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
  vec3 stone = vec3(0.93, 0.9, 0.84);
  float veins = has_alabaster_masks ? vertex_masks.r : 0.0;
  float polish = has_alabaster_masks ? vertex_masks.g : 0.5;
  float ao = 1.0;
  float thickness = 1.0;
  if (use_baked_maps) {
    NORMAL_MAP = texture(normal_tex, UV).rgb;
    ao = texture(ao_tex, UV).r;
    thickness = texture(thickness_tex, UV).r;
    veins = max(veins, texture(masks_tex, UV).r);
  }
  if (mouth_interior == 1) {
    stone *= vec3(0.55, 0.42, 0.4);
  }
  float near_cell = 1.0 - smoothstep(0.0, 0.9, distance(world_pos, cell_world_pos));
  float near_tip = 1.0 - smoothstep(0.0, 0.12, distance(world_pos, fingertip_world_pos));
  float breath = voice_level * (0.6 + 0.4 * sin(effect_time * 3.0));
  ALBEDO = mix(stone, stone * vec3(0.82, 0.78, 0.72), veins) * ao;
  ROUGHNESS = mix(0.62, 0.28, polish);
  BACKLIGHT = vec3(1.0, 0.82, 0.6) * 0.35 * (1.0 - thickness * 0.6);
  EMISSION = vec3(0.1, 0.85, 1.0) * (0.25 * near_cell + 0.6 * near_tip) + vec3(1.0, 0.86, 0.66) * 0.05 * breath;
}
