#pragma once

#include <memory>

#include "engine/render/resource.h"

namespace orv {

// How a camera exposes its image and where it is in focus. A camera's own
// attributes win over its world environment node's.
struct CameraAttributesFields {
  // Multiplies the environment's tone-mapping exposure.
  float exposure_multiplier = 1.0f;
  // Depth of field: beyond `far_distance` (and nearer than `near_distance`)
  // things blur, reaching the full `amount` over the transition's metres.
  bool dof_blur_far_enabled = false;
  float dof_blur_far_distance = 10.0f;
  float dof_blur_far_transition = 5.0f;
  bool dof_blur_near_enabled = false;
  float dof_blur_near_distance = 2.0f;
  float dof_blur_near_transition = 1.0f;
  float dof_blur_amount = 0.1f;
};

class CameraAttributes final : public Resource, public CameraAttributesFields {
 public:
  std::shared_ptr<CameraAttributes> duplicate() const {
    auto copy = std::make_shared<CameraAttributes>();
    static_cast<CameraAttributesFields&>(*copy) = *this;
    copy->set_resource_name(resource_name());
    return copy;
  }
};

}  // namespace orv
