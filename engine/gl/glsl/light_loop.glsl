// A shaded surface's colour from what its code left in the built-ins: every
// light of the draw through orv_light (shadowed unless ORV_SHADOWS_DISABLED,
// coloured by a projector's picture), then the ambient light (the view's or
// its probe's own; none under ORV_AMBIENT_DISABLED) and the probe's or
// sky's reflection (none under ORV_SPECULAR_DISABLED). Under ORV_SHADOW_TO_OPACITY only the shadow shows:
// ALPHA becomes how shadowed the surface is.
vec3 orv_lit_color() {
  vec3 orv_n = normalize(NORMAL);
  vec3 orv_f0 = mix(vec3(0.16 * SPECULAR * SPECULAR), ALBEDO, METALLIC);
  vec3 orv_diffuse = DIFFUSE_LIGHT;
  vec3 orv_specular = SPECULAR_LIGHT;
  float orv_shadowed = 0.0;
  for (int i = 0; i < orv_light_count; ++i) {
    vec4 pos = orv_light_position[i];
    vec4 dir = orv_light_direction[i];
    vec4 par = orv_light_params[i];
    int kind = int(pos.w + 0.5);
    vec3 L;
    float atten = 1.0;
    float dist = 0.0;
    if (kind == 0) {
      L = -dir.xyz;
    } else {
      // An area light shines from the point of its rectangle nearest the surface.
      vec3 from = pos.xyz;
      if (kind == 3) {
        vec3 ar = orv_light_area_right[i].xyz, au = orv_light_area_up[i].xyz;
        vec3 off = LIGHT_VERTEX - pos.xyz;
        from += ar * clamp(dot(off, ar) / max(dot(ar, ar), 1e-8), -1.0, 1.0) +
                au * clamp(dot(off, au) / max(dot(au, au), 1e-8), -1.0, 1.0);
      }
      vec3 d = from - LIGHT_VERTEX;
      dist = length(d);
      L = d / max(dist, 1e-4);
      atten = pow(max(1.0 - dist / max(dir.w, 1e-4), 0.0), par.x);
      float c = dot(-L, dir.xyz);
      if (kind == 2) {
        float rim = (1.0 - c) / max(1.0 - par.y, 1e-4);
        atten *= c > par.y ? max(1.0 - pow(rim, par.z), 0.0) : 0.0;
      } else if (kind == 3) {
        atten *= max(c, 0.0);
      }
    }
#ifndef ORV_SHADOWS_DISABLED
    if (atten > 0.0) {
      float orv_lit = orv_shadow(i, L, dist);
      atten *= orv_lit;
      orv_shadowed = max(orv_shadowed, 1.0 - orv_lit);
    }
#endif
    // A spot's picture, or the panorama around an omni light, colours its
    // light where it falls.
    vec3 orv_lc = orv_light_color[i].rgb;
    if (orv_light_projector[i].x >= 0.0 && atten > 0.0) {
      vec2 puv;
      if (kind == 1) {
        vec3 f = dir.xyz, u = orv_light_area_up[i].xyz;
        vec3 d = -L;
        vec3 ld = vec3(dot(d, cross(f, u)), dot(d, u), -dot(d, f));
        puv = vec2(atan(ld.x, -ld.z) / 6.28318530718 + 0.5, 1.0 - acos(clamp(ld.y, -1.0, 1.0)) / 3.14159265359);
        // Its left and right edges meet behind the light: no frame there.
        float half_texel = 0.5 / float(textureSize(orv_projectors, 0).x);
        puv.x = clamp(puv.x, half_texel, 1.0 - half_texel);
      } else {
        vec4 pm = orv_shadow_matrix[i] * vec4(LIGHT_VERTEX, 1.0);
        puv = pm.xy / pm.w;
      }
      orv_lc *= texture(orv_projectors, vec3(puv.x, 1.0 - puv.y, orv_light_projector[i].x)).rgb;
    }
    orv_light(L, orv_lc, atten, orv_light_color[i].a, kind == 0, orv_n, VIEW, orv_f0, orv_diffuse, orv_specular);
  }
  orv_diffuse *= mix(1.0, AO, AO_LIGHT_AFFECT);
#ifdef ORV_AMBIENT_DISABLED
  vec3 orv_ambient_light = vec3(0.0);
#else
  vec3 orv_ambient_light = (orv_probe_ambient.w > 0.5 ? orv_probe_ambient.rgb : orv_ambient) * AO;
#endif
  float orv_nv = max(dot(orv_n, VIEW), 1e-4);
#ifndef ORV_SPECULAR_DISABLED
  vec3 orv_env = orv_probe.z > 0.5 ? orv_probe_light(orv_n, orv_ambient_light) : orv_ambient_light;
  orv_specular += orv_env * (orv_f0 + (max(vec3(1.0 - ROUGHNESS), orv_f0) - orv_f0) * orv_pow5(1.0 - orv_nv));
#endif
  vec3 orv_color = ALBEDO * (1.0 - METALLIC) * (orv_diffuse + orv_ambient_light) + orv_specular + EMISSION;
#ifdef ORV_SHADOW_TO_OPACITY
  ALPHA = min(ALPHA, orv_shadowed);
#endif
  return orv_color;
}
