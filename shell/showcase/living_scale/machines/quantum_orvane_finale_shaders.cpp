// The finale's shader texts. The shared blocks (paint, timing, sheet ink,
// the wave library) are defined first in this one file, so the shaders
// assembled from them never see an unset block.
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {
namespace {

// The one smooth ramp of the finale's timings, for the blocks and shaders
// that ease in and out over a span of frames.
constexpr const char* kQuinticStep = R"(
float quintic_step(float a, float b, float x) { float s = clamp((x - a) / (b - a), 0.0, 1.0); return s * s * s * (s * (s * 6.0 - 15.0) + 10.0); }
)";

}  // namespace

// Colour helpers for the shaders that quote artwork colours. ink() takes sRGB components on a
// 0..255 scale and decodes them to linear light: 255 gives 1.0, 77 gives about 0.074, and 8 falls
// on the straight part of the curve and gives about 0.0024. Nothing is clamped, so inputs should
// stay in 0..255. unit_or_front() returns the forward axis for a vector too short to normalise,
// which keeps a degenerate normal from spreading NaN through the paint. The block is pasted into a
// shader's text, so it may appear once per shader or its functions are defined twice.
const std::string QuantumOrvaneFinale::PAINT = R"(
vec3 unit_or_front(vec3 v) { float l = length(v); return l > 1e-6 ? v / l : vec3(0.0, 0.0, 1.0); }
float ink_channel(float c) { c /= 255.0; return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
vec3 ink(float r, float g, float b) { return vec3(ink_channel(r), ink_channel(g), ink_channel(b)); }
)";

// Arrival frames shared by the solid surfaces and the quanta that land on them, so a surface turns
// opaque as its quanta touch down. The cradle fills downwards: y = 0.18 arrives at 934 and y =
// -0.67 at 946. A glyph line runs from 940 at the top of its span to 947 at the bottom, and the
// second line comes 5 frames later, ending at 952. Spans hold low and high y, line one in xy and
// line two in zw; the 1e-5 floor covers an empty span. Heights are in mesh units, so the quanta
// divide their scaled targets by 0.54 first.
const std::string QuantumOrvaneFinale::SCULPT_TIMING = R"(
float cradle_arrival(float y) { return mix(934.0, 946.0, clamp((0.18 - y) / 0.85, 0.0, 1.0)); }
float glyph_arrival(vec4 spans, float line, float y) {
  vec2 span = line < 0.5 ? spans.xy : spans.zw;
  return mix(940.0, 947.0, clamp((span.y - y) / max(span.y - span.x, 1e-5), 0.0, 1.0)) + 5.0 * line;
}
)";

const std::string QuantumOrvaneFinale::SHEET_INK = R"(
vec3 SHEET_INK(float s) {
  vec3 hue = s > 0.0 ? vec3(0.030, 0.40, 0.98) : vec3(0.24, 0.095, 0.82);
  return mix(hue, vec3(0.70, 0.97, 1.30), 0.59 * s * s);
}
)";

// Field library for the volume and the quanta. Each state is a wave plus a companion turning at
// the next OMEGA, so its density beats at their difference. radial_part() leaves out the power of
// r, which angular() and state_power() supply; its slope must follow any change to its value.
// field_state() blends states 0 to 1, then 1 to 2, with cosine and sine weights whose squares sum
// to 1. At the midpoint state 1 has full weight on both sides, so changing first causes no jump.
// Scales, companions and angular constants must agree with the C++ radial table.
const std::string QuantumOrvaneFinale::ORBITAL_WAVE = std::string(kQuinticStep) + R"(
uniform float public_frame = 0.0;
uniform float authored_t = 0.0;
uniform float travel_gain = 0.0;
const float HULL = 0.88;
const float BALLET_START = 762.0;
const float CONVERGE_START = 916.0;
const vec4 OMEGA = vec4(6.4, 2.8, 1.6, 1.0);

vec2 cexp(float phi) { return vec2(cos(phi), sin(phi)); }

float state_n(int k) { return k == 0 ? 2.0 : (k == 1 ? 3.0 : 4.0); }
float state_scale(int k) { return k == 0 ? 9.5 : (k == 1 ? 21.5 : 35.0); }
float state_companion(int k) { return k == 0 ? 0.22 * 0.09876543 : (k == 1 ? 0.24 * 0.06458616 : 0.22 * 0.04634095); }
float state_omega(int k) { return k == 0 ? OMEGA.x : (k == 1 ? OMEGA.y : (k == 2 ? OMEGA.z : OMEGA.w)); }
float state_beat(int k) { return state_omega(k + 1) - state_omega(k); }

