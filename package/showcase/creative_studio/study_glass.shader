shader_type spatial;
render_mode blend_mix, cull_disabled, depth_draw_never, shadows_disabled;

#include "showcase/creative_studio/study_clip"

// The study's see-through things: the leaded window's pane, glass props,
// candle flames (flickering with `phase_time`) and the floating dust.
uniform vec4 surface_color : source_color = vec4(1.0);
uniform float roughness = 0.2;
uniform float normal_strength = 0.0;
uniform sampler2D diffuse_map : source_color, hint_default_white, filter_linear_mipmap;
uniform sampler2D normal_map : hint_normal, filter_linear_mipmap;
uniform sampler2D emission_map : source_color, hint_default_white, filter_linear_mipmap;
uniform bool window_glass = false;
uniform float opacity = 0.45;
uniform bool flame = false;
uniform vec4 fixture_color = vec4(0.0);
uniform bool dust = false;
uniform float phase_time = 0.0;

varying vec3 world_pos;

void vertex() {
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  if (study_clipped(world_pos, CAMERA_POSITION_WORLD)) {
    discard;
  }
  vec4 tex = texture(diffuse_map, UV);
  ALBEDO = surface_color.rgb * tex.rgb;
  ROUGHNESS = roughness;
  NORMAL_MAP = mix(vec3(0.5, 0.5, 1.0), texture(normal_map, UV).rgb, clamp(normal_strength, 0.0, 1.0));
  float alpha = surface_color.a * tex.a * opacity;
  if (window_glass) {
    alpha = opacity;
  }
  if (flame) {
    float flicker = 0.9 + 0.1 * sin(phase_time * 17.0 + world_pos.y * 40.0);
    EMISSION = fixture_color.rgb * fixture_color.a * flicker * texture(emission_map, UV).rgb;
    alpha = 0.85;
  } else if (dust) {
    EMISSION = fixture_color.rgb * fixture_color.a * (0.7 + 0.3 * sin(phase_time * 1.3 + world_pos.x * 9.0));
    alpha = opacity;
  } else {
    EMISSION = fixture_color.rgb * fixture_color.a;
  }
  ALPHA = alpha;
}
