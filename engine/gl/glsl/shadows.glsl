// The cube face (+x, -x, +y, -y, +z, -z) a direction from an omni light
// falls in, and that face's clip space (a 90 degree view with the face's up,
// as the backend draws its casters; near as the backend takes it).
int orv_cube_face(vec3 d) {
  vec3 a = abs(d);
  if (a.x >= a.y && a.x >= a.z) return d.x > 0.0 ? 0 : 1;
  if (a.y >= a.z) return d.y > 0.0 ? 2 : 3;
  return d.z > 0.0 ? 4 : 5;
}

vec4 orv_omni_face_clip(int face, vec3 d, float range) {
  // The point in the face's view: its right, up and back axes (the face
  // direction f, right = f x up, up' = right x f) are whole axes, so the
  // point's coordinates there are its own, reordered and signed. Picked
  // rather than looked up: every light pays for this, shadowed by a cube
  // or not, as the software rasteriser runs both sides of a branch.
  vec3 v = face == 0   ? vec3(-d.z, -d.y, -d.x)
           : face == 1 ? vec3(d.z, -d.y, d.x)
           : face == 2 ? vec3(d.x, d.z, -d.y)
           : face == 3 ? vec3(d.x, -d.z, d.y)
           : face == 4 ? vec3(d.x, -d.y, -d.z)
                       : vec3(-d.x, -d.y, d.z);
  float n = max(0.01, range * 0.002);
  float fr = range;
  return vec4(v.x, v.y, (fr + n) / (n - fr) * v.z + 2.0 * fr * n / (n - fr), -v.z);
}

// How much of light i reaches LIGHT_VERTEX past what casts shadows: 1 for
// a light without a map and outside its map. L points to the light; `dist`
// is the distance to it (0 for a directional light).
float orv_shadow(int i, vec3 L, float dist) {
  vec4 sp = orv_shadow_params[i];
  if (sp.x < 0.0) return 1.0;
  vec4 st = orv_shadow_texel[i];
  float texel = st.x + st.y * dist;
  // The geometric normal: a normal map's detail would only move the acne.
  vec3 n = normalize(orv_v_normal) * (gl_FrontFacing ? 1.0 : -1.0);
  float cos_nl = clamp(dot(n, L), 0.0, 1.0);
  float sin_nl = sqrt(1.0 - cos_nl * cos_nl);
  vec3 p = LIGHT_VERTEX + n * (sp.w * texel * sin_nl) + L * (sp.z * texel);
  vec4 m = orv_shadow_matrix[i] * vec4(p, 1.0);
  float layer = sp.x;
  if (int(orv_light_position[i].w + 0.5) == 1) {
    // An omni light's cube: the face the point lies in, seen from the light.
    int face = orv_cube_face(m.xyz);
    layer += float(face);
    m = orv_omni_face_clip(face, m.xyz, orv_light_direction[i].w);
    m.xyz = m.xyz * 0.5 + 0.5 * m.w;
  }
  vec3 c = m.xyz / m.w;
  if (m.w <= 0.0 || any(lessThan(c, vec3(0.0))) || any(greaterThan(c, vec3(1.0)))) return 1.0;
  float lit = texture(orv_shadow_maps, vec4(c.xy, layer, c.z));
  // A light with a size widens the edge by how large it looks in its map:
  // its radius in texels across a directional light's map, or the angle it
  // spans from here in a positional light's.
  float size = orv_light_params[i].w;
  float spread = 0.0;
  if (size > 0.0)
    spread = dist > 0.0 ? size / dist / max(st.y, 1e-6) : size / max(st.x, 1e-6);
  float r = (st.z + min(spread, 32.0)) * st.w;
  // An area light's edge is wide enough for a ring of taps to step over a
  // small caster: sixteen more, spread evenly over the disc. The software
  // rasteriser shades a group of pixels together and runs both sides of a
  // branch for them; a loop it leaves once none of them goes on. A count
  // the compiler cannot know keeps this one a loop, so other lights pay
  // for one pass of it, not sixteen.
  int area_taps = r > 0.0 && int(orv_light_position[i].w + 0.5) == 3 ? 16 : 0;
  for (int k = 0; k < area_taps; ++k) {
    float a = float(k) * 2.39996;
    lit += texture(orv_shadow_maps, vec4(c.xy + vec2(cos(a), sin(a)) * r * sqrt((float(k) + 0.5) / 16.0), layer, c.z));
  }
  if (area_taps > 0) {
    lit /= 17.0;
  } else if (r > 0.0) {
    // Eight more taps on a ring around the point soften the edge: every
    // other one first, a cross around the point. Where the cross and the
    // point are all wholly lit, or all wholly shadowed, the point lies off
    // any edge and the other four would read the same: they are left out.
    // Most of a view lies off the edges, and the software rasteriser leaves
    // a loop as soon as none of the pixels it shades together goes on, if
    // the loop is still one: its count comes from a uniform (sp.x is a
    // layer, never below 0 here), so the compiler cannot unroll it.
    int taps = 1;
    int ring = 8 + int(min(sp.x, 0.0));
    for (int k = 0; k < ring; ++k) {
      if (k == 4 && (lit == 0.0 || lit == 5.0)) break;
      int j = k < 4 ? 2 * k : 2 * (k - 4) + 1;
      float a = float(j) * 0.785398 + 0.392699;
      lit += texture(orv_shadow_maps, vec4(c.xy + vec2(cos(a), sin(a)) * r, layer, c.z));
      ++taps;
    }
    lit /= float(taps);
  }
  return 1.0 - sp.y * (1.0 - lit);
}

