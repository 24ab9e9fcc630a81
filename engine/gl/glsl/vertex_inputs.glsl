// The vertex stage's inputs: attributes at the slots of AttributeSlot
// (shader_translator.h), then what buffer textures hold beyond them.
layout(location = 0) in vec3 orv_a_position;
layout(location = 1) in vec3 orv_a_normal;
layout(location = 2) in vec4 orv_a_tangent;
layout(location = 3) in vec4 orv_a_color;
layout(location = 4) in vec2 orv_a_uv;
layout(location = 5) in vec2 orv_a_uv2;
layout(location = 6) in uvec4 orv_a_skin;
layout(location = 7) in vec4 orv_i_row0;
layout(location = 8) in vec4 orv_i_row1;
layout(location = 9) in vec4 orv_i_row2;
layout(location = 10) in vec4 orv_i_color;
layout(location = 11) in vec4 orv_i_custom;

// A mesh's custom channels, by the vertex's index: each vertex's channels
// one texel after the other, only those the mesh has. orv_vertex_layout
// holds each channel's texel in a vertex's run plus one (0: the mesh has no
// such channel), orv_vertex_stride the texels of a run. A channel of fewer
// than four numbers reads 0 for the missing ones and 1 for a missing fourth,
// as an attribute would.
uniform samplerBuffer orv_vertex_data;
uniform ivec4 orv_vertex_layout;
uniform int orv_vertex_stride;
vec4 orv_vertex_custom(int channel) {
  int at = orv_vertex_layout[channel];
  return at == 0 ? vec4(0.0) : texelFetch(orv_vertex_data, gl_VertexID * orv_vertex_stride + at - 1);
}
