#include "engine/render/shape_meshes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include "engine/math/scalar.h"
#include "engine/render/primitives.h"

namespace orv::shape_meshes {

namespace {

enum class Kind { Box, Sphere, Cylinder, Capsule };

// Sizes are compared bit for bit: a shape is shared only with shapes of
// exactly its size, so sharing never changes what anything looks like.
using Key = std::tuple<Kind, std::uint32_t, std::uint32_t, std::uint32_t>;

Key key(Kind kind, float a, float b = 0.0f, float c = 0.0f) {
  return {kind, std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b), std::bit_cast<std::uint32_t>(c)};
}

struct Shared {
  std::mutex mutex;
  std::map<Key, std::weak_ptr<Mesh>> meshes;
};

Shared& shared() {
  static Shared s;
  return s;
}

template <class Build>
std::shared_ptr<Mesh> find_or_build(const Key& k, Build build) {
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  if (auto it = s.meshes.find(k); it != s.meshes.end())
    if (auto mesh = it->second.lock()) return mesh;
  // Forget the meshes nobody holds any more before adding one.
  std::erase_if(s.meshes, [](const auto& entry) { return entry.second.expired(); });
  auto mesh = build();
  s.meshes[k] = mesh;
  return mesh;
}

}  // namespace

int round_segments(float radius) {
  if (!std::isfinite(radius) || radius <= 0.0f) return 12;
  const double tolerance = std::max(0.0005, double(radius) * 0.002);
  // The sagitta of one facet, r(1 - cos(pi / n)), held under the tolerance.
  const double ratio = std::clamp(1.0 - tolerance / double(radius), -1.0, 1.0);
  const double n = std::ceil(kPi / std::acos(ratio));
  return int(std::clamp(n, 12.0, 64.0));
}

std::shared_ptr<Mesh> box(Vec3 size) {
  return find_or_build(key(Kind::Box, size.x, size.y, size.z), [&] { return primitives::box({.size = size}); });
}

std::shared_ptr<Mesh> sphere(float radius) {
  return find_or_build(key(Kind::Sphere, radius), [&] {
    const int radial = round_segments(radius);
    const primitives::SphereShape shape{.radius = radius, .height = 2.0f * radius, .radial_segments = radial, .rings = radial / 2};
    auto mesh = primitives::sphere(shape);
    // Coarser levels for when a ball is small on screen: its round edge is
    // what costs, and from afar fewer facets show the same outline.
    (void)mesh->surface_set_lods(0, primitives::sphere_lods(shape));  // whole triangles of its own vertices
    return mesh;
  });
}

std::shared_ptr<Mesh> cylinder(float radius, float height) {
  return find_or_build(key(Kind::Cylinder, radius, height), [&] {
    primitives::CylinderShape c;
    c.top_radius = c.bottom_radius = radius;
    c.height = height;
    c.radial_segments = round_segments(radius);
    c.rings = 0;  // one band: the side is flat along its height
    return primitives::cylinder(c);
  });
}

std::shared_ptr<Mesh> capsule(float radius, float height) {
  return find_or_build(key(Kind::Capsule, radius, height), [&] {
    primitives::CapsuleShape c;
    c.radius = radius;
    c.height = height;
    c.radial_segments = round_segments(radius);
    c.rings = std::max(2, c.radial_segments / 4);
    return primitives::capsule(c);
  });
}

}  // namespace orv::shape_meshes
