shader_type spatial;
render_mode blend_mix, depth_draw_never, cull_disabled;

// Window glass with rain running down it: thin streaks that slide down at
// their own pace and bend the light that comes through.
uniform vec4 glass_tint : source_color = vec4(0.62, 0.72, 0.86, 1.0);
uniform float rain_amount : hint_range(0.0, 1.0) = 0.7;
uniform float time_override = 0.0;

void fragment() {
  float column = floor(UV.x * 48.0);
  float speed = 0.35 + fract(sin(column * 12.9898) * 43758.5453) * 0.5;
  float run = fract(UV.y * 3.0 + time_override * speed + column * 0.37);
  float streak = smoothstep(0.92, 1.0, run) * rain_amount;
  ALBEDO = glass_tint.rgb * (0.85 + 0.3 * streak);
  ALPHA = 0.16 + 0.3 * streak;
  ROUGHNESS = mix(0.08, 0.02, streak);
  SPECULAR = 0.6;
}
