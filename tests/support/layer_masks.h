#pragma once

#include <cstdint>
#include <map>

#include "engine/core/node.h"
#include "engine/scene/visual_instance.h"

namespace orv::test {

// The layer mask of every geometry node under `root`, to show that an
// operation put every mask back as it found it.
inline std::map<ObjectId, std::uint32_t> layer_masks(Node* root) {
  std::map<ObjectId, std::uint32_t> out;
  root->walk_descendants([&](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance*>(n)) out[g->id()] = g->layers();
    return true;
  });
  return out;
}

}  // namespace orv::test
