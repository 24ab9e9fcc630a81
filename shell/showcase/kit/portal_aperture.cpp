#include "shell/showcase/kit/portal_aperture.h"
#include "engine/math/scalar_float.h"

#include <algorithm>
#include <cmath>


namespace orv::shell {

namespace {

float step(float a, float b, float x) {
  const float u = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return u * u * (3.0f - 2.0f * u);
}

// The arch grows with the first 55 % of the opening.
float arch_progress(float o) { return step(0.0f, 0.55f, o); }

}  // namespace

float PortalAperture::top() const { return lerpf(1.66f, kHeight, arch_progress(opening)); }

float PortalAperture::sill() const {
  // The slit first opens fast to 1.3416 m (= 0.86 x 1.56), then the rest of
  // the way to the floor in step with the opening.
  if (opening <= 0.14f) return lerpf(1.66f, (1.0f - 0.14f) * 1.56f, opening / 0.14f);
  return (1.0f - opening) * 1.56f;
}

float PortalAperture::half_width(float y) const {
  const float o = opening;
  const float span = lerpf(0.24f, 0.52f, arch_progress(o));
  const float spring = top() - span;
  const float a = std::clamp((y - spring) / span, 0.0f, 1.0f);
  const float arch = std::sqrt(std::max(0.0f, 1.0f - a * a));
  const float spread = lerpf(0.84f, 1.0f, step(0.0f, 1.56f, y));
  const float pinch = 1.0f - step(0.74f, 0.96f, o);
  const float throat = lerpf(1.0f, std::sqrt(step(0.0f, 0.24f, std::max(0.0f, y - sill()))), pinch);
  return kHalfWidth * o * spread * arch * throat;
}

Vec3 PortalAperture::edge(float y, int side) const {
  if (y < sill()) return Vec3(0.0f, y, 0.003f);
  return Vec3(float(side) * half_width(y), y, 0.003f);
}

bool PortalAperture::contains(const Vec2& p) const {
  return p.y >= sill() && p.y < top() && std::abs(p.x) < half_width(p.y);
}

}  // namespace orv::shell
