// The layer half of the headset's web page: the quad layer the page is
// composited on, its order among all web windows' layers, surface growth
// through a staged layer, the punch hole and the dimming.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/os/platform_services.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_quad_layer.h"
#include "engine/xr/xr_server.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/web_producer.h"
#include "shell/panels/window_frame.h"

namespace orv::shell {

// The windows of a tree that own a live web layer, and the order their
// layers were last given: nearest the head composited closest to the scene.
// One sort runs at the end of a frame that asked for one.
class WebLayers : public TreeService {
 public:
  // The tree keeps one group, made on first use, so all web windows of a tree are ranked against
  // each other.
  static WebLayers& of(SceneTree& tree) {
    if (WebLayers* s = tree.service<WebLayers>()) return *s;
    return *tree.add_service(std::make_unique<WebLayers>(tree));
  }
  explicit WebLayers(SceneTree& tree) : tree_(tree) {}

  // A producer is listed once however often it joins; a second entry would take up a second rank
  // in the sort.
  void join(WebProducer* p) {
    if (std::find(group_.begin(), group_.end(), p) == group_.end()) group_.push_back(p);
  }
  // Both lists hold plain producer pointers and sort() follows those in group_, so a producer must
  // leave before it is destroyed.
  void leave(WebProducer* p) {
    std::erase(group_, p);
    std::erase_if(sorted_, [&](const Sorted& s) { return s.producer == p; });
  }

  // Requests made while one is queued fold into the same deferred sort. sort() clears the flag
  // first, so a later request queues a new one.
  void request() {
    if (queued_) return;
    queued_ = true;
    tree_.call_deferred(this, [this] { sort(); });
  }
  bool queued() const { return queued_; }

  // Whether the order of the last sort no longer holds for where the head is.
  bool stale() {
    const Camera* camera = active_camera();
    if (camera != sorted_camera_.get()) return true;
    if (!camera) return false;
    const Vec3 head = camera->global_position();
    // A still head ends the check here. Windows that move are not looked for: layer_pose_changed()
    // asks for a sort on their behalf.
    if (head == checked_head_) return false;
    checked_head_ = head;
    float last = -1.0f;
    std::uint64_t last_serial = 0;
    // Walks the layers in their last order and expects squared distances that do not fall, with
    // equal ones in rising serial order. Distances of 1.0 and 4.0 keep the order; once the head
    // has moved so that they read 2.25 and 1.0, the second is less than the first and a sort is
    // due.
    for (const Sorted& s : sorted_) {
      XRQuadLayer* layer = s.layer.get();
      if (!layer || !layer->is_inside_tree()) return true;
      const Vec3 d = layer->global_position() - head;
      const float dist = glm::dot(d, d);
      if (dist < last || (dist == last && layer->serial() < last_serial)) return true;
      last = dist;
      last_serial = layer->serial();
    }
    return false;
  }

 private:
  struct Sorted {
    WebProducer* producer;
    Ref<XRQuadLayer> layer;
  };

  Camera* active_camera() const {
    Viewport* vp = Viewport::of(tree_.root());
    return vp ? vp->camera() : nullptr;
  }

  // Ranks the visible layers by squared distance from the head; the serial breaks ties, so two
  // equally distant windows do not swap places from sort to sort. Without a camera the list stays
  // empty and the layers keep the orders they have.
  void sort() {
    queued_ = false;
    sorted_.clear();
    Camera* camera = active_camera();
    if (!camera) {
      sorted_camera_ = Ref<Camera>();
      return;
    }
    const Vec3 head = camera->global_position();
    checked_head_ = head;
    sorted_camera_ = Ref<Camera>(camera);
    struct Entry {
      float dist;
      std::uint64_t serial;
      WebProducer* producer;
    };
    std::vector<Entry> entries;
    for (WebProducer* p : group_) {
      XRQuadLayer* layer = p->quad_.get();
      // Visibility and centre are noted on the producer so that layer_pose_changed() can tell
      // whether anything has changed since this sort.
      p->sorted_visible_ = layer && layer->is_inside_tree() && layer->is_visible_in_tree();
      if (!p->sorted_visible_) continue;
      p->sorted_center_ = layer->global_position();
      const Vec3 d = p->sorted_center_ - head;
      entries.push_back({glm::dot(d, d), layer->serial(), p});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.dist != b.dist ? a.dist < b.dist : a.serial < b.serial;
    });
    for (std::size_t r = 0; r < entries.size(); ++r) {
      WebProducer* p = entries[r].producer;
      // Ranks are two apart to leave room for a staged layer just below its live one: the nearest
      // window gets -1 and its staged layer -2, the next window -3 and -4.
      const int order = -1 - 2 * int(r);
      if (p->quad_->sort_order() != order) p->quad_->set_sort_order(order);
      if (XRQuadLayer* staged = p->resize_quad_.get(); staged && staged->sort_order() != order - 1)
        staged->set_sort_order(order - 1);
      sorted_.push_back({p, p->quad_});
    }
  }

