#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>

#include "engine/core/object.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/render/draw_list.h"

namespace orv {

class Node;
class GeometryInstance;
class StandardMaterial;

// Makes ahead, a few things a frame, what the first drawing of newly built
// geometry would make: its programs, its meshes and instance buffers on the
// GPU, and the driver's code for the states it is drawn in (see
// RenderBackend::prepare). A build that makes things the wearer sees only
// later (a world behind a closed door, a scene built before a dive) queues
// what it made, or the tree's new geometry is watched, and the frame that
// first shows them finds the work done instead of doing all of it at once.
//
// Each frame's slice is at most FRAME_BUDGET of work, and ends after the
// first node that had anything made: the driver then has that node's draw
// code to make, on its own thread where it has one. Geometry that a frame
// drew before its turn is skipped by the backend, which finds it made.
// Main thread only, one per tree.
class DrawPreparer final : public TreeService {
 public:
  static constexpr std::chrono::microseconds FRAME_BUDGET{3000};

  explicit DrawPreparer(SceneTree& tree);
  ~DrawPreparer() override;

  // The tree's, made on first use.
  static DrawPreparer& of(SceneTree& tree);

  // Queues the geometry nodes under `root` (and `root` itself) that are in
  // the tree now.
  void queue(Node* root);
  // While on, every geometry node that enters the tree is queued.
  void watch_tree(bool on);
  bool watching() const { return watching_; }
  // Nodes queued and not yet prepared (some may have left the tree since).
  std::size_t pending() const { return queue_.size(); }
  // Prepares queued nodes until `budget` has passed or one had anything
  // drawn (always one, when any is queued); the items the backend drew to
  // prepare them.
  int step(std::chrono::microseconds budget);
  // Every queued node now, however many are drawn.
  int prepare_all() { return step(std::chrono::microseconds::max()); }
  // Items drawn to prepare since the start, over every step.
  int items_prepared() const { return items_prepared_; }

  // The draw items a first drawing of `node` would draw, as the scene
  // builds them for its own viewports (each surface and material pass, at
  // the coarsest level of detail: the program and the states are the same
  // at every level). Skinned and blended surfaces are left to their first
  // drawing, which deforms them.
  void add_items(const GeometryInstance& node, DrawList& out) const;

 private:
  void on_frame();
  void fill_view(DrawList& list) const;

  SceneTree& tree_;
  std::deque<Ref<Node>> queue_;
  bool watching_ = false;
  int items_prepared_ = 0;
  std::shared_ptr<StandardMaterial> default_material_;
  Connection frame_;
  Connection added_;
};

}  // namespace orv
