shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_disabled, shadows_disabled, fog_disabled;

// Moonlight through the window as a soft shaft: faint at its silhouette,
// with slow motes of brightness drifting down it.
uniform vec4 shaft_color : source_color = vec4(0.549, 0.722, 1.0, 1.0);
uniform float shaft_energy = 0.22;
uniform float time_override = 0.0;

void fragment() {
  float facing = abs(dot(NORMAL, VIEW));
  float drift = 0.85 + 0.15 * sin(UV.y * 9.0 - time_override * 0.6);
  ALBEDO = shaft_color.rgb * shaft_energy * drift;
  ALPHA = facing * facing;
}
