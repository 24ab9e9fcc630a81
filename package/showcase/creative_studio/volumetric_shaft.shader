shader_type spatial;
render_mode blend_add, unshaded, cull_disabled, depth_draw_never;

// A light shaft: a cone glowing in `tint`, thickest at its axis and fading
// toward its wide end.
uniform vec4 tint : source_color = vec4(0.52, 0.84, 0.81, 1.0);
uniform float density = 0.07;
uniform float tier_fade = 1.0;

varying float along;

void vertex() {
  along = clamp(0.5 - VERTEX.y, 0.0, 1.0);
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float core = pow(clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 1.5);
  ALBEDO = tint.rgb * density * core * (1.0 - 0.7 * along) * tier_fade;
}
