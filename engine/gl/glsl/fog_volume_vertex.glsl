// A fog volume is drawn as the inside of its box, once per pixel it covers.
uniform vec3 orv_fog_size;
out vec3 orv_v_world;
// The box's twelve triangles, counter-clockwise seen from outside, over its
// corners (bit 0: +x, bit 1: +y, bit 2: +z).
const int orv_box[36] = int[](0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                              2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6);
void main() {
  int c = orv_box[gl_VertexID];
  vec3 p = (vec3(float(c & 1), float((c >> 1) & 1), float((c >> 2) & 1)) - 0.5) * orv_fog_size;
  vec4 w = orv_model * vec4(p, 1.0);
  orv_v_world = w.xyz;
  gl_Position = orv_projection * orv_view * w;
}
