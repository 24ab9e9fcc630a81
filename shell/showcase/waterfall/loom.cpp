#include "shell/showcase/waterfall/loom.h"

#include <cstdint>

#include "engine/render/material.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv::shell {

void GlyphLoom::build(const SceneTree& tree, const ShaderValue& glyph_atlas) {
  ink_ = Geometry::material(Geometry::package_shader(tree, SHADER), {{"shell_count", std::int32_t(0)}});
  if (!std::holds_alternative<std::monostate>(glyph_atlas)) Geometry::set_uniform(*ink_, "glyph_atlas", glyph_atlas);
}

void GlyphLoom::tick(const Vec3& destination, float travel) {
  if (!ink_) return;
  Geometry::set_uniform(*ink_, "stream_target", destination);
  Geometry::set_uniform(*ink_, "stream_travel", travel);
}

void GlyphLoom::reset() {
  if (ink_) Geometry::set_uniform(*ink_, "stream_travel", 0.0f);
}

}  // namespace orv::shell
