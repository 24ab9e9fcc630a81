#pragma once

// What the placement tests read and compare: requests as the hub sends
// them, positions within a tolerance, and results in words.
#include <string>

#include <gtest/gtest.h>

#include "engine/math/vector.h"
#include "engine/physics/collision_object.h"
#include "shell/core/hub_place.h"
#include "shell/room/room.h"
#include "shell/world/placement.h"

namespace orv::test {

// A request record as the hub sends it, read the way the scene reads it.
inline shell::PlacementRequest placement_of(const Record& request) {
  shell::HubRead<shell::PlacementRequest> read = shell::PlacementRequest::read(request);
  EXPECT_TRUE(read) << read.error;
  return read.value.value_or(shell::PlacementRequest());
}

inline ::testing::AssertionResult near(const Vec3& a, const Vec3& b, float eps = 2e-3f) {
  if (is_equal_approx(a, b, eps)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

inline std::string describe(const shell::Placement::Result& r) {
  if (!r.ok) return r.reason + ": " + r.msg;
  return "ok at (" + std::to_string(r.pose.origin.x) + ", " + std::to_string(r.pose.origin.y) + ", " +
         std::to_string(r.pose.origin.z) + ") on '" + r.support.value_or("<none>") + "'";
}

// A box collider in the room's content: the room's own (layer value 1), or
// with `thing_id` a placed thing's (layer value 2 and its id).
inline StaticBody* block(shell::Room& room, const char* name, const Vec3& centre, const Vec3& size,
                         const char* thing_id = nullptr) {
  auto body = std::make_unique<StaticBody>(name);
  body->add_shape(Shape::box(size));
  body->set_position(centre);
  body->set_collision_mask(0);
  if (thing_id) {
    body->set_collision_layer(2);
    body->set_meta("thing_id", thing_id);
  }
  return room.content()->add_child(std::move(body));
}

}  // namespace orv::test
