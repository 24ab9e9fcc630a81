shader_type spatial;
// The soluble mist: quads of side 2 in the local xy plane, custom = three
// values in 0..1 and the strength; soft round sprites, added.
render_mode unshaded, blend_add, cull_disabled, depth_draw_never;
#include "showcase/living_scale/living_atmosphere"

varying vec4 mote;
varying vec2 corner;

void vertex() {
  mote = INSTANCE_CUSTOM;
  corner = VERTEX.xy;
}

void fragment() {
  float fall = 1.0 - smoothstep(0.2, 1.0, length(corner));
  ALBEDO = mix(vec3(0.35, 0.55, 0.75), vec3(0.75, 0.6, 0.45), mote.x);
  ALPHA = fall * mote.w * living_transmission(length(VERTEX));
}
