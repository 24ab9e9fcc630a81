shader_type spatial;
render_mode blend_mix, cull_back;

// The vesicle's lipid heads. INSTANCE_CUSTOM holds the head's outward
// direction packed into 0..1 (xyz) and its phase (w); a ripple runs out from
// the tether over `tether_ripple` with `tether_amplitude`.
uniform vec4 crest_color : source_color = vec4(0.5, 0.47, 0.83, 1.0);
uniform vec4 crevice_color : source_color = vec4(0.15, 0.11, 0.33, 1.0);
uniform float tether_ripple = 0.0;
uniform float tether_amplitude = 0.0;
uniform vec4 abyss_color : source_color = vec4(0.02, 0.1, 0.13, 1.0);
uniform float tier_fade = 1.0;
uniform float motion_phase = 0.0;

varying float crest;
varying vec4 tint;

void vertex() {
  vec3 outward = INSTANCE_CUSTOM.xyz * 2.0 - 1.0;
  float from_tether = acos(clamp(-outward.y, -1.0, 1.0));
  float wave = sin((from_tether - tether_ripple) * 9.0) * tether_amplitude;
  crest = 0.5 + 0.5 * sin(motion_phase + INSTANCE_CUSTOM.w * 6.2831) + wave;
  VERTEX *= 1.0 + 0.2 * wave;
  tint = COLOR;
}

void fragment() {
  vec3 base = mix(crevice_color.rgb, crest_color.rgb, clamp(crest, 0.0, 1.0)) * tint.rgb;
  ALBEDO = mix(base, abyss_color.rgb, 0.1) * tier_fade;
  ROUGHNESS = 0.55;
  EMISSION = base * 0.12 * tier_fade;
}
