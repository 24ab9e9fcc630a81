/*
 * Draws a tree's viewports at the end of each of its frames. The first call to of() makes the
 * service, ties draw_frame to the tree's frame_ended signal and adds the main viewport. Each frame
 * then gathers the viewports that are due, draws them deepest first through the backend, and sends
 * their signals once the backend's frame has ended. One builder and one draw list serve all
 * viewports in turn, so a list is cleared before the next one is built.
 */
#include "engine/scene/render_server.h"

#include <algorithm>
#include <chrono>

#include "engine/scene/camera.h"
#include "engine/scene/decal.h"

namespace orv {

RenderServer& RenderServer::of(SceneTree& tree) {
  if (auto* s = tree.service<RenderServer>()) return *s;
  RenderBackend* backend = tree.service<RenderBackend>();
  if (!backend) backend = install_render_backend(tree, std::make_unique<NullRenderBackend>());
  // The service is added before the main viewport enters the tree, so a call to of() made while
  // that node is being added finds this server and does not build a second one.
  RenderServer* raw = tree.add_service<RenderServer>(std::unique_ptr<RenderServer>(new RenderServer(tree, *backend)));
  tree.frame_ended.connect(raw, [raw] { raw->draw_frame(); });
  auto main = std::make_unique<Viewport>("MainViewport");
  main->mark_main();
  main->set_update_mode(Viewport::UpdateMode::Always);
  main->set_size(backend->main_view_size());
  raw->main_ = Ref<Viewport>(main.get());
  tree.root()->add_child(std::move(main));
  return *raw;
}

void RenderServer::register_viewport(Viewport* viewport) { viewports_.push_back(viewport); }

void RenderServer::unregister_viewport(Viewport* viewport) { std::erase(viewports_, viewport); }

namespace {

// Counts enclosing viewports, not nodes: 0 for the main viewport, 1 for one inside it, however
// deep in the scene it sits.
int viewport_depth(const Viewport* v) {
  int d = 0;
  for (const Viewport* p = v->parent_viewport(); p; p = p->parent_viewport()) ++d;
  return d;
}

// What a drawing would start from: the camera's environment colour when it
// has a colour background, else the clear colour; alpha 0 when transparent.
Image background_image(const Viewport& viewport) {
  Image img(viewport.size().x, viewport.size().y, ImageFormat::RGBA8);
  Color bg = viewport.clear_color();
  if (Camera* cam = viewport.camera())
    if (auto env = cam->effective_environment(); env && env->background == BackgroundMode::Color)
      bg = env->background_color;
  if (viewport.transparent_background()) bg.a = 0.0f;
  img.fill(bg);
  return img;
}

}  // namespace

void RenderServer::draw_frame() {
  // Emitted before anything is asked whether it is due, so a change made by a handler still counts
  // for this frame.
  frame_pre_draw.emit();
  // Deeper viewports first: their images are ready when the viewports that
  // show them are drawn.
  std::vector<std::pair<int, Ref<Viewport>>> due;
  for (Viewport* v : viewports_)
    if (v->is_due()) due.emplace_back(viewport_depth(v), Ref<Viewport>(v));
  // Stable, so equal depths keep the order in which they registered: depths 0, 1, 2, 1 are drawn
  // as 2, 1, 1, 0, with the earlier 1 first.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  last_order_.clear();
  std::vector<Ref<Viewport>> drawn;
  begin_frame();
  for (auto& entry : due) {
    Viewport* v = entry.second.get();
    // A viewport freed or taken out of the tree before its turn is passed over, and is neither
    // marked nor told.
    if (!v || !v->is_inside_tree()) continue;
    draw_viewport(*v);
    // Reached even when draw_viewport returns early, so under a headless backend viewports are
    // still marked, listed and told.
    v->mark_drawn();
    last_order_.push_back(v->id());
    drawn.push_back(entry.second);
  }
  // Closed before any signal goes out, so handlers do not run inside an open backend frame.
  backend_->end_frame();
  ++frames_;
  // Handlers may free viewports or start new drawings; each checks its own.
  for (auto& ref : drawn)
    if (Viewport* v = ref.get()) v->frame_drawn.emit();
  frame_post_draw.emit();
}

void RenderServer::hold_decal(Decal& decal) {
  for (const Ref<Decal>& held : held_decals_)
    if (held.get() == &decal) return;
  held_decals_.emplace_back(&decal);
}

void RenderServer::release_decal(const Decal& decal) {
  // Dead entries are swept out along with the released one.
  std::erase_if(held_decals_, [&](const Ref<Decal>& d) { return !d || d.get() == &decal; });
}

int RenderServer::held_decals() const {
  // A freed decal can stay in the list as an empty Ref until the next begin_frame, so the size of
  // the list would count too many.
  return int(std::count_if(held_decals_.begin(), held_decals_.end(), [](const Ref<Decal>& d) { return bool(d); }));
}

void RenderServer::begin_frame() {
  std::vector<ObjectId> live;
  live.reserve(viewports_.size());
  // Names every registered viewport, including those not due this frame.
  for (const Viewport* v : viewports_) live.push_back(v->id());
  backend_->begin_frame(live);
  // Must come before the loop below, which dereferences each Ref without a test.
  std::erase_if(held_decals_, [](const Ref<Decal>& d) { return !d; });
  if (!held_decals_.empty() && !backend_->is_headless()) {
    std::vector<ResidentTexture> textures;
    for (const Ref<Decal>& ref : held_decals_) {
      const Decal& d = *ref;
      // The flag separates colour textures from those holding data, such as normals. The list is
      // gathered anew each frame, so a texture swapped on a held decal is picked up.
      for (const auto& [texture, colour] : {std::pair{d.albedo_texture, true}, std::pair{d.emission_texture, true},
                                            std::pair{d.normal_texture, false}, std::pair{d.orm_texture, false}})
        if (texture) textures.push_back({texture, colour});
    }
    backend_->keep_resident(textures);
  }
  // The main viewport follows the window before anything is drawn, so this frame already has the
  // new size. A backend that reports no window size leaves it alone.
  if (const auto size = backend_->window_size(); size && main_ && *size != main_->size()) main_->set_size(*size);
}

void RenderServer::draw_viewport(Viewport& viewport) {
  if (backend_->is_headless() || viewport.size().x <= 0 || viewport.size().y <= 0) return;
  const auto start = std::chrono::steady_clock::now();
  builder_.set_skin_on_gpu(backend_->skins_on_gpu());
  builder_.set_blend_on_gpu(backend_->blends_on_gpu());
  builder_.build(viewport, list_);
  const std::optional<double> gpu_ms = backend_->draw(list_);
  // The list holds meshes and fonts; they may go before the next frame.
  list_.clear();
  if (viewport.measure_render_time()) {
    const double cpu_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // When the backend has no GPU time to report for this drawing, the previous figure is kept.
    viewport.set_render_times(cpu_ms, gpu_ms.value_or(viewport.render_gpu_ms()));
  }
}

Image RenderServer::read_back(const Viewport& viewport) {
  if (backend_->is_headless()) return background_image(viewport);
  return backend_->read_back(viewport.id());
}

Image render_viewport(SceneTree& tree, Viewport& viewport, double ms) {
  if (!viewport.is_inside_tree() || viewport.size().x <= 0 || viewport.size().y <= 0) return Image();
  if (viewport.update_mode() == Viewport::UpdateMode::Disabled) viewport.set_update_mode(Viewport::UpdateMode::Once);
  Ref<Viewport> ref(&viewport);
  // Waiting for a count above this one keeps an earlier drawing from passing as the new one: from
  // 7, it takes an 8.
  const std::uint64_t before = viewport.frames_drawn();
  // A viewport that only draws while visible may stay hidden: give up soon.
  const bool drawn = tree.step_until([&] { return !ref || ref->frames_drawn() > before; }, ms, 4);
  // The wait also ends when the viewport is freed, so success alone does not mean there is still
  // something to read.
  if (!drawn || !ref) return Image();
  return ref->get_image();
}

}  // namespace orv
