#include "engine/scene/draw_preparer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/core/node.h"
#include "engine/render/draw_state.h"
#include "engine/render/fog_material.h"
#include "engine/render/material.h"
#include "engine/render/render_backend.h"
#include "engine/scene/camera.h"
#include "engine/scene/draw_list_builder.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/material_passes.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"

namespace orv {

namespace {

// A surface's material chain and then its overlay's, as the scene's draw
// list numbers their passes.
void add_passes(const DrawItem& base, const Material* first, const Material* overlay, DrawList& out) {
  const auto state_of = [](const Material& m) { return surface_draw_state(m); };
  const int next = add_material_passes(base, first, state_of, out);
  if (overlay) (void)add_material_passes(base, overlay, state_of, out, next);
}

int coarsest_lod(const Mesh& mesh, int surface) {
  const Surface* s = mesh.surface(surface);
  return s && !s->lods.empty() ? int(s->lods.size()) - 1 : -1;
}

}  // namespace

DrawPreparer::DrawPreparer(SceneTree& tree)
    : tree_(tree),
      default_material_(std::make_shared<StandardMaterial>()),
      default_fog_material_(std::make_shared<FogMaterial>()) {
  frame_ = tree_.process_frame.connect([this] { on_frame(); });
}

DrawPreparer::~DrawPreparer() {
  frame_.disconnect();
  added_.disconnect();
}

DrawPreparer& DrawPreparer::of(SceneTree& tree) {
  if (DrawPreparer* p = tree.service<DrawPreparer>()) return *p;
  return *tree.add_service(std::make_unique<DrawPreparer>(tree));
}

void DrawPreparer::queue(Node* root) {
  if (!root || !root->is_inside_tree()) return;
  std::vector<Node*> open{root};
  while (!open.empty()) {
    Node* n = open.back();
    open.pop_back();
    if (dynamic_cast<GeometryInstance*>(n) || dynamic_cast<FogVolume*>(n)) queue_.push_back({n, nullptr, nullptr});
    for (int i = n->child_count() - 1; i >= 0; --i) open.push_back(n->child(i));
  }
}

void DrawPreparer::queue_environment(std::shared_ptr<Environment> environment, Node* fog_root) {
  if (!environment) return;
  queue_.push_back({fog_root && fog_root->is_inside_tree() ? fog_root : nullptr, nullptr, std::move(environment)});
}

void DrawPreparer::reserve_shadows(Node* root) {
  if (!root || !root->is_inside_tree()) return;
  std::vector<DrawLight> lights;
  std::vector<Node*> open{root};
  while (!open.empty()) {
    Node* n = open.back();
    open.pop_back();
    if (const auto* l = dynamic_cast<const Light*>(n); l && l->shadow_enabled) lights.push_back(DrawListBuilder::light_of(*l));
    for (int i = n->child_count() - 1; i >= 0; --i) open.push_back(n->child(i));
  }
  RenderServer& server = RenderServer::of(tree_);
  RenderBackend& backend = server.backend();
  const Viewport* main = server.main_viewport();
  // As for the queue: where nothing is drawn for anyone to see, the first
  // drawing that needs the maps makes them, and no more is held.
  const bool seen = main && (main->use_xr() || main->update_mode() != Viewport::UpdateMode::Disabled);
  if (!lights.empty() && seen && !backend.is_headless()) backend.reserve_shadow_maps(lights);
}

void DrawPreparer::queue_with(GeometryInstance* node, std::shared_ptr<Material> material) {
  if (!node || !node->is_inside_tree() || !material) return;
  queue_.push_back({node, std::move(material), nullptr});
}

void DrawPreparer::watch_tree(bool on) {
  if (on == watching_) return;
  watching_ = on;
  if (!on) {
    added_.disconnect();
    return;
  }
  added_ = tree_.node_added.connect([this](Node* n) {
    if (dynamic_cast<GeometryInstance*>(n) || dynamic_cast<FogVolume*>(n)) queue_.push_back({n, nullptr, nullptr});
  });
}

void DrawPreparer::on_frame() {
  if (!queue_.empty() || !started_.empty()) (void)step();
}

void DrawPreparer::fill_view(DrawList& list) const {
  // The main view's look decides the image the items are drawn into (its
  // colour format, its samples), which the driver's code for a state is
  // made for.
  const Viewport* main = RenderServer::of(tree_).main_viewport();
  DrawView& v = list.view;
  v.size = Vec2i(8, 8);
  DrawCamera c;
  if (!main) {
    v.camera = c;
    return;
  }
  v.msaa = main->msaa();
  v.anisotropy = 1 << std::clamp(main->anisotropic_filtering_level, 0, 4);
  const Camera* cam = main->camera();
  const std::shared_ptr<World3D> world = main->world();
  v.environment = cam ? cam->effective_environment() : (world ? world->environment() : nullptr);
  if (cam) {
    c.view = cam->view_matrix();
    c.projection = cam->projection_matrix(1.0f);
    c.position = Vec3(glm::inverse(c.view)[3]);
    c.cull_mask = cam->cull_mask();
  }
  v.camera = c;
}

void DrawPreparer::add_items(const GeometryInstance& node, DrawList& out, const Material* material) const {
  const std::size_t first = out.items.size();
  add_surfaces(node, out, material);
  if (node.cast_shadow() == ShadowCasting::Off) return;
  for (std::size_t i = first; i < out.items.size(); ++i) {
    const DrawItem& item = out.items[i];
    if (item.pass != 0) continue;  // a surface casts with its first material
    ShadowCaster& c = out.casters.emplace_back();
    c.source = item.source;
    c.mesh = item.mesh;
    c.surface = item.surface;
    c.multimesh = item.multimesh;
    c.transform = item.transform;
    c.layers = item.layers;
    c.material = item.material;
    c.instance_params = item.instance_params;
  }
}

void DrawPreparer::add_surfaces(const GeometryInstance& node, DrawList& out, const Material* material) const {
  DrawItem base;
  base.source = node.id();
  base.transform = node.global_transform();
  base.layers = node.layers();
  if (!node.instance_shader_parameters().empty()) base.instance_params = &node.instance_shader_parameters();
  const Material* overlay = node.material_overlay().get();
  if (const auto* mi = dynamic_cast<const MeshInstance*>(&node)) {
    const std::shared_ptr<Mesh>& mesh = mi->mesh();
    if (!mesh || mi->moves_vertices()) return;
    for (int s = 0; s < mesh->surface_count(); ++s) {
      DrawItem item = base;
      item.mesh = mesh;
      item.surface = s;
      item.lod = coarsest_lod(*mesh, s);
      const Material* m = material ? material : mi->active_material(s).get();
      add_passes(item, m ? m : default_material_.get(), overlay, out);
    }
  } else if (const auto* mmi = dynamic_cast<const MultiMeshInstance*>(&node)) {
    // One that draws no instance yet (particles that have not emitted,
    // hidden until a door opens) is prepared too: its first instances would
    // otherwise link its programs in the frame they show.
    const std::shared_ptr<MultiMesh>& mm = mmi->multimesh();
    if (!mm || !mm->mesh()) return;
    for (int s = 0; s < mm->mesh()->surface_count(); ++s) {
      DrawItem item = base;
      item.mesh = mm->mesh();
      item.surface = s;
      item.multimesh = mm;
      const Material* m = material                  ? material
                          : mmi->material_override() ? mmi->material_override().get()
                                                     : mm->mesh()->surface_material(s).get();
      add_passes(item, m ? m : default_material_.get(), overlay, out);
    }
  }
}

void DrawPreparer::add_fog_volume(const FogVolume& volume, DrawList& out) const {
  if (std::optional<DrawFogVolume> d = DrawListBuilder::fog_volume_of(volume, default_fog_material_.get()))
    out.fog_volumes.push_back(*d);
}

bool DrawPreparer::add_entry(const Queued& q, DrawList& out) const {
  Node* n = q.node.get();
  const bool in_tree = n && n->is_inside_tree();
  if (q.environment) {
    out.view.environment = q.environment;
    if (!in_tree) return true;
    std::vector<Node*> open{n};
    while (!open.empty()) {
      Node* at = open.back();
      open.pop_back();
      if (const auto* v = dynamic_cast<const FogVolume*>(at)) add_fog_volume(*v, out);
      for (int i = at->child_count() - 1; i >= 0; --i) open.push_back(at->child(i));
    }
    return true;
  }
  if (!in_tree) return false;
  if (const auto* g = dynamic_cast<const GeometryInstance*>(n)) {
    add_items(*g, out, q.material.get());
    return true;
  }
  if (const auto* v = dynamic_cast<const FogVolume*>(n)) {
    add_fog_volume(*v, out);
    return true;
  }
  return false;
}

DrawList DrawPreparer::list_of(const std::vector<Queued>& slice) const {
  DrawList list;
  fill_view(list);
  for (const Queued& q : slice) (void)add_entry(q, list);
  // Opaque items first, as the scene orders a list.
  std::stable_partition(list.items.begin(), list.items.end(), [](const DrawItem& i) { return !i.state.transparent; });
  list.opaque_count = std::size_t(
      std::count_if(list.items.begin(), list.items.end(), [](const DrawItem& i) { return !i.state.transparent; }));
  for (std::size_t i = 0; i < list.items.size(); ++i) list.items[i].order = int(i);
  return list;
}

int DrawPreparer::run(bool all) {
  RenderServer& server = RenderServer::of(tree_);
  RenderBackend& backend = server.backend();
  const Viewport* main = server.main_viewport();
  const bool seen = main && (main->use_xr() || main->update_mode() != Viewport::UpdateMode::Disabled);
  if (backend.is_headless() || !seen) {
    // Nothing is drawn where anyone sees it: the first drawings that need
    // the work (a look's offscreen view) do it, and no more is held.
    queue_.clear();
    started_.clear();
    return 0;
  }
  int drawn = 0;
  // The nodes of one slice go to the backend as one list: what it links and
  // uploads comes first, then one small drawing, which the driver carries
  // out meanwhile (on its own thread where it has one). The slice's nodes
  // (and the materials they are drawn with) are held, and their items made
  // again from them when the slice is drawn.
  auto prepare = [&](const std::vector<Queued>& slice) {
    const DrawList list = list_of(slice);
    const bool look = std::any_of(slice.begin(), slice.end(), [](const Queued& q) { return q.environment != nullptr; });
    return list.items.empty() && list.fog_volumes.empty() && !look ? 0 : backend.prepare(list);
  };
  // The slice whose links the last step started: the driver has had a frame
  // to make them.
  if (!started_.empty()) {
    std::vector<Queued> slice = std::move(started_);
    started_.clear();
    drawn += prepare(slice);
    if (!all) {
      items_prepared_ += drawn;
      return drawn;
    }
  }
  while (!queue_.empty()) {
    std::vector<Queued> slice;
    std::size_t items = 0;
    while (!queue_.empty() && items < ITEMS_PER_SLICE) {
      // An environment is the look of its whole slice: it goes alone.
      if (queue_.front().environment && !slice.empty()) break;
      Queued next = std::move(queue_.front());
      queue_.pop_front();
      DrawList counted;
      if (!add_entry(next, counted)) continue;
      items += counted.items.size() + counted.fog_volumes.size();
      const bool alone = next.environment != nullptr;
      slice.push_back(std::move(next));
      if (alone) break;
    }
    if (slice.empty()) break;
    // A slice with programs still to make has them started now and is drawn
    // in the next step: its status is read a frame later, when the driver
    // has made them, not waited for (or made) inside this frame.
    if (!all && backend.start_links(list_of(slice))) {
      started_ = std::move(slice);
      break;
    }
    drawn += prepare(slice);
    if (!all) break;
  }
  items_prepared_ += drawn;
  return drawn;
}

}  // namespace orv
