shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

#include "showcase/glyph_rain"

// The guide's body of falling glyphs when it has no code-rain figure: the
// lofted humanoid or a rigged model. Glyphs run in the seat's frame so they
// stay on the body as it turns; they run faster and glow while it speaks
// and fade out as it dissolves into the portal.
uniform sampler2D glyph_atlas : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform mat4 world_to_seat;
uniform float effect_time = 0.0;
uniform float voice_level = 0.0;
uniform float gesture = 0.0;
uniform float dissolve = 0.0;
uniform bool is_eye = false;

varying vec3 seat_pos;

void vertex() {
  seat_pos = (world_to_seat * (MODEL_MATRIX * vec4(VERTEX, 1.0))).xyz;
}

void fragment() {
  float ink = glyph_rain(glyph_atlas, vec2(atan(seat_pos.x, seat_pos.z) * 0.18, seat_pos.y), effect_time, 0.018);
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  vec3 green = vec3(0.18, 1.0, 0.42);
  vec3 colour = green * (0.22 + 0.9 * ink + 0.55 * rim) * (1.0 + 0.35 * voice_level + 0.2 * gesture);
  if (is_eye) {
    colour = vec3(0.75, 1.0, 0.82);
  }
  float fade = 1.0 - dissolve;
  ALBEDO = colour * fade;
  ALPHA = clamp(0.35 + 0.65 * max(ink, rim), 0.0, 1.0) * fade;
}
