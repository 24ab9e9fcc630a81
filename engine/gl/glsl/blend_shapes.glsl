// Blend shapes at the draw's weights, added to the vertex before skinning
// as the CPU deformation adds them. orv_blend_deltas holds a surface's
// shapes, two texels for each shape and vertex (position, then normal
// offset; shape after shape); orv_blend_weights the list's weights, of which
// the draw takes orv_blend.y from orv_blend.x; orv_blend.z is the surface's
// vertex count. A draw without blend shapes has orv_blend.y 0.
uniform samplerBuffer orv_blend_deltas;
uniform samplerBuffer orv_blend_weights;
uniform ivec3 orv_blend;
void orv_blend_shapes(inout vec3 position, inout vec3 normal) {
  for (int s = 0; s < orv_blend.y; ++s) {
    float w = texelFetch(orv_blend_weights, orv_blend.x + s).r;
    if (w == 0.0) continue;
    int at = (s * orv_blend.z + gl_VertexID) * 2;
    position += texelFetch(orv_blend_deltas, at).xyz * w;
    normal += texelFetch(orv_blend_deltas, at + 1).xyz * w;
  }
}
