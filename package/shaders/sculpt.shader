shader_type spatial;
render_mode unshaded, shadows_disabled;

// The look of an app's balls and boxes: the tint under one fixed light from
// above, in front and to the left, never darker than 42 % of it. A rougher
// surface turns from light to shade over a wider band.
uniform vec4 tint : source_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float roughness : hint_range(0.0, 1.0) = 0.55;

varying vec3 world_normal;

void vertex() {
  world_normal = MODEL_NORMAL_MATRIX * NORMAL;
}

void fragment() {
  float light = dot(normalize(world_normal), vec3(-0.36, 0.80, 0.48));
  float shade = smoothstep(-0.16 - roughness * 0.4, 0.34 + roughness * 0.4, light);
  ALBEDO = tint.rgb * (0.42 + 0.58 * shade);
}
