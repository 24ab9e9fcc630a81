/*
 * Keeps a 3D world's lists of nodes and settles, for each viewport, which world, camera and size
 * apply and whether a drawing is due. Nodes find their viewport with Viewport::of when they enter
 * the tree, then add themselves to its world. The world holds raw pointers, so a node has to
 * remove itself before it is destroyed. Cameras register with the viewport, which keeps one
 * current and emits camera_changed when it picks another.
 */
#include "engine/scene/viewport.h"

#include <algorithm>

#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/light.h"
#include "engine/scene/render_server.h"
#include "engine/scene/visual_instance.h"
#include "engine/scene/world_environment.h"

namespace orv {

// ---- World3D -----------------------------------------------------------------

void World3D::add(VisualInstance* node) {
  // The slot is read before push_back, so it equals the node's index: the third geometry node gets
  // slot 2. kept_ grows in the same step to stay parallel. A visual of none of these four kinds is
  // listed nowhere.
  if (auto* g = dynamic_cast<GeometryInstance*>(node)) {
    g->world_slot_ = geometry_.size();
    geometry_.push_back(g);
    kept_.emplace_back();
  } else if (auto* l = dynamic_cast<Light*>(node)) {
    l->world_slot_ = lights_.size();
    lights_.push_back(l);
  } else if (auto* p = dynamic_cast<ReflectionProbe*>(node)) {
    p->world_slot_ = probes_.size();
    probes_.push_back(p);
  } else if (auto* f = dynamic_cast<FogVolume*>(node)) {
    f->world_slot_ = fog_volumes_.size();
    fog_volumes_.push_back(f);
  }
}

void World3D::remove(VisualInstance* node) {
  // Swap with the last entry: O(1), and each node keeps its own slot.
  auto take_out = [node](auto& list) {
    std::size_t slot = node->world_slot_;
    // The stored slot is checked before use; on a mismatch a linear search decides, and a node
    // that is not listed changes nothing.
    if (slot >= list.size() || list[slot] != node) {
      auto it = std::find(list.begin(), list.end(), node);
      if (it == list.end()) return;
      slot = std::size_t(it - list.begin());
    }
    list[slot] = list.back();
    // With [A, B, C], removing A puts C at index 0 and changes its slot from 2 to 0.
    list[slot]->world_slot_ = slot;
    list.pop_back();
  };
  if (auto* g = dynamic_cast<GeometryInstance*>(node)) {
    // The slot is worked out here too because kept_ has to change before take_out: afterwards the
    // node is gone from geometry_ and its index cannot be found.
    std::size_t slot = g->world_slot_;
    if (slot >= geometry_.size() || geometry_[slot] != g) {
      auto it = std::find(geometry_.begin(), geometry_.end(), g);
      if (it == geometry_.end()) return;
      slot = std::size_t(it - geometry_.begin());
    }
    // The entry leaves with its node and the last one moves with its own.
    kept_[slot] = std::move(kept_.back());
    kept_.pop_back();
    take_out(geometry_);
  }
  else if (dynamic_cast<Light*>(node)) take_out(lights_);
  else if (dynamic_cast<ReflectionProbe*>(node)) take_out(probes_);
  else if (dynamic_cast<FogVolume*>(node)) take_out(fog_volumes_);
}

void World3D::mark_draw_changed(const GeometryInstance& node) {
  const std::size_t slot = node.world_slot_;
  // A node of another world can carry a slot that is in range here, so the pointer is compared
  // too.
  if (slot < geometry_.size() && geometry_[slot] == &node) kept_[slot].dirty = true;
}

std::uint64_t World3D::pick_serial(const std::vector<std::uint32_t>& placement) {
  // The zero test makes the first call count even for an empty placement, which equals the initial
  // placement_. A first call gives 1, the same placement again 1, a different one 2.
  if (pick_serial_ == 0 || placement != placement_) {
    placement_ = placement;
    ++pick_serial_;
  }
  return pick_serial_;
}

std::vector<GeometryInstance*> World3D::geometry_for(std::uint32_t cull_mask) const {
  std::vector<GeometryInstance*> out;
  for (GeometryInstance* g : geometry_)
    if ((g->layers() & cull_mask) != 0 && g->is_visible_in_tree()) out.push_back(g);
  return out;
}

std::shared_ptr<Environment> World3D::environment() const {
  // Only the last node is asked: if it has no environment the fallback applies, not an earlier
  // node's.
  if (!env_nodes_.empty() && env_nodes_.back()->environment()) return env_nodes_.back()->environment();
  return fallback_;
}

void World3D::add_environment(WorldEnvironment* node) { env_nodes_.push_back(node); }

void World3D::remove_environment(WorldEnvironment* node) { std::erase(env_nodes_, node); }

// ---- Viewport ----------------------------------------------------------------

Viewport::Viewport(std::string name) : Node(std::move(name)), texture_(std::make_shared<ViewportTexture>(id())) {
  texture_->set_size(size_);
}

Viewport::~Viewport() = default;

Viewport* Viewport::of(const Node* node) {
  if (!node) return nullptr;
  for (Node* p = node->parent(); p; p = p->parent())
    if (auto* vp = dynamic_cast<Viewport*>(p)) return vp;
  if (!node->tree()) return nullptr;
  return RenderServer::of(*node->tree()).main_viewport();
}

Viewport* Viewport::parent_viewport() const {
  if (main_) return nullptr;
  Viewport* p = of(this);
  // If of() answers this same viewport, null stops world() from calling itself without end.
  return p == this ? nullptr : p;
}

Node* Viewport::scene_root() const {
  if (main_ && tree()) return tree()->root();
  return const_cast<Viewport*>(this);
}

void Viewport::set_size(Vec2i size) {
  // Clamped before the comparison, so (-5, 10) is stored as (0, 10) and setting it again calls no
  // hook.
  const Vec2i next(std::max(0, size.x), std::max(0, size.y));
  if (next == size_) return;
  size_ = next;
  texture_->set_size(size_);
  _size_changed();
}

bool Viewport::is_due() const {
  if (!is_inside_tree() || size_.x <= 0 || size_.y <= 0) return false;
  switch (update_mode_) {
    case UpdateMode::Disabled:
      return false;
    case UpdateMode::Once:
    case UpdateMode::Always:
      return true;
    case UpdateMode::WhenVisible:
      for (const Node* p = parent(); p; p = p->parent())
        if (auto* n3 = dynamic_cast<const Node3D*>(p)) return n3->is_visible_in_tree();
      return true;
  }
  return false;
}

void Viewport::set_own_world(bool on) {
  if (on == own_world_) return;
  own_world_ = on;
  rehome_subtree();
  // Dropped only after the nodes have moved out; switching own_world on again starts with a new
  // world.
  if (!on && !main_) world_.reset();
}

std::shared_ptr<World3D> Viewport::world() const {
  if (!own_world())
    if (Viewport* p = parent_viewport()) return p->world();
  // Its own world (or, outside a tree, a world of its own until it enters one).
  if (!world_) world_ = std::make_shared<World3D>();
  return world_;
}

void Viewport::rehome_subtree() {
  // The nodes of a nested viewport with its own world are visited too, but find their world
  // unchanged and stay put.
  walk_descendants([](Node* n) {
    if (auto* v = dynamic_cast<VisualInstance*>(n)) v->refresh_world();
    else if (auto* e = dynamic_cast<WorldEnvironment*>(n)) e->refresh_world();
    return true;
  });
}

Error Viewport::set_msaa(int samples) {
  if (samples != 0 && samples != 2 && samples != 4 && samples != 8) return Error::InvalidParameter;
  msaa_ = samples;
  return Error::Ok;
}

Image Viewport::get_image() const {
  if (!server_ || frames_drawn_ == 0) return Image();
  return server_->read_back(*this);
}

void Viewport::add_camera(Camera* camera) {
  cameras_.push_back(camera);
  if (camera->wants_current_ || !current_) set_current_camera(camera);
}

void Viewport::remove_camera(Camera* camera) {
  std::erase(cameras_, camera);
  if (current_ == camera) pick_other_camera(camera);
}

void Viewport::set_current_camera(Camera* camera) {
  if (current_ == camera) return;
  if (current_) current_->wants_current_ = false;
  current_ = camera;
  if (camera) camera->wants_current_ = true;
  camera_changed.emit(current_);
}

// Unlike set_current_camera, this leaves wants_current_ set on the camera that goes, so it becomes
// current again when it is added back. The first other camera in the list takes over; with none,
// null is emitted.
void Viewport::pick_other_camera(Camera* leaving) {
  Camera* next = nullptr;
  for (Camera* c : cameras_)
    if (c != leaving) {
      next = c;
      break;
    }
  if (next == current_) return;
  current_ = next;
  if (next) next->wants_current_ = true;
  camera_changed.emit(current_);
}

void Viewport::mark_drawn() {
  ++frames_drawn_;
  // Once ends here rather than in is_due, so the request stands until a drawing has happened.
  if (update_mode_ == UpdateMode::Once) update_mode_ = UpdateMode::Disabled;
}

void Viewport::_enter_tree() {
  server_ = &RenderServer::of(*tree());
  server_->register_viewport(this);
}

void Viewport::_exit_tree() {
  if (server_) server_->unregister_viewport(this);
  server_ = nullptr;
  cameras_.clear();
  current_ = nullptr;
}

}  // namespace orv
