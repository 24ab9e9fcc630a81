shader_type spatial;
render_mode specular_disabled, cull_disabled;

// An imported avatar's opaque or cut-out material, seen from both sides; its
// fade dithered.
#include "shaders/avatar_toon_common.inc"
