shader_type spatial;
render_mode unshaded, blend_mix, cull_disabled, depth_draw_never, fog_disabled;

// The splat garden. Every instance is one splat k (INSTANCE_ID picks its
// place in the current view cell's draw order), drawn as a screen-facing
// quad whose corners the vertex stage spreads. A splat's place is its bake
// position `t_pos` in the scene frame; before the throw it lies on the
// photo at its `t_home` texel (a photo_px-wide grid over photo_size), is
// lifted from the peel edge by `peel`, follows the hand, flies along
// throw_dir toward flight_end and grows out into the garden with `bloom`.
uniform sampler2DArray draw_order : filter_nearest;
uniform sampler2D t_pos : filter_nearest;
uniform sampler2D t_cov_a : filter_nearest;
uniform sampler2D t_cov_b : filter_nearest;
uniform sampler2D t_home : filter_nearest;
uniform sampler2D t_col : filter_nearest;
uniform int tex_w = 1;
uniform float photo_px = 1.0;
uniform vec2 photo_size = vec2(0.062, 0.041);
uniform float ground_y = -1.5;
uniform mat4 scene_xf;
uniform mat4 phone_xf;
uniform vec3 hand_pos;
uniform mat3 grip;
uniform vec3 hand_slow;
uniform float clock = 0.0;
uniform float peel = 0.0;
uniform float bloom = 0.0;
uniform bool settled = false;
uniform vec2 peel_edge = vec2(1.0, 0.0);
uniform vec3 throw_dir = vec3(0.0, 0.0, -1.0);
uniform vec3 flight_end = vec3(0.0, 1.0, -2.0);
uniform int order_cell = 0;

varying vec4 tint;
varying vec2 corner;

ivec2 texel_of(int k) {
  return ivec2(k % tex_w, k / tex_w);
}

void vertex() {
  int slot = INSTANCE_ID;
  int k = int(texelFetch(draw_order, ivec3(texel_of(slot), order_cell), 0).r);
  ivec2 at = texel_of(k);
  vec4 pos = texelFetch(t_pos, at, 0);
  vec4 home = texelFetch(t_home, at, 0);
  vec3 cov_a = texelFetch(t_cov_a, at, 0).xyz;
  vec3 cov_b = texelFetch(t_cov_b, at, 0).xyz;
  tint = texelFetch(t_col, at, 0);

  vec2 on_photo = (home.xy / max(photo_px, 1.0) - vec2(0.5)) * photo_size;
  float lift = clamp(peel * 1.2 - (dot(on_photo / photo_size, peel_edge) * -1.0 + 0.5), 0.0, 1.0);
  vec3 rest = (phone_xf * vec4(on_photo, 0.004 * lift, 1.0)).xyz;
  // The lifted part trails the hand: its far side follows the smoothed hand
  // and sways a little with the time in hand.
  vec3 hold_at = mix(hand_pos, hand_slow, 0.5 * lift);
  vec3 sway = grip * vec3(0.0, 0.002 * sin(clock * 3.0), 0.0);
  vec3 held = mix(rest, hold_at + grip * vec3(on_photo, 0.0) + sway * lift, lift);
  vec3 garden = (scene_xf * vec4(pos.xyz, 1.0)).xyz;
  garden.y = max(garden.y, (scene_xf * vec4(0.0, ground_y, 0.0, 1.0)).y);
  float fly = clamp(bloom * 2.0, 0.0, 1.0);
  vec3 flight = mix(held, flight_end, fly) + throw_dir * 0.1 * fly * (1.0 - fly);
  vec3 world = mix(flight, garden, settled ? 1.0 : smoothstep(0.3, 1.0, bloom));

  corner = UV * 2.0 - vec2(1.0);
  float size = mix(0.0012, max(0.004, sqrt(length(cov_a) + length(cov_b))), bloom);
  vec3 right = INV_VIEW_MATRIX[0].xyz;
  vec3 up = INV_VIEW_MATRIX[1].xyz;
  world += (right * corner.x + up * corner.y) * size;
  VERTEX = (inverse(MODEL_MATRIX) * vec4(world, 1.0)).xyz;
}

void fragment() {
  float fall = exp(-2.0 * dot(corner, corner));
  if (fall < 0.05) discard;
  ALBEDO = tint.rgb;
  ALPHA = tint.a * fall;
}
