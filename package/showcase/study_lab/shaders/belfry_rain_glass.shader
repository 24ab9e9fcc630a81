shader_type spatial;
render_mode blend_mix, depth_draw_never, cull_disabled, shadows_disabled;

// Leaded lancet panes with rain on them: droplet relief from a picture,
// runs that slide down at their own pace, condensation in the corners of
// each pane of the leading grid, and the image behind bent through the wet.
uniform sampler2D water_relief : filter_linear_mipmap, repeat_enable;
uniform sampler2D screen_image : hint_screen_texture, filter_linear;
uniform float rain_intensity = 1.65;
uniform float refraction = 1.2;
uniform float condensation = 0.22;
uniform vec2 uv_scale = vec2(12.844, 29.032);
uniform vec2 pane_grid = vec2(10.0, 15.592);
uniform float time_override = 0.0;

void fragment() {
  vec2 uv = UV * uv_scale;
  float relief = texture(water_relief, uv + vec2(0.0, time_override * 0.05 * rain_intensity)).r;
  vec2 cell = fract(UV * pane_grid) - 0.5;
  float mist = condensation * smoothstep(0.2, 0.5, max(abs(cell.x), abs(cell.y)));
  vec2 bend = (relief - 0.5) * 0.01 * refraction * vec2(1.0, 0.6);
  vec3 behind = texture(screen_image, SCREEN_UV + bend).rgb;
  ALBEDO = mix(behind, vec3(0.6, 0.68, 0.76), mist + 0.1);
  ALPHA = 0.7;
  ROUGHNESS = mix(0.05, 0.35, mist);
  SPECULAR = 0.6;
}
