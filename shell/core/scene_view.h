#pragma once

#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/math/transform.h"

namespace orv {
class Node;
class Node3D;
class SceneTree;
}  // namespace orv

namespace orv::shell {

// What the pointer and the world's things ask of the scene of things: the
// node of a thing id, the wearer's moves and their undo, the edit card, the
// session windows and the toasts. The scene offers it as the tree's
// `SceneView`.
class SceneView {
 public:
  virtual ~SceneView() = default;

  // The tree's scene, or null (no tree, no scene, or it was freed).
  static SceneView* of(const SceneTree* tree);

  // The node that shows that thing id, or null.
  virtual Node3D* node_for(const std::string& id) const = 0;
  // A session window ("shell:session/<n>") by id, or null.
  virtual Node3D* session_window(const std::string& id) const = 0;

  // The state of a node before a drag or resize by the wearer.
  virtual void remember_manipulation(Node3D* node, const Transform3D& pose, const std::vector<float>& size) = 0;
  // Puts back the last remembered move: {"ok": true} or the reason it cannot.
  virtual Record undo_manipulation() = 0;
  // The wearer moved a thing: the hub hears of its pose unless `keep_pose`.
  virtual void node_moved(const std::string& id, Node3D* node, bool keep_pose = false) = 0;
  // A still hold asks for the thing's edit card; false when none opened.
  virtual bool open_object_editor(const std::string& id) = 0;
  virtual void toast(const std::string& text, double seconds) = 0;
  // A rigid thing came to rest: its pose becomes its rest pose, and the hub
  // hears "moved" when a hand released it or it lies off its saved pose.
  virtual void node_settled(const std::string& id, Node3D* body) = 0;
  // The things a hand or the mouse carries now.
  virtual std::vector<Node3D*> dragged_things() const = 0;

  // Fun Mode while it runs, else null.
  virtual Node* matrix_mode() const = 0;
  virtual void close_matrix_mode() = 0;
  // True until the advert flavour's preload completes.
  virtual bool ad_loading() const = 0;
};

}  // namespace orv::shell
