// Depth and height fog over a lit colour, glowing toward the sun.
vec3 orv_apply_fog(vec3 color) {
  if (orv_fog_color.a > 0.5) {
    float dist = length(VERTEX);
    float amount;
    if (orv_fog_params.y < 0.5) {
      amount = 1.0 - exp(-orv_fog_params.x * dist);
      if (orv_fog_params2.z > 0.0) {
        float y = (orv_inv_view * vec4(VERTEX, 1.0)).y;
        amount = max(amount, clamp((orv_fog_params2.y - y) * orv_fog_params2.z, 0.0, 1.0));
      }
    } else {
      float span = max(orv_fog_params.w - orv_fog_params.z, 1e-4);
      amount = pow(clamp((dist - orv_fog_params.z) / span, 0.0, 1.0), orv_fog_params2.x);
    }
    // Looking toward the sun, the fog glows with its light.
    vec3 fog = orv_fog_color.rgb;
    if (orv_fog_sun_color.a > 0.5 && orv_fog_sun.w > 0.0)
      fog += orv_fog_sun_color.rgb * orv_fog_sun.w * pow(max(dot(normalize(VERTEX), orv_fog_sun.xyz), 0.0), 8.0);
    color = mix(color, fog, clamp(amount, 0.0, 1.0));
  }
  return color;
}

