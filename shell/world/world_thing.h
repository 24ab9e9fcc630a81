#pragma once

#include <memory>
#include <string>

#include "engine/core/record.h"
#include "engine/math/aabb.h"
#include "engine/scene/node3d.h"

namespace orv {
class CollisionObject;
class RigidBody;
}

namespace orv::shell {

// Builds the node of a node thing from its record, paints it, scales it for
// grabs and pauses it while the room cannot support it. Stateless: all state
// lives on the node as children and metadata.
class WorldThing {
 public:
  static constexpr const char* APP_DROPS = "orvane_app_drops";
  static constexpr float DYNAMIC_BOUNCE = 0.3f;
  static constexpr float IMAGE_DEPTH = 0.012f;
  static constexpr std::uint32_t THINGS_LAYER = 2;
  static constexpr std::uint32_t ROOM_AND_THINGS = 1 | 2;

  // The body of the thing, or null when it cannot be built.
  static std::unique_ptr<CollisionObject> make(const Record& thing);
  static void paint(Node3D* node, const Record& settings);
  static void set_text(Node3D* node, const std::string& text);
  static float grab_scale(const Node3D* node);
  static void set_grab_scale(Node3D* node, float value);
  // The box of the thing in its own frame.
  static Aabb bounds(const Node3D* node);
  static void pause_for_room(RigidBody* body, bool paused);
  static void hold_restored(RigidBody* body);
  // The glowing sphere shown while a model loads.
  static std::unique_ptr<Node3D> make_loading_marker(const std::string& id);
};

}  // namespace orv::shell
