#pragma once

#include <memory>

#include "engine/render/shader_value.h"
#include "engine/scene/node3d.h"

namespace orv {
class SceneTree;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

// The glyph cloud that clothes the code-rain figure, drawn by one shader
// material, `ink`. The guide reads its `shell_count` (glyphs sampled on the
// avatar's surface) to decide whether the figure pours itself into the
// portal, and sets the stream's `source`, `bend_a` and `bend_b` on it.
//
// This build keeps the ink and the stream values only: no glyph particles
// are woven onto the avatar yet, so `shell_count` stays 0 and a streaming
// guide draws its light ribbon instead.
class GlyphLoom : public Node3D {
 public:
  static constexpr const char* SHADER = "showcase/waterfall/filaments";

  GlyphLoom() : Node3D("GlyphLoom") {}

  const std::shared_ptr<ShaderMaterial>& ink() const { return ink_; }
  // Makes the ink (needs the tree for the package shader) with the glyph
  // texture the figure draws with.
  void build(const SceneTree& tree, const ShaderValue& glyph_atlas);
  // The stream's end point (world) and how far the figure has travelled.
  void tick(const Vec3& destination, float travel);
  void reset();

 private:
  std::shared_ptr<ShaderMaterial> ink_;
};

}  // namespace orv::shell
