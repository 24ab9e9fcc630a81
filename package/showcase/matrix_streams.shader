shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled, shadows_disabled;

// Streams of code-rain glyphs along a path: every instance is one glyph of a
// stream whose frame has the glyph pitch as its unit, the stream's start as
// its origin, the run along +z and the drop down its -y from the bend.
// INSTANCE_CUSTOM holds (run, drop, energy, index + seed). Fun Mode's rain
// uniforms brighten the glyphs the wave has reached and dim them in the
// blackout; the portal hides what lies behind its opening.
uniform sampler2D glyph_sheet : hint_default_black, filter_linear_mipmap, repeat_disable;
uniform vec3 wave_heading = vec3(0.0, 0.0, -1.0);
uniform vec3 wave_origin = vec3(0.0);
uniform float wave_radius = 1000.0;
uniform float blackout = 0.0;
uniform vec4 guide_focus = vec4(0.0);
uniform vec4 seam_focus = vec4(0.0);
uniform float floor_y = 0.0;
uniform mat4 world_to_portal = mat4(1.0);
uniform float portal_open = 0.0;
uniform vec4 rip_impacts[16];
uniform vec4 rip_profiles[16];
uniform int rip_count = 0;
uniform float table_wave = 0.0;
uniform vec3 wave_table = vec3(0.0);
uniform vec4 wave_oval = vec4(0.0);
// The table top's size (x, z) the table letters are laid over.
uniform vec2 table_size = vec2(0.0);

varying float glyph;
varying float energy;
varying float reached;

void vertex() {
  vec4 c = INSTANCE_CUSTOM;
  float index = floor(c.w);
  float seed = c.w - index;
  float pitch = length(MODEL_MATRIX[0].xyz);
  float run = c.x / max(pitch, 0.0001);
  vec3 along = index <= run ? vec3(0.0, 0.0, index) : vec3(0.0, run - index, run);
  VERTEX = along + VERTEX;
  vec3 world = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  reached = 1.0 - smoothstep(wave_radius - 0.3, wave_radius, distance(world, wave_origin));
  glyph = floor(fract(seed * 61.0 + index * 0.37 + TIME * 0.5) * 63.0);
  energy = c.z;
}

void fragment() {
  vec2 cell = vec2(mod(glyph, 8.0), floor(glyph / 8.0));
  float ink = texture(glyph_sheet, (cell + UV) / 8.0).r;
  float light = ink * energy * reached * (1.0 - blackout);
  ALBEDO = vec3(0.2, 1.0, 0.5) * light;
  ALPHA = light;
}
