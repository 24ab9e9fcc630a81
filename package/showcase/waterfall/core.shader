shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

#include "showcase/glyph_rain"

// The code-rain figure's pieces: glyph columns down the avatar's surface,
// handed off (while seated) and dissolved as the figure enters the portal,
// frozen and thinned as it melts.
uniform sampler2D glyph_atlas : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform float effect_time = 0.0;
uniform float dissolve = 0.0;
uniform float handoff = 0.0;
uniform float melt = 0.0;

varying vec3 world_pos;

void vertex() {
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  float t = effect_time * (1.0 - melt);
  float ink = glyph_rain(glyph_atlas, vec2(world_pos.x + world_pos.z, world_pos.y), t, 0.012);
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  float fade = (1.0 - dissolve) * (1.0 - 0.5 * handoff) * (1.0 - melt);
  ALBEDO = vec3(0.16, 1.0, 0.4) * (0.2 + 0.9 * ink + 0.5 * rim) * fade;
  ALPHA = clamp(0.3 + 0.7 * max(ink, rim), 0.0, 1.0) * fade;
}
