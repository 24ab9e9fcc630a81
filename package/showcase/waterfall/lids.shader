shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

// The figure's eyelashes and eye shadow: a faint dark-green film that
// gathers and fades with the rest of the figure.
uniform sampler2D glyph_sheet : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform sampler2D pigment : source_color, hint_default_white, filter_linear_mipmap;
uniform sampler2D relief : hint_normal, filter_linear_mipmap;
uniform int part = 5;
uniform vec3 key_world = vec3(0.0, 0.5, 0.86);
uniform mat4 world_to_stance;
uniform mat4 world_to_rest_head;
uniform float effect_time = 0.0;
uniform float dissolve = 0.0;
uniform float handoff = 0.0;
uniform float gathered = 1.0;
uniform float melt = 0.0;

void fragment() {
  float film = part == 9 ? 0.35 : 0.5;
  float cover = texture(pigment, UV).a;
  float fade = (1.0 - dissolve) * (1.0 - melt) * (1.0 - 0.5 * handoff) * gathered;
  ALBEDO = vec3(0.05, 0.35, 0.14) * fade;
  ALPHA = film * cover * fade;
}
