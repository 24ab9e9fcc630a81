shader_type spatial;
render_mode blend_mix, depth_draw_opaque, cull_back;

// The coda's hands: the anatomy skin, spectral while the passage crosses
// the viewer and solid once the glasshouse stands around them.
uniform sampler2D glyph_sheet : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform float inflate_m = 0.0;
uniform float presence = 0.0;
uniform float pinch_glow = 0.0;
uniform vec3 thumb_tip = vec3(1000000.0);
uniform vec3 index_tip = vec3(1000000.0);
uniform float upper_arm_presence = 0.0;
uniform vec3 finger_links[15];
uniform sampler2D skin_color : source_color, hint_default_white;
uniform sampler2D skin_normal : hint_normal;
uniform sampler2D skin_specular : hint_default_black;
uniform bool lesson_hands = false;
uniform bool depth_only = false;
uniform bool in_study = false;
uniform mat4 world_to_study = mat4(1.0);
uniform float spectral = 1.0;
instance uniform vec3 wrist_center = vec3(0.0);
instance uniform vec3 hand_axis = vec3(0.0, 1.0, 0.0);
instance uniform vec3 forearm_axis = vec3(0.0, 1.0, 0.0);

void vertex() {
  VERTEX += NORMAL * inflate_m;
}

void fragment() {
  vec3 skin = texture(skin_color, UV).rgb;
  vec3 ghost = vec3(0.35, 0.8, 1.0);
  float rim = pow(1.0 - clamp(dot(NORMAL, VIEW), 0.0, 1.0), 2.0);
  ALBEDO = mix(skin, ghost * rim, spectral);
  EMISSION = ghost * rim * spectral * 0.6 + vec3(0.3, 0.8, 1.0) * pinch_glow * 0.1;
  ROUGHNESS = mix(0.55, 0.3, spectral);
  ALPHA = clamp(presence * mix(1.0, 0.4 + 0.6 * rim, spectral), 0.0, 1.0);
}
