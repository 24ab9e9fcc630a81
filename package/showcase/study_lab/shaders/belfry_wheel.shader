shader_type spatial;

// The clock's bronze wheels: worn bright at the tooth tips, darker toward
// the hub, by the wheel's pitch radius and its tooth count.
uniform float pitch_m = 0.936;
uniform float teeth = 52.0;

varying vec3 local_pos;

void vertex() {
  local_pos = VERTEX;
}

void fragment() {
  float r = length(local_pos.xy) / max(pitch_m, 0.001);
  float tooth = 0.5 + 0.5 * cos(atan(local_pos.y, local_pos.x) * teeth);
  float worn = smoothstep(0.9, 1.02, r) * tooth;
  ALBEDO = mix(vec3(0.36, 0.24, 0.12), vec3(0.78, 0.58, 0.3), worn);
  METALLIC = 0.9;
  ROUGHNESS = mix(0.5, 0.25, worn);
}
