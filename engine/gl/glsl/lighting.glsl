// The lighting model of one light on a surface: Burley diffuse (Lambert
// under ORV_DIFFUSE_LAMBERT), Schlick-GGX specular, backlight, cheap
// subsurface wrap, rim and clearcoat; a shader's own light() in its place
// under ORV_USER_LIGHT.
float orv_pow5(float x) { float x2 = x * x; return x2 * x2 * x; }

// Schlick-GGX specular lobe: GGX distribution, Smith-Schlick visibility and
// Schlick's Fresnel, scaled like the diffuse term (light energy 1 on a white
// surface facing the light reads 1).
vec3 orv_ggx(float NdotL, float NdotV, float NdotH, float LdotH, float roughness, vec3 f0) {
  float a = max(roughness * roughness, 0.002);
  float a2 = a * a;
  float d = NdotH * NdotH * (a2 - 1.0) + 1.0;
  float D = a2 / (3.14159265 * d * d);
  float k = a * 0.5;
  float vis = 1.0 / ((NdotL * (1.0 - k) + k) * (NdotV * (1.0 - k) + k));
  vec3 F = f0 + (1.0 - f0) * orv_pow5(1.0 - LdotH);
  return F * (D * vis * 0.25 * NdotL * 3.14159265);
}

void orv_light(vec3 L, vec3 color, float atten, float spec_amount, bool directional, vec3 N, vec3 V, vec3 f0,
               inout vec3 diffuse, inout vec3 specular) {
#ifdef ORV_USER_LIGHT
  LIGHT = L;
  LIGHT_COLOR = color;
  ATTENUATION = atten;
  SPECULAR_AMOUNT = spec_amount;
  LIGHT_IS_DIRECTIONAL = directional;
  DIFFUSE_LIGHT = diffuse;
  SPECULAR_LIGHT = specular;
  light();
  diffuse = DIFFUSE_LIGHT;
  specular = SPECULAR_LIGHT;
#else
  float NdotL_raw = dot(N, L);
  float NdotL = max(NdotL_raw, 0.0);
  float NdotV = max(dot(N, V), 1e-4);
  vec3 H = normalize(L + V);
  float LdotH = max(dot(L, H), 0.0);
  float NdotH = max(dot(N, H), 0.0);
  vec3 radiance = color * atten;
#ifdef ORV_DIFFUSE_LAMBERT
  float term = NdotL;
#else
  // Burley: retro-reflection grows with roughness at grazing angles.
  float fd90 = 0.5 + 2.0 * LdotH * LdotH * ROUGHNESS;
  float term = (1.0 + (fd90 - 1.0) * orv_pow5(1.0 - NdotL)) * (1.0 + (fd90 - 1.0) * orv_pow5(1.0 - NdotV)) * NdotL;
#endif
  diffuse += radiance * term;
  diffuse += BACKLIGHT * radiance * max(-NdotL_raw, 0.0);
  // Light scattered under the surface, cheaply: it wraps past the
  // terminator as far as the strength says (1: to the far pole), reaching
  // the side turned away from the light; the albedo tints it like the rest.
  if (SSS_STRENGTH > 0.0) {
    float s = min(SSS_STRENGTH, 1.0);
    float wrapped = max((NdotL_raw + s) / (1.0 + s), 0.0);
    diffuse += radiance * max(wrapped - NdotL, 0.0) * s;
  }
  // The rim carries its own colour (the light's at tint 0, the albedo's at
  // 1), so it stays out of the diffuse sum that the albedo multiplies later.
  if (RIM > 0.0) {
    float rim = pow(1.0 - NdotV, max((1.0 - ROUGHNESS) * 16.0, 1.0));
    specular += radiance * rim * RIM * mix(vec3(1.0), ALBEDO, RIM_TINT) * NdotL * (1.0 - METALLIC);
  }
#ifndef ORV_SPECULAR_DISABLED
  if (NdotL > 0.0) {
    specular += radiance * spec_amount * 2.0 * orv_ggx(NdotL, NdotV, NdotH, LdotH, ROUGHNESS, f0);
    if (CLEARCOAT > 0.0)
      specular += radiance * CLEARCOAT * 0.25 * orv_ggx(NdotL, NdotV, NdotH, LdotH, CLEARCOAT_ROUGHNESS, vec3(0.04));
  }
#endif
#endif
}

