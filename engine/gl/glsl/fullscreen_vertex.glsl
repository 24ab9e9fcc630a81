// One triangle over the whole screen at the far depth, for the sky.
out vec2 orv_ndc;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
  orv_ndc = p;
  gl_Position = vec4(p, 1.0, 1.0);
}
