/*
 * Gives a light its bounds, its duplication and the tint of its temperature. The tint is fitted in
 * sRGB, converted to linear and divided by the same result for 6500 K.
 */
#include "engine/scene/light.h"

#include <algorithm>
#include <cmath>

namespace orv {

std::unique_ptr<Node> Light::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<Light>(kind_, name());
  copy_into(*copy, copies);
  return copy;
}

void Light::copy_into(Light& copy, DuplicateContext& copies) const {
  VisualInstance::copy_into(copy, copies);
  // Assigning the settings base takes all its fields at once; members of Light itself have to be
  // copied one by one below.
  static_cast<LightSettings&>(copy) = *this;
  copy.kind_ = kind_;
  copy.cull_mask_ = cull_mask_;
}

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

namespace {

// A fit of the black body's colour in sRGB, 0..1 per channel.
Vec3 black_body_srgb(float kelvin) {
  // Hundreds of kelvin, 10 to 400. The branches below keep log(t - 10) and pow(t - 60) from being
  // evaluated at zero or less: blue is simply 0 up to 1900 K.
  const double t = std::clamp(double(kelvin), 1000.0, 40000.0) / 100.0;
  const double r = t <= 66.0 ? 255.0 : 329.698727446 * std::pow(t - 60.0, -0.1332047592);
  const double g = t <= 66.0 ? 99.4708025861 * std::log(t) - 161.1195681661
                             : 288.1221695283 * std::pow(t - 60.0, -0.0755148492);
  const double b = t >= 66.0 ? 255.0 : (t <= 19.0 ? 0.0 : 138.5177312231 * std::log(t - 10.0) - 305.0447927307);
  auto unit = [](double v) { return float(std::clamp(v, 0.0, 255.0) / 255.0); };
  return Vec3(unit(r), unit(g), unit(b));
}

Vec3 linear_of(const Vec3& srgb) { return Vec3(srgb_to_linear(srgb.x), srgb_to_linear(srgb.y), srgb_to_linear(srgb.z)); }

}  // namespace

Vec3 Light::temperature_factor(float kelvin) {
  const Vec3 at = linear_of(black_body_srgb(kelvin));
  const Vec3 white = linear_of(black_body_srgb(6500.0f));
  return Vec3(at.x / white.x, at.y / white.y, at.z / white.z);
}

}  // namespace orv