  SceneTree& tree_;
  std::vector<WebProducer*> group_;
  std::vector<Sorted> sorted_;
  bool queued_ = false;
  Ref<Camera> sorted_camera_;
  // The head position that stale() or sort() looked at last.
  Vec3 checked_head_{0.0f};
};

namespace {
// How long, in milliseconds, a staged surface may wait for the plug-in's answer before it counts
// as refused.
constexpr std::int64_t kStagedAnswerMs = 3500;

// Takes the larger value on each axis separately: 1280x800 and 1024x900 give 1280x900.
Vec2i larger(Vec2i a, Vec2i b) { return Vec2i(std::max(a.x, b.x), std::max(a.y, b.y)); }
}  // namespace

XRQuadLayer* WebProducer::live_layer() const { return quad_.get(); }
XRQuadLayer* WebProducer::staged_layer() const { return resize_quad_.get(); }
MeshInstance* WebProducer::punch() const { return punch_.get(); }

// The corner radius as a fraction of each side, so the two values differ unless the content is
// square: a radius of 0.05 on content of 1.0 by 0.5 gives 0.05 and 0.1.
Vec2 WebProducer::corner_fractions() const {
  const Vec2 content = panel_->content_size();
  const float r = Frame::radius(content);
  return Vec2(r / content.x, r / content.y);
}

int WebProducer::layer_count() const {
  const XRQuadLayer* q = quad_.get();
  return q && q->is_inside_tree() && q->is_visible_in_tree() && q->natively_supported() ? 1 : 0;
}

void WebProducer::request_sort() {
  if (SceneTree* t = panel_->tree()) WebLayers::of(*t).request();
}

// Under an XR camera the layer hangs from the world origin node, otherwise from the window itself.
// Code that places the layer has to ask which of the two it got.
Node3D* WebProducer::layer_parent() const {
  SceneTree* t = panel_->tree();
  Viewport* vp = Viewport::of(panel_);
  if (t && vp && dynamic_cast<XRCamera*>(vp->camera())) {
    if (Node3D* origin = XRServer::of(*t)->world_origin_node()) return origin;
  }
  return panel_;
}

// Fits a layer to the window's content area. The pose is stripped of scale, so the scale goes into
// the quad size instead: content of 1.0 by 0.6 at scale 1.5 becomes a quad of 1.5 by 0.9. Under
// another parent, pose and scale are first worked out in that parent's space.
void WebProducer::sync_geometry(XRQuadLayer* layer, const Node3D* parent) const {
  const Transform3D centre(Basis(), panel_->content_center());
  Transform3D target = centre;
  Vec3 scale = panel_->global_transform().basis.get_scale_abs();
  if (parent != panel_) {
    target = parent->global_transform().affine_inverse() * panel_->global_transform() * centre;
    scale = target.basis.get_scale_abs();
  }
  const Transform3D pose = target.orthonormalized();
  const Vec2 content = panel_->content_size();
  const Vec2 size(content.x * scale.x, content.y * scale.y);
  if (layer->transform() != pose) layer->set_transform(pose);
  if (layer->quad_size() != size) layer->set_quad_size(size);
}

// Makes the live layer for a pending bind. A second call does nothing while a layer exists, so
// several paths may call it. Outside the tree it only leaves a mark, which on_window_entered()
// picks up.
void WebProducer::start_layer() {
  if (quad_ || !pending_) return;
  if (!panel_->is_inside_tree()) {
    start_waits_ = true;
    return;
  }
  // At least as large as the viewport on both axes, so the page fits without growing at once.
  const Vec2i surface = larger(panel_->web_surface_size(), px_);
  auto layer = std::make_unique<XRQuadLayer>(surface, true, "WebLayer");
  layer->set_sort_order(-1);
  Node3D* parent = layer_parent();
  sync_geometry(layer.get(), parent);
  layer->set_visible(panel_->page_visible());
  quad_ = Ref<XRQuadLayer>(parent->add_child(std::move(layer)));
  backing_size_ = surface;
  group_ = &WebLayers::of(*panel_->tree());
  group_->join(this);
  if (quad_->parent() != panel_) origin_pose_ = quad_->parent_3d()->global_transform();
  request_sort();
  panel_->refresh_tick();
}

