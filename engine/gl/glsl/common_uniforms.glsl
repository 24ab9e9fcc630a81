// Every surface, sky and fog program's values: the draw's model matrices,
// and the view's, which every program reads from one block that the
// backend fills once per camera (FrameBlock, gl_frame_block.h).
uniform mat4 orv_model;
uniform mat3 orv_model_normal;
layout(std140) uniform orv_frame {
  mat4 orv_view;
  mat4 orv_inv_view;
  mat4 orv_projection;
  mat4 orv_inv_projection;
  vec4 orv_viewport;     // size in pixels, 0, 0
  vec3 orv_ambient;      // linear light from everywhere
  float orv_time;        // seconds since the backend started
  vec3 orv_eye_offset;   // of a stereo view's eye, in the centre's camera space
  int orv_view_index;    // the eye: 0 left (or the only one), 1 right
  uint orv_camera_layers;
  bool orv_orthogonal;
  vec4 orv_fog_color;    // rgb, a > 0.5: fog on
  vec4 orv_fog_params;   // density, 1 for depth fog, depth begin, depth end
  vec4 orv_fog_params2;  // depth curve, height, height density, sky affect
  vec4 orv_fog_sun;      // toward the first directional light, view space; w its scatter
  vec4 orv_fog_sun_color;  // that light's radiance; w 0: none
  vec4 orv_tonemap;      // curve, exposure, white, 1 when the target is HDR
  vec4 orv_tonemap2;     // AgX contrast, 0, 0, 0
};
