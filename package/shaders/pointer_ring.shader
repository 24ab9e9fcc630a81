shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never;

// The reticle: a thin ring whose outer edge lies at 80% of the quad's half
// width, so a quad scaled to diameter / 0.8 shows that diameter.
uniform float opacity = 0.8;
uniform float fade = 1.0;

void fragment() {
  vec2 p = UV * 2.0 - 1.0;
  float r = length(p);
  float ring = smoothstep(0.52, 0.6, r) * (1.0 - smoothstep(0.74, 0.8, r));
  ALBEDO = vec3(0.957, 0.969, 1.0);
  ALPHA = ring * opacity * fade;
}
