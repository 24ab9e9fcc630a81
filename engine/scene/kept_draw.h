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
#include "engine/render/draw_list.h"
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
  ObjectId source = kNoObject;
  GeometryKind kind = GeometryKind::Other;
  std::uint32_t layers = 0;
  ShadowCasting cast_shadow = ShadowCasting::On;
  // A billboarded label, which culling leaves in whatever its bounds say.
  bool billboard = false;
  Transform3D transform;
  Aabb box;  // world, the bounds culling uses
  Vec3 center{0.0f};      // the box's
  float diagonal = 0.0f;  // the box's, metres
  // The visibility range's ends (0 and 0: none).
  float range_begin = 0.0f, range_end = 0.0f;
  // A mesh node's mesh, at the version it was kept at (an edit of the mesh
  // makes the entry again), and each surface's first material (null: the
  // plain one); the chain of next passes is walked at each drawing.
  std::shared_ptr<Mesh> mesh;
  std::uint64_t mesh_version = 0;
  std::vector<std::shared_ptr<Material>> materials;
  std::shared_ptr<Material> overlay;

  // A label's items but where and how lit (see DrawListBuilder), made at
  // its first drawing: laying the glyphs out renders them.
  bool text_kept = false;
  std::vector<DrawItem> text;
  // The lights and probe picked for the bounds, and the world's pick serial
  // they were picked under (0: not yet; see World3D::pick_serial).
  std::uint64_t picked_at = 0;
  int light_count = 0;
  std::array<std::uint16_t, kMaxLightsPerDraw> lights{};
  int probe = -1;

  // Whether the mesh was edited since the entry was made.
  bool mesh_edited() const { return mesh && mesh->version() != mesh_version; }
};

// The entry of `node` as it is now (its dirty flag cleared).
void keep_draw(const GeometryInstance& node, KeptDraw& out);

}  // namespace orv
