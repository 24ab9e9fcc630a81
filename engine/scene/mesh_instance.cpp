#include "engine/scene/mesh_instance.h"

namespace orv {

void MeshInstance::set_mesh(std::shared_ptr<Mesh> mesh) {
  mesh_ = std::move(mesh);
  if (surface_overrides_.size() > std::size_t(surface_count())) surface_overrides_.resize(std::size_t(surface_count()));
}

Error MeshInstance::set_surface_override_material(int surface, std::shared_ptr<Material> material) {
  if (surface < 0 || surface >= surface_count()) return Error::InvalidParameter;
  if (surface_overrides_.size() <= std::size_t(surface)) surface_overrides_.resize(std::size_t(surface) + 1);
  surface_overrides_[std::size_t(surface)] = std::move(material);
  return Error::Ok;
}

std::shared_ptr<Material> MeshInstance::surface_override_material(int surface) const {
  // A shared mesh may have lost surfaces since the override was set.
  if (surface < 0 || surface >= surface_count() || std::size_t(surface) >= surface_overrides_.size()) return nullptr;
  return surface_overrides_[std::size_t(surface)];
}

std::shared_ptr<Material> MeshInstance::active_material(int surface) const {
  if (surface < 0 || surface >= surface_count()) return nullptr;
  if (material_override()) return material_override();
  if (auto m = surface_override_material(surface)) return m;
  return mesh_->surface_material(surface);
}

}  // namespace orv
