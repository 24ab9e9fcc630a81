shader_type spatial;
render_mode blend_add, unshaded, cull_disabled, depth_draw_never;

// A bokeh mote of the cytoplasm: a soft disc facing the camera whose
// brightness twinkles by its four random numbers (INSTANCE_CUSTOM).
uniform float tier_fade = 1.0;
uniform float motion_phase = 0.0;

varying vec4 noise;

void vertex() {
  noise = INSTANCE_CUSTOM;
  MODELVIEW_MATRIX = VIEW_MATRIX * mat4(INV_VIEW_MATRIX[0], INV_VIEW_MATRIX[1], INV_VIEW_MATRIX[2], MODEL_MATRIX[3]);
}

void fragment() {
  float r = length(UV - vec2(0.5)) * 2.0;
  float disc = 1.0 - smoothstep(0.6, 1.0, r);
  float twinkle = 0.6 + 0.4 * sin(motion_phase * (1.0 + noise.x) + noise.y * 6.2831);
  ALBEDO = vec3(0.55, 0.8, 0.85) * disc * twinkle * noise.z * 0.3 * tier_fade;
}
