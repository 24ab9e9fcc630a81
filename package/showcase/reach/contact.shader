shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

// Glyphs sprayed where a finger passes the portal plane. Each instance
// carries (birth time, two random numbers, direction) and is spent within
// 0.34 s of its birth: it drifts into the study (+1) or out of it (-1),
// shrinks and dims. The trail's node sits on the gate, so VERTEX is in
// gate coordinates; nothing is drawn while the portal is shut.
uniform sampler2D glyph_sheet : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform float portal_open = 0.0;
uniform mat4 world_to_portal;
uniform float elapsed = 0.0;

varying float age;
varying vec2 cell;

void vertex() {
  age = clamp((elapsed - INSTANCE_CUSTOM.x) / 0.34, 0.0, 1.0);
  float size = 0.006 * (1.0 - age);
  vec3 drift = vec3(0.0, 0.01 * age, INSTANCE_CUSTOM.w * 0.02 * age);
  VERTEX = VERTEX * size + drift;
  cell = (UV + floor(vec2(INSTANCE_CUSTOM.y, INSTANCE_CUSTOM.z) * 16.0)) / 16.0;
}

void fragment() {
  float ink = texture(glyph_sheet, cell).r;
  float open = step(0.001, portal_open);
  ALBEDO = vec3(0.2, 1.0, 0.45) * ink;
  ALPHA = ink * (1.0 - age) * open;
}