float angular(int k, vec3 q) {
  float r2 = dot(q, q);
  if (k == 0) return 1.35914 * q.z;
  if (k == 1) return 0.10263 * (3.0 * q.z * q.z - r2);
  return 0.005812 * q.z * (5.0 * q.z * q.z - 3.0 * r2);
}
vec3 angular_gradient(int k, vec3 q) {
  float r2 = dot(q, q);
  if (k == 0) return vec3(0.0, 0.0, 1.35914);
  if (k == 1) return 0.20526 * vec3(-q.x, -q.y, 2.0 * q.z);
  return 0.005812 * vec3(-6.0 * q.x * q.z, -6.0 * q.y * q.z, 9.0 * q.z * q.z - 3.0 * r2);
}
// The radial part (complex) and its slope along r.
void radial_part(int k, float r, float t, out vec2 value, out vec2 slope) {
  float n = state_n(k), S = state_scale(k), s = S * r;
  vec2 A = exp(-s / n) * cexp(state_omega(k) * t);
  vec2 B = state_companion(k) * exp(-s / (n + 1.0)) * cexp(state_omega(k + 1) * t);
  float poly = n * (n + 1.0) - s;
  value = A + poly * B;
  slope = -S * (A / n + (1.0 + poly / (n + 1.0)) * B);
}
float state_power(int k) {
  float S = state_scale(k);
  return k == 0 ? S : (k == 1 ? S * S : S * S * S);
}
vec2 state_psi(int k, vec3 q, float t) {
  vec2 value, slope;
  radial_part(k, length(q), t, value, slope);
  return state_power(k) * angular(k, q) * value;
}
// psi and the gradients of its real and imaginary parts.
void state_psi_gradient(int k, vec3 q, float t, out vec2 psi, out vec3 grad_re, out vec3 grad_im) {
  float r = max(length(q), 1e-6);
  vec2 value, slope;
  radial_part(k, r, t, value, slope);
  float Y = angular(k, q);
  vec3 dY = angular_gradient(k, q);
  vec3 u = q / r;
  float P = state_power(k);
  psi = P * Y * value;
  grad_re = P * (dY * value.x + Y * slope.x * u);
  grad_im = P * (dY * value.y + Y * slope.y * u);
}
// The field's first state and the weights of it and the next.
void field_state(float t, out int first, out float w0, out float w1) {
  float f = clamp((24.0 * t - 762.0) / (916.0 - 762.0), 0.0, 1.0);
  first = f < 0.5 ? 0 : 1;
  float a = f < 0.5 ? quintic_step(0.2125, 0.4625, f) : quintic_step(0.6, 0.925, f);
  w0 = a < 1.0 ? cos(1.5707963 * a) : 0.0;
  w1 = sin(1.5707963 * a);
}
vec2 field_psi(vec3 q, float t) {
  int first; float w0, w1;
  field_state(t, first, w0, w1);
  vec2 psi = vec2(0.0);
  if (w0 > 0.0) psi += w0 * state_psi(first, q, t);
  if (w1 > 0.0) psi += w1 * state_psi(first + 1, q, t);
  return psi;
}
mat3 orbital_rotation(float t) {
  float yaw = 0.06 * sin(0.47 * t), roll = 0.035 * sin(0.31 * t);
  return mat3(vec3(cos(yaw) * cos(roll), sin(roll), -sin(yaw) * cos(roll)), vec3(-sin(yaw), 0.0, -cos(yaw)),
              vec3(-cos(yaw) * sin(roll), cos(roll), sin(yaw) * sin(roll)));
}
vec3 orbital_spin(float t) {
  float yaw = 0.06 * sin(0.47 * t);
  return vec3(0.0, 0.06 * 0.47 * cos(0.47 * t), 0.0) + vec3(sin(yaw), 0.0, cos(yaw)) * 0.035 * 0.31 * cos(0.31 * t);
}
)";

// Shades the orb from its model normal, so the paint stays fixed to the ball. brand blends from
// glowing plasma to the finished artwork, and the breathing is multiplied by brand so it stays out
// of the plasma. The highlight is measured in artwork pixels with a radius of 155: (-67, -74) lies
// on the capsule's middle line and gives -15. A second edge 3.2 pixels further in leaves a cyan
// rim around the white. Filaments fade as fwidth(wave) grows, before they can shimmer. The early
// discard matters because depth is written even for transparent pixels.
const std::string QuantumOrvaneFinale::CORE = std::string(R"(shader_type spatial;
render_mode unshaded, fog_disabled, depth_draw_always, blend_mix, cull_back;
)") + PAINT + R"(
uniform float brand = 0.0;
uniform float clock = 0.0;
uniform float hold_clock = 0.0;
uniform float arrive = 0.0;
uniform float core_glow = 0.0;
uniform float plasma_gain = 1.0;
uniform float interior_gain = 1.0;

varying vec3 model_normal;

// The highlight: a slanted capsule on the orb's upper left, in artwork
// pixels from the orb's centre (y down).
float highlight_distance(vec2 px) {
  vec2 a = vec2(-88.0, -52.0), b = vec2(-46.0, -96.0);
  vec2 pa = px - a, ba = b - a;
  float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
  return length(pa - ba * h) - 15.0;
}

void vertex() {
  model_normal = NORMAL;
}

void fragment() {
  if (arrive <= 0.0) {
    discard;
  }
  vec3 n = unit_or_front(model_normal);
  vec2 uv = vec2(n.x, -n.y) * 0.5 + 0.5;
  float g = length(uv - vec2(0.30, 0.23)) / 0.83;
  vec3 paint = mix(ink(77.0, 147.0, 255.0), ink(13.0, 83.0, 255.0), clamp(g / 0.46, 0.0, 1.0));
  paint = mix(paint, ink(5.0, 41.0, 158.0), clamp((g - 0.46) / 0.39, 0.0, 1.0));
  paint = mix(paint, ink(8.0, 69.0, 209.0), clamp((g - 0.85) / 0.15, 0.0, 1.0));
  float e = length(uv - vec2(0.48, 0.36)) / 0.66;
  paint = mix(paint, ink(74.0, 144.0, 255.0), 0.08 * smoothstep(0.75, 0.89, e) + 0.64 * smoothstep(0.89, 1.0, e));

  float d = highlight_distance(vec2(n.x, -n.y) * 155.0);
  float width = max(fwidth(d), 0.35);
  float glint = (1.0 - smoothstep(-width, width, d)) * smoothstep(0.0, 0.25, n.z);
  float ice = 1.0 - smoothstep(-width, width, d + 3.2);
  vec3 pill = mix(ink(132.0, 228.0, 255.0), vec3(0.96, 0.99, 1.0), ice);
  float polish = glint * brand;

  float wave = sin(13.0 * n.y + 3.0 * sin(6.0 * n.x + 2.0 * clock) + 4.0 * n.z);
  float filament = exp(-40.0 * abs(wave)) * (1.0 - smoothstep(0.24, 0.94, fwidth(wave)));
  float ndv = clamp(dot(normalize(NORMAL), VIEW), 0.0, 1.0);
  float fresnel = pow(1.0 - ndv, 3.0);
  float heart = exp(-2.2 * (1.0 - ndv));
  vec3 charge = ink(12.0, 46.0, 151.0) + fresnel * vec3(0.05, 0.28, 0.62) +
                vec3(0.06, 0.36, 0.92) * plasma_gain * (0.28 + 0.72 * filament) +
                vec3(0.14, 0.48, 1.15) * heart * plasma_gain * interior_gain;
  float diamond = exp(-3.0 * (abs(n.x + n.y) + abs(n.x - n.y))) * smoothstep(0.0, 0.6, n.z);
  vec3 hot = mix(vec3(0.85, 0.96, 1.0), vec3(1.0), heart) * (2.4 + 4.8 * heart + 2.4 * diamond);
  float breath = 1.0 + 0.032 * sin(1.15 * hold_clock) * brand;
  ALBEDO = mix(mix(charge, hot, core_glow), mix(paint * breath, pill, 0.96 * polish), brand);
  ALPHA = arrive;
}
)";

