#include "shell/xr/scene_preview.h"

#include <algorithm>

#include <memory>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/render/environment.h"
#include "engine/render/image.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/scene/visual_instance.h"

namespace orv::shell {

namespace {

// What one capture changed in the tree. The destructor undoes whatever is
// still in place, so a capture whose coroutine is destroyed mid-wait leaves
// no marks and no viewport behind either.
class CaptureState {
 public:
  CaptureState() = default;
  CaptureState(const CaptureState&) = delete;
  CaptureState& operator=(const CaptureState&) = delete;
  ~CaptureState() {
    listening.disconnect();
    restore();
    release();
  }

  // Puts the capture bit on every geometry node inside `content` and takes
  // it off every other one, walking `node`'s subtree without entering
  // offscreen viewports other than `own` (they draw worlds of their own).
  void mark(Node* node, const Viewport* own, const Node* content, const std::vector<const Node*>& beside,
            const Node* source, bool parent_inside) {
    if (auto* vp = dynamic_cast<Viewport*>(node); vp && vp != own) return;
    // The source is never inside, so a viewpoint thing and its children
    // stay out of their own picture.
    const bool beside_it = std::find(beside.begin(), beside.end(), node) != beside.end();
    const bool inside = (node == content || beside_it || parent_inside) && node != source;
    if (auto* g = dynamic_cast<GeometryInstance*>(node)) {
      const bool had = (g->layers() & kCaptureLayer) != 0;
      if (had != inside) {
        marks_.push_back({Ref<GeometryInstance>(g), had});
        g->set_layers(inside ? g->layers() | kCaptureLayer : g->layers() & ~kCaptureLayer);
      }
    }
    for (int i = 0; i < node->child_count(); ++i) mark(node->child(i), own, content, beside, source, inside);
  }

  // Only the capture bit is given back: the frame loop runs on while the
  // capture waits, and whatever else changed a node's layers meanwhile stays.
  void restore() {
    for (const Mark& m : marks_)
      if (GeometryInstance* g = m.node.get()) g->set_layers(m.had ? g->layers() | kCaptureLayer : g->layers() & ~kCaptureLayer);
    marks_.clear();
  }

  void release() {
    if (Viewport* v = shot.get()) v->free_now();
    shot.reset();
  }

  Ref<Viewport> shot;
  Connection listening;

 private:
  struct Mark {
    Ref<GeometryInstance> node;
    bool had;
  };
  std::vector<Mark> marks_;
};

}  // namespace

Task<std::string> ScenePreview::capture(Node* content, Camera* head, Node3D* source, int pixels, std::int64_t deadline,
                                        std::vector<Node*> beside) {
  std::vector<Ref<Node>> also(beside.begin(), beside.end());
  Viewport* view = head ? head->viewport() : nullptr;
  if (!content || !view || !head->tree() || pixels <= 0) co_return std::string();
  SceneTree* tree = head->tree();
  CaptureState state;

  // One frame, drawn on request only, into the head's own world.
  auto made = std::make_unique<Viewport>("ScenePreview");
  made->set_size(Vec2i(pixels, pixels));
  made->set_disable_2d(true);
  made->set_own_world(false);
  made->set_update_mode(Viewport::UpdateMode::Disabled);
  Viewport* shot = view->add_child(std::move(made));
  state.shot = Ref<Viewport>(shot);

  auto made_camera = std::make_unique<Camera>("PreviewCamera");
  made_camera->set_cull_mask(kCaptureLayer);
  made_camera->set_fov(head->fov());
  (void)made_camera->set_near_far(head->near(), head->far());  // a working camera's planes
  std::shared_ptr<World3D> world = shot->world();
  std::shared_ptr<Environment> world_env = world ? world->environment() : nullptr;
  std::shared_ptr<Environment> env = world_env ? world_env->duplicate() : std::make_shared<Environment>();
  env->background = BackgroundMode::Color;
  env->background_color = Color::from_hex(BACKGROUND).value_or(Color(0, 0, 0, 1));
  made_camera->set_environment(std::move(env));
  Camera* camera = shot->add_child(std::move(made_camera));
  camera->make_current();
  camera->set_global_transform(source ? source->global_transform().orthonormalized() : head->global_transform());

  std::vector<const Node*> alongside;
  for (const Ref<Node>& n : also)
    if (const Node* node = n.get()) alongside.push_back(node);
  state.mark(view->scene_root(), view, content, alongside, source, false);

  auto drawn = std::make_shared<bool>(false);
  state.listening = shot->frame_drawn.connect_once(shot, [drawn] { *drawn = true; });
  shot->set_update_mode(Viewport::UpdateMode::Once);
  while (!*drawn && state.shot && tree->now_ms() < deadline) co_await next_frame();
  state.listening.disconnect();

  state.restore();

  std::string png;
  if (*drawn && state.shot) {
    const Image image = state.shot->get_image();
    if (!image.is_empty()) png = image.encode_png();
  }
  state.release();
  co_return png;
}

}  // namespace orv::shell
