// The dither that decides which fragments an alpha hash keeps.
float orv_hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
