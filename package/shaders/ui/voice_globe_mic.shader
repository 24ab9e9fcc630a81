shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never;

// The listening waveform: thirteen bars, the newest in the middle and older
// ones toward both ends, revealed from the centre once sound arrives.
uniform float envelope[13];
uniform float reveal = 0.0;

void fragment() {
  float x = abs(UV.x * 2.0 - 1.0);
  int slot = int(min(x * 13.0, 12.0));
  float level = envelope[slot];
  float bar = 0.12 + 0.88 * clamp(level, 0.0, 1.0);
  float y = abs(UV.y * 2.0 - 1.0);
  float inside = 1.0 - smoothstep(bar - 0.08, bar, y);
  float gap = smoothstep(0.1, 0.2, fract(x * 13.0)) * (1.0 - smoothstep(0.8, 0.9, fract(x * 13.0)));
  float shown = 1.0 - smoothstep(reveal - 0.05, reveal, x);
  ALBEDO = vec3(0.357, 0.537, 1.0);
  ALPHA = inside * gap * shown * 0.9;
}
