#pragma once

// Internal to the backend: values as the lighting code of every pass reads
// them.

#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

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
