#pragma once

#include <memory>
#include <string>

#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/core/hub_thing.h"

namespace orv::shell {

struct Asset;
class SceneWindow;

// Builds and updates the node of one thing kind for the scene of things,
// from the thing as read at the hub's edge. The base supports nothing:
// `create` answers none, `update` accepts every change, `dispose` does
// nothing, and models and windows are not offered.
class ThingHandler {
 public:
  virtual ~ThingHandler() = default;
  // The node of the thing at its pose in room coordinates, or null when the
  // kind's content or shape is not supported. The caller adds it to the room.
  virtual std::unique_ptr<Node3D> create(const HubThing& thing, const Transform3D& room_pose) {
    (void)thing;
    (void)room_pose;
    return nullptr;
  }
  // Why the kind will not show a thing like this one, as its op's answer
  // text; "" when it will. Asked before a put builds anything and of what a
  // patch would make of a thing, before it changes anything.
  virtual std::string refusal(const HubThing& thing) const {
    (void)thing;
    return "";
  }
  // The node of a model thing from its loaded asset, or null when the kind
  // has no models or the model cannot be shown.
  virtual std::unique_ptr<Node3D> create_model(const HubThing& thing, const Transform3D& room_pose,
                                               std::shared_ptr<const Asset> asset) {
    (void)thing;
    (void)room_pose;
    (void)asset;
    return nullptr;
  }
  // Applies changed fields to an existing node; false when a change cannot be applied.
  virtual bool update(Node3D* node, const ThingFields& changes) {
    (void)node;
    (void)changes;
    return true;
  }
  // Called just before the scene removes the node.
  virtual void dispose(Node3D* node) { (void)node; }
  // The window a node this handler made offers, or null for a kind whose
  // things are not windows. The scene asks once per node and keeps the
  // answer for as long as the node lives.
  virtual SceneWindow* window_of(Node3D* node) const {
    (void)node;
    return nullptr;
  }
};

}  // namespace orv::shell
