shader_type spatial;
render_mode unshaded, holdout, fog_disabled, specular_disabled;

// The wearer's hands and arms as invisible cut-outs: as a holdout the
// surface writes depth and leaves the transparent background where it
// covers, so that passthrough shows there and virtual content behind is not
// drawn.
//
// The rig's meshes carry their per-vertex weights in CUSTOM0: x is the arm
// weight (0 on the hand, 1 on the arm), y how much of the wrist-bend
// inflation a vertex takes (1 around the wrist, 0 elsewhere). A mesh
// without them (the runtime's own hand mesh) is drawn whole, uninflated.

// Metres the surface is pushed out along its normals.
uniform float inflate_m = 0.0;
// Extra metres at the wrist while it is bent.
uniform float wrist_bend_inflate = 0.0;
// The range of arm weights that is drawn.
uniform float min_arm_mask = -1.0;
uniform float max_arm_mask = 2.0;

varying float arm_weight;

void vertex() {
  arm_weight = CUSTOM0.x;
  VERTEX += NORMAL * (inflate_m + wrist_bend_inflate * CUSTOM0.y);
}

void fragment() {
  if (arm_weight < min_arm_mask || arm_weight > max_arm_mask) {
    discard;
  }
  ALBEDO = vec3(0.0);
}