// Brings pose, size and visibility of both layers in line with the window, and asks for a new
// order only if the live layer's visibility or centre differs from what the last sort saw.
void WebProducer::layer_pose_changed() {
  XRQuadLayer* live = quad_.get();
  if (!live || !panel_->is_inside_tree()) return;
  const Node3D* parent = live->parent_3d();
  const bool showing = panel_->page_visible();
  sync_geometry(live, parent);
  // A pending bind shows its layer before there is a page; once bound, the layer shows only while
  // the page is painted.
  live->set_visible(showing && (pending_ || painted_));
  if (XRQuadLayer* staged = resize_quad_.get()) {
    sync_geometry(staged, parent);
    staged->set_visible(showing && painted_);
  }
  if (parent != panel_) origin_pose_ = parent->global_transform();
  const bool visible = live->is_visible_in_tree();
  if (visible != sorted_visible_ || (visible && live->global_position() != sorted_center_)) request_sort();
}

void WebProducer::tick_layers() {
  XRQuadLayer* live = quad_.get();
  // The window's own transform signal does not tell of a moved origin, so the parent's pose is
  // compared each tick.
  if (live && live->parent() != panel_ && live->parent_3d()->global_transform() != origin_pose_) layer_pose_changed();
  if (live && live->is_visible() && panel_->tree()) {
    WebLayers& layers = WebLayers::of(*panel_->tree());
    if (!layers.queued() && layers.stale()) layers.request();
  }
  // The new surface goes to the plug-in once, as soon as it exists and the page is visible. From
  // then on resize_sent_ marks it as being in the plug-in's hands.
  if (XRQuadLayer* staged = resize_quad_.get(); staged && !resize_sent_ && staged->surface() && panel_->page_visible()) {
    resize_sent_ = true;
    resize_deadline_ = panel_->tree()->now_ms() + kStagedAnswerMs;
    plugin_->resize_surface(id_, staged->surface(), staged->surface_size().x, staged->surface_size().y);
    panel_->refresh_tick();
  }
  // No answer in time is handled like a refusal, and the page stays on its present surface.
  if (resize_sent_ && resize_deadline_ != 0 && panel_->tree()->now_ms() >= resize_deadline_) staged_answered(false);
}

// Surfaces grow but do not shrink. With a backing of 1280x800, a viewport of 1024x700 needs
// nothing, while 1024x900 is too tall and stages a larger layer. The live layer keeps showing the
// page until the plug-in has answered.
void WebProducer::check_growth() {
  if (bound_ && backing_size_.x >= px_.x && backing_size_.y >= px_.y) {
    drop_staged(false);
    return;
  }
  if (!bound_ || !painted_ || resize_quad_ || !quad_) return;
  if (!panel_->is_inside_tree()) {
    growth_waits_ = true;
    return;
  }
  if (!panel_->page_visible()) return;
  const Vec2i surface = larger(panel_->web_surface_size(), px_);
  auto layer = std::make_unique<XRQuadLayer>(surface, true, "WebLayerStaged");
  layer->set_sort_order(quad_->sort_order() - 1);
  Node3D* parent = quad_->parent_3d();
  sync_geometry(layer.get(), parent);
  layer->set_visible(panel_->page_visible() && painted_);
  resize_quad_ = Ref<XRQuadLayer>(parent->add_child(std::move(layer)));
  resize_sent_ = false;
  panel_->refresh_tick();
}

// Swaps the staged layer in, or drops it on a refusal. An answer with no surface sent, such as one
// that comes after the deadline, is ignored.
void WebProducer::staged_answered(bool resized) {
  XRQuadLayer* staged = resize_quad_.get();
  if (!staged || !resize_sent_) return;
  resize_sent_ = false;
  resize_deadline_ = 0;
  if (!resized) {
    drop_staged(true);
    panel_->refresh_tick();
    return;
  }
  XRQuadLayer* old = quad_.get();
  // The new layer takes over the old one's order, so the window keeps its rank until the next
  // sort.
  staged->set_sort_order(old ? old->sort_order() : -1);
  if (old) free_layer(old);
  quad_ = resize_quad_;
  resize_quad_ = Ref<XRQuadLayer>();
  backing_size_ = staged->surface_size();
  if (panel_->is_inside_tree()) request_sort();
  layer_pose_changed();
  // The viewport may have grown again while the answer was awaited, which calls for another round.
  check_growth();
  panel_->refresh_tick();
}

