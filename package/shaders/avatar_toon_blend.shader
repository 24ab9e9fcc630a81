shader_type spatial;
render_mode specular_disabled;

// An imported avatar's blended material, seen from the front; the fade
// scales its alpha.
#define AVATAR_TOON_BLEND
#include "shaders/avatar_toon_common.inc"
