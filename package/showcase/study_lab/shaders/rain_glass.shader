shader_type spatial;
render_mode blend_mix, depth_draw_never, cull_disabled;

// Window glass with rain running down it: thin streaks that slide down at
// their own pace, a misted film, and the moon's glow caught in the wet.
uniform vec4 glass_tint : source_color = vec4(0.26, 0.34, 0.46, 1.0);
uniform vec4 moon_glow : source_color = vec4(0.32, 0.44, 0.59, 1.0);
uniform float rain_intensity : hint_range(0.0, 2.0) = 0.55;
uniform float opacity : hint_range(0.0, 1.0) = 0.13;
uniform float condensation : hint_range(0.0, 1.0) = 0.22;
uniform float time_override = 0.0;

void fragment() {
  float column = floor(UV.x * 48.0);
  float speed = 0.35 + fract(sin(column * 12.9898) * 43758.5453) * 0.5;
  float run = fract(UV.y * 3.0 + time_override * speed + column * 0.37);
  float streak = smoothstep(0.92, 1.0, run) * clamp(rain_intensity, 0.0, 1.0);
  ALBEDO = mix(glass_tint.rgb, moon_glow.rgb, streak) + condensation * 0.15;
  ALPHA = clamp(opacity + condensation * 0.2 + 0.3 * streak, 0.0, 1.0);
  ROUGHNESS = mix(0.08 + 0.3 * condensation, 0.02, streak);
  SPECULAR = 0.6;
  EMISSION = moon_glow.rgb * streak * 0.2;
}
