shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never, fog_disabled, shadows_disabled;

// The outline of the tabletop under a carried thing: a ribbon laid along
// the table's edge. UV.x runs along the line from its start (from -halo
// before it to length + halo after it), UV.y across it (-halo to +halo);
// UV2.x holds the line's length.

uniform vec4 edge_color : source_color = vec4(0.78, 0.93, 1.0, 1.0);
uniform float opacity = 0.85;
// Half the ribbon's width in metres, as the ribbon is built.
uniform float halo = 0.02;
// How much of the half width is the bright core.
uniform float core = 0.3;

void fragment() {
  float across = abs(UV.y) / halo;
  float before = max(-UV.x, 0.0);
  float after = max(UV.x - UV2.x, 0.0);
  float beyond = max(before, after) / halo;
  float d = length(vec2(across, beyond));
  float glow = 1.0 - smoothstep(core, 1.0, d);
  ALBEDO = edge_color.rgb;
  ALPHA = glow * opacity;
}
