// The built-ins a spatial shader's vertex code reads and writes, and the
// values the vertex stage hands to the fragment stage.
out vec3 orv_v_vertex;
out vec3 orv_v_normal;
out vec3 orv_v_tangent;
out vec3 orv_v_binormal;
out vec2 orv_v_uv;
out vec2 orv_v_uv2;
out vec4 orv_v_color;
vec3 VERTEX;
vec3 NORMAL;
vec3 TANGENT;
vec3 BINORMAL;
vec2 UV;
vec2 UV2;
vec4 COLOR;
vec4 CUSTOM0;
vec4 CUSTOM1;
vec4 CUSTOM2;
vec4 CUSTOM3;
int INSTANCE_ID;
vec4 INSTANCE_CUSTOM;
int VERTEX_ID;
vec4 POSITION;
float POINT_SIZE;
float ROUGHNESS;
mat4 MODEL_MATRIX;
mat3 MODEL_NORMAL_MATRIX;
mat4 MODELVIEW_MATRIX;
mat3 MODELVIEW_NORMAL_MATRIX;
mat4 PROJECTION_MATRIX;
uvec4 BONE_INDICES;
vec4 BONE_WEIGHTS;
// Normals move with the cofactor matrix: it needs no inverse, survives a
// zero scale and keeps mirrored transforms facing the right way.
mat3 orv_cofactor(mat3 m) {
  return mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
}
// The built-ins from the vertex's channels and the draw's matrices, blended
// and skinned before the user's vertex code, which sees the posed vertex
// (a rigid mesh's stage, ORV_RIGID, has neither step).
void orv_vertex_inputs() {
  mat4 orv_instance = transpose(mat4(orv_i_row0, orv_i_row1, orv_i_row2, vec4(0.0, 0.0, 0.0, 1.0)));
  MODEL_MATRIX = orv_model * orv_instance;
  MODEL_NORMAL_MATRIX = orv_cofactor(mat3(MODEL_MATRIX));
  PROJECTION_MATRIX = orv_projection;
  MODELVIEW_MATRIX = orv_view * MODEL_MATRIX;
  MODELVIEW_NORMAL_MATRIX = mat3(orv_view) * MODEL_NORMAL_MATRIX;
  VERTEX = orv_a_position;
  NORMAL = orv_a_normal;
  TANGENT = orv_a_tangent.xyz;
  BINORMAL = cross(orv_a_normal, orv_a_tangent.xyz) * orv_a_tangent.w;
  UV = orv_a_uv;
  UV2 = orv_a_uv2;
  COLOR = orv_a_color * orv_i_color;
  CUSTOM0 = orv_vertex_custom(0);
  CUSTOM1 = orv_vertex_custom(1);
  CUSTOM2 = orv_vertex_custom(2);
  CUSTOM3 = orv_vertex_custom(3);
  INSTANCE_ID = gl_InstanceID;
  INSTANCE_CUSTOM = orv_i_custom;
  VERTEX_ID = gl_VertexID;
  POSITION = vec4(0.0);
  POINT_SIZE = 1.0;
  ROUGHNESS = 1.0;
  BONE_INDICES = uvec4(0u);
  BONE_WEIGHTS = vec4(0.0);
#ifndef ORV_RIGID
  orv_blend_shapes(VERTEX, NORMAL);
  if (orv_bone_count > 0) {
    BONE_INDICES = orv_a_skin >> 16u;
    BONE_WEIGHTS = vec4(orv_a_skin & 0xFFFFu) / 65535.0;
    mat4 orv_s;
    if (orv_skin_matrix(orv_a_skin, orv_s)) {
      VERTEX = (orv_s * vec4(VERTEX, 1.0)).xyz;
      vec3 orv_n = mat3(orv_s) * NORMAL;
      if (dot(orv_n, orv_n) > 0.0) NORMAL = normalize(orv_n);
      TANGENT = mat3(orv_s) * TANGENT;
      BINORMAL = mat3(orv_s) * BINORMAL;
    }
  }
#endif
}

// What the vertex code left, handed to the fragment stage.
void orv_vertex_outputs() {
  orv_v_vertex = VERTEX;
  orv_v_normal = NORMAL;
  orv_v_tangent = TANGENT;
  orv_v_binormal = BINORMAL;
  orv_v_uv = UV;
  orv_v_uv2 = UV2;
  orv_v_color = COLOR;
}
