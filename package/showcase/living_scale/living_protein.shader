shader_type spatial;
render_mode blend_mix, cull_back;

// A protein surface: its tone, darkened into the cavities the mesh carries
// in UV.x, with a soft rim. The hinge (pivot in nanometres, axis) is where
// the flight's machines bend a domain; it is read by their own variants.
uniform vec3 hinge_nm;
uniform vec3 hinge_axis = vec3(0.0, 1.0, 0.0);
uniform vec4 tone : source_color = vec4(0.8, 0.8, 0.8, 1.0);
uniform float tint_weight = 0.0;
uniform bool receptor = false;
uniform bool crowd = false;

varying float cavity;

void vertex() {
  cavity = clamp(UV.x, 0.0, 1.0);
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  float shade = mix(1.0, 0.45, cavity * (receptor ? max(tint_weight, 0.5) : 1.0));
  vec3 base = tone.rgb * shade;
  ALBEDO = crowd ? base * 0.85 : base;
  ROUGHNESS = 0.6;
  METALLIC = 0.0;
  EMISSION = tone.rgb * rim * 0.15;
}