// Paints the cradle in artwork pixels: mesh position is flipped in y, scaled by 620 and offset,
// then projected on a slanted gradient axis. Highlights and sheen are weighted by UV.x, and the
// sheen waits for frames 948 to 960. Until 948 each pixel fades in over the frames before its
// cradle_arrival; the red channel of landing sets that lead, from 1.25 frames at -0.08 or less to
// 2.0 at zero or more. The latest arrival is 946, so dropping the test at 948 causes no jump.
// Unarrived pixels are discarded so they write no depth.
const std::string QuantumOrvaneFinale::CRADLE = std::string(R"(shader_type spatial;
render_mode fog_disabled, depth_draw_always, blend_mix, cull_back, specular_schlick_ggx;
)") + PAINT + SCULPT_TIMING + R"(
uniform sampler2D landing : filter_linear, repeat_disable;
uniform vec2 mask_min = vec2(-0.63, -0.73);
uniform vec2 mask_size = vec2(1.26, 1.0);
uniform float public_frame = 0.0;
uniform float hold_clock = 0.0;

varying vec2 emblem;
varying float rim_weight;

void vertex() {
  emblem = VERTEX.xy;
  rim_weight = UV.x;
}

void fragment() {
  vec2 px = vec2(532.0, 374.0) + 620.0 * vec2(emblem.x, -emblem.y);
  vec2 axis = vec2(165.0, 465.0);
  float f = clamp(dot(px - vec2(440.0, 281.0), axis) / dot(axis, axis), 0.0, 1.0);
  vec3 paint = mix(ink(77.0, 147.0, 255.0), ink(13.0, 83.0, 255.0), min(1.0, 2.0 * f));
  paint = mix(paint, ink(5.0, 41.0, 158.0), max(0.0, 2.0 * f - 1.0));
  vec3 n = normalize(NORMAL);
  float edge = pow(1.0 - abs(clamp(dot(VIEW, n), -1.0, 1.0)), 3.2);
  float glint = pow(max(dot(n, normalize(vec3(-0.42, 0.68, 0.60))), 0.0), 20.0) * rim_weight;
  float settle = smoothstep(948.0, 960.0, public_frame);
  float sheen = pow(0.5 + 0.5 * sin(3.6 * emblem.x - 2.4 * emblem.y - 1.05 * hold_clock), 6.0) * rim_weight * settle;
  float opacity = 1.0;
  if (public_frame < 948.0) {
    float sd = texture(landing, (emblem - mask_min) / mask_size).r;
    float lead = mix(1.25, 2.0, smoothstep(-0.08, 0.0, sd));
    float arrival = cradle_arrival(emblem.y);
    opacity = smoothstep(arrival - lead, arrival, public_frame);
  }
  if (opacity <= 0.0) {
    discard;
  }
  ALBEDO = paint * 0.54;
  EMISSION = paint * 0.68 + edge * vec3(0.14, 0.42, 0.96) + glint * vec3(0.22, 0.56, 1.0) + sheen * vec3(0.10, 0.34, 0.72);
  METALLIC = 0.28;
  ROUGHNESS = 0.17;
  SPECULAR = 0.70;
  CLEARCOAT = 0.85;
  CLEARCOAT_ROUGHNESS = 0.14;
  ALPHA = opacity;
}
)";

// Draws the sheets as additive light, brightest edge-on: rim is 1.45 where the view grazes the
// surface and about 0.003 face-on. etch() draws lines where x crosses a half, widens them with the
// pixel footprint and fades them out once they are too fine to resolve, which prevents moire.
// Level shifts the line pattern so nested sheets do not line up. Exposure fades between 3.9 and
// 8.0 from the node's origin, the zero w leaving out translation, and the quanta use the same
// range. Light also drops near the camera and with distance: the falloff at depth 2 is about 0.57.
const std::string QuantumOrvaneFinale::ISOSURFACES = std::string(R"(shader_type spatial;
render_mode unshaded, cull_back, blend_add, depth_draw_never, fog_disabled;
)") + SHEET_INK + R"(
uniform float gain = 0.0;

varying vec3 tint;
varying float exposure;
varying float level;
varying float axial;

void vertex() {
  level = abs(UV2.x);
  axial = UV2.y;
  tint = SHEET_INK(UV2.x);
  float d_world = length((MODEL_MATRIX * vec4(VERTEX, 0.0)).xyz);
  exposure = gain * (0.18 + level) * (1.0 - smoothstep(3.9, 8.0, d_world));
}

float etch(float x) {
  float delta = max(fwidth(x), 0.001);
  return (1.0 - smoothstep(0.0, 0.04 + delta, abs(fract(x) - 0.5))) * (1.0 - smoothstep(0.24, 0.52, delta));
}

void fragment() {
  float depth = length(VERTEX);
  float g = abs(dot(normalize(NORMAL), VIEW));
  float edge = exp(-12.0 * g);
  float rim = 0.31 * exp(-4.6 * g) + 1.14 * edge;
  float l = etch(84.0 * UV.x + 37.0 * level);
  float h = etch(144.0 * UV.y + 49.0 * level) * smoothstep(0.03, 0.6, axial);
  float light = 0.009 + 0.82 * rim + (0.061 * l + 0.028 * h + 0.076 * l * h) * (1.0 - 0.72 * g);
  float power = exposure * smoothstep(0.62, 1.42, depth) / (1.0 + 0.19 * depth * depth);
  ALBEDO = tint + vec3(0.12, 0.18, 0.14) * edge;
  ALPHA = light * power;
}
)";

