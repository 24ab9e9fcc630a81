shader_type spatial;

// The folio's pages: cream paper with the cell plate printed into it.
uniform sampler2D print_pigment : source_color, hint_default_white;
uniform float time_override = 0.0;

void fragment() {
  vec3 paper = vec3(0.92, 0.87, 0.76);
  ALBEDO = paper * texture(print_pigment, UV).rgb;
  ROUGHNESS = 0.88;
  BACKLIGHT = vec3(0.08);
}
