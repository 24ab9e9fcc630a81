shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

#include "showcase/glyph_rain"

// The code-rain figure's pieces: glyph columns down the avatar's surface
// (the outfit's along its cloth coordinates in UV2), lit from the key
// direction, gathering in at the start, handed off (while seated) and
// dissolved as the figure enters the portal, frozen and thinned as it melts.
uniform sampler2D glyph_sheet : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform sampler2D pigment : source_color, hint_default_white, filter_linear_mipmap;
uniform sampler2D relief : hint_normal, filter_linear_mipmap;
uniform int part = 1;
uniform vec3 key_world = vec3(0.0, 0.5, 0.86);
uniform mat4 world_to_stance;
uniform mat4 world_to_rest_head;
uniform float effect_time = 0.0;
uniform float dissolve = 0.0;
uniform float handoff = 0.0;
uniform float gathered = 1.0;
uniform float melt = 0.0;

varying vec3 world_pos;
varying vec3 world_normal;

void vertex() {
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  world_normal = normalize((MODEL_MATRIX * vec4(NORMAL, 0.0)).xyz);
}

void fragment() {
  vec3 stance = (world_to_stance * vec4(world_pos, 1.0)).xyz;
  vec3 head = (world_to_rest_head * vec4(world_pos, 1.0)).xyz;
  vec2 column = part == 1 ? UV2 : vec2(stance.x + stance.z, stance.y);
  if (part == 0) column = vec2(head.x + head.z, head.y);
  float t = effect_time * (1.0 - melt);
  float ink = glyph_rain(glyph_sheet, column, t, 0.012);
  float shade = 0.45 + 0.55 * max(dot(normalize(world_normal), normalize(key_world)), 0.0);
  float tone = dot(texture(pigment, UV).rgb, vec3(0.3, 0.59, 0.11)) * (0.75 + 0.25 * texture(relief, UV).z);
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  float rise = smoothstep(0.0, 0.15, gathered * 1.9 - stance.y * 0.5);
  float fade = (1.0 - dissolve) * (1.0 - 0.5 * handoff) * (1.0 - melt) * rise;
  ALBEDO = vec3(0.16, 1.0, 0.4) * (0.2 + 0.9 * ink * shade + 0.5 * rim) * (0.6 + 0.4 * tone) * fade;
  ALPHA = clamp(0.3 + 0.7 * max(ink, rim), 0.0, 1.0) * fade;
}
