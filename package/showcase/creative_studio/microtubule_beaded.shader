shader_type spatial;
render_mode cull_back;

#include "showcase/creative_studio/portal_clip"

// The spindle's rails and hub grains. A rail carries its lane around the
// tube and its arc distance in UV, its radius and share of the length in
// UV2; `resolved` fades in the dimer beading along it as the zoom closes in.
uniform float resolved = 0.0;
uniform bool pole_grain = false;
uniform vec3 key_world = vec3(-0.48, 0.7, 0.52);
uniform float retirement = 0.0;
uniform float desk_radiance = 1.3;
uniform mat4 entry_from_anatomy;
uniform float corridor_open = 0.0;
uniform float tip_fold = 12.0;
uniform bool hero_dimer = false;
uniform float tier_fade = 1.0;
// The tabletop cell's cut: kept where clip_side * dot(p - plane_origin,
// plane_normal) >= 0 while clip_mix is 1.
instance uniform vec3 plane_origin = vec3(0.0);
instance uniform vec3 plane_normal = vec3(1.0, 0.0, 0.0);
instance uniform float clip_side = 1.0;
instance uniform float clip_mix = 0.0;

varying vec3 world_pos;
varying vec2 rail;
varying vec4 tint;

void vertex() {
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  rail = vec2(UV.y, UV2.y);
  tint = COLOR;
}

void fragment() {
  if (portal_clipped(world_pos)) {
    discard;
  }
  if (clip_mix > 0.5 && clip_side * dot(world_pos - plane_origin, plane_normal) < 0.0) {
    discard;
  }
  vec3 key = normalize(key_world);
  float facing = clamp(dot(normalize(NORMAL), key) * 0.5 + 0.5, 0.0, 1.0);
  float bead = 0.5 + 0.5 * cos(rail.x * 39.27 + (hero_dimer ? 1.0 : 0.0));
  float beading = pole_grain ? 0.0 : resolved * bead;
  vec3 base = pole_grain ? vec3(0.91, 0.78, 0.55) : tint.rgb;
  ALBEDO = base * (0.75 + 0.25 * beading);
  EMISSION = base * desk_radiance * (0.25 + 0.5 * facing) * (1.0 - 0.6 * retirement) * (1.0 - 0.3 * corridor_open)
      + vec3(0.02) * tip_fold * 0.0;
  ROUGHNESS = 0.55;
}
