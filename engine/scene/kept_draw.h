#pragma once

// What the draw list keeps of one geometry node from frame to frame: the
// part of its drawing that depends on the node alone (where it is, its
// bounds, whether it shows, its mesh and materials), made again only after
// the node says it changed. What depends on the camera (culling, depth,
// level of detail, lights and probes) is still worked out every frame.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/transform.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/visual_instance.h"

namespace orv {

struct KeptDraw {
  // Made again before the next drawing: new, or the node changed since.
  bool dirty = true;
  // Made again at every drawing, because what it draws moves without the
  // node saying so: a multimesh's instances, a skinned or blended mesh.
  bool live = false;
  // Visible in the tree when it was made.
  bool visible = false;
  GeometryKind kind = GeometryKind::Other;
  std::uint32_t layers = 0;
  ShadowCasting cast_shadow = ShadowCasting::On;
  // A billboarded label, which culling leaves in whatever its bounds say.
  bool billboard = false;
  Transform3D transform;
  Aabb box;  // world, the bounds culling uses
  // A mesh node's mesh, at the version it was kept at (an edit of the mesh
  // makes the entry again), and each surface's first material (null: the
  // plain one); the chain of next passes is walked at each drawing.
  std::shared_ptr<Mesh> mesh;
  std::uint64_t mesh_version = 0;
  std::vector<std::shared_ptr<Material>> materials;
  std::shared_ptr<Material> overlay;

  // Whether the mesh was edited since the entry was made.
  bool mesh_edited() const { return mesh && mesh->version() != mesh_version; }
};

// The entry of `node` as it is now (its dirty flag cleared).
void keep_draw(const GeometryInstance& node, KeptDraw& out);

}  // namespace orv
