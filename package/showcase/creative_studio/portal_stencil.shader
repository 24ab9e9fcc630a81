shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never, shadows_disabled;

#include "showcase/creative_studio/portal_aperture"

// The portal gate's mask: a quad over the whole doorway, centred 1.08 m up
// in gate space, that marks the stencil only where the opening is. It
// shows nothing itself (the gate switches its colour writes off).
uniform float portal_open = 0.0;

varying vec2 door;

void vertex() {
  door = VERTEX.xy + vec2(0.0, 1.08);
}

void fragment() {
  if (!portal_inside(portal_open, door)) {
    discard;
  }
  ALBEDO = vec3(0.0);
}
