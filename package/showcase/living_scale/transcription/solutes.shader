shader_type spatial;
// The soluble pool: nine atoms a molecule, custom = offset in the molecule
// and radius; round sprites.
render_mode unshaded, cull_disabled;

uniform float seconds = 0.0;
uniform vec3 origin = vec3(0.0);
uniform float metres = 1.0;
uniform float exposure = 1.0;

varying vec2 corner;

void vertex() {
  corner = VERTEX.xy * 2.0;
  VERTEX = INSTANCE_CUSTOM.xyz + VERTEX * 2.0 * max(INSTANCE_CUSTOM.w, 0.1);
}

void fragment() {
  if (dot(corner, corner) > 1.0) {
    discard;
  }
  ALBEDO = COLOR.rgb * exposure * (0.9 + 0.1 * sin(seconds));
}
