shader_type spatial;
render_mode blend_add, unshaded, cull_disabled, depth_draw_never;

// A soft transcription plume: a round glow on its quad that breathes with
// its own phase (first custom float) along its loop (second).
uniform float reveal = 0.0;
uniform float t = 0.0;

varying vec4 plume;

void vertex() {
  plume = INSTANCE_CUSTOM;
}

void fragment() {
  vec2 p = UV * 2.0 - 1.0;
  float glow = exp(-3.0 * dot(p, p));
  float breath = 0.6 + 0.4 * sin(6.2831853 * (0.17 * t + plume.x) + 3.0 * plume.y);
  ALBEDO = vec3(0.35, 0.62, 0.9) * glow * breath * reveal * plume.z;
}
