// Display curves over linear light, shared by the surface shaders (drawing
// straight to a display target) and the HDR resolve. The AgX curve works in
// log2 space between -12.47 and +4.03 stops, through its own primaries; its
// polynomial gives display values, brought back to linear by a 2.2 power so
// that one encoding to sRGB follows every curve alike. Its contrast spreads
// the log values from middle grey's before the polynomial.
vec3 orv_agx(vec3 c, float contrast) {
  const mat3 inset = mat3(0.842479062253094, 0.0423282422610123, 0.0423756549057051,
                          0.0784335999999992, 0.878468636469772, 0.0784336,
                          0.0792237451477643, 0.0791661274605434, 0.879142973793104);
  const mat3 outset = mat3(1.19687900512017, -0.0528968517574562, -0.0529716355144438,
                           -0.0980208811401368, 1.15190312990417, -0.0980434501171241,
                           -0.0990297440797205, -0.0989611768448433, 1.15107367264116);
  const float min_ev = -12.47393, max_ev = 4.026069;
  vec3 l = clamp(log2(max(inset * c, vec3(1e-10))), min_ev, max_ev);
  l = (l - min_ev) / (max_ev - min_ev);
  const float grey = (-2.4739312 - min_ev) / (max_ev - min_ev);  // log2(0.18), placed alike
  l = clamp(grey + (l - grey) * contrast, 0.0, 1.0);
  vec3 l2 = l * l;
  vec3 l4 = l2 * l2;
  vec3 d = 15.5 * l4 * l2 - 40.14 * l4 * l + 31.96 * l4 - 6.868 * l2 * l + 0.4298 * l2 + 0.1191 * l - 0.00232;
  return pow(max(outset * d, vec3(0.0)), vec3(2.2));
}

// mode: 0 linear, 1 Reinhard, 2 filmic, 3 ACES, 4 AgX; `white` is the linear
// value that reaches full white (Reinhard, filmic), `contrast` AgX's.
vec3 orv_tonemap_curve(vec3 c, int mode, float white, float contrast) {
  c = max(c, vec3(0.0));
  white = max(white, 1e-3);
  if (mode == 1) {
    c = c * (1.0 + c / (white * white)) / (1.0 + c);
  } else if (mode == 2) {
    const float A = 0.15, B = 0.50, C = 0.10, D = 0.20, Ef = 0.02, F = 0.30;
    vec3 x = c * 2.0;
    vec3 curve = ((x * (A * x + C * B) + D * Ef) / (x * (A * x + B) + D * F)) - Ef / F;
    float w = white * 2.0;
    float wc = ((w * (A * w + C * B) + D * Ef) / (w * (A * w + B) + D * F)) - Ef / F;
    c = curve / wc;
  } else if (mode == 3) {
    c = (c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14);
  } else if (mode == 4) {
    c = orv_agx(c, contrast);
  }
  return clamp(c, 0.0, 1.0);
}

vec3 orv_linear_to_srgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
