shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, shadows_disabled, fog_disabled;

// Falling code seen through the study's doorway from inside: columns of
// glyphs from the atlas scroll down, brightest at their heads. It stands on
// the room side of the door, so the door's clip only fades it with the
// opening.
uniform sampler2D glyph_atlas : source_color, hint_default_black, filter_linear_mipmap;
uniform bool portal_clip = false;
uniform mat4 world_to_portal;
uniform float portal_open = 1.0;

void fragment() {
  float columns = 64.0;
  float column = floor(UV.x * columns);
  float speed = 0.35 + 0.5 * fract(sin(column * 12.9898) * 43758.5453);
  float fall = fract(UV.y - TIME * speed + fract(column * 0.618034));
  vec2 cell = vec2(fract(UV.x * columns), fract(UV.y * 48.0));
  vec2 glyph = (vec2(mod(column * 7.0 + floor(UV.y * 48.0), 16.0), mod(column, 16.0)) + cell) / 16.0;
  float ink = texture(glyph_atlas, glyph).r;
  float head = pow(1.0 - fall, 6.0);
  vec3 green = vec3(0.18, 0.95, 0.42) * (0.25 + 0.75 * head) + vec3(0.7, 1.0, 0.8) * head * head;
  float open = portal_clip ? clamp(portal_open, 0.0, 1.0) : 1.0;
  ALBEDO = green * ink * open;
  ALPHA = ink * open;
}
