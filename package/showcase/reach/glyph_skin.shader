shader_type spatial;
render_mode unshaded, cull_back, fog_disabled;

// The arms drawn as glyphs: the skin is a lattice of glyph cells laid in
// arm coordinates (UV: distance from the mid-plane, depth), brighter on the
// finger pads (COLOR.a), glowing at the pinch and fading toward the
// shoulder (UV2.y) as far as the upper arm is not shown.
uniform sampler2D glyph_sheet : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform float inflate_m = 0.0;
uniform float presence = 0.0;
uniform float pinch_glow = 0.0;
uniform vec3 thumb_tip = vec3(1000000.0);
uniform vec3 index_tip = vec3(1000000.0);
uniform float upper_arm_presence = 0.0;
uniform bool depth_only = false;

varying vec2 arm;
varying float shoulder;
varying float pad;

void vertex() {
  VERTEX += NORMAL * inflate_m;
  arm = UV;
  shoulder = UV2.y;
  pad = COLOR.a;
}

void fragment() {
  float ink = texture(glyph_sheet, fract(arm * 24.0)).r;
  float shown = presence * mix(1.0, upper_arm_presence, shoulder);
  ALBEDO = vec3(0.15, 0.9, 0.4) * (0.35 + ink) + vec3(0.6, 1.0, 0.7) * pinch_glow * pad;
  ALPHA = depth_only ? 0.0 : shown;
}
