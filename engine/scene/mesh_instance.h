#pragma once

#include <memory>
#include <vector>

#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene/visual_instance.h"

namespace orv {

// Draws a mesh. Each surface is drawn with its active material: the node's
// material override, else the node's override for that surface, else the
// mesh's own surface material.
class MeshInstance : public GeometryInstance {
 public:
  explicit MeshInstance(std::string name = "MeshInstance") : GeometryInstance(std::move(name)) {}
  explicit MeshInstance(std::shared_ptr<Mesh> mesh, std::string name = "MeshInstance")
      : GeometryInstance(std::move(name)), mesh_(std::move(mesh)) {}

  const std::shared_ptr<Mesh>& mesh() const { return mesh_; }
  // Per-surface overrides are kept for the surfaces the new mesh still has.
  void set_mesh(std::shared_ptr<Mesh> mesh);

  int surface_count() const { return mesh_ ? mesh_->surface_count() : 0; }
  // InvalidParameter for a surface the mesh does not have.
  Error set_surface_override_material(int surface, std::shared_ptr<Material> material);
  std::shared_ptr<Material> surface_override_material(int surface) const;
  std::shared_ptr<Material> active_material(int surface) const;

  GeometryKind geometry_kind() const override { return GeometryKind::Mesh; }

 protected:
  Aabb geometry_aabb() const override { return mesh_ ? mesh_->aabb() : Aabb(); }

 private:
  std::shared_ptr<Mesh> mesh_;
  std::vector<std::shared_ptr<Material>> surface_overrides_;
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

 private:
  std::shared_ptr<MultiMesh> multimesh_;
};

}  // namespace orv
