shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

// The figure's eyelashes and eye shadow: a faint dark-green film that
// fades with the rest of the figure.
uniform sampler2D glyph_atlas : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform float effect_time = 0.0;
uniform float dissolve = 0.0;
uniform float handoff = 0.0;
uniform float melt = 0.0;

void fragment() {
  float fade = (1.0 - dissolve) * (1.0 - melt) * (1.0 - 0.5 * handoff);
  ALBEDO = vec3(0.05, 0.35, 0.14) * fade;
  ALPHA = 0.5 * fade;
}
