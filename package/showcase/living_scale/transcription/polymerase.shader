shader_type spatial;
// The interlude's polymerase atoms, one unit quad each at its position in
// A (custom: three values of the data file and the group id), fading with
// `exposure` and cut away with `cutaway`.
render_mode unshaded, cull_disabled;

uniform float seconds = 0.0;
uniform vec3 origin = vec3(0.0);
uniform float exposure = 1.0;
uniform float advance = 0.0;
uniform float cutaway = 0.0;

varying vec4 atom;
varying vec2 corner;
varying float depth_a;

void vertex() {
  atom = INSTANCE_CUSTOM;
  corner = VERTEX.xy * 2.0;
  depth_a = MODEL_MATRIX[3].z;
  VERTEX *= 3.0;
}

void fragment() {
  // The cutaway lowers a plane through the atoms from +160 A to -160 A.
  if (dot(corner, corner) > 1.0 || (cutaway > 0.0 && depth_a > 160.0 * (1.0 - 2.0 * cutaway))) {
    discard;
  }
  ALBEDO = COLOR.rgb * exposure * (0.8 + 0.2 * sin(seconds + advance + atom.w));
}
