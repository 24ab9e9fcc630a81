shader_type spatial;
render_mode blend_mix, cull_back;

// A protein globule of the molecular scenes: its instance tone (or
// `protein`), a rim of `scattering` light, darkened toward `abyss_color`
// with depth; receding globules shrink near the eye and grow as they fade.
uniform vec4 protein : source_color = vec4(1.0);
uniform vec4 scattering : source_color = vec4(0.6, 0.8, 0.86, 1.0);
uniform float jitter = 0.0;
uniform float microtexture = 1.0;
uniform float drift = 0.0;
uniform bool grow_on_fade = false;
uniform float near_shrink_start = 1.65;
uniform float near_shrink_end = 3.35;
uniform float depth_near = 6.0;
uniform float depth_sigma = 0.05;
uniform float depth_strength = 0.0;
uniform vec4 abyss_color : source_color = vec4(0.02, 0.1, 0.13, 1.0);
uniform float surface_emission = 0.0;
uniform float tier_fade = 1.0;
uniform float motion_phase = 0.0;
uniform vec3 pocket_point = vec3(0.0);
uniform float catalytic_flash = 0.0;
uniform vec3 flash_color = vec3(0.0);
// The voyage's crowd: globules shrink as their tier fades, and each group
// (INSTANCE_CUSTOM.y) drifts its own way through the tier's world frame.
uniform bool shrink_with_tier = false;
uniform bool batch_drift = false;
uniform mat4 batch_to_world;

varying vec4 tint;
varying float flash;
varying float pocket_glow;
varying float depth;

void vertex() {
  float seed = INSTANCE_CUSTOM.x;
  VERTEX += NORMAL * jitter * sin(motion_phase * 6.2831 + seed * 40.0 + VERTEX.y * 30.0);
  VERTEX += vec3(drift * sin(motion_phase + seed * 6.2831), 0.0, 0.0);
  if (batch_drift) {
    float group = INSTANCE_CUSTOM.y;
    VERTEX += drift * vec3(sin(motion_phase * 0.7 + group * 1.57), cos(motion_phase * 0.5 + group), 0.0);
  }
  vec4 view = MODELVIEW_MATRIX * vec4(VERTEX, 1.0);
  float near = smoothstep(near_shrink_start, near_shrink_end, -view.z);
  float fade = grow_on_fade ? mix(1.0, 1.15, 1.0 - tier_fade) : 1.0;
  VERTEX *= mix(near, 1.0, 1.0 - float(grow_on_fade)) * fade;
  if (shrink_with_tier) VERTEX *= mix(0.6, 1.0, tier_fade);
  tint = COLOR * protein;
  flash = INSTANCE_CUSTOM.y;
  pocket_glow = catalytic_flash * exp(-length(VERTEX - pocket_point) * 8.0);
  depth = -view.z;
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.5);
  float grain = 1.0 - 0.08 * microtexture * fract(sin(dot(UV, vec2(12.9898, 78.233))) * 43758.5453);
  float abyss = depth_strength * (1.0 - exp(-max(depth - depth_near, 0.0) * depth_sigma));
  vec3 base = mix(tint.rgb * grain, abyss_color.rgb, clamp(abyss, 0.0, 1.0));
  ALBEDO = base * tier_fade;
  ROUGHNESS = 0.6;
  EMISSION = (scattering.rgb * rim * 0.5 + base * surface_emission + flash_color * (flash + pocket_glow)) * tier_fade;
}
