#pragma once

// Internal to the backend: the GLSL 330 snippets the translator wraps a
// dialect shader in, one file each under engine/gl/glsl/ (built into the
// program by cmake/EmbedGlsl.cmake). A snippet names the built-ins and the
// orv_ values of the snippets before it; the translator puts them in order.

namespace orv::gl::glsl {

// Every stage: the per-draw model matrices and the view's values.
extern const char* const common_uniforms;

// The vertex stage of spatial shaders, in this order.
extern const char* const vertex_inputs;
extern const char* const skinning;  // after `const int orv_bone_texture_width`
extern const char* const blend_shapes;
extern const char* const spatial_vertex_globals;

// The fragment stage of spatial shaders: the built-ins, then (after the
// user's code) the lighting model and what follows it.
extern const char* const spatial_fragment_globals;
extern const char* const lighting;
extern const char* const shadows;
extern const char* const probe;
extern const char* const light_loop;
extern const char* const fog;
extern const char* const alpha_hash;

// Display curves and the output encoding, for every kind of shader (the
// HDR resolve takes the curves too).
extern const char* const tonemap;
extern const char* const output;

// Sky and fog volume stages.
extern const char* const fullscreen_vertex;
extern const char* const fog_volume_vertex;
extern const char* const fog_volume_globals;

}  // namespace orv::gl::glsl
