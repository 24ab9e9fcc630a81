shader_type spatial;
render_mode unshaded, blend_mix, depth_draw_always, cull_back, shadows_disabled, fog_disabled;

#include "ui/glass_common"

// Glass for the shell's plates and controls. Unlit: it lights itself from a
// fixed key light and the procedural room, and draws in one of two modes,
// the chassis (sheets, plates, pips) or the soft control inside a sheet.
uniform vec4 base_color = vec4(0.112, 0.118, 0.136, 0.92);
uniform vec4 accent_color = vec4(0.051, 0.325, 1.0, 1.0);
uniform vec2 panel_size = vec2(0.372, 0.354);
uniform float corner_radius = 0.028;
uniform float rim_strength : hint_range(0.0, 2.0) = 1.0;
uniform float hover : hint_range(0.0, 1.0) = 0.0;
uniform float active : hint_range(0.0, 1.0) = 0.0;
uniform float danger : hint_range(0.0, 1.0) = 0.0;
uniform float fade : hint_range(0.0, 1.0) = 1.0;
uniform float soft_control : hint_range(0.0, 1.0) = 0.0;

varying vec3 local_pos;
varying vec3 local_normal;

const vec3 WHITE = vec3(1.14, 1.16, 1.20);
const vec3 COBALT_CORE = vec3(0.006, 0.095, 1.0);
const vec3 COBALT_RIM = vec3(0.180, 0.400, 1.0);
const vec3 DANGER_TINT = vec3(0.88, 0.11, 0.18);

void vertex() {
  local_pos = VERTEX;
  local_normal = NORMAL;
}

// What both modes read of the fragment.
struct Glass {
  vec2 half_size;
  float m;
  float r;
  float d;       // edge distance
  float w;       // smoothing width
  float inside;  // 1 inside the outline
  vec3 v_local;
  vec3 n_local;
  vec3 n_world;
  float fresnel;
  float shoulder;
  float nx;
  float ny;
  float broad;
  float sharp;
  vec3 reflection;
  float presence;
  float gate;
  float darkness;
  float blueness;
};

Glass read_glass(vec3 view_world, vec3 normal_world, mat3 rot) {
  Glass g;
  g.half_size = max(panel_size * 0.5, vec2(0.002));
  g.m = min(g.half_size.x, g.half_size.y);
  g.r = clamp(corner_radius, 0.0005, g.m);
  g.d = glass_edge_distance(local_pos.xy, g.half_size, g.r);
  g.w = max(abs(dFdx(g.d)) + abs(dFdy(g.d)), 0.00014);
  g.inside = 1.0 - smoothstep(-g.w, g.w, g.d);
  g.v_local = transpose(rot) * view_world;
  g.n_local = normalize(local_normal);
  g.n_world = normal_world;
  float c = clamp(dot(g.n_local, g.v_local), 0.0, 1.0);
  g.fresnel = 0.045 + 0.955 * pow(1.0 - c, 3.6);
  g.shoulder = clamp(1.0 - abs(g.n_local.z), 0.0, 1.0);
  g.ny = clamp(local_pos.y / g.half_size.y, -1.0, 1.0);
  g.nx = clamp(local_pos.x / g.half_size.x, -1.0, 1.0);
  vec2 lights = glass_key_light(normal_world, view_world);
  g.broad = lights.x;
  g.sharp = lights.y;
  g.reflection = glass_room(reflect(-view_world, normal_world));
  g.presence = clamp(4.5 * base_color.a + 0.96 * hover + 0.96 * active, 0.0, 1.0);
  g.gate = smoothstep(0.01, 0.15, rim_strength);
  float luma = dot(base_color.rgb, vec3(0.299, 0.587, 0.114));
  g.darkness = 1.0 - smoothstep(0.28, 0.62, luma);
  g.blueness = smoothstep(0.10, 0.28, base_color.b - max(base_color.r, base_color.g)) * g.darkness;
  return g;
}

