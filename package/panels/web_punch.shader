shader_type spatial;
render_mode unshaded, holdout, cull_back, shadows_disabled, fog_disabled;

// The hole through which the headset's web layer, composited behind the
// scene, shows: a holdout over the window's content area with its rounded
// corners, so the scene image stays transparent there and nothing behind the
// window is drawn over the page. Lengths are metres in the quad's plane.

uniform vec2 half_size = vec2(0.1, 0.05);
uniform float radius = 0.016;

void fragment() {
  vec2 q = abs(UV - vec2(0.5)) * 2.0 * half_size - (half_size - vec2(radius));
  if (length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) > radius) {
    discard;
  }
  ALBEDO = vec3(0.0);
}
