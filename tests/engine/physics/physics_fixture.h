#pragma once

#include <memory>
#include <string>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_world.h"

namespace orv::test {

inline constexpr double kTickMs = 1000.0 / 60.0;

// A tree on a manual clock with its physics world and a few builders.
struct PhysicsScene {
  SceneTree tree{std::make_unique<ManualClock>()};
  PhysicsWorld& world = PhysicsWorld::of(tree);

  template <class T>
  T* body(const std::string& name, const Shape& shape, const Vec3& position, std::uint32_t layer = 1,
          std::uint32_t mask = 1) {
    auto* b = tree.root()->make_child<T>(name);
    b->add_shape(shape);
    b->set_position(position);
    b->set_collision_layer(layer);
    b->set_collision_mask(mask);
    return b;
  }

  // A 4 x 0.2 x 4 floor whose top is at y = 0.
  StaticBody* floor(std::uint32_t layer = 1, std::uint32_t mask = 0) {
    return body<StaticBody>("Floor", Shape::box(Vec3(4.0f, 0.2f, 4.0f)), Vec3(0, -0.1f, 0), layer, mask);
  }

  void seconds(double s) {
    int ticks = static_cast<int>(s * 60.0 + 0.5);
    for (int i = 0; i < ticks; ++i) tree.step(kTickMs);
  }

  std::optional<RayHit> ray(const Vec3& from, const Vec3& to, std::uint32_t mask = kAllCollisionLayers) {
    RayQuery q;
    q.from = from;
    q.to = to;
    q.mask = mask;
    return world.cast_ray(q);
  }
};

}  // namespace orv::test
