shader_type spatial;
render_mode unshaded, cull_front, blend_mix, depth_draw_never, shadows_disabled;

// The moonlit glasshouse around the viewer: the study's picture on the
// cube's inner faces, dissolving in as the passage arrives.
uniform sampler2D study : source_color, hint_default_black;
uniform float release_light = 1.0;
uniform float dissolve = 1.0;
uniform float clock = 0.0;

varying vec3 local_dir;

void vertex() {
  local_dir = VERTEX;
}

void fragment() {
  vec3 d = normalize(local_dir);
  vec2 pano = vec2(atan(d.x, -d.z) / 6.2831853 + 0.5, acos(clamp(d.y, -1.0, 1.0)) / 3.1415927);
  vec3 picture = texture(study, pano).rgb;
  float grain = fract(sin(dot(pano * 431.0, vec2(12.9898, 78.233)) + clock) * 43758.5453);
  float shown = smoothstep(dissolve - 0.05, dissolve + 0.05, grain * 0.9 + 0.05);
  ALBEDO = picture * (1.0 + 0.4 * release_light);
  ALPHA = shown;
}
