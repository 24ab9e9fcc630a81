shader_type spatial;
render_mode unshaded, cull_disabled, fog_disabled, shadows_disabled;

// Code rain on the scanned room: falling columns of glyphs drawn on the
// room mesh, revealed by a wave that grows from `wave_origin`, and a dark
// blackout around it that hides passthrough inside its radius.

uniform sampler2D glyph_atlas : source_color, filter_linear, repeat_enable;
uniform vec3 wave_origin = vec3(0.0);
uniform float wave_radius = 0.0;
uniform float blackout_radius = 0.0;
uniform float blackout_strength = 0.0;
uniform vec4 rain_color : source_color = vec4(0.35, 1.0, 0.55, 1.0);
// Glyphs per metre and columns per metre.
uniform float glyph_density = 14.0;
uniform float fall_speed = 1.6;
// The atlas holds an 8 x 8 grid of glyphs.
uniform float atlas_cells = 8.0;

varying vec3 world_position;

float hash(vec2 p) {
  return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453);
}

void vertex() {
  world_position = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  float distance_to_origin = length(world_position - wave_origin);
  float revealed = 1.0 - smoothstep(wave_radius - 0.25, wave_radius, distance_to_origin);
  vec2 plane = abs(NORMAL.y) > 0.7 ? world_position.xz : vec2(world_position.x + world_position.z, world_position.y);
  vec2 cell = floor(plane * glyph_density);
  float column = hash(vec2(cell.x, 7.0));
  float fall = fract(plane.y * 0.35 + TIME * fall_speed * (0.4 + column) + column);
  float pick = floor(hash(cell + floor(TIME * 6.0 * column)) * atlas_cells * atlas_cells);
  vec2 glyph = vec2(mod(pick, atlas_cells), floor(pick / atlas_cells));
  vec2 inside = fract(plane * glyph_density);
  float ink = texture(glyph_atlas, (glyph + inside) / atlas_cells).a;
  float trail = pow(fall, 3.0);
  float dark = blackout_strength * (1.0 - smoothstep(blackout_radius - 0.2, blackout_radius, distance_to_origin));
  ALBEDO = rain_color.rgb * ink * trail;
  ALPHA = clamp(max(ink * trail * revealed, dark), 0.0, 1.0);
}
