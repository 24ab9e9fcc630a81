#pragma once

#include "shell/core/thing_handler.h"

namespace orv::shell {

// The handler of kind "node": shapes, text, pictures and models.
class NodeHandler : public ThingHandler {
 public:
  std::unique_ptr<Node3D> create(const Record& thing, const Transform3D& room_pose) override;
  // Applies "text", "material" and "hidden"; always true.
  bool update(Node3D* node, const Record& changes) override;
};

}  // namespace orv::shell
