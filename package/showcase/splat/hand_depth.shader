shader_type spatial;
render_mode unshaded, cull_back, depth_draw_always;

// One link of a hand's depth capsules. The unit capsule (radius 1, its
// straight part spanning -1..1 along y) is scaled here: radius across, half
// the link's length along the straight part, so the caps keep their round
// shape. It writes depth only: the colour it leaves is fully transparent.
instance uniform vec2 radius_and_half_length = vec2(0.006, 0.02);

void vertex() {
  float r = radius_and_half_length.x;
  float h = radius_and_half_length.y;
  float along = VERTEX.y;
  float straight = clamp(along, -1.0, 1.0);
  VERTEX = vec3(VERTEX.x * r, straight * h + (along - straight) * r, VERTEX.z * r);
}

void fragment() {
  ALBEDO = vec3(0.0);
  ALPHA = 0.0;
}
