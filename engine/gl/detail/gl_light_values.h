#pragma once

// Internal to the backend: values as the lighting code of every pass reads
// them.

#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

// GLSL: how much of a local light (kind 1 omni, 2 spot, 3 area, lit from
// its centre) reaches `p`, with the way toward it in `L`, from the light
// arrays' entries: position (w the kind), direction (w the range) and
// params (falloff, cos of the cone, cone falloff). The fog passes light by it.
inline constexpr const char* kLocalLightGlsl = R"(
float orv_local_light(vec4 pos, vec4 dir, vec4 par, vec3 p, out vec3 L) {
  vec3 d = pos.xyz - p;
  float dist = length(d);
  L = d / max(dist, 1e-4);
  float atten = pow(max(1.0 - dist / max(dir.w, 1e-4), 0.0), par.x);
  float c = dot(-L, dir.xyz);
  int kind = int(pos.w + 0.5);
  if (kind == 2) {
    float rim = (1.0 - c) / max(1.0 - par.y, 1e-4);
    atten *= c > par.y ? max(1.0 - pow(rim, par.z), 0.0) : 0.0;
  } else if (kind == 3) {
    atten *= max(c, 0.0);
  }
  return atten;
}
)";

// A colour as the shaders light with it: linear, without alpha.
inline Vec3 linear_rgb(const Color& c) {
  const Color l = c.srgb_to_linear();
  return Vec3(l.r, l.g, l.b);
}

// A light's kind as the shaders' light arrays number it.
inline float light_kind_number(LightKind k) {
  switch (k) {
    case LightKind::Directional:
      return 0.0f;
    case LightKind::Omni:
      return 1.0f;
    case LightKind::Spot:
      return 2.0f;
    case LightKind::Area:
      return 3.0f;
  }
  return 1.0f;
}

}  // namespace orv::gl
