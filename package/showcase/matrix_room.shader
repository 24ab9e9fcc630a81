shader_type spatial;
render_mode unshaded, cull_disabled, fog_disabled, shadows_disabled;

#include "showcase/matrix_portal"

// Code rain on the scanned room: falling columns of glyphs drawn on the
// room mesh, revealed by a wave that grows from `wave_origin`, and a dark
// blackout around it that hides passthrough inside its radius. Fun Mode
// adds the table, the seated guide's light, the ball and the rips; the
// study shows through the open zipper.

uniform sampler2D glyph_sheet : source_color, filter_linear, repeat_enable;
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

uniform vec2 wave_heading = vec2(0.0, -1.0);
uniform float floor_y = 0.0;
uniform float ceiling_cut_y = 2.08;
uniform sampler2D katakana_sheet : hint_default_black, filter_linear, repeat_enable;
uniform float use_katakana = 0.0;
uniform float rain_exposure = 1.0;
uniform mat4 world_to_table;
uniform vec3 table_half_extents = vec3(0.0);
uniform float table_focus_enabled = 0.0;
uniform bool fitted_lounge = false;
uniform mat4 world_to_lounge;
uniform bool table_wave = false;
uniform vec3 wave_table = vec3(0.0);
uniform vec3 wave_oval = vec3(0.0);
uniform vec3 seat_light_position = vec3(0.0);
uniform float seat_light_energy = 0.0;
// The left foot carries the figure's presence in w: a hidden or absent
// figure leaves no glow at either foot.
uniform vec4 foot_left = vec4(0.0);
uniform vec3 foot_right = vec3(0.0);
uniform vec4 ball_center = vec4(0.0);
uniform vec4 guide_focus = vec4(0.0);
uniform vec4 seam_focus = vec4(0.0);
uniform int rip_style = 1;
uniform vec4 rip_impacts[16];
uniform vec4 rip_profiles[16];
uniform int rip_count = 0;

varying vec3 world_point;

float hash(vec2 p) {
  return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453);
}

void vertex() {
  world_point = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  if (through_studio_portal(CAMERA_POSITION_WORLD, world_point)) {
    discard;
  }
  vec3 from_origin = table_wave ? world_point - wave_table : world_point - wave_origin;
  float distance_to_origin = length(from_origin);
  float revealed = 1.0 - smoothstep(wave_radius - 0.25, wave_radius, distance_to_origin);
  vec2 plane = abs(NORMAL.y) > 0.7 ? world_point.xz : vec2(world_point.x + world_point.z, world_point.y);
  vec2 cell = floor(plane * glyph_density);
  float column = hash(vec2(cell.x, 7.0));
  float fall = fract(plane.y * 0.35 + TIME * fall_speed * (0.4 + column) + column);
  float pick = floor(hash(cell + floor(TIME * 6.0 * column)) * atlas_cells * atlas_cells);
  vec2 glyph = vec2(mod(pick, atlas_cells), floor(pick / atlas_cells));
  vec2 inside = fract(plane * glyph_density);
  float ink = mix(texture(glyph_sheet, (glyph + inside) / atlas_cells).a,
                  texture(katakana_sheet, (glyph + inside) / atlas_cells).r, clamp(use_katakana, 0.0, 1.0));
  float trail = pow(fall, 3.0) * rain_exposure;
  // Above the ceiling cut the rain thins out, so that the overhead curtains
  // take over.
  trail *= 1.0 - smoothstep(ceiling_cut_y - 0.3, ceiling_cut_y + 0.3, world_point.y);
  // The table top, the seated guide's light, the ball and the seam glow.
  vec3 on_table = (world_to_table * vec4(world_point, 1.0)).xyz;
  float table_lit = table_focus_enabled * step(abs(on_table.x), table_half_extents.x + 0.05) *
                    step(abs(on_table.z), table_half_extents.z + 0.05);
  float seat = seat_light_energy * (1.0 - smoothstep(0.0, 1.2, length(world_point - seat_light_position)));
  float feet = foot_left.w * max(1.0 - smoothstep(0.0, 0.25, length(world_point - foot_left.xyz)),
                                 1.0 - smoothstep(0.0, 0.25, length(world_point - foot_right)));
  // Where the figure stands the rain pools into a soft light of its own,
  // glyphs or none, a little wider than the glyphs' glow, so its steps read
  // on a dark floor.
  float contact = 0.3 * foot_left.w * revealed *
                  max(1.0 - smoothstep(0.0, 0.4, length(world_point - foot_left.xyz)),
                      1.0 - smoothstep(0.0, 0.4, length(world_point - foot_right)));
  float ball = ball_center.w * (1.0 - smoothstep(0.0, 0.6, length(world_point - ball_center.xyz)));
  float seam = seam_focus.w * (1.0 - smoothstep(0.0, 0.8, length(world_point - seam_focus.xyz)));
  float guide = guide_focus.w * (1.0 - smoothstep(0.0, 1.0, length(world_point - guide_focus.xyz)));
  float lounge = fitted_lounge ? 0.15 * step(length((world_to_lounge * vec4(world_point, 1.0)).xz), 2.5) : 0.0;
  float glow = 1.0 + 0.5 * table_lit + seat + 0.4 * feet + ball + seam + 0.5 * guide + lounge;
  float dark = blackout_strength * (1.0 - smoothstep(blackout_radius - 0.2, blackout_radius, distance_to_origin));
  float heading_bias = 0.5 + 0.5 * dot(normalize(from_origin.xz + vec2(0.0001)), wave_heading);
  dark *= mix(0.85, 1.0, heading_bias);
  // A rip opens the rain and the blackout around its impact; the second
  // style leaves a glowing rim.
  float open = 1.0;
  float rim = 0.0;
  for (int i = 0; i < 16; i++) {
    if (i >= rip_count) {
      break;
    }
    float age = rip_impacts[i].w;
    float radius = rip_profiles[i].x * (1.0 - smoothstep(0.48, 1.0, age / max(rip_profiles[i].y, 0.001)));
    float d = length(world_point - rip_impacts[i].xyz);
    open = min(open, smoothstep(0.7 * radius, radius, d));
    rim = max(rim, rip_style == 2 ? (1.0 - smoothstep(0.0, 0.05, abs(d - radius))) : 0.0);
  }
  ALBEDO = rain_color.rgb * (ink * trail * glow + rim + contact);
  ALPHA = clamp(max(max(ink * trail * revealed * glow, dark), contact) * open + rim, 0.0, 1.0);
}
