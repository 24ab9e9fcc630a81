shader_type spatial;
render_mode unshaded, cull_disabled;

// A flat colour, seen from both sides.
uniform vec4 color : source_color = vec4(1.0, 1.0, 1.0, 1.0);

void fragment() {
  ALBEDO = color.rgb;
}
