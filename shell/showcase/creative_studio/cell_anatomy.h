#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/rng.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/molecular_meshes.h"

namespace orv {
class Node3D;
class SceneTree;
class ShaderMaterial;
class Texture2D;
}  // namespace orv

namespace orv::shell {

class PortalGate;

// The cell's anatomy, built into its first hemisphere node: the membrane
// field texture, the nucleus with its chromatin, the filopodia, the
// extracellular cradle and seven particle batches. Every random choice comes
// from the cell's generator in the order nucleus, filopodia (none), cradle,
// particles, so the same seed gives the same anatomy.
class CellAnatomy {
 public:
  static constexpr std::uint64_t SEED = 57546;
  static constexpr const char* MembraneShader = "showcase/creative_studio/cell_membrane";
  static constexpr const char* TissueShader = "showcase/creative_studio/cell_split";
  static constexpr int FIELD_SIZE = 256;

  struct Group {
    const char* label;
    int count;
    float size_factor;
  };
  static const std::array<Group, 7>& groups();

  // Shaders come from the tree's package (none outside a tree); every
  // material made is registered with `portal` when given.
  CellAnatomy(const SceneTree* tree, PortalGate* portal = nullptr, std::uint64_t seed = SEED);

  // Everything, in the order that fixes the draws.
  void build(Node3D& half);

  // The two-channel field of the membranes, made on first use and kept:
  // red tileable cellular walls, green tileable fractal noise, 256 x 256
  // RG8 with mipmaps.
  const std::shared_ptr<Texture2D>& membrane_field();

  void _build_nucleus(Node3D& half);
  void _build_filopodia(Node3D& half);
  void _build_cradle(Node3D& half);
  void _build_particles(Node3D& half);

  // Every material made, in order.
  const std::vector<std::shared_ptr<ShaderMaterial>>& surfaces() const { return surfaces_; }
  // The particle batches, in group order.
  const std::vector<Batch>& particles() const { return particles_; }
  const std::shared_ptr<ShaderMaterial>& nucleus_material() const { return nucleus_; }

  // The cell's one material maker: `tissue`, `inner_glow` and `energy` set,
  // registered with the portal, added to the surfaces. Membranes also take
  // an opacity, an iridescence and a render priority.
  std::shared_ptr<ShaderMaterial> make(const char* shader, const char* tint, const char* glow, float energy,
                                       Geometry::Parameters more = {});
  std::shared_ptr<ShaderMaterial> membrane(const char* tint, const char* glow, float energy, float opacity,
                                           float iridescence, int priority, Geometry::Parameters more = {});

 private:

  const SceneTree* tree_;
  PortalGate* portal_;
  Rng rng_;
  std::shared_ptr<Texture2D> field_;
  std::shared_ptr<ShaderMaterial> nucleus_;
  std::vector<std::shared_ptr<ShaderMaterial>> surfaces_;
  std::vector<Batch> particles_;
};

}  // namespace orv::shell
