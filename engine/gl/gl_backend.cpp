#include "engine/gl/gl_backend.h"

#include "engine/core/log.h"
#include "engine/gl/gl_render_server.h"

namespace orv::gl {

Error install_backend(SceneTree& tree, const BackendOptions& options) {
  if (tree.service<RenderServer>()) {
    log::warn("GL backend: the tree has a renderer already");
    return Error::InvalidParameter;
  }
  std::unique_ptr<GlRenderServer> server;
  if (!options.headless) {
    std::string why;
    server = GlRenderServer::create_windowed(tree, options.title, options.size, &why);
    if (!server) log::warn("GL backend: no window (%s); drawing offscreen instead", log::escape(why).c_str());
  }
  if (!server) {
    std::string why;
    server = GlRenderServer::create_headless(tree, options.size, &why);
    if (!server) {
      log::warn("GL backend: EGL is not available (%s); nothing will be drawn", log::escape(why).c_str());
      return Error::Unavailable;
    }
  }
  const bool windowed = server->windowed();
  const std::string renderer = server->gl_renderer();
  const std::string version = server->gl_version();
  if (!RenderServer::install(tree, std::move(server))) return Error::InvalidParameter;
  tree.os().set_headless(!windowed);
  log::line("ORVANE_RENDER", "backend=%s renderer=\"%s\" version=\"%s\"", windowed ? "window" : "egl",
            log::escape(renderer).c_str(), log::escape(version).c_str());
  return Error::Ok;
}

GlRenderServer* backend_of(SceneTree& tree) { return dynamic_cast<GlRenderServer*>(tree.service<RenderServer>()); }

std::function<bool()> frame_hook(SceneTree& tree) {
  SceneTree* t = &tree;
  return [t] {
    GlRenderServer* server = backend_of(*t);
    return server ? server->present() : true;
  };
}

}  // namespace orv::gl
