#include "engine/render/render_backend.h"

#include "engine/core/log.h"

namespace orv {

RenderBackend* install_render_backend(SceneTree& tree, std::unique_ptr<RenderBackend> backend) {
  if (!backend) return nullptr;
  if (tree.service<RenderBackend>()) {
    log::warn("RenderServer: the tree has a renderer already; %s not installed", backend->name());
    return nullptr;
  }
  return tree.add_service<RenderBackend>(std::move(backend));
}

}  // namespace orv
