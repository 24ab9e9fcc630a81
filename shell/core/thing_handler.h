#pragma once

#include <memory>

#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

// Builds and updates the node of one thing kind for the scene of things.
// The base supports nothing: `create` answers none, `update` accepts every
// change, `dispose` does nothing.
class ThingHandler {
 public:
  virtual ~ThingHandler() = default;
  // The node of the thing at its pose in room coordinates, or null when the
  // kind's content or shape is not supported. The caller adds it to the room.
  virtual std::unique_ptr<Node3D> create(const Record& thing, const Transform3D& room_pose) {
    (void)thing;
    (void)room_pose;
    return nullptr;
  }
  // Applies changed fields to an existing node; false when a change cannot be applied.
  virtual bool update(Node3D* node, const Record& changes) {
    (void)node;
    (void)changes;
    return true;
  }
  // Called just before the scene removes the node.
  virtual void dispose(Node3D* node) { (void)node; }
};

}  // namespace orv::shell
