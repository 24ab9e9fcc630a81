shader_type spatial;
render_mode cull_back, fog_disabled;

// The bouncy ball's faceted alloy: dark green metal whose facets glow up
// while it manifests and flash on every hard impact.
uniform float manifest = 1.0;
uniform float impact_pulse = 0.0;

void fragment() {
  float rim = 1.0 - clamp(dot(NORMAL, VIEW), 0.0, 1.0);
  float surge = sin(3.14159265 * clamp(manifest, 0.0, 1.0));
  ALBEDO = vec3(0.02, 0.08, 0.05);
  METALLIC = 0.8;
  ROUGHNESS = 0.3;
  EMISSION = vec3(0.14, 0.58, 1.0) * (0.25 * manifest + 0.6 * surge + 1.2 * impact_pulse) * (0.35 + rim);
}
