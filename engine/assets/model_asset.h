#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/transform.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/node3d.h"

namespace orv {

// An imported model: meshes, materials and the node hierarchy, built once
// and never changed, so any number of scene subtrees can share it.
class ModelAsset {
 public:
  struct ModelNode {
    std::string name;
    Transform3D transform;   // relative to the parent node
    int mesh = -1;           // index into `meshes`, -1 for none
    std::vector<int> children;
  };

  // In the file's mesh order; a mesh whose primitives were all skipped
  // (points, lines) has no surfaces.
  std::vector<std::shared_ptr<Mesh>> meshes;
  // In the file's material order (the index space of a tint).
  std::vector<std::shared_ptr<StandardMaterial>> materials;
  std::vector<ModelNode> nodes;
  // Top-level nodes of the shown scene.
  std::vector<int> roots;
  // The box of every mesh as placed, in the model's own frame; empty for a
  // model without geometry.
  Aabb bounds;
  bool has_geometry = false;

  // A new subtree: a Node3D named `name` holding one node per model node
  // (MeshInstance where the node has a mesh). Meshes and materials are shared.
  std::unique_ptr<Node3D> instance(const std::string& name = "Model") const;
  int triangle_count() const;
};

}  // namespace orv
