#include "shell/showcase/kit/portal_gate.h"

#include <algorithm>

#include "engine/render/material.h"

namespace orv::shell {

void PortalGate::register_material(const std::shared_ptr<ShaderMaterial>& material) {
  if (!material) return;
  for (const auto& held : materials_)
    if (held.lock() == material) return;
  materials_.push_back(material);
  apply(*material);
}

int PortalGate::registered_count() const {
  return int(std::count_if(materials_.begin(), materials_.end(), [](const auto& m) { return !m.expired(); }));
}

void PortalGate::set_portal_open(float opening) {
  open_ = opening;
  apply_all();
}

void PortalGate::_transform_changed() { apply_all(); }

void PortalGate::apply(ShaderMaterial& material) const {
  (void)material.set_parameter("portal_clip", true);
  (void)material.set_parameter("world_to_portal", global_transform().affine_inverse());
  (void)material.set_parameter("portal_open", open_);
}

void PortalGate::apply_all() {
  std::erase_if(materials_, [](const auto& m) { return m.expired(); });
  // Reading the global transform here also keeps the gate told of the next move.
  for (const auto& held : materials_)
    if (auto m = held.lock()) apply(*m);
  (void)global_transform();
}

}  // namespace orv::shell
