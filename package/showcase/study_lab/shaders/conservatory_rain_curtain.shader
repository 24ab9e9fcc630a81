shader_type spatial;
render_mode blend_add, unshaded, depth_draw_never, cull_disabled;

// One rain streak per instance, brighter where the moon catches it.
uniform vec3 moon_direction = vec3(0.0, 0.3, -1.0);
uniform float time_override = 0.0;

void fragment() {
  float edge = 1.0 - abs(UV.x - 0.5) * 2.0;
  float moon = 0.6 + 0.4 * max(dot(normalize(moon_direction), vec3(0.0, 0.0, 1.0)), 0.0);
  ALBEDO = COLOR.rgb * moon;
  ALPHA = COLOR.a * edge * smoothstep(0.0, 0.3, UV.y) * (1.0 + 0.0 * time_override);
}
