#include "shell/world/node_handler.h"

#include "engine/physics/collision_object.h"
#include "shell/world/world_thing.h"

namespace orv::shell {

std::unique_ptr<Node3D> NodeHandler::create(const Record& thing, const Transform3D& room_pose) {
  std::unique_ptr<CollisionObject> body = WorldThing::make(thing);
  if (!body) return nullptr;
  body->set_transform(room_pose);
  return body;
}

bool NodeHandler::update(Node3D* node, const Record& changes) {
  if (rec::is_string(changes, "text")) WorldThing::set_text(node, changes["text"].get<std::string>());
  if (const Record* m = rec::find(changes, "material"); m && m->is_object()) WorldThing::paint(node, *m);
  if (const Record* h = rec::find(changes, "hidden"); h && h->is_boolean()) {
    const bool hidden = h->get<bool>();
    node->set_visible(!hidden);
    if (auto* body = dynamic_cast<CollisionObject*>(node))
      body->set_collision_layer(hidden ? 0 : WorldThing::THINGS_LAYER);
    if (auto* rigid = dynamic_cast<RigidBody*>(node); rigid && hidden) rigid->set_freeze(true);
  }
  return true;
}

}  // namespace orv::shell
