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

// A multimesh's instance buffer, by the instance's index: .x texels an
// instance, .y its colour's texel plus one, .z its custom numbers' plus one
// (0: not carried).
uniform samplerBuffer orv_instance_data;
uniform ivec3 orv_instance_layout;
vec4 orv_instance_value(int at, vec4 none) {
  return at == 0 ? none : texelFetch(orv_instance_data, gl_InstanceID * orv_instance_layout.x + at - 1);
}
