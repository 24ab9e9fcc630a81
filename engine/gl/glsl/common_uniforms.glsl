// Every surface, sky and fog program's per-draw and per-view values.
uniform mat4 orv_model;
uniform mat3 orv_model_normal;
uniform mat4 orv_view;
uniform mat4 orv_inv_view;
uniform mat4 orv_projection;
uniform mat4 orv_inv_projection;
uniform vec4 orv_viewport;
uniform float orv_time;
uniform vec3 orv_eye_offset;
uniform uint orv_camera_layers;
uniform bool orv_orthogonal;
