shader_type spatial;
// The rough ER terraces: cisterna walls (uv.x along the cisterna, uv.y the
// margin weight) or, with `ribosome`, the polysomes on their margins; the
// vertex colour is the tint in linear light.
render_mode cull_back, diffuse_burley, specular_schlick_ggx;
#include "showcase/living_scale/living_membrane"

uniform bool ribosome = false;

void fragment() {
  float rim = living_membrane_rim(NORMAL, VERTEX, 2.0);
  if (ribosome) {
    ALBEDO = COLOR.rgb;
    ROUGHNESS = 0.55;
    EMISSION = COLOR.rgb * (0.10 + 0.25 * rim);
  } else {
    float margin = clamp(UV.y, 0.0, 1.0);
    ALBEDO = COLOR.rgb * mix(0.8, 1.0, margin);
    ROUGHNESS = 0.4;
    EMISSION = COLOR.rgb * (0.05 + 0.30 * rim * margin) * (0.9 + 0.1 * sin(20.0 * UV.x));
  }
  FOG = cytoplasm_fog(length(VERTEX));
}
