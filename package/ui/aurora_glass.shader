shader_type spatial;
render_mode unshaded, blend_mix, depth_draw_always, cull_back, shadows_disabled, fog_disabled;

#include "ui/glass_common"

// Refracting glass for the launcher's tiles: it frosts and bends what lies
// behind the plate, follows the hover point with a soft light, rings once
// when a tile becomes hovered, glows cobalt while active, and can hold a
// rising cobalt liquid and an unlock sweep.
uniform vec4 base_color = vec4(0.112, 0.118, 0.136, 0.92);
uniform vec4 accent_color = vec4(0.051, 0.325, 1.0, 1.0);
uniform vec2 panel_size = vec2(0.118, 0.044);
uniform float corner_radius = 0.022;
uniform float rim_strength : hint_range(0.0, 2.0) = 1.0;
uniform float refract_strength : hint_range(0.0, 2.0) = 1.0;
uniform float frost_lod : hint_range(0.0, 8.0) = 1.35;
uniform float ior_bend = 0.046;
uniform float ink_pillow : hint_range(0.0, 1.0) = 0.0;
uniform float hover : hint_range(0.0, 1.0) = 0.0;
uniform float active : hint_range(0.0, 1.0) = 0.0;
uniform float fade : hint_range(0.0, 1.0) = 1.0;
uniform vec2 hover_pos_local = vec2(0.0);
uniform float ripple_phase = -0.2;
uniform float shimmer_phase = 0.0;
uniform float unlock_wave = -0.3;
uniform float unlock_presence : hint_range(0.0, 1.0) = 1.0;
uniform float creative_fill : hint_range(0.0, 1.0) = 0.0;
uniform float creative_surge : hint_range(0.0, 1.0) = 0.0;
uniform sampler2D behind : hint_screen_texture, filter_linear_mipmap;

varying vec3 local_pos;
varying vec3 local_normal;

const vec3 WHITE = vec3(1.14, 1.16, 1.20);

void vertex() {
  local_pos = VERTEX;
  local_normal = NORMAL;
}

// The background bent by the glass's slope and frosted.
vec3 seen_through(vec3 n_view) {
  vec2 bend = n_view.xy * ior_bend * refract_strength;
  vec3 sharp = textureLod(behind, SCREEN_UV - bend, 0.0).rgb;
  vec3 frosted = textureLod(behind, SCREEN_UV - bend, frost_lod).rgb;
  return mix(sharp, frosted, clamp(refract_strength, 0.0, 1.0));
}

// The cobalt liquid of the creative tile, rising from the bottom.
float liquid(vec2 p, vec2 half_size) {
  float level = mix(-half_size.y * 1.05, half_size.y * 1.05, creative_fill);
  float wave = 0.0012 * sin(p.x * 210.0 + TIME * 5.0) + 0.0008 * sin(p.x * 370.0 - TIME * 3.1);
  return (1.0 - smoothstep(level + wave - 0.0006, level + wave + 0.0006, p.y)) * step(0.001, creative_fill);
}

void fragment() {
  vec2 half_size = max(panel_size * 0.5, vec2(0.002));
  float r = clamp(corner_radius, 0.0005, min(half_size.x, half_size.y));
  float d = glass_edge_distance(local_pos.xy, half_size, r);
  float w = max(abs(dFdx(d)) + abs(dFdy(d)), 0.00014);
  vec3 view_world = normalize((INV_VIEW_MATRIX * vec4(VIEW, 0.0)).xyz);
  vec3 normal_world = normalize((INV_VIEW_MATRIX * vec4(NORMAL, 0.0)).xyz);
  vec3 n_local = normalize(local_normal);
  vec3 v_local = transpose(glass_rotation(MODEL_MATRIX)) * view_world;
  float facing = clamp(dot(n_local, v_local), 0.0, 1.0);
  float fresnel = 0.045 + 0.955 * pow(1.0 - facing, 3.6);
  float gate = smoothstep(0.01, 0.15, rim_strength) * rim_strength;
  vec2 lights = glass_key_light(normal_world, view_world);

  vec3 body = mix(seen_through(NORMAL), base_color.rgb, base_color.a);
  // Darker under the caption so the ink reads on any background.
  float pillow = 1.0 - smoothstep(-0.010, 0.004, d + 0.004);
  body *= 1.0 - 0.35 * ink_pillow * pillow;

  float to_hover = length(local_pos.xy - hover_pos_local);
  float spot = exp(-to_hover * to_hover / (0.0009 + 0.0004 * hover)) * hover;
  float ring = 0.0;
  if (ripple_phase >= 0.0) {
    float radius = ripple_phase * max(half_size.x, half_size.y) * 2.2;
    float edge = (to_hover - radius) / 0.0035;
    ring = exp(-edge * edge) * (1.0 - smoothstep(0.55, 1.05, ripple_phase));
  }
  float sweep = (local_pos.x / half_size.x + local_pos.y / half_size.y) * 0.5;
  float shimmer = 0.5 + 0.5 * sin(TIME * 0.9 + shimmer_phase * 6.2832 + sweep * 2.4);
  float meniscus = smoothstep(-0.0011 - w, -0.00014, d) * (1.0 - smoothstep(-0.00004, 0.00038 + w, d));
  float unlock = 0.0;
  if (unlock_wave > -0.25) {
    float across = (local_pos.x / half_size.x) * 0.5 + 0.5;
    float e = (across - unlock_wave) / 0.09;
    unlock = exp(-e * e);
  }

  float fill = liquid(local_pos.xy, half_size);
  body = mix(body, accent_color.rgb * (0.55 + 0.45 * creative_surge), fill * 0.72);
  body += accent_color.rgb * (0.30 * active + 0.18 * creative_surge);

  vec3 light = WHITE * (0.50 * lights.y + 0.08 * lights.x) * gate +
               glass_room(reflect(-view_world, normal_world)) * fresnel * 0.45 * gate +
               WHITE * meniscus * (0.35 + 0.25 * shimmer) * gate +
               WHITE * spot * 0.28 + mix(WHITE, accent_color.rgb, 0.5) * ring * 0.55 +
               mix(WHITE, accent_color.rgb, 0.35) * unlock * 0.8;

  float inside = 1.0 - smoothstep(-w, w, d);
  float alpha = clamp(0.86 + 0.12 * hover, 0.0, 0.98) * fade * unlock_presence * max(inside, 0.85);
  if (alpha < 0.004) {
    discard;
  }
  ALBEDO = min(body + light, vec3(3.0));
  ALPHA = alpha;
}
