/*
 * Gives a tree that has no renderer yet an offscreen GL backend, logging a warning and returning
 * null otherwise.
 */
#include "engine/gl/headless.h"

#include <string>

#include "engine/core/log.h"
#include "engine/gl/gl_render_backend.h"

namespace orv::gl {

GlRenderBackend* install_headless(SceneTree& tree, Vec2i main_size) {
  if (tree.service<RenderBackend>()) {
    log::warn("install_headless: the tree has a renderer already");
    return nullptr;
  }
  std::string why;
  auto backend = GlRenderBackend::create_headless(tree, main_size, &why);
  if (!backend) {
    log::warn("install_headless: EGL is not available (%s)", log::escape(why).c_str());
    return nullptr;
  }
  // Ownership moves into the install call, so callers get a borrowed pointer and must not delete
  // it.
  return static_cast<GlRenderBackend*>(install_render_backend(tree, std::move(backend)));
}

}  // namespace orv::gl
