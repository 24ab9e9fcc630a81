shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

// The glyph loom's particles. A surface particle (instances below
// `shell_count`) is skinned from its rest position (INSTANCE_CUSTOM.xyz)
// with the four influences of its texels in `bindings` and the rows of the
// skinning table `bones`; a wake particle (from `shell_count` on) drifts
// from its slot's birth in the wake ring. While the figure streams into the
// portal the particles leave along the curve from `source` through `bend_a`
// and `bend_b` to `portal`.
uniform sampler2D glyph_sheet : hint_default_black, filter_linear_mipmap, repeat_enable;
uniform sampler2D bindings : filter_nearest;
uniform int shell_count = 0;
uniform vec4 bones[192];
uniform vec4 wake_births[64];
uniform vec4 wake_velocities[64];
uniform vec3 face_center;
uniform float effect_time = 0.0;
uniform float voice_level = 0.0;
uniform float travel = 0.0;
uniform vec3 portal;
uniform vec3 key_world = vec3(0.0, 0.5, 0.86);
uniform mat4 world_to_stance;
uniform vec3 wind_left = vec3(-1.0, 0.0, 0.0);
uniform vec3 wind_depth = vec3(0.0, 0.0, 1.0);
uniform float melt = 0.0;
uniform float handoff = 0.0;
uniform vec3 loom_origin;
uniform float gathered = 1.0;
uniform vec3 source;
uniform vec3 bend_a;
uniform vec3 bend_b;

varying float glow;
varying float glyph;

vec3 stream_point(float u) {
  float v = 1.0 - u;
  return source * v * v * v + bend_a * 3.0 * v * v * u + bend_b * 3.0 * v * u * u + portal * u * u * u;
}

vec3 skinned(int id, vec3 rest) {
  ivec2 at = ivec2((id % 256) * 3, id / 256);
  vec4 bone = texelFetch(bindings, at, 0);
  vec4 weight = texelFetch(bindings, at + ivec2(1, 0), 0);
  vec4 p = vec4(rest, 1.0);
  vec3 world = vec3(0.0);
  for (int k = 0; k < 4; ++k) {
    int b = int(bone[k]) * 3;
    world += weight[k] * vec3(dot(bones[b], p), dot(bones[b + 1], p), dot(bones[b + 2], p));
  }
  return world;
}

void vertex() {
  int id = INSTANCE_ID;
  float phase = fract(INSTANCE_CUSTOM.w);
  vec3 world;
  float size = 0.006;
  if (id < shell_count) {
    world = skinned(id, INSTANCE_CUSTOM.xyz);
    float near_mouth = 1.0 - smoothstep(0.0, 0.06, distance(world, face_center));
    size *= 1.0 + 0.8 * voice_level * near_mouth;
    world += wind_left * melt * melt * (0.4 + phase) + wind_depth * melt * 0.2 * phase;
    float share = float(id) / max(float(shell_count), 1.0);
    float u = clamp(travel * 1.6 - share * 0.6, 0.0, 1.0);
    world = mix(world, stream_point(u), smoothstep(0.0, 0.2, u) * (1.0 - 0.5 * handoff));
    glow = gathered * (1.0 - melt);
  } else {
    int slot = clamp(id - shell_count, 0, 63);
    vec4 birth = wake_births[slot];
    vec4 velocity = wake_velocities[slot];
    float age = effect_time - birth.w;
    world = birth.xyz + velocity.xyz * 0.18 * age + vec3(0.0, -0.03, 0.0) * age * age;
    glow = birth.w < -1.0 ? 0.0 : (1.0 - smoothstep(0.0, 0.7, age)) * velocity.w;
    size *= 1.0 + phase;
  }
  float rise = (world_to_stance * vec4(world, 1.0)).y;
  glow *= smoothstep(0.0, 0.2, gathered * 1.9 - rise * 0.5);
  glyph = floor(phase * 64.0 + effect_time * 3.0);
  vec3 right = INV_VIEW_MATRIX[0].xyz;
  vec3 up = INV_VIEW_MATRIX[1].xyz;
  world += (right * VERTEX.x + up * VERTEX.y) * size * step(0.001, glow);
  VERTEX = (inverse(MODEL_MATRIX) * vec4(world, 1.0)).xyz;
}

void fragment() {
  float index = mod(glyph, 64.0);
  vec2 cell = vec2(mod(index, 8.0), floor(index / 8.0));
  float ink = texture(glyph_sheet, (cell + UV) / 8.0).r;
  ALBEDO = vec3(0.2, 1.0, 0.45) * ink * glow;
  ALPHA = ink * glow;
}
