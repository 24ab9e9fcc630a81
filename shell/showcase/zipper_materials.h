#pragma once

#include <functional>
#include <memory>

namespace orv {
class SceneTree;
class Shader;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

// The giant zipper's two shaders, carried in its own source and compiled
// at start-up, and the four materials it draws with: the plain metal
// (teeth, bottom stop, slider body, bail), its tab and tape variants, and
// the slit. Every material gets the package's katakana glyph sheet: an
// 8 x 8 grid of which 63 cells are used, a distance field in red (edge
// near 0.49), a small-size glyph in green and a faint extra mark in blue.
struct ZipperMaterials {
  static constexpr const char* GLYPH_SHEET = "showcase/matrix_katakana_atlas.png";
  static const char* const MATRIX_CODE;
  static const char* const VOID_CODE;

  std::shared_ptr<ShaderMaterial> metal;
  std::shared_ptr<ShaderMaterial> tab;
  std::shared_ptr<ShaderMaterial> tape;
  std::shared_ptr<ShaderMaterial> slit;

  // The compiled shaders, shared by every zipper.
  static std::shared_ptr<Shader> metal_shader();
  static std::shared_ptr<Shader> slit_shader();
  // New materials; without a tree (or a sheet in the package) they draw
  // without glyphs.
  static ZipperMaterials make(const SceneTree* tree);
  // The three metal materials.
  void for_each_metal(const std::function<void(ShaderMaterial&)>& fn) const;
};

}  // namespace orv::shell
