shader_type spatial;
render_mode unshaded;

// For multimeshes: each instance's custom data tints it; the mesh's first
// custom channel (x) blends toward white.
varying vec3 instance_tint;
varying float whiten;

void vertex() {
  instance_tint = INSTANCE_CUSTOM.rgb;
  whiten = CUSTOM0.x;
}

void fragment() {
  ALBEDO = mix(instance_tint, vec3(1.0), whiten);
}
