shader_type spatial;

// The slide case: walnut with a soft grain along the case's length, or, with
// `baize`, a matt felt that scatters light at grazing angles.
uniform vec4 tint : source_color = vec4(0.35, 0.2, 0.14, 1.0);
uniform bool baize = false;

varying vec3 local_pos;

void vertex() {
  local_pos = VERTEX;
}

void fragment() {
  vec3 colour = tint.rgb;
  if (baize) {
    float sheen = pow(1.0 - abs(dot(NORMAL, VIEW)), 3.0);
    ALBEDO = colour * (0.9 + 0.35 * sheen);
    ROUGHNESS = 0.95;
  } else {
    float grain = 0.5 + 0.5 * sin(local_pos.z * 900.0 + sin(local_pos.x * 140.0) * 3.0);
    ALBEDO = colour * (0.82 + 0.22 * grain);
    ROUGHNESS = 0.46 - 0.1 * grain;
  }
}
