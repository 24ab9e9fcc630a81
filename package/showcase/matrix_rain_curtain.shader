shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, shadows_disabled, fog_disabled;

#include "showcase/matrix_portal"

// A curtain of glyph rain on an open cylinder around the room: columns of
// glyphs fall down the wall, the far curtains (higher `layer`) dimmer and
// slower, shown as the blackout sets in and opened by the rips like the
// dome; the study shows through the open zipper.
uniform sampler2D glyph_sheet : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform float floor_y = 0.0;
uniform float bottom_y = -0.5;
uniform float top_y = 16.0;
uniform float layer = 0.0;
uniform float circumference = 18.85;
uniform float blackout = 0.0;
uniform bool table_wave = false;
uniform vec3 wave_origin = vec3(0.0);
uniform vec2 wave_heading = vec2(0.0, -1.0);
uniform float wave_radius = 0.0;
uniform vec4 guide_focus = vec4(0.0);
uniform vec4 seam_focus = vec4(0.0);
uniform vec4 rip_impacts[16];
uniform vec4 rip_profiles[16];
uniform int rip_count = 0;

varying vec3 world_point;
varying vec2 cell;

void vertex() {
  world_point = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  cell = vec2(UV.x * circumference / 0.09, (world_point.y - floor_y) / 0.11);
}

void fragment() {
  if (through_studio_portal(CAMERA_POSITION_WORLD, world_point)) {
    discard;
  }
  float column = floor(cell.x);
  float speed = mix(1.6, 0.7, layer) * (0.6 + fract(sin(column * 12.9898) * 43758.5453));
  vec2 glyph = vec2(fract(cell.x), fract(cell.y + TIME * speed));
  float ink = texture(glyph_sheet, (glyph + vec2(mod(column, 16.0), floor(cell.y + TIME * speed))) / 16.0).r;
  float fade = smoothstep(bottom_y, bottom_y + 0.6, world_point.y) * (1.0 - smoothstep(top_y - 3.0, top_y, world_point.y));
  float reach = table_wave ? smoothstep(5.3, 7.9, wave_radius) : smoothstep(0.0, 1.5, wave_radius);
  float focus = 1.0 + 0.4 * guide_focus.w + 0.4 * seam_focus.w;
  float shown = blackout * reach * fade * mix(1.0, 0.45, layer) * focus;
  for (int i = 0; i < 16; i++) {
    if (i >= rip_count) {
      break;
    }
    float d = length(world_point - rip_impacts[i].xyz);
    shown *= smoothstep(0.6 * rip_profiles[i].x, rip_profiles[i].x, d);
  }
  ALBEDO = vec3(0.1, 0.85, 0.35) * ink * shown;
  ALPHA = ink * shown;
}
