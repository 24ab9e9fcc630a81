#include "engine/scene/holder.h"

namespace orv {

// A Node3D reads its parent's transform and hidden state only from a Node3D
// parent (Node3D::parent_3d, Node3D::is_visible_in_tree), and Node3D passes
// both on only to Node3D children: a holder, being no Node3D, breaks both
// chains by being what it is. It has no settings of its own to copy.
std::unique_ptr<Node> Holder::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<Holder>(name());
  copy_into(*copy, copies);
  return copy;
}

}  // namespace orv
