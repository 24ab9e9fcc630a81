// What the probe's cube shows along the reflected view (where the ray
// leaves the probe's box, with box projection), rougher surfaces reading
// blurrier levels; it fades in from the box's faces over the blend distance.
vec3 orv_probe_light(vec3 n, vec3 ambient) {
  vec3 wn = normalize(mat3(orv_inv_view) * n);
  vec3 wp = (orv_inv_view * vec4(VERTEX, 1.0)).xyz;
  vec3 wv = normalize(orv_inv_view[3].xyz - wp);
  vec3 r = reflect(-wv, wn);
  if (orv_probe.y > 0.5) {
    vec3 safe = vec3(abs(r.x) < 1e-5 ? 1e-5 : r.x, abs(r.y) < 1e-5 ? 1e-5 : r.y, abs(r.z) < 1e-5 ? 1e-5 : r.z);
    vec3 far = max((orv_probe_max - wp) / safe, (orv_probe_min - wp) / safe);
    r = wp + r * min(min(far.x, far.y), far.z) - orv_probe_position.xyz;
  }
  vec3 seen = textureLod(orv_reflection, r, ROUGHNESS * orv_probe.w).rgb * orv_probe.x;
  vec3 inside = min(wp - orv_probe_min, orv_probe_max - wp);
  float w = clamp(min(min(inside.x, inside.y), inside.z) / max(orv_probe_position.w, 1e-4), 0.0, 1.0);
  return mix(ambient, seen, w);
}

