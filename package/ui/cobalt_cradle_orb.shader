shader_type spatial;
render_mode unshaded, blend_mix, depth_draw_always, cull_back, shadows_disabled, fog_disabled;

// The emblem's glass orb: clear in the middle, cobalt at its rim, with a
// slow inner swirl; it condenses in and fades with the sunset.
uniform float radius = 0.0533;
uniform float condense : hint_range(0.0, 1.0) = 0.0;
uniform float sunset : hint_range(0.0, 1.0) = 0.0;
uniform float elapsed = 0.0;

varying vec3 local_pos;

void vertex() {
  local_pos = VERTEX;
}

void fragment() {
  vec3 n = normalize(NORMAL);
  float facing = clamp(dot(n, VIEW), 0.0, 1.0);
  float rim = pow(1.0 - facing, 2.2);
  vec3 p = local_pos / max(radius, 0.0001);
  float swirl = 0.5 + 0.5 * sin(atan(p.y, p.x) * 3.0 + p.z * 4.0 - elapsed * 2.2);
  float highlight = pow(clamp(dot(n, normalize(vec3(-0.4, 0.7, 0.6))), 0.0, 1.0), 40.0);
  vec3 color = mix(vec3(0.05, 0.20, 0.85), vec3(0.55, 0.75, 1.0), rim) + vec3(1.0) * highlight * 0.9 +
               vec3(0.10, 0.30, 1.0) * swirl * 0.25 * (1.0 - rim);
  float alpha = clamp(0.18 + 0.7 * rim + 0.6 * highlight + 0.1 * swirl, 0.0, 1.0) * condense * (1.0 - sunset);
  if (alpha < 0.004) {
    discard;
  }
  ALBEDO = color;
  ALPHA = alpha;
}
