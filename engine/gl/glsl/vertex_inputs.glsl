// The vertex stage's inputs, at the slots of AttributeSlot
// (shader_translator.h): mesh channels, then a multimesh's instance data.
layout(location = 0) in vec3 orv_a_position;
layout(location = 1) in vec3 orv_a_normal;
layout(location = 2) in vec4 orv_a_tangent;
layout(location = 3) in vec4 orv_a_color;
layout(location = 4) in vec2 orv_a_uv;
layout(location = 5) in vec2 orv_a_uv2;
layout(location = 6) in vec4 orv_a_custom0;
layout(location = 7) in vec4 orv_a_custom1;
layout(location = 8) in vec4 orv_a_custom2;
layout(location = 9) in vec4 orv_a_custom3;
layout(location = 10) in vec4 orv_i_row0;
layout(location = 11) in vec4 orv_i_row1;
layout(location = 12) in vec4 orv_i_row2;
layout(location = 13) in vec4 orv_i_color;
layout(location = 14) in vec4 orv_i_custom;
layout(location = 15) in uvec4 orv_a_skin;
