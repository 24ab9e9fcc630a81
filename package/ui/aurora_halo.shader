shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_disabled, shadows_disabled, fog_disabled;

#include "ui/glass_common"

// The glow around a plate: brightest at the plate's edge, gone `spread`
// beyond it, breathing slowly; hover and active strengthen it.
uniform vec2 panel_size = vec2(0.118, 0.044);
uniform vec2 quad_size = vec2(0.162, 0.088);
uniform float corner_radius = 0.022;
uniform float spread = 0.022;
uniform vec4 active_color = vec4(0.051, 0.325, 1.0, 1.0);
uniform vec4 glow_color = vec4(0.42, 0.63, 1.0, 1.0);
uniform float base_intensity : hint_range(0.0, 2.0) = 0.25;
uniform float fade : hint_range(0.0, 1.0) = 1.0;
uniform float hover : hint_range(0.0, 1.0) = 0.0;
uniform float active : hint_range(0.0, 1.0) = 0.0;
uniform float phase = 0.0;

varying vec2 local_xy;

void vertex() {
  local_xy = VERTEX.xy;
}

void fragment() {
  vec2 half_size = max(panel_size * 0.5, vec2(0.002));
  float r = clamp(corner_radius, 0.0, min(half_size.x, half_size.y));
  float d = glass_edge_distance(local_xy, half_size, r);
  float reach = max(spread, 0.0005);
  float outside = max(d, 0.0) / reach;
  float glow = exp(-3.2 * outside) * (1.0 - smoothstep(0.7, 1.0, outside)) * smoothstep(-0.003, 0.0, d);
  float breath = 0.85 + 0.15 * sin(TIME * 1.4 + phase);
  float strength = (base_intensity * breath + 0.45 * hover + 0.65 * active) * fade;
  vec3 tint = mix(active_color.rgb, glow_color.rgb, 0.35 * hover);
  float a = clamp(glow * strength, 0.0, 1.0);
  if (a < 0.002) {
    discard;
  }
  ALBEDO = tint;
  ALPHA = a;
}
