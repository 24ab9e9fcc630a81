// Bone matrices from the bone texture (its width is defined before this
// piece). A bone index past the draw's bones counts as the identity, and
// the kept weights are scaled to sum 1, as the CPU deformation does.
uniform sampler2D orv_bones;
uniform int orv_bone_base;
uniform int orv_bone_count;
vec4 orv_bone_row(int bone, int row) {
  int t = (orv_bone_base + bone) * 3 + row;
  return texelFetch(orv_bones, ivec2(t % orv_bone_texture_width, t / orv_bone_texture_width), 0);
}
bool orv_skin_matrix(uvec4 skin, out mat4 m) {
  m = mat4(0.0);
  float total = 0.0;
  for (int k = 0; k < 4; ++k) {
    float w = float(skin[k] & 0xFFFFu) / 65535.0;
    if (w <= 0.0) continue;
    int bone = int(skin[k] >> 16u);
    mat4 b = mat4(1.0);
    if (bone < orv_bone_count)
      b = transpose(mat4(orv_bone_row(bone, 0), orv_bone_row(bone, 1), orv_bone_row(bone, 2), vec4(0.0, 0.0, 0.0, 1.0)));
    m += b * w;
    total += w;
  }
  if (total <= 0.0) return false;
  m /= total;
  return true;
}
