shader_type spatial;
render_mode unshaded, blend_mix, depth_draw_always, cull_back, shadows_disabled, fog_disabled;

// The emblem's cradle: cobalt glass whose rim catches the light. It forges
// as a bright seam sweeping round the band from its right end, then fades
// with the sunset.
uniform float forge : hint_range(0.0, 1.0) = 0.0;
uniform float sunset : hint_range(0.0, 1.0) = 0.0;

varying vec3 local_pos;
varying vec3 local_normal;

void vertex() {
  local_pos = VERTEX;
  local_normal = NORMAL;
}

void fragment() {
  // 0 at the right end, 1 at the left end, the long way round the bottom.
  float around = fract((atan(local_pos.y, local_pos.x) - 1.0472) / -6.2832);
  float seam = forge * 1.15 - around;
  float formed = smoothstep(0.0, 0.08, seam);
  float glow = exp(-seam * seam * 180.0) * step(0.0, seam) * (1.0 - smoothstep(0.9, 1.0, forge));
  vec3 n = normalize(NORMAL);
  float facing = clamp(dot(n, VIEW), 0.0, 1.0);
  float rim = pow(1.0 - facing, 2.4);
  float top = clamp(normalize(local_normal).y * 0.5 + 0.5, 0.0, 1.0);
  vec3 body = mix(vec3(0.010, 0.090, 0.62), vec3(0.051, 0.325, 1.0), 0.35 + 0.45 * top);
  vec3 color = body + vec3(0.55, 0.72, 1.0) * rim * 0.9 + vec3(0.75, 0.86, 1.0) * glow * 1.6;
  float alpha = clamp((0.78 + 0.2 * rim) * formed + glow, 0.0, 1.0) * (1.0 - sunset);
  if (alpha < 0.004) {
    discard;
  }
  ALBEDO = color;
  ALPHA = alpha;
}
