#include "engine/gl/headless.h"

#include <string>

#include "engine/core/log.h"
#include "engine/gl/gl_render_server.h"

namespace orv::gl {

GlRenderServer* install_headless(SceneTree& tree, Vec2i main_size) {
  if (tree.service<RenderServer>()) {
    log::warn("install_headless: the tree has a renderer already");
    return nullptr;
  }
  std::string why;
  auto server = GlRenderServer::create_headless(tree, main_size, &why);
  if (!server) {
    log::warn("install_headless: EGL is not available (%s)", log::escape(why).c_str());
    return nullptr;
  }
  return static_cast<GlRenderServer*>(RenderServer::install(tree, std::move(server)));
}

Image render_viewport(SceneTree& tree, Viewport& viewport, double ms) {
  if (!viewport.is_inside_tree() || viewport.size().x <= 0 || viewport.size().y <= 0) return Image();
  if (viewport.update_mode() == Viewport::UpdateMode::Disabled) viewport.set_update_mode(Viewport::UpdateMode::Once);
  Ref<Viewport> ref(&viewport);
  const std::uint64_t before = viewport.frames_drawn();
  // A viewport that only draws while visible may stay hidden: give up soon.
  const bool drawn = tree.step_until([&] { return !ref || ref->frames_drawn() > before; }, ms, 4);
  if (!drawn || !ref) return Image();
  return ref->get_image();
}

}  // namespace orv::gl
