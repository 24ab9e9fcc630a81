shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

// One strand of the guide's light ribbon: strand 0 is the wide glyph band,
// strands 1 and 2 the thin threads twisting around it. u runs along the
// curve, v across the band.
uniform sampler2D glyph_atlas : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform int strand = 0;
uniform float effect_time = 0.0;

void fragment() {
  float across = 1.0 - abs(UV.y * 2.0 - 1.0);
  // A run of glyphs from the 8 x 8 sheet, scrolling along the band.
  float slot = floor(UV.x * 48.0 - effect_time * 3.0);
  float index = mod(slot * 7.0 + float(strand) * 13.0, 64.0);
  vec2 inside = vec2(fract(UV.x * 48.0 - effect_time * 3.0), UV.y);
  float ink = texture(glyph_atlas, (vec2(mod(index, 8.0), floor(index / 8.0)) + inside) / 8.0).r;
  vec3 band = vec3(0.2, 1.0, 0.5) * (0.35 + 0.9 * ink);
  vec3 thread = vec3(0.55, 0.95, 1.0);
  vec3 colour = strand == 0 ? band : thread;
  float glow = strand == 0 ? across : across * across;
  ALBEDO = colour * glow;
  ALPHA = glow;
}
