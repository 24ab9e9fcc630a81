/*
 * Edits and copies a skin's list of binds, calling changed() after each edit so that it sees the
 * new list.
 */
#include "engine/render/skin.h"

namespace orv {

// The pointer aims into binds_, so a later add_bind or set_binds may invalidate it.
const Skin::Bind* Skin::bind(int index) const {
  return index >= 0 && index < bind_count() ? &binds_[std::size_t(index)] : nullptr;
}

void Skin::add_bind(int bone, std::string name, const Transform3D& pose) {
  binds_.push_back(Bind{bone, std::move(name), pose});
  changed();
}

void Skin::set_binds(std::vector<Bind> binds) {
  binds_ = std::move(binds);
  changed();
}

std::shared_ptr<Object> Skin::deep_copy(DuplicateContext&) const {
  auto copy = std::make_shared<Skin>();
  copy->binds_ = binds_;
  copy->set_resource_name(resource_name());
  return copy;
}

}  // namespace orv
