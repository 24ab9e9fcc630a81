shader_type spatial;
render_mode cull_back;

#include "showcase/creative_studio/portal_clip"

// The cell's opaque details: particles and the cut's tissue. Instances
// drift a little about their rest place; `detail_weight` fades them with
// the zoom.
uniform vec4 tissue : source_color = vec4(1.0);
uniform vec4 inner_glow : source_color = vec4(0.34, 0.48, 0.66, 1.0);
uniform float energy = 0.06;
uniform bool vertex_tint = false;
uniform float drift = 0.0;
uniform float tissue_specular = 0.14;
uniform float cell_visibility = 1.0;
instance uniform float detail_weight = 1.0;
uniform float phase_time = 0.0;
instance uniform vec3 plane_origin = vec3(0.0);
instance uniform vec3 plane_normal = vec3(1.0, 0.0, 0.0);
instance uniform float clip_side = 1.0;
instance uniform float clip_mix = 0.0;

varying vec3 world_pos;
varying vec3 local_pos;
varying vec4 tint;

void vertex() {
  float phase = INSTANCE_CUSTOM.x * 6.2831;
  VERTEX += vec3(sin(TIME * 0.7 + phase), cos(TIME * 0.5 + phase), sin(TIME * 0.6 - phase)) * drift;
  local_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  world_pos = local_pos;
  tint = COLOR;
}

void fragment() {
  if (portal_clipped(world_pos) || detail_weight <= 0.0) {
    discard;
  }
  if (clip_mix > 0.5 && clip_side * dot(local_pos - plane_origin, plane_normal) < 0.0) {
    discard;
  }
  vec3 base = vertex_tint ? tint.rgb * tissue.rgb : tissue.rgb;
  ALBEDO = base;
  EMISSION = inner_glow.rgb * energy * cell_visibility * detail_weight;
  SPECULAR = tissue_specular;
  ROUGHNESS = 0.5;
}