// Marches the cloud through a sphere drawn by its back wall, so it still works with the camera
// inside. The span lo..hi is cut at the orb's near surface, or starts at its far surface when the
// eye is within it, then ends at scene depth, read by hand because depth testing is off. From 3
// units away through the centre, an orb of radius 0.1 leaves 2.12 to 2.9. Sixteen midpoint samples
// run front to back, with T the light still passing. Output is premultiplied; the halo adds light
// without lowering T, and survives when travel_gain stops the march.
const std::string QuantumOrvaneFinale::VOLUME = std::string(R"(shader_type spatial;
render_mode unshaded, cull_front, blend_premul_alpha, depth_draw_never, depth_test_disabled, fog_disabled;
)") + ORBITAL_WAVE + R"(
uniform sampler2D phase_palette : filter_linear, repeat_disable;
uniform sampler2D scene_depth : hint_depth_texture, filter_nearest;
uniform float strength = 0.0;
uniform float orb_radius = 0.0;
uniform float core_glow = 0.0;
uniform float cloud_scale = 1.0;

varying vec3 wall;
varying vec3 eye;
varying float optical_gain;
varying mat3 unrotate;

void vertex() {
  VERTEX *= HULL;
  wall = VERTEX;
  mat4 to_node = inverse(MODELVIEW_MATRIX);
  eye = (to_node * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  optical_gain = 1.0 - travel_gain;
  unrotate = transpose(orbital_rotation(authored_t));
}

void fragment() {
  vec3 ray = wall - eye;
  float wall_distance = length(ray);
  if (wall_distance < 1e-5) {
    discard;
  }
  ray /= wall_distance;
  float b = dot(eye, ray);
  vec3 closest = eye - b * ray;
  float off2 = dot(closest, closest);
  if (off2 >= HULL * HULL) {
    discard;
  }
  float h = sqrt(HULL * HULL - off2);
  float lo = max(0.0, -b - h);
  float hi = -b + h;
  float core = orb_radius;
  if (off2 < core * core) {
    float offset = sqrt(core * core - off2);
    if (-b - offset > 0.0) {
      hi = min(hi, -b - offset);
    } else if (-b + offset > 0.0) {
      lo = max(lo, -b + offset);
    }
  }
  float raw = texture(scene_depth, SCREEN_UV).r;
  if (raw > 0.0) {
    vec4 p = INV_PROJECTION_MATRIX * vec4(SCREEN_UV * 2.0 - 1.0, raw, 1.0);
    if (abs(p.w) > 1e-12) {
      vec3 point = p.xyz / p.w;
      vec3 frag = VERTEX;
      hi = min(hi, wall_distance * dot(point, frag) / max(dot(frag, frag), 1e-12));
    }
  }
  if (hi <= lo) {
    discard;
  }
  float ds = (hi - lo) / 16.0;
  float T = 1.0;
  vec3 radiance = vec3(0.0);
  if (optical_gain > 0.0) {
    for (int i = 0; i < 16; i++) {
      vec3 q = unrotate * (eye + ray * (lo + (float(i) + 0.5) * ds)) / HULL;
      vec2 psi = field_psi(q, authored_t);
      float density = dot(psi, psi);
      vec2 phase = psi / sqrt(max(density, 1e-12));
      vec3 tint = texture(phase_palette, 0.5 + 0.49 * phase).rgb;
      vec3 colour = mix(vec3(0.008, 0.020, 0.080), vec3(0.018, 0.072, 0.23), clamp(density, 0.0, 1.0)) + 0.042 * tint;
      float taper = 1.0 - smoothstep(0.80, 1.0, length(q));
      float tau = 0.19 * 2.2 * strength * taper * density * ds / HULL * optical_gain;
      float alpha = 1.0 - exp(-max(tau, 0.0));
      radiance += T * alpha * colour;
      T *= 1.0 - alpha;
    }
  }
  if (core_glow > 0.0 && -b > 0.0) {
    float offset = sqrt(off2) * cloud_scale;
    float pulse = quintic_step(803.0, 852.0, public_frame);
    float edge = max(0.0, offset - orb_radius * cloud_scale);
    float span = 0.007 + 0.002 * pulse + 0.10 * orb_radius * cloud_scale;
    float halo = (3.8 + 12.0 * pulse) * exp(-edge / span) + (0.28 + 0.53 * pulse) * exp(-edge / (4.6 * span));
    radiance += mix(vec3(0.42, 0.77, 1.0), vec3(0.66, 0.83, 1.0), pulse) * halo * core_glow;
  }
  ALBEDO = radiance;
  ALPHA = 1.0 - T;
}
)";

// Keeps the height from before any movement in rest_height, so breathing cannot shift a pixel's
// arrival. UV.x tags the line: below 0.5 uses the first span and dye, otherwise the second. Each
// line scales vertically about the middle of its own span, so it grows in place. Breathing starts
// at 956, after the last glyph arrival at 952, and at full swell widens x by at most 1.8% plus a
// 0.6% wave. The key light is fixed to the model and turned into view space to match NORMAL.
// Invisible pixels are discarded because this shader writes depth.
const std::string QuantumOrvaneFinale::LETTERING = std::string(R"(shader_type spatial;
render_mode unshaded, depth_draw_always, fog_disabled, blend_mix, cull_back;
)") + kQuinticStep + SCULPT_TIMING + R"(
uniform vec4 glyph_y = vec4(0.0);
uniform float public_frame = 0.0;
uniform float hold_clock = 0.0;

varying float rest_height;
varying float tag;
varying vec3 key;
varying float breathe;

void vertex() {
  rest_height = VERTEX.y;
  tag = UV.x;
  key = normalize((MODELVIEW_MATRIX * vec4(-0.45, 0.78, 0.85, 0.0)).xyz);
  vec2 span = tag < 0.5 ? glyph_y.xy : glyph_y.zw;
  float anchor = 0.5 * (span.x + span.y);
  breathe = quintic_step(956.0, 984.0, public_frame);
  float swell = quintic_step(964.0, 1054.0, public_frame);
  float wave = sin(1.25 * hold_clock - 0.35 * tag);
  VERTEX.x *= 1.0 + breathe * (0.018 * swell + 0.006 * wave);
  VERTEX.y = anchor + (VERTEX.y - anchor) * (1.0 + breathe * (0.013 * swell + 0.006 * wave));
  VERTEX.z += breathe * (0.008 * swell + 0.004 * wave);
}

void fragment() {
  vec3 n = normalize(NORMAL);
  float light = 0.68 + 0.34 * max(0.0, dot(n, key));
  float edge = pow(1.0 - clamp(dot(n, VIEW), 0.0, 1.0), 2.8);
  float arrival = glyph_arrival(glyph_y, tag < 0.5 ? 0.0 : 1.0, rest_height);
  float opacity = smoothstep(arrival - 1.5, arrival, public_frame);
  if (opacity <= 0.0) {
    discard;
  }
  float lum = 1.0 + breathe * 0.055 * sin(1.25 * hold_clock - 0.35 * tag);
  vec3 dye = mix(vec3(0.89, 0.95, 1.0), vec3(0.12, 0.43, 0.94), tag);
  vec3 rim = mix(vec3(0.14, 0.24, 0.36), vec3(0.12, 0.38, 0.66), tag);
  ALBEDO = dye * light * lum + rim * edge;
  ALPHA = opacity;
}
)";

// Each position is recomputed from id and time; nothing carries over between frames. Quanta ride
// the sheets, blend into orbits over frames 869 to 894, then leave for their targets at depart.
// The epoch clock is held until 894 and again from six frames before depart, so no quantum is
// reborn during either handover. Id limits 16384, 6144 and 43008 and the 192-row blocks must match
// the C++ cohorts, roles and sites image. VERTEX is written in view space, so quads face the
// camera. From 914, quanta over or inside the orb fade out.
const std::string QuantumOrvaneFinale::QUANTA = std::string(R"(shader_type spatial;
render_mode unshaded, cull_disabled, blend_add, depth_draw_never, fog_disabled, skip_vertex_transform;
)") + PAINT + ORBITAL_WAVE + SCULPT_TIMING + SHEET_INK + R"(
uniform sampler2D sites : filter_nearest, repeat_disable;
uniform sampler2D polars : filter_linear, repeat_disable;
uniform sampler2D radial_cdf : filter_linear, repeat_disable;
uniform sampler2D landing : filter_linear, repeat_disable;
uniform sampler2D phase_palette : filter_linear, repeat_disable;
uniform vec2 mask_min = vec2(-0.63, -0.73);
uniform vec2 mask_size = vec2(1.26, 1.0);
uniform vec4 radial_z0 = vec4(0.0);
uniform vec4 radial_z1 = vec4(0.0);
uniform vec4 glyph_y = vec4(0.0);
uniform vec3 wave_starts = vec3(808.0, 839.0, 855.0);
uniform mat3 sheet_basis = mat3(1.0);
uniform float orb_radius = 0.0;
uniform float orbital_gain = 0.0;

varying vec3 pigment;
varying float existence;
varying float flash;
varying float tier;
varying float glint_angle;
varying vec2 streak;
varying float join_mix;
varying vec3 guard_centre;
varying float guard_radius;

uint lowbias32(uint x) {
  x ^= x >> 16u; x *= 2146121005u; x ^= x >> 15u; x *= 2221713035u; x ^= x >> 16u;
  return x;
}
float rank_of(uint x) { return (float(lowbias32(x) >> 9u) + 0.5) / 8388608.0; }
float life_of(float u) {
  float onset = travel_gain > 0.0 ? 0.035 + 0.17 * travel_gain : 0.035;
  return smoothstep(0.0, onset, u) * (1.0 - smoothstep(0.72, 1.0, u));
}
float flash_of(float u) { return smoothstep(0.0, 0.016, u) * (1.0 - smoothstep(0.024, 0.085, u)); }
float ramp_integral(float lo, float hi, float f) {
  if (f <= lo) return 0.0;
  float span = hi - lo;
  if (f >= hi) return 0.5 * span + (f - hi);
  float u = (f - lo) / span;
  return span * u * u * u * u * (u * u - 3.0 * u + 2.5);
}
vec4 site(int block, int id) { return texelFetch(sites, ivec2(id & 255, (id >> 8) + 192 * block), 0); }

vec2 weighted_term(int k, float w, vec3 q, float t) { return w > 0.0 ? w * state_psi(k, q, t) : vec2(0.0); }

vec3 born_site(uint id, uint e, float t) {
  uint key = lowbias32(id ^ (e * 2654435769u));
  float radial_rank = (float(((lowbias32(key ^ 11u) >> 10u) << 1u) | ((e ^ id) & 1u)) + 0.5) / 8388608.0;
  float polar_rank = rank_of(key ^ 12u);
  float azimuth_rank = rank_of(key ^ 13u);
  int j; float w0, w1;
  field_state(t, j, w0, w1);
  int l = j + 1;
  float m0 = (radial_z0[j] + radial_z1[j] * cos(state_beat(j) * t)) * w0 * w0;
  float m1 = (radial_z0[l] + radial_z1[l] * cos(state_beat(l) * t)) * w1 * w1;
  int k = rank_of(key ^ 14u) * (m0 + m1) < m0 ? j : l;
  float beat_phase = fract(state_beat(k) * t / 6.2831853);
  float row = (65.0 * float(k) + 0.5 + 64.0 * beat_phase) / 195.0;
  float r = texture(radial_cdf, vec2(radial_rank, row)).r / HULL;
  vec4 mu4 = texture(polars, vec2((0.5 + 2048.0 * polar_rank) / 2049.0, 0.5));
  float mu = k == 0 ? mu4.x : (k == 1 ? mu4.y : mu4.z);
  float phi = 1.5707963 * azimuth_rank;
  float ring = sqrt(max(0.0, 1.0 - mu * mu));
  vec3 q = r * vec3(ring * cos(phi), ring * sin(phi), mu);
  uint bits = lowbias32(key ^ 15u);
  vec3 signs = vec3((bits & 1u) != 0u ? 1.0 : -1.0, (bits & 2u) != 0u ? 1.0 : -1.0, (bits & 4u) != 0u ? 1.0 : -1.0);
  q.xy *= signs.xy;
  if (w0 > 0.0 && w1 > 0.0) {
    vec3 up = vec3(q.xy, abs(q.z));
    vec2 a = weighted_term(j, w0, up, t), b = weighted_term(l, w1, up, t);
    float odds = clamp(0.5 + dot(a, b) / max(dot(a, a) + dot(b, b), 1e-20), 0.0, 1.0);
    q.z = rank_of(key ^ 16u) < odds ? abs(q.z) : -abs(q.z);
  } else {
    q.z *= signs.z;
  }
  return q;
}

vec3 current_at(vec3 q, float t, out vec2 phase) {
  int j; float w0, w1;
  field_state(t, j, w0, w1);
  vec2 psi = vec2(0.0); vec3 gre = vec3(0.0), gim = vec3(0.0);
  if (w0 > 0.0) { vec2 p; vec3 a, b; state_psi_gradient(j, q, t, p, a, b); psi += w0 * p; gre += w0 * a; gim += w0 * b; }
  if (w1 > 0.0) { vec2 p; vec3 a, b; state_psi_gradient(j + 1, q, t, p, a, b); psi += w1 * p; gre += w1 * a; gim += w1 * b; }
  float density = dot(psi, psi);
  phase = psi / sqrt(max(density, 1e-12));
  vec3 v = 0.025 * (psi.x * gim - psi.y * gre) / max(density, 1e-6) + 0.09 * vec3(-q.y, q.x, 0.0);
  float speed = length(v);
  return v * min(1.0, 0.26 / max(speed, 1e-12));
}

void hermite(vec3 p0, vec3 v0, vec3 p1, vec3 v1, float duration, float s, out vec3 point, out vec3 velocity) {
  vec3 m0 = v0 * duration, m1 = v1 * duration;
  float s2 = s * s, s3 = s2 * s;
  point = (2.0 * s3 - 3.0 * s2 + 1.0) * p0 + (s3 - 2.0 * s2 + s) * m0 + (-2.0 * s3 + 3.0 * s2) * p1 + (s3 - s2) * m1;
  velocity = ((6.0 * s2 - 6.0 * s) * p0 + (3.0 * s2 - 4.0 * s + 1.0) * m0 + (-6.0 * s2 + 6.0 * s) * p1 + (3.0 * s2 - 2.0 * s) * m1) / duration;
}

void orbital_path(vec3 q0, float b, float period, float t, out vec3 position, out vec3 velocity, out vec2 phase) {
  float D = period + 6.0 / 24.0;
  vec2 ignored;
  vec3 v0 = current_at(q0, b, ignored);
  vec3 mid = current_at(q0 + 0.5 * D * v0, b + 0.5 * D, ignored);
  vec3 q1 = q0 + D * mid;
  vec3 v1 = current_at(q1, b + D, ignored);
  vec3 point, speed;
  hermite(q0, v0, q1, v1, D, clamp((t - b) / D, 0.0, 1.0), point, speed);
  current_at(point, t, phase);
  mat3 R = orbital_rotation(t);
  position = R * (HULL * point);
  velocity = R * (HULL * speed) + cross(orbital_spin(t), position);
}

void collapse() {
  existence = 0.0;
  VERTEX = vec3(0.0);
}

void vertex() {
  guard_centre = (MODELVIEW_MATRIX * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  guard_radius = orb_radius * length(MODELVIEW_MATRIX[0].xyz);
  guard_radius += 2.0 * max(abs(guard_centre.z), 1e-4) / max(PROJECTION_MATRIX[1][1] * VIEWPORT_SIZE.y, 1.0);
  int id = INSTANCE_ID;
  uint uid = uint(id);
  vec4 tags = site(3, id);
  tier = tags.x;
  float period = 0.36 + 0.72 * rank_of(uid ^ 1u);
  float phi0 = rank_of(uid ^ 2u);
  float depart = 916.0;
  if (public_frame > 910.0) {
    float t916 = 916.0 / 24.0;
    uint e916 = uint(floor(max(t916 / period + phi0, 0.0)));
    vec3 q916 = born_site(uid, e916, t916);
    float y = (orbital_rotation(t916) * (HULL * q916)).y;
    depart += 6.0 * clamp((0.88 - y) / 1.76, 0.0, 1.0);
  }
  float wake = quintic_step(depart - 6.0, depart, public_frame);
  float clock = clamp(authored_t, 894.0 / 24.0, (depart - 6.0) / 24.0);
  float e = floor(max(clock / period + phi0, 0.0));
  float birth = (e - phi0) * period;
  float age = clamp((authored_t - birth) / period, 0.0, 1.0);
  existence = mix(life_of(age), 0.88, wake) * orbital_gain;
  flash = flash_of(age) * (1.0 - wake);
  glint_angle = 3.1415927 * rank_of(uid ^ 23u) + 0.22 * authored_t;
  float join = quintic_step(869.0, 894.0, public_frame);
  join_mix = join;
  streak = vec2(0.0);
  if (join >= 1.0 && existence < 0.0025) {
    collapse();
    return;
  }
  vec3 q0 = born_site(uid, uint(e), birth);
  vec3 position = vec3(0.0), velocity = vec3(0.0);
  pigment = vec3(0.05, 0.17, 0.74);
  if (join > 0.0) {
    vec2 phase;
    orbital_path(q0, birth, period, min(authored_t, depart / 24.0), position, velocity, phase);
    pigment = mix(vec3(0.05, 0.17, 0.74), texture(phase_palette, 0.5 + 0.49 * phase).rgb, 0.62);
  }
  if (join < 1.0) {
    int c = id / 16384;
    float start = wave_starts[c];
    float release = c == 0 ? 835.0 : start + 5.0;
    float rate = c == 0 ? 0.094 : (c == 1 ? 0.130 : 0.181);
    float pull = ramp_integral(release - 10.0, release + 10.0, public_frame);
    vec4 seed = INSTANCE_CUSTOM;
    float zs = q0.z < 0.0 ? -1.0 : 1.0;
    bool polar = q0.z * q0.z > 0.6 * dot(q0, q0);
    float mu = (polar ? seed.y : seed.z) * zs;
    float level = seed.w * zs * (polar ? 1.0 : -1.0);
    vec2 az = -normalize(q0.xy + vec2(1e-9, 0.0));
    vec3 origin = sheet_basis * (seed.x * vec3(mu, az * sqrt(max(0.0, 1.0 - mu * mu))));
    vec3 riding = origin * exp(-pull * rate * (0.917 + 0.166 * rank_of(uid ^ 41u)));
    position = mix(riding, position, join);
    pigment = mix(SHEET_INK(level), pigment, join);
    float show = quintic_step(start, start + 20.0, public_frame);
    float energy = (0.13 + abs(level)) * mix(1.58, 0.42, quintic_step(847.0, 878.0, public_frame));
    if (polar) {
      energy *= mu > 0.0 ? 0.32 : 0.82;
    }
    energy *= 1.0 - smoothstep(3.9, 8.0, length((MODELVIEW_MATRIX * vec4(position, 0.0)).xyz));
    existence = mix(show * energy, existence, quintic_step(884.0, 894.0, public_frame));
  }
  if (public_frame > depart) {
    vec4 swirl = site(0, id);
    vec3 target = site(2, id).xyz;
    float arrival;
    vec3 land;
    bool orb = id < 6144;
    if (orb) {
      arrival = mix(928.0, 942.0, tags.y);
      float f = min(arrival, 944.0);
      target *= (0.002 + 0.133 * exp(0.042 * ((f - 944.0) - (ramp_integral(916.0, 944.0, f) - 14.0)))) / 0.135;
      land = 0.32 * normalize(cross(vec3(0.0, 0.0, 1.0), target + vec3(0.0001, 0.0, 0.0))) - 0.18 * normalize(target);
    } else if (id < 43008) {
      vec2 flat_target = target.xy / 0.54;
      arrival = cradle_arrival(flat_target.y);
      vec4 field = texture(landing, (flat_target - mask_min) / mask_size);
      vec2 n = field.ba * 2.0 - 1.0;
      vec2 tangent = vec2(-n.y, n.x) * (target.x < 0.0 ? 1.0 : -1.0);
      land = vec3(tangent * 0.28 - n * 0.10, -0.06);
    } else {
      arrival = glyph_arrival(glyph_y, site(2, id).w, target.y / 0.54);
      land = vec3(0.12 * swirl.x, -0.22, -0.05);
    }
    vec2 phase;
    vec3 p0, v0;
    orbital_path(q0, birth, period, depart / 24.0, p0, v0, phase);
    float duration = max((arrival - depart) / 24.0, 0.05);
    float s = clamp((public_frame - depart) / max(arrival - depart, 1.0), 0.0, 1.0);
    float h = target.x < 0.0 ? -1.0 : 1.0;
    vec3 bow = orb ? vec3(-p0.y, p0.x, 0.10) * 0.38 * swirl.y
                   : vec3(h * (0.20 + 0.14 * swirl.y), 0.11, 0.12 + 0.08 * swirl.z);
    vec3 pts[3];
    float at[3] = float[3](s, clamp(s - 0.002, 0.0, 1.0), clamp(s + 0.002, 0.0, 1.0));
    for (int k = 0; k < 3; k++) {
      float sk = at[k];
      vec3 pk, vk;
      hermite(p0, v0, target, land, duration, sk, pk, vk);
      pk += bow * 16.0 * sk * sk * (1.0 - sk) * (1.0 - sk);
      if (!orb) {
        float rho = length(pk.xy);
        float clearance = max(orb_radius + 0.022, 0.135 + 0.025);
        float g = clearance - rho;
        vec2 out_dir = rho > 1e-9 ? pk.xy / rho : vec2(h, 0.0);
        pk.xy += out_dir * 0.5 * (g + sqrt(g * g + 0.0009)) * smoothstep(0.0, 0.18, sk) * (1.0 - smoothstep(0.82, 1.0, sk));
      }
      pts[k] = pk;
    }
    position = pts[0];
    velocity = (pts[2] - pts[1]) / max((at[2] - at[1]) * duration, 1e-6);
    if (public_frame > arrival) {
      position += land * (public_frame - arrival) / 24.0;
    }
    float stream = 4.0 * s * (1.0 - s);
    float kiss = exp(-3.2 * (public_frame - arrival + 0.25) * (public_frame - arrival + 0.25));
    pigment = mix(pigment, vec3(0.08, 0.44, 0.96), smoothstep(0.0, 0.32, s)) + vec3(0.26, 0.92, 1.15) * 0.72 * stream;
    flash = kiss;
    existence = mix(0.88, 0.90, smoothstep(0.0, 0.15, s)) * (1.0 - smoothstep(arrival - 0.5, arrival + 2.0, public_frame));
  }
  vec3 centre = (MODELVIEW_MATRIX * vec4(position, 1.0)).xyz;
  existence *= smoothstep(0.38, 0.98, length(centre));
  if (existence < 0.0025 && join >= 1.0) {
    collapse();
    return;
  }
  vec2 projected = (MODELVIEW_MATRIX * vec4(velocity, 0.0)).xy;
  float speed = length(projected);
  streak = speed > 0.0 ? projected / speed * smoothstep(1e-6, 0.0015, speed) : vec2(0.0);
  float pixel = 2.0 * max(abs(centre.z), 1e-4) / max(PROJECTION_MATRIX[1][1] * VIEWPORT_SIZE.y, 1.0);
  float w = tags.w;
  float size = mix(0.0032, 0.0065, w);
  float cap = 3.0;
  if (tier >= 0.70) { size = mix(0.008, 0.014, w); cap = 6.0; }
  if (tier >= 0.94) { size = mix(0.014, 0.027, w); cap = 12.0; }
  size *= 1.0 + 0.2 * flash;
  float dust = mix(0.008, 0.016, w) * (1.0 + 0.9 * smoothstep(0.85, 1.0, tier)) * mix(1.66, 0.86, smoothstep(836.0, 876.0, public_frame));
  size = mix(dust, size, join);
  cap = mix(4.0 + 2.0 * tier, cap, join);
  float scale = length(MODELVIEW_MATRIX[0].xyz);
  VERTEX = centre + vec3(VERTEX.xy * min(size * scale, cap * pixel), 0.0);
}

void fragment() {
  vec2 p = 2.0 * UV - 1.0;
  float rho2 = dot(p, p);
  float fade = existence * (1.0 - smoothstep(0.68, 1.0, rho2));
  if (public_frame >= 914.0) {
    vec3 centre = guard_centre;
    float guard = guard_radius;
    vec3 dir = normalize(VERTEX);
    float along = dot(centre, dir);
    bool inside = length(centre) < guard;
    bool covers = along > 0.0 && length(centre - dir * along) < guard;
    if (inside || covers) {
      fade *= 1.0 - quintic_step(914.0, 920.0, public_frame);
    }
  }
  float profile = rho2;
  if (tier >= 0.70) {
    float k = tier < 0.94 ? 2.2 : 1.55;
    float alignment = length(streak);
    vec2 axis = alignment > 0.0 ? streak / alignment : vec2(1.0, 0.0);
    float across = dot(p, vec2(-axis.y, axis.x));
    profile += (k * k - 1.0) * mix(p.y * p.y, across * across, alignment);
  }
  vec2 turn = vec2(cos(glint_angle) * p.x + sin(glint_angle) * p.y, -sin(glint_angle) * p.x + cos(glint_angle) * p.y);
  float cross_glint = exp(-32.0 * min(abs(turn.x), abs(turn.y)) - 4.0 * length(p));
  float spot = exp(-10.0 * profile);
  float mask = spot;
  vec3 light = pigment * (0.85 + 0.18 * spot);
  if (tier >= 0.70) {
    mask = max(spot, 0.25 * exp(-4.4 * profile) + 0.13 * cross_glint);
  }
  if (tier >= 0.94) {
    float rays = 0.24 * (exp(-38.0 * abs(turn.y)) + exp(-40.0 * abs(dot(turn, vec2(0.8660254, 0.5)))) +
                         exp(-40.0 * abs(dot(turn, vec2(0.8660254, -0.5))))) * exp(-3.6 * length(p));
    float ring = exp(-50.0 * (length(p) - 0.35) * (length(p) - 0.35));
    mask = max(mask, rays + 0.12 * ring);
    light = mix(light, vec3(0.37, 0.84, 1.10), clamp(0.45 * spot + 0.25 * rays, 0.0, 1.0));
  }
  float diamond = exp(-5.8 * (abs(turn.x) + abs(turn.y)));
  float flash_mask = clamp(diamond + 0.65 * cross_glint, 0.0, 1.0);
  vec3 ice = vec3(0.83, 0.97, 1.0) * mix(1.6, 2.2, smoothstep(0.0, 0.94, tier));
  if (tier >= 0.94 && public_frame >= 762.0 && public_frame < 958.0) {
    ice *= 1.35;
  }
  vec3 colour = mix(light, ice, flash * flash_mask);
  float alpha = fade * clamp(max(mask, flash * flash_mask), 0.0, 1.0);
  if (travel_gain > 0.0) {
    colour = mix(colour, pigment, travel_gain);
    alpha = mix(alpha, fade * exp(-6.5 * rho2), travel_gain);
  }
  ALBEDO = colour * alpha;
  ALPHA = alpha;
}
)";

}  // namespace orv::shell
