#pragma once

#include <optional>

#include "engine/render/material.h"
#include "engine/render/shader.h"

namespace orv {

// How a surface is drawn: which faces, how it blends over what is there and
// what it does with depth. Decided by the material alone, so the scene can
// sort by it before any backend sees the draw.
struct DrawState {
  CullMode cull = CullMode::Back;
  BlendMode blend = BlendMode::Mix;
  // Drawn in the alpha pass, after everything opaque.
  bool transparent = false;
  bool depth_test = true;
  bool depth_write = true;
  // Samples the colour or depth the opaque pass left (a screen or depth texture).
  bool reads_screen = false;
  // Transparent, with the depth of its opaque part (alpha 0.99 and above)
  // drawn with what is opaque: later transparent surfaces behind that part
  // stay hidden, those behind its see-through part still show.
  bool depth_prepass = false;
  // The material's stencil test and write.
  StencilState stencil;

  bool operator==(const DrawState&) const = default;
};

DrawState draw_state_of(const StandardMaterial& material);
// From a spatial shader's render modes and what its code writes: ALPHA makes
// it transparent unless the alpha is cut out (scissor or hash).
DrawState draw_state_of(const Shader& shader);
// The state with the material's own stencil; null for a material that
// cannot draw a surface: a shader material without a spatial shader, or a
// kind of material the renderers do not know.
std::optional<DrawState> surface_draw_state(const Material& material);

}  // namespace orv
