shader_type spatial;
render_mode unshaded, cull_back, fog_disabled;

#include "showcase/matrix_portal"

// The arms drawn as glyphs: the skin is a lattice of glyph cells laid in
// arm coordinates (UV: distance from the mid-plane, depth), brighter on the
// finger pads (COLOR.a), glowing at the pinch and fading toward the
// shoulder (UV2.y) as far as the upper arm is not shown. The lesson hands
// tint the glyphs with the skin maps (CUSTOM1 holds the model's own UV) and
// darken the fingers' creases from the finger links. The depth pass writes
// depth only, so the skin behind the near skin is not seen through it.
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
instance uniform vec3 wrist_center = vec3(0.0);
instance uniform vec3 hand_axis = vec3(0.0, 1.0, 0.0);
instance uniform vec3 forearm_axis = vec3(0.0, 1.0, 0.0);

varying vec2 arm;
varying vec2 model_uv;
varying float shoulder;
varying float pad;
varying float finger;
varying vec3 world_pos;
varying vec3 rig_pos;

void vertex() {
  VERTEX += NORMAL * inflate_m;
  arm = UV;
  model_uv = CUSTOM1.xy;
  shoulder = UV2.y;
  pad = COLOR.a;
  finger = COLOR.b;
  rig_pos = VERTEX;
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

float crease() {
  float shade = 1.0;
  for (int i = 0; i < 15; i++) {
    float d = length(rig_pos - finger_links[i]);
    shade = min(shade, mix(0.7, 1.0, smoothstep(0.004, 0.012, d)));
  }
  return mix(1.0, shade, finger);
}

// The skin beyond the door's plane from the viewer (in the study when the
// viewer is in the room, in the room when the viewer is in the study) is
// seen only through the open zipper.
bool beyond_portal(vec3 point, vec3 eye) {
  if (!studio_portal_given()) {
    return false;
  }
  bool eye_in_study = in_study || in_studio_side(eye);
  return in_studio_side(point) != eye_in_study && !through_studio_portal(eye, point);
}

void fragment() {
  if (beyond_portal(world_pos, CAMERA_POSITION_WORLD)) {
    discard;
  }
  float ink = texture(glyph_sheet, fract(arm * 24.0)).r;
  float along = dot(rig_pos - wrist_center, forearm_axis);
  float wrist_band = 1.0 - smoothstep(0.0, 0.03, abs(along)) * 0.2;
  float tips = min(length(world_pos - thumb_tip), length(world_pos - index_tip));
  float near_tip = 1.0 - smoothstep(0.0, 0.02, tips);
  float shown = presence * mix(1.0, upper_arm_presence, shoulder);
  vec3 glyphs = vec3(0.15, 0.9, 0.4) * (0.35 + ink) * wrist_band;
  vec3 glow = vec3(0.6, 1.0, 0.7) * pinch_glow * max(pad, near_tip);
  if (lesson_hands) {
    vec3 skin = texture(skin_color, model_uv).rgb * crease();
    float sheen = texture(skin_specular, model_uv).r;
    glyphs = mix(skin, glyphs, 0.35 + 0.15 * ink) + vec3(sheen * 0.1);
  }
  ALBEDO = glyphs + glow;
  ALPHA = depth_only ? 0.0 : shown;
}
