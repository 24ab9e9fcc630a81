#include "engine/scene/render_server.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/scene/camera.h"

namespace orv {

RenderServer& RenderServer::of(SceneTree& tree) {
  if (auto* s = tree.service<RenderServer>()) return *s;
  return *install(tree, std::make_unique<NullRenderServer>());
}

RenderServer* RenderServer::install(SceneTree& tree, std::unique_ptr<RenderServer> server) {
  if (!server) return nullptr;
  if (tree.service<RenderServer>()) {
    log::warn("RenderServer: the tree has a renderer already; %s not installed", server->name());
    return nullptr;
  }
  RenderServer* raw = tree.add_service<RenderServer>(std::move(server));
  raw->tree_ = &tree;
  tree.frame_ended.connect(raw, [raw] { raw->draw_frame(); });
  auto main = std::make_unique<Viewport>("MainViewport");
  main->mark_main();
  main->set_update_mode(Viewport::UpdateMode::Always);
  raw->main_ = Ref<Viewport>(main.get());
  tree.root()->add_child(std::move(main));
  raw->installed();
  return raw;
}

void RenderServer::register_viewport(Viewport* viewport) { viewports_.push_back(viewport); }

void RenderServer::unregister_viewport(Viewport* viewport) { std::erase(viewports_, viewport); }

namespace {
int viewport_depth(const Viewport* v) {
  int d = 0;
  for (const Viewport* p = v->parent_viewport(); p; p = p->parent_viewport()) ++d;
  return d;
}
}  // namespace

void RenderServer::draw_frame() {
  frame_pre_draw.emit();
  // Deeper viewports first: their images are ready when the viewports that
  // show them are drawn.
  std::vector<std::pair<int, Ref<Viewport>>> due;
  for (Viewport* v : viewports_)
    if (v->is_due()) due.emplace_back(viewport_depth(v), Ref<Viewport>(v));
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  last_order_.clear();
  std::vector<Ref<Viewport>> drawn;
  begin_frame();
  for (auto& [depth, ref] : due) {
    Viewport* v = ref.get();
    if (!v || !v->is_inside_tree()) continue;
    draw_viewport(*v);
    v->mark_drawn();
    last_order_.push_back(v->id());
    drawn.push_back(ref);
  }
  end_frame();
  ++frames_;
  // Handlers may free viewports or start new drawings; each checks its own.
  for (auto& ref : drawn)
    if (Viewport* v = ref.get()) v->frame_drawn.emit();
  frame_post_draw.emit();
}

void NullRenderServer::installed() { main_viewport()->set_size(Vec2i(1280, 720)); }

Image NullRenderServer::read_viewport(const Viewport& viewport) {
  Image img(viewport.size().x, viewport.size().y, ImageFormat::RGBA8);
  Color bg = viewport.clear_color();
  if (Camera* cam = viewport.camera())
    if (auto env = cam->effective_environment(); env && env->background == BackgroundMode::Color)
      bg = env->background_color;
  if (viewport.transparent_background()) bg.a = 0.0f;
  img.fill(bg);
  return img;
}

}  // namespace orv
