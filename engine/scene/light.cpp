#include "engine/scene/light.h"

namespace orv {

Aabb Light::local_aabb() const {
  switch (kind_) {
    case Kind::Directional:
      return Aabb();  // everywhere; culling does not apply
    case Kind::Omni:
    case Kind::Spot:
    case Kind::Area:
      return Aabb::from_center(Vec3(0.0f), Vec3(range));
  }
  return Aabb();
}

}  // namespace orv
