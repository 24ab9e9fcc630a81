/*
 * Holds a node's mesh with its material overrides, blend weights and skin, and works out the
 * vertices as posed. skin_transforms turns the skeleton's pose into one matrix per bind; the
 * bounds, deformed_surface and drawn_mesh build on it, while blended_mesh applies the weights
 * alone. Deformed results are written to deformed_, a duplicate, and not to mesh_, which other
 * nodes may share. The setters here call mark_draw_changed so that what is kept for drawing gets
 * made again.
 */
#include "engine/scene/mesh_instance.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/scene/skeleton3d.h"

namespace orv {

void MeshInstance::set_mesh(std::shared_ptr<Mesh> mesh) {
  mesh_ = std::move(mesh);
  // Overrides for surfaces the new mesh also has stay in force; only those past its last surface
  // are dropped. Weights likewise keep their values by index, and added shapes start at 0.
  if (surface_overrides_.size() > std::size_t(surface_count())) surface_overrides_.resize(std::size_t(surface_count()));
  blend_weights_.resize(std::size_t(blend_shape_count()), 0.0f);
  mark_draw_changed();
}

Error MeshInstance::try_set_surface_override_material(int surface, std::shared_ptr<Material> material) {
  if (surface < 0 || surface >= surface_count()) return Error::InvalidParameter;
  // The list grows only as far as needed: overriding surface 2 first makes three slots, and the
  // null ones at 0 and 1 mean no override.
  if (surface_overrides_.size() <= std::size_t(surface)) surface_overrides_.resize(std::size_t(surface) + 1);
  surface_overrides_[std::size_t(surface)] = std::move(material);
  mark_draw_changed();
  return Error::Ok;
}

void MeshInstance::set_surface_override_material(int surface, std::shared_ptr<Material> material) {
  if (try_set_surface_override_material(surface, std::move(material)) != Error::Ok)
    log::warn("MeshInstance \"%s\": no surface %d to override (%d surfaces)", log::escape(name()).c_str(), surface, surface_count());
}

std::shared_ptr<Material> MeshInstance::surface_override_material(int surface) const {
  // A shared mesh may have lost surfaces since the override was set.
  if (surface < 0 || surface >= surface_count() || std::size_t(surface) >= surface_overrides_.size()) return nullptr;
  return surface_overrides_[std::size_t(surface)];
}

// The override for the whole node wins, then the surface's own, then the mesh's material; a null
// one falls through to the next.
std::shared_ptr<Material> MeshInstance::active_material(int surface) const {
  if (surface < 0 || surface >= surface_count()) return nullptr;
  if (material_override()) return material_override();
  if (auto m = surface_override_material(surface)) return m;
  return mesh_->surface_material(surface);
}

float MeshInstance::blend_shape_value(int shape) const {
  if (shape < 0 || std::size_t(shape) >= blend_weights_.size()) return 0.0f;
  return blend_weights_[std::size_t(shape)];
}

Error MeshInstance::set_blend_shape_value(int shape, float weight) {
  // A shared mesh may have gained shapes since it was set.
  blend_weights_.resize(std::size_t(blend_shape_count()), 0.0f);
  // NaN and infinity are refused, since such a weight would carry over into the vertex positions.
  if (shape < 0 || shape >= blend_shape_count() || !std::isfinite(weight)) return Error::InvalidParameter;
  blend_weights_[std::size_t(shape)] = weight;
  mark_draw_changed();
  return Error::Ok;
}

Error MeshInstance::set_blend_shape_value(std::string_view name, float weight) {
  return set_blend_shape_value(find_blend_shape_by_name(name), weight);
}

// Looked up by path at each call, so no pointer is held that could outlive the skeleton.
Skeleton3D* MeshInstance::skeleton() const {
  return skeleton_path_.empty() ? nullptr : dynamic_cast<Skeleton3D*>(get_node(skeleton_path_));
}

std::vector<Transform3D> MeshInstance::skin_transforms() const {
  std::vector<Transform3D> out;
  Skeleton3D* s = skeleton();
  if (!skin_ || !s) return out;
  // From the skeleton's space into this node's, for a mesh placed anywhere.
  const Transform3D to_mesh = global_transform().affine_inverse() * s->global_transform();
  out.reserve(std::size_t(skin_->bind_count()));
  for (const Skin::Bind& b : skin_->binds()) {
    // The bind's index is used if the skeleton has such a bone, otherwise its name decides. A bind
    // that matches neither still adds an identity, so that out[i] goes on belonging to bind i.
    const int bone = b.bone >= 0 && b.bone < s->bone_count() ? b.bone : s->find_bone(b.name);
    out.push_back(bone >= 0 ? to_mesh * s->final_bone_global_pose(bone) * b.pose : Transform3D());
  }
  return out;
}

Aabb MeshInstance::geometry_aabb() const {
  if (!mesh_) return Aabb();
  const Aabb rest = mesh_->aabb();
  const std::vector<Transform3D> binds = skin_transforms();
  if (binds.empty()) return rest;
  // The union of the rest box under each bind. A vertex mixed from several binds with non-negative
  // weights adding up to 1 lies between its placed positions, so the box holds it, though it may
  // be larger than the posed mesh.
  Aabb box = rest.transformed(binds.front());
  for (std::size_t i = 1; i < binds.size(); ++i) box = box.merge(rest.transformed(binds[i]));
  return box;
}

DeformedVertices MeshInstance::deformed_surface(int surface) const {
  const Surface* s = mesh_ ? mesh_->surface(surface) : nullptr;
  if (!s) return {};
  const std::vector<Transform3D> binds = skin_transforms();
  return deform_surface(s->arrays, blend_weights_, binds);
}

// A skin counts only while its skeleton is found. keep_draw asks this too, to decide whether the
// node's entry is made again at every drawing.
bool MeshInstance::moves_vertices() const {
  if (skin_ && skeleton()) return true;
  for (float w : blend_weights_)
    if (w != 0.0f) return true;
  return false;
}

std::shared_ptr<Mesh> MeshInstance::drawn_mesh() const {
  if (!mesh_ || !moves_vertices()) {
    deformed_.reset();
    return mesh_;
  }
  const std::vector<Transform3D> binds = skin_transforms();
  return deformed_copy(binds);
}

// Passes no binds, which leaves the skin out. It shares deformed_ with drawn_mesh, so a deformed
// mesh got from either keeps its shape only until the next call of one of them.
std::shared_ptr<Mesh> MeshInstance::blended_mesh() const {
  const bool blended = std::any_of(blend_weights_.begin(), blend_weights_.end(), [](float w) { return w != 0.0f; });
  if (!mesh_ || !blended) {
    deformed_.reset();
    return mesh_;
  }
  return deformed_copy({});
}

std::shared_ptr<Mesh> MeshInstance::deformed_copy(std::span<const Transform3D> binds) const {
  // The duplicate is reused from call to call and made anew only when the surface counts differ.
  if (!deformed_ || deformed_->surface_count() != mesh_->surface_count()) deformed_ = mesh_->duplicate();
  for (int i = 0; i < mesh_->surface_count(); ++i) {
    const Surface* s = mesh_->surface(i);
    if (s->arrays.vertex_count() == 0) continue;
    // Starting from the source mesh's arrays, not from the last result, keeps deformations from
    // adding up over successive calls.
    SurfaceArrays placed = s->arrays;
    DeformedVertices d = deform_surface(s->arrays, blend_weights_, binds);
    placed.positions = std::move(d.positions);
    if (!d.normals.empty()) placed.normals = std::move(d.normals);
    // The mesh's own arrays with positions and normals of the same counts.
    (void)deformed_->surface_set_arrays(i, std::move(placed));
  }
  return deformed_;
}

// ---- Copies --------------------------------------------------------------------

std::unique_ptr<Node> MeshInstance::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<MeshInstance>(name());
  copy_into(*copy, copies);
  return copy;
}

void MeshInstance::copy_into(MeshInstance& copy, DuplicateContext& copies) const {
  GeometryInstance::copy_into(copy, copies);
  copy.mesh_ = copies.share(mesh_);
  copy.surface_overrides_.clear();
  for (const auto& m : surface_overrides_) copy.surface_overrides_.push_back(copies.share(m));
  copy.blend_weights_ = blend_weights_;
  copy.skin_ = copies.share(skin_);
  // Being a path, it is resolved from the copy's own place in the tree, so the copy can find a
  // different skeleton.
  copy.skeleton_path_ = skeleton_path_;
}

std::unique_ptr<Node> MultiMeshInstance::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<MultiMeshInstance>(name());
  copy_into(*copy, copies);
  return copy;
}

void MultiMeshInstance::copy_into(MultiMeshInstance& copy, DuplicateContext& copies) const {
  GeometryInstance::copy_into(copy, copies);
  copy.multimesh_ = copies.share(multimesh_);
}

}  // namespace orv
