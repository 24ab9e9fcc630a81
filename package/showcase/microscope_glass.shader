shader_type spatial;
render_mode blend_mix, depth_draw_never, shadows_disabled, unshaded;

// The eyepiece's crown glass: the specimen field, sharp as the focus comes,
// with the oil lamp's catch light and the invitation's warm glow.
uniform sampler2D field;
uniform float field_visibility = 0.0;
uniform float focus = 0.0;
uniform float invitation = 0.0;
uniform vec3 lamp_world = vec3(0.0);
uniform float travel = 0.0;

void fragment() {
  vec2 centred = UV - vec2(0.5);
  float disc = 1.0 - smoothstep(0.46, 0.5, length(centred));
  float blur = mix(3.0, 0.0, focus);
  vec3 specimen = textureLod(field, UV, blur).rgb;
  vec3 world = (INV_VIEW_MATRIX * vec4(VERTEX, 1.0)).xyz;
  float lamp = 1.0 / (1.0 + 40.0 * length(world - lamp_world));
  vec3 glow = vec3(0.88, 0.74, 0.52) * (0.15 * invitation + 0.05 * lamp);
  ALBEDO = specimen * field_visibility * (1.0 + travel) + glow;
  ALPHA = disc * clamp(0.1 + 0.8 * field_visibility + 0.3 * invitation, 0.0, 1.0);
}
