shader_type spatial;
render_mode cull_back;

#include "showcase/creative_studio/study_clip"

// The study's opaque surfaces: a tinted, optionally textured material that
// darkens and roughens toward the room's corners and floor edges with wear,
// whitens plaster with limewash, warms the desk around its centre, and
// glows by the fourth component of `fixture_color`.
uniform vec4 surface_color : source_color = vec4(1.0);
uniform float roughness = 0.8;
uniform float metallic = 0.0;
uniform vec4 fixture_color = vec4(0.0);
uniform bool restain = false;
uniform vec2 uv_repeat = vec2(1.0);
uniform sampler2D diffuse_map : source_color, hint_default_white, filter_linear_mipmap, repeat_enable;
uniform sampler2D normal_map : hint_normal, filter_linear_mipmap, repeat_enable;
uniform sampler2D ao_map : hint_default_white, filter_linear_mipmap, repeat_enable;
uniform sampler2D roughness_map : hint_default_white, filter_linear_mipmap, repeat_enable;
uniform sampler2D arm_map : hint_default_white, filter_linear_mipmap, repeat_enable;
uniform float normal_strength = 0.0;
uniform float ao_strength = 0.0;
uniform vec4 roughness_channel = vec4(0.0, 1.0, 0.0, 0.0);
uniform vec4 metallic_channel = vec4(0.0, 0.0, 1.0, 0.0);
uniform vec4 ao_channel = vec4(1.0, 0.0, 0.0, 0.0);
uniform float room_height = 2.67;
uniform vec2 room_half_xz = vec2(2.81, 2.7);
uniform float wear_strength = 0.0;
uniform float roughness_floor = 0.0;
uniform float roughness_boost = 0.0;
uniform bool limewash = false;
uniform bool desk_patina = false;
uniform vec3 desk_center;
uniform bool entry_wall = false;
uniform bool window_sky = false;

varying vec3 world_pos;

void vertex() {
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  if (study_clipped(world_pos, CAMERA_POSITION_WORLD)) {
    discard;
  }
  vec3 room = study_point(world_pos);
  vec2 uv = UV * uv_repeat;
  vec3 base = surface_color.rgb * texture(diffuse_map, uv).rgb;
  if (restain) {
    float grey = dot(base, vec3(0.333));
    base = mix(vec3(grey), base, 0.8) * (surface_color.rgb / max(grey, 0.05));
    base = clamp(base, 0.0, 1.0);
  }
  // Wear: the room's edges and the floor line darken.
  vec2 edge = room_half_xz - abs(room.xz - vec2(0.0, room_half_xz.y));
  float corner = 1.0 - smoothstep(0.0, 0.6, min(edge.x, edge.y));
  float floor_line = 1.0 - smoothstep(0.0, 0.35, room.y);
  float ceiling_line = smoothstep(room_height - 0.4, room_height, room.y);
  float wear = wear_strength * max(corner, max(floor_line, ceiling_line) * 0.6);
  base *= 1.0 - 0.35 * wear;
  if (limewash) {
    base = mix(base, vec3(0.82, 0.78, 0.7), 0.25 * wear_strength);
  }
  if (desk_patina) {
    float near_desk = 1.0 - smoothstep(0.1, 0.7, distance(room.xz, desk_center.xz));
    base *= 1.0 + 0.12 * near_desk;
  }
  if (entry_wall) {
    base *= 0.9;
  }
  float ao = mix(1.0, dot(texture(ao_map, uv), ao_channel), ao_strength);
  vec4 arm = texture(arm_map, uv);
  ALBEDO = base * ao;
  ROUGHNESS = clamp(max(roughness * texture(roughness_map, uv).r * mix(1.0, dot(arm, roughness_channel), step(0.001, dot(roughness_channel, vec4(1.0)))), roughness_floor) + roughness_boost * wear, 0.0, 1.0);
  METALLIC = metallic * mix(1.0, dot(arm, metallic_channel), step(0.001, dot(metallic_channel, vec4(1.0))));
  NORMAL_MAP = mix(vec3(0.5, 0.5, 1.0), texture(normal_map, uv).rgb, clamp(normal_strength, 0.0, 1.0));
  EMISSION = fixture_color.rgb * fixture_color.a;
  if (window_sky) {
    EMISSION += base * 0.6;
  }
}
