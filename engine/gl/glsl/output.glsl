// orv_tonemap: mode, exposure, white, and 1 when the target is HDR: then the
// shader writes linear light and the view's resolve maps it.
vec3 orv_output(vec3 c) {
  if (orv_tonemap.w > 0.5) return c;
  return orv_linear_to_srgb(
      orv_tonemap_curve(c * orv_tonemap.y, int(orv_tonemap.x + 0.5), orv_tonemap.z, orv_tonemap2.x));
}
