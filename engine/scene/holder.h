#pragma once

#include <memory>
#include <string>

#include "engine/core/node.h"

namespace orv {

// A node that holds 3D nodes without passing anything of its own place in
// the scene on to them: its children stand in world space (their local
// transform is their global one) and show by their own visibility, however
// the nodes above the holder are moved or hidden. Parked parts can keep
// something drawn through it, for one frame or for good, under a hidden,
// idle parent.
class Holder : public Node {
 public:
  explicit Holder(std::string name = "Holder") : Node(std::move(name)) {}

 protected:
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
};

}  // namespace orv