// With even_sent false, a layer whose surface the plug-in already has stays until its answer
// comes; stopping and refusals pass true.
void WebProducer::drop_staged(bool even_sent) {
  XRQuadLayer* staged = resize_quad_.get();
  if (!staged || (resize_sent_ && !even_sent)) return;
  free_layer(staged);
  resize_quad_ = Ref<XRQuadLayer>();
  resize_sent_ = false;
  resize_deadline_ = 0;
}

void WebProducer::leave_group() {
  if (group_) group_->leave(this);
  group_ = nullptr;
}

// Hidden at once because the queued free comes later.
void WebProducer::free_layer(XRQuadLayer* layer) {
  layer->set_visible(false);
  layer->queue_free();
}

void WebProducer::make_punch() {
  if (punch_ || !panel_->tree()) return;
  auto mesh = std::make_unique<MeshInstance>("WebPunch");
  mesh->set_cast_shadow(ShadowCasting::Off);
  auto material = std::make_shared<ShaderMaterial>(ShaderLibrary::of(*panel_->tree()).load(PUNCH_SHADER));
  // Drawn first: its depth keeps what stands behind the window off the cleared area.
  material->set_render_priority(kRenderPriorityMin);
  mesh->set_material_override(std::move(material));
  punch_ = Ref<MeshInstance>(panel_->add_child(std::move(mesh)));
  lay_out_punch();
}

// Builds a new quad of the content's size and gives the shader half that size and the corner
// radius, so this has to run again after each change of size.
void WebProducer::lay_out_punch() {
  MeshInstance* punch = punch_.get();
  if (!punch) return;
  const Vec2 content = panel_->content_size();
  punch->set_position(panel_->content_center());
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, primitives::quad_arrays({.size = content}));
  punch->set_mesh(std::move(mesh));
  if (auto* m = dynamic_cast<ShaderMaterial*>(punch->material_override().get()); m && m->shader()) {
    m->set_parameter("half_size", content * 0.5f);
    m->set_parameter("radius", Frame::radius(content));
  }
}

void WebProducer::layout() {
  layer_pose_changed();
  lay_out_punch();
  const Vec2 corners = corner_fractions();
  // Before a view exists there is nobody to tell; tick() passes the corners when it creates one.
  if (id_ != 0 && corners != corner_uv_) {
    corner_uv_ = corners;
    plugin_->set_corner_radius(id_, corners.x, corners.y);
  }
}

void WebProducer::update_surfaces() {
  layer_pose_changed();
  if (MeshInstance* punch = punch_.get()) punch->set_visible(panel_->page_visible() && painted_);
}

void WebProducer::update_dimming() {
  if (Frame* frame = panel_->frame()) frame->dim_underlay(painted_ && bound_ && room_dimmed_);
}

// Losing the room turns the dimming on and locking turns it off; the other states leave it as it
// was. Session-local windows do not follow the room at all.
void WebProducer::on_room_state(RoomState state) {
  if (panel_->session_local()) return;
  if (state == RoomState::SessionOnly || state == RoomState::Locked) visibility_changed();
  if (state == RoomState::Lost) room_dimmed_ = true;
  if (state == RoomState::Locked) room_dimmed_ = false;
  update_dimming();
}

void WebProducer::stop_layers() {
  drop_staged(true);
  if (XRQuadLayer* live = quad_.get()) free_layer(live);
  const bool had = bool(quad_);
  quad_ = Ref<XRQuadLayer>();
  backing_size_ = Vec2i(0, 0);
  // Leaving comes before the sort request, so the sort closes the gap in the ranks of the
  // remaining windows.
  leave_group();
  if (had && panel_->is_inside_tree()) request_sort();
  sorted_visible_ = false;
  if (MeshInstance* punch = punch_.get()) {
    punch->set_visible(false);
    punch->queue_free();
  }
  punch_ = Ref<MeshInstance>();
  // stop() has cleared painted_ and bound_ by now, so this lifts the dimming.
  update_dimming();
}

}  // namespace orv::shell