// Soft controls: buttons, wells, tracks, knobs and rules inside a sheet.
vec4 soft_control_glass(Glass g) {
  vec3 body = base_color.rgb;
  float top = smoothstep(-0.9, 1.0, g.ny);
  float hair = smoothstep(-0.00075 - g.w, -0.0001, g.d) * g.inside;
  float hair_top = hair * smoothstep(-0.15, 0.95, g.ny);
  float hair_bottom = hair * (1.0 - smoothstep(-0.95, 0.25, g.ny));
  vec3 light = vec3(0.0);
  if (g.blueness > 0.1) {
    body = body * mix(0.86, 1.12, top) + COBALT_CORE * 0.10 * hover;
    light = mix(COBALT_RIM, WHITE, 0.58) * (0.34 * g.sharp + 0.10 * g.broad + hair_top * (0.42 + 0.25 * hover)) +
            WHITE * 0.12 * g.fresnel;
  } else if (g.darkness < 0.05) {
    body = body * (0.86 + 0.16 * smoothstep(-0.8, 0.9, g.ny + 0.45 * g.n_local.y));
    light = WHITE * (0.48 * g.sharp + 0.18 * g.broad);
  } else {
    vec3 tone = mix(body, vec3(0.46, 0.49, 0.56), 0.12 + 0.24 * active + 0.18 * hover);
    tone = mix(tone, 0.45 * DANGER_TINT, 0.55 * danger * (0.18 + 0.58 * max(hover, active)));
    body = tone * mix(0.92, 1.12, top);
    float lit = g.gate * g.presence;
    light = WHITE * 0.055 * hover * (0.5 + 0.5 * top) * g.presence +
            WHITE * hair_top * (0.16 + 0.24 * hover + 0.16 * active) * lit +
            mix(0.22 * WHITE, 0.42 * accent_color.rgb, active) * hair_bottom * 0.32 * lit +
            g.reflection * g.fresnel * (0.04 + 0.08 * hover) * lit;
  }
  float alpha = clamp(max(base_color.a, 0.20 * max(0.82 * hover, 0.96 * active)) + 0.08 * hover + 0.08 * active,
                      0.0, 0.98);
  float out_alpha = clamp(alpha + glass_max3(light) * (1.0 - alpha) * 0.55, 0.0, 0.98) * fade;
  vec3 color = min((body * alpha + light * g.presence) / max(out_alpha / max(fade, 0.001), 0.001), vec3(2.8));
  return vec4(color, out_alpha);
}

// The chassis: sheets, plates and pips, with an inner reflection band, a
// meniscus on the very edge and the back wall seen through the glass.
vec4 chassis_glass(Glass g) {
  float k = clamp(g.m / 0.022, 0.85, 2.4);
  float t = (g.d + 0.0029 * k) / (0.00145 * k);
  float band = exp(-t * t) * (1.0 - smoothstep(-0.0011 * k, -0.0003, g.d));
  float band_weight = band * g.darkness * g.gate;
  float meniscus = smoothstep(-0.00095 * min(k, 1.45) - g.w, -0.00014, g.d) *
                   (1.0 - smoothstep(-0.00004, 0.00038 + g.w, g.d));
  float upper = smoothstep(-0.10, 0.88, 0.62 * g.ny + 0.85 * g.n_local.y - 0.14 * g.nx + 0.18 * g.v_local.y);
  float lower = 1.0 - smoothstep(-0.88, 0.14, 0.68 * g.ny + 0.72 * g.n_local.y + 0.14 * g.v_local.y);
  vec3 into = refract(-g.v_local, g.n_local, 0.6579);
  float thickness = mix(0.0098, 0.0032, g.shoulder) * min(k, 1.45);
  vec2 back = local_pos.xy + into.xy * thickness / max(abs(into.z), 0.32);
  float inset = 0.0014 * min(k, 1.5);
  float d_back = glass_edge_distance(back, max(g.half_size - vec2(inset), vec2(0.002)), max(g.r - inset, 0.001));
  float w_back = max(abs(dFdx(d_back)) + abs(dFdy(d_back)), 0.00022);
  float back_rim = smoothstep(-0.0030 * min(k, 1.4) - w_back, -0.0004, d_back) *
                   (1.0 - smoothstep(-0.0002, 0.0016 * min(k, 1.4) + w_back, d_back)) * g.inside;
  float alpha = clamp(base_color.a + 0.24 * band_weight + 0.14 * g.shoulder * g.gate, 0.0, 0.95);
  vec3 body = base_color.rgb * mix(1.0, 0.28, 0.85 * band_weight) * (0.95 + 0.20 * upper);
  vec3 light = g.reflection * (0.06 + 0.72 * g.fresnel + 0.30 * g.shoulder) * 0.56 * g.gate +
               WHITE * (0.52 * g.sharp + 0.07 * g.broad) * g.gate +
               WHITE * back_rim * (0.28 + 0.58 * lower) * 0.64 * g.gate +
               WHITE * meniscus * 0.82 * (0.14 + 0.96 * upper) * g.gate;
  float out_alpha =
      clamp(alpha + glass_max3(light) * (1.0 - alpha) * 0.70 + 0.24 * meniscus * upper, 0.0, 0.98) * fade;
  vec3 color = min((body * alpha + light) / max(out_alpha / max(fade, 0.001), 0.001), vec3(3.0));
  return vec4(color, out_alpha);
}

void fragment() {
  mat3 rot = glass_rotation(MODEL_MATRIX);
  vec3 view_world = normalize((INV_VIEW_MATRIX * vec4(VIEW, 0.0)).xyz);
  vec3 normal_world = normalize((INV_VIEW_MATRIX * vec4(NORMAL, 0.0)).xyz);
  Glass g = read_glass(view_world, normal_world, rot);
  bool soft = soft_control > 0.5;
  vec4 result = soft ? soft_control_glass(g) : chassis_glass(g);
  if (result.a < (soft ? 0.004 : 0.005)) {
    discard;
  }
  ALBEDO = result.rgb;
  ALPHA = result.a;
}
