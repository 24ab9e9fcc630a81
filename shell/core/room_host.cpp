/*
 * Finds the host by node name; a "Bootstrap" of another type gives null.
 */
#include "shell/core/room_host.h"

#include "engine/core/scene_tree.h"

namespace orv::shell {

RoomHost* RoomHost::of(const SceneTree& tree) { return dynamic_cast<RoomHost*>(tree.root()->find_child("Bootstrap")); }

}  // namespace orv::shell
