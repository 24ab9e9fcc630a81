/*
 * Copies sky and environment resources. The shared pointers are copied as pointers, so a duplicate
 * uses the same sky or material object as its source.
 */
#include "engine/render/environment.h"

namespace orv {

std::shared_ptr<Material> ProceduralSkyMaterial::duplicate() const {
  auto copy = std::make_shared<ProceduralSkyMaterial>();
  // Assigning through the fields base copies later-added fields too, and leaves the Material part
  // to copy_base_to.
  static_cast<ProceduralSkyFields&>(*copy) = *this;
  copy_base_to(*copy);
  return copy;
}

std::shared_ptr<Sky> Sky::duplicate() const {
  auto copy = std::make_shared<Sky>();
  copy->material = material;
  copy->radiance_size = radiance_size;
  copy->process_mode = process_mode;
  return copy;
}

std::shared_ptr<Environment> Environment::duplicate() const {
  auto copy = std::make_shared<Environment>();
  static_cast<EnvironmentFields&>(*copy) = *this;
  copy->set_resource_name(resource_name());
  return copy;
}

}  // namespace orv
