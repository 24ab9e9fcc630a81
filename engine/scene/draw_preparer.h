#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/render/draw_list.h"

namespace orv {

class Node;
class GeometryInstance;
class Environment;
class FogMaterial;
class FogVolume;
class Material;
class StandardMaterial;

// Makes ahead, a few things a frame, what the first drawing of newly built
// geometry would make: its programs, its meshes and instance buffers on the
// GPU, and the driver's code for the states it is drawn in (see
// RenderBackend::prepare), and the programs of the sky and the fog volumes
// of a look given later. A build that makes things the wearer sees only
// later (a world behind a closed door, a scene built before a dive) queues
// what it made, or the tree's new geometry is watched, and the frame that
// first shows them finds the work done instead of doing all of it at once.
//
// Each frame's slice takes the next nodes until they hold ITEMS_PER_SLICE
// items and hands them over in one list: the driver then has their draw
// code to make, on its own thread where it has one, while the frame goes
// on. A slice that needs programs not made yet takes two frames: the first
// starts their links (RenderBackend::start_links), the next draws it, by
// when the driver has linked them. Geometry that a frame drew before its
// turn is skipped by the backend, which finds it made. Main thread only,
// one per tree.
class DrawPreparer final : public TreeService {
 public:
  // Items handed to the backend in one slice (a node's are never split):
  // each may give the driver new code to make.
  static constexpr std::size_t ITEMS_PER_SLICE = 3;

  explicit DrawPreparer(SceneTree& tree);
  ~DrawPreparer() override;

  // The tree's, made on first use.
  static DrawPreparer& of(SceneTree& tree);

  // Queues the geometry nodes under `root` (and `root` itself) that are in
  // the tree now.
  void queue(Node* root);
  // Queues `node` as it will be drawn once `material` is put on it (over
  // every surface), for a material a later moment swaps in: the frame that
  // swaps it finds the material's programs made for the node's meshes.
  void queue_with(GeometryInstance* node, std::shared_ptr<Material> material);
  // Queues the look of `environment` (its sky), with the fog volumes under
  // `fog_root` (and `fog_root`) as that environment shows them, for a view
  // that a later moment gives it (a room seen through a door, a world
  // dived into): the frame that first draws them finds their programs made
  // and drawn once. Fog volumes that enter the tree are queued by
  // themselves too, under the main view's environment.
  void queue_environment(std::shared_ptr<Environment> environment, Node* fog_root = nullptr);
  // The shadow maps of the shadowed lights under `root` (and `root`), drawn
  // or not, are made ahead beside those drawn now (see
  // RenderBackend::reserve_shadow_maps): lights that come into view later
  // (a room behind a closed door) find their maps made.
  void reserve_shadows(Node* root);
  // While on, every geometry node that enters the tree is queued.
  void watch_tree(bool on);
  bool watching() const { return watching_; }
  // Nodes queued and not yet prepared (some may have left the tree since),
  // the slice whose links were started included.
  std::size_t pending() const { return queue_.size() + started_.size(); }
  // Nodes of the slice whose programs' links the last step started, to be
  // drawn by the next.
  std::size_t linking() const { return started_.size(); }
  // Prepares the next slice of queued nodes (nodes until their items fill a
  // slice, or the queue ends), as each frame does; the items the backend
  // drew to prepare them. A slice whose links it starts draws nothing yet
  // (0): the next step draws it.
  int step() { return run(false); }
  // Every queued node now, slice after slice, each link waited for.
  int prepare_all() { return run(true); }
  // Items drawn to prepare since the start, over every step.
  int items_prepared() const { return items_prepared_; }

  // The draw items a first drawing of `node` would draw, as the scene
  // builds them for its own viewports (each surface and material pass, at
  // the coarsest level of detail: the program and the states are the same
  // at every level), and its shadow casters when it casts. Skinned and
  // blended surfaces are left to their first drawing, which deforms them.
  // `material`, when given, in place of every surface's own.
  void add_items(const GeometryInstance& node, DrawList& out, const Material* material = nullptr) const;

 private:
  // A geometry node, a fog volume, or an environment (node: its fog root).
  struct Queued {
    Ref<Node> node;
    std::shared_ptr<Material> material;  // drawn with this in place of its own (null: its own)
    std::shared_ptr<Environment> environment;
  };
  void add_surfaces(const GeometryInstance& node, DrawList& out, const Material* material) const;
  void add_fog_volume(const FogVolume& volume, DrawList& out) const;
  // What the entry adds to a slice's list; false when there is nothing left
  // of it to prepare (its node left the tree).
  bool add_entry(const Queued& q, DrawList& out) const;
  int run(bool all);
  void on_frame();
  void fill_view(DrawList& list) const;
  // The slice's items (of its nodes still in the tree), in the scene's order.
  DrawList list_of(const std::vector<Queued>& slice) const;

  SceneTree& tree_;
  std::deque<Queued> queue_;
  std::vector<Queued> started_;  // the slice whose links are being made
  bool watching_ = false;
  int items_prepared_ = 0;
  std::shared_ptr<StandardMaterial> default_material_;
  std::shared_ptr<FogMaterial> default_fog_material_;
  Connection frame_;
  Connection added_;
};

}  // namespace orv
