#pragma once

#include <memory>
#include <span>
#include <vector>

#include "engine/render/mesh.h"
#include "engine/render/mesh_deform.h"
#include "engine/render/multimesh.h"
#include "engine/render/skin.h"
#include "engine/scene/visual_instance.h"

namespace orv {

class Skeleton3D;

// Draws a mesh. Each surface is drawn with its active material: the node's
// material override, else the node's override for that surface, else the
// mesh's own surface material.
class MeshInstance : public GeometryInstance {
 public:
  explicit MeshInstance(std::string name = "MeshInstance") : GeometryInstance(std::move(name)) {}
  explicit MeshInstance(std::shared_ptr<Mesh> mesh, std::string name = "MeshInstance")
      : GeometryInstance(std::move(name)) {
    set_mesh(std::move(mesh));
  }

  const std::shared_ptr<Mesh>& mesh() const { return mesh_; }
  // Per-surface overrides are kept for the surfaces the new mesh still has,
  // blend shape weights for the shapes it still has (by index).
  void set_mesh(std::shared_ptr<Mesh> mesh);

  int surface_count() const { return mesh_ ? mesh_->surface_count() : 0; }
  // InvalidParameter for a surface the mesh does not have; the plain form
  // logs that and returns nothing.
  Error try_set_surface_override_material(int surface, std::shared_ptr<Material> material);
  void set_surface_override_material(int surface, std::shared_ptr<Material> material);
  std::shared_ptr<Material> surface_override_material(int surface) const;
  std::shared_ptr<Material> active_material(int surface) const;

  // ---- Blend shapes (the mesh's, weighted per instance) --------------------
  int blend_shape_count() const { return mesh_ ? mesh_->blend_shape_count() : 0; }
  // -1 when the mesh has no shape of that name.
  int find_blend_shape_by_name(std::string_view name) const { return mesh_ ? mesh_->find_blend_shape(name) : -1; }
  // 0 for an index out of range.
  float blend_shape_value(int shape) const;
  // Any finite weight (the shapes extrapolate outside 0..1); InvalidParameter
  // for a shape the mesh does not have or a weight that is not finite.
  [[nodiscard]] Error set_blend_shape_value(int shape, float weight);
  [[nodiscard]] Error set_blend_shape_value(std::string_view name, float weight);
  // One weight per blend shape of the mesh.
  const std::vector<float>& blend_shape_values() const { return blend_weights_; }

  // ---- Skinning ------------------------------------------------------------
  // With a skin and a skeleton found at `skeleton_path` (relative to this
  // node; ".." by default, the parent), the mesh is drawn skinned to the
  // skeleton's final pose; otherwise it is drawn as it is.
  const std::shared_ptr<Skin>& skin() const { return skin_; }
  void set_skin(std::shared_ptr<Skin> skin) {
    skin_ = std::move(skin);
    mark_draw_changed();
  }
  const std::string& skeleton_path() const { return skeleton_path_; }
  void set_skeleton_path(std::string path) {
    skeleton_path_ = std::move(path);
    mark_draw_changed();
  }
  Skeleton3D* skeleton() const;
  // One transform per bind of the skin, from this mesh's space at bind time
  // to where the skeleton's final pose puts it, in this node's space; empty
  // when the mesh is not drawn skinned. A bind naming no bone of the
  // skeleton keeps its vertices still.
  std::vector<Transform3D> skin_transforms() const;

  // A surface's vertices as drawn: blend shapes at this instance's weights,
  // then skinning; empty for a surface the mesh does not have.
  DeformedVertices deformed_surface(int surface) const;
  // Whether the drawn vertices leave the mesh's own: skinned to a skeleton,
  // or with a blend shape weighed in.
  bool moves_vertices() const;
  // The mesh a draw takes: the mesh itself, or while the vertices move, this
  // instance's own copy holding the deformed vertices, made again at each
  // call (so it carries a new version every frame it is drawn).
  std::shared_ptr<Mesh> drawn_mesh() const;
  // The same with blend shapes only, for a renderer that skins on the GPU:
  // the mesh itself while every weight is 0.
  std::shared_ptr<Mesh> blended_mesh() const;

  GeometryKind geometry_kind() const override { return GeometryKind::Mesh; }

 protected:
  // Skinned: the mesh's box carried by every bind and merged, which holds
  // every blend of them. Blend shape offsets are not counted; a caller whose
  // shapes reach far sets an extra cull margin.
  Aabb geometry_aabb() const override;
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
  void copy_into(MeshInstance& copy, DuplicateContext& copies) const;

 private:
  std::shared_ptr<Mesh> mesh_;
  std::vector<std::shared_ptr<Material>> surface_overrides_;
  std::vector<float> blend_weights_;
  std::shared_ptr<Skin> skin_;
  std::string skeleton_path_ = "..";
  // The copy of `mesh_` with the surfaces' vertices replaced by
  // deform_surface at these binds (none: blend shapes only).
  std::shared_ptr<Mesh> deformed_copy(std::span<const Transform3D> binds) const;

  mutable std::shared_ptr<Mesh> deformed_;
};

// Draws a multimesh: its mesh once per instance.
class MultiMeshInstance : public GeometryInstance {
 public:
  explicit MultiMeshInstance(std::string name = "MultiMeshInstance") : GeometryInstance(std::move(name)) {}
  explicit MultiMeshInstance(std::shared_ptr<MultiMesh> mm, std::string name = "MultiMeshInstance")
      : GeometryInstance(std::move(name)), multimesh_(std::move(mm)) {}

  const std::shared_ptr<MultiMesh>& multimesh() const { return multimesh_; }
  void set_multimesh(std::shared_ptr<MultiMesh> mm) { multimesh_ = std::move(mm); }

  GeometryKind geometry_kind() const override { return GeometryKind::MultiMesh; }

 protected:
  Aabb geometry_aabb() const override { return multimesh_ ? multimesh_->aabb() : Aabb(); }
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
  void copy_into(MultiMeshInstance& copy, DuplicateContext& copies) const;

 private:
  std::shared_ptr<MultiMesh> multimesh_;
};

}  // namespace orv
