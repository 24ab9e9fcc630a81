shader_type spatial;
// The interlude duplex's sites, placed by the frame table (`frames`) with
// their neighbours from `contacts`; unit quads, custom = type.
render_mode unshaded, cull_disabled;

uniform sampler2D frames : filter_nearest, repeat_disable;
uniform sampler2D contacts : filter_nearest, repeat_disable;
uniform float seconds = 0.0;
uniform vec3 origin = vec3(0.0);
uniform float exposure = 1.0;
uniform float resolve = 0.0;
uniform float hush = 0.0;
uniform float isolate = 0.0;
uniform float open_atom = 0.0;

varying vec2 corner;

void vertex() {
  vec4 frame = texelFetch(frames, ivec2(0, int(max(INSTANCE_CUSTOM.x, 0.0))), 0);
  VERTEX = VERTEX * max(frame.w, 1.0) + frame.xyz;
  corner = UV * 2.0 - 1.0;
}

void fragment() {
  if (dot(corner, corner) > 1.0) {
    discard;
  }
  // Sites with a near neighbour in their template read a little brighter.
  float linked = step(0.0, texelFetch(contacts, ivec2(0, 0), 0).w);
  float flicker = 0.95 + 0.05 * sin(2.0 * seconds);
  ALBEDO = COLOR.rgb * exposure * mix(1.0, 0.5, hush) * mix(1.0, 1.4, max(isolate, open_atom)) *
           mix(0.85, 1.0, resolve) * mix(0.9, 1.0, linked) * flicker;
}
