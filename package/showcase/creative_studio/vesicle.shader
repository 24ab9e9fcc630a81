shader_type spatial;
render_mode blend_mix, cull_back;

// The cargo vesicle's inner skin: a dark lipid tone with a soft rim that
// shimmers with the walk.
uniform vec4 lipid : source_color = vec4(0.16, 0.15, 0.4, 1.0);
uniform vec4 abyss_color : source_color = vec4(0.02, 0.1, 0.13, 1.0);
uniform float tier_fade = 1.0;
uniform float motion_phase = 0.0;

void fragment() {
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  ALBEDO = mix(lipid.rgb, abyss_color.rgb, 0.2) * tier_fade;
  ROUGHNESS = 0.5;
  EMISSION = lipid.rgb * rim * (0.6 + 0.1 * sin(motion_phase)) * tier_fade;
}
