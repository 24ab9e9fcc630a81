#include "engine/scene/kept_draw.h"

#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"

namespace orv {

void keep_draw(const GeometryInstance& node, KeptDraw& out) {
  out.dirty = false;
  out.source = node.id();
  out.kind = node.geometry_kind();
  out.range_begin = node.visibility_range_begin();
  out.range_end = node.visibility_range_end();
  out.text_kept = false;
  out.text.clear();
  out.picked_at = 0;
  out.layers = node.layers();
  out.cast_shadow = node.cast_shadow();
  out.visible = node.is_visible_in_tree();
  // Read even while hidden: a transform the entry has read is one the node
  // tells about when it changes again.
  out.transform = node.global_transform();
  out.box = node.global_aabb();
  out.center = out.box.center();
  out.diagonal = glm::length(out.box.size);
  out.billboard = out.kind == GeometryKind::Text &&
                  static_cast<const TextLabel&>(node).billboard() != BillboardMode::Disabled;
  out.live = out.kind == GeometryKind::MultiMesh;
  out.mesh.reset();
  out.mesh_version = 0;
  out.materials.clear();
  out.overlay = node.material_overlay();
  if (out.kind != GeometryKind::Mesh) return;
  const auto& mesh_node = static_cast<const MeshInstance&>(node);
  // A skin or a weighed blend shape moves the vertices from frame to frame.
  out.live = mesh_node.skin() != nullptr || mesh_node.moves_vertices();
  if (out.live || !mesh_node.mesh()) return;
  out.mesh = mesh_node.mesh();
  out.mesh_version = out.mesh->version();
  out.materials.reserve(std::size_t(out.mesh->surface_count()));
  for (int s = 0; s < out.mesh->surface_count(); ++s) out.materials.push_back(mesh_node.active_material(s));
}

}  // namespace orv
