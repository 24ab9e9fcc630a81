shader_type spatial;

// Tallow and wax: warm and translucent by the flame, cooled to an opaque
// skin in the pool, charred black on a wick with a glowing edge.
uniform bool cooled = false;
uniform bool charred = false;
uniform bool ember = false;
uniform float time_override = 0.0;

void fragment() {
  vec3 wax = cooled ? vec3(0.82, 0.76, 0.64) : vec3(0.93, 0.86, 0.7);
  ALBEDO = charred ? vec3(0.05, 0.04, 0.035) : wax;
  ROUGHNESS = charred ? 0.9 : (cooled ? 0.55 : 0.4);
  BACKLIGHT = (charred || cooled) ? vec3(0.0) : vec3(0.35, 0.22, 0.1);
  if (ember) {
    EMISSION = vec3(1.0, 0.32, 0.05) * (0.8 + 0.2 * sin(time_override * 9.0));
  }
}
