/*
 * Lists an environment node in its viewport's world on entering the tree and withdraws it on
 * leaving or changing worlds.
 */
#include "engine/scene/world_environment.h"

#include "engine/scene/viewport.h"

namespace orv {

void WorldEnvironment::_enter_tree() {
  Viewport* vp = Viewport::of(this);
  if (!vp) return;
  world_ = vp->world();
  world_->add_environment(this);
}

void WorldEnvironment::_exit_tree() {
  if (world_) world_->remove_environment(this);
  world_.reset();
}

void WorldEnvironment::refresh_world() {
  if (!is_inside_tree()) return;
  Viewport* vp = Viewport::of(this);
  std::shared_ptr<World3D> now = vp ? vp->world() : nullptr;
  // Rejoining the same world would move this node to the end of the list, where it would override
  // later entrants.
  if (now == world_) return;
  if (world_) world_->remove_environment(this);
  world_ = std::move(now);
  if (world_) world_->add_environment(this);
}

}  // namespace orv
