shader_type spatial;
render_mode specular_disabled, cull_disabled;

// An imported avatar's blended material, seen from both sides; the fade
// scales its alpha.
#define AVATAR_TOON_BLEND
#include "shaders/avatar_toon_common.inc"
