/*
 * Flattens a viewport and its world into the DrawList of one frame. build runs the stages in a
 * fixed order: view, lights and probes first, because draws refer to those two by index; then
 * geometry, fog and shadow casters; then sorting and the merging of alike draws into instanced
 * ones. What a node contributes is held in a KeptDraw record that is refilled on change, so a
 * still node costs little. Material states and deformed meshes are remembered for one build, while
 * the light and probe picks and the finished caster list can carry over as long as their inputs
 * compare equal.
 */
#include "engine/scene/draw_list_builder.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/render/fog_material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/camera.h"
#include "engine/scene/draw_sort.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/material_passes.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/text_label.h"
#include "engine/scene/view2d.h"
#include "engine/scene/viewport.h"

namespace orv {

namespace {

// Light is summed in linear space, so the sRGB colour is converted before any energy multiplies
// it. Alpha is dropped.
Vec3 linear_rgb(const Color& c) {
  const Color l = c.srgb_to_linear();
  return Vec3(l.r, l.g, l.b);
}

LightKind kind_of(Light::Kind k) {
  switch (k) {
    case Light::Kind::Directional:
      return LightKind::Directional;
    case Light::Kind::Omni:
      return LightKind::Omni;
    case Light::Kind::Spot:
      return LightKind::Spot;
    case Light::Kind::Area:
      return LightKind::Area;
  }
  return LightKind::Omni;
}

// Copies a light node into plain values, holding sizes, biases and energies at zero or above so
// that later stages need not check them. Directions are normalized, so a scaled node does not
// change them.
DrawLight draw_light(const Light& l) {
  const Transform3D& t = l.global_transform();
  DrawLight d;
  d.source = l.id();
  d.kind = kind_of(l.kind());
  d.position = t.origin;
  d.direction = normalized(-t.basis[2]);
  // A negative light subtracts: white at energy 2 gives minus 2 in each channel, before the
  // temperature factor.
  d.radiance = linear_rgb(l.color) * Light::temperature_factor(l.temperature) * l.energy * (l.negative ? -1.0f : 1.0f);
  d.specular = l.specular;
  // pick_lights squares the range, so a range of -5 would reach as far as 5. The floor turns zero
  // and negative ranges into a tiny reach instead.
  d.range = std::max(l.range, 1e-4f);
  d.attenuation = l.attenuation;
  d.spot_angle = l.spot_angle;
  d.spot_attenuation = l.spot_angle_attenuation;
  d.size = std::max(l.size, 0.0f);
  d.cull_mask = l.cull_mask();
  d.fog_energy = std::max(l.volumetric_fog_energy, 0.0f);
  d.up = normalized(t.basis[1]);
  if (l.kind() == Light::Kind::Spot || l.kind() == Light::Kind::Omni) d.projector = l.projector;
  if (l.kind() == Light::Kind::Area) {
    // These are half extents along the rectangle's own axes: an area of 4 by 2 gives a right
    // vector of length 2 and an up vector of length 1. Node scale has no part in it, since the
    // axes are normalized first. pick_lights builds its box around the light from these two.
    d.area_right = normalized(t.basis[0]) * (std::max(l.area_size.x, 0.0f) / 2.0f);
    d.area_up = normalized(t.basis[1]) * (std::max(l.area_size.y, 0.0f) / 2.0f);
    // Spreads the same energy over the rectangle: 4 by 2 divides the radiance by 8. The floor
    // keeps a rectangle of no area from dividing by zero.
    if (l.area_normalize_energy) d.radiance /= std::max(l.area_size.x * l.area_size.y, 1e-4f);
  }
  d.shadow.enabled = l.shadow_enabled;
  d.shadow.bias = std::max(l.shadow_bias, 0.0f);
  d.shadow.normal_bias = std::max(l.shadow_normal_bias, 0.0f);
  d.shadow.opacity = std::clamp(l.shadow_opacity, 0.0f, 1.0f);
  d.shadow.blur = std::max(l.shadow_blur, 0.0f);
  d.shadow.max_distance = std::max(l.shadow_max_distance, 0.0f);
  return d;
}

bool any_shadow(const std::vector<DrawLight>& lights) {
  return std::any_of(lights.begin(), lights.end(), [](const DrawLight& l) { return l.shadow.enabled; });
}

}  // namespace

// Both defaults live as long as the builder. A fog volume drawn with the default holds a plain
// pointer to it, so the list must not be used after the builder is gone.
DrawListBuilder::DrawListBuilder()
    : default_material_(std::make_shared<StandardMaterial>()), default_fog_material_(std::make_shared<FogMaterial>()) {}

// Fills the list for one frame. Without a camera or a world it stops early, with the view and the
// 2D canvas filled in and no 3D content.
void DrawListBuilder::build(const Viewport& viewport, DrawList& out) {
  out.clear();
  // States are keyed by material address, and deformed meshes hold offsets into this list's bones
  // and blend weights. Both go when the list is cleared, or the offsets would point at data that
  // is no longer there.
  states_.clear();
  drawn_meshes_.clear();
  add_view(viewport, out);
  if (const auto* view = dynamic_cast<const View2D*>(&viewport)) view->build_canvas(out.canvas);
  const std::shared_ptr<World3D> world = viewport.world();
  if (!out.view.camera || !world) return;
  // Lights and probes must be complete before any geometry is added: each item stores indices into
  // these lists.
  add_lights(*world, out);
  add_probes(*world, out);
  const DrawCamera& cam = *out.view.camera;
  frustum_ = Frustum(cam.projection * cam.view);
  lod_threshold_ = viewport.mesh_lod_threshold;
  shadow_lod_threshold_ = viewport.shadow_mesh_lod_threshold;
  const std::vector<GeometryInstance*>& geometry = world->geometry();
  // Zero makes add_geometry pick lights and probes anew for each node. With keep_ on, the world
  // gives a serial for the present placement, and picks stamped with that serial are used again.
  pick_serial_ = 0;
  if (keep_) {
    read_placement(out);
    pick_serial_ = world->pick_serial(placement_);
  }
  entries_made_ = 0;
  seen_.clear();
  // Sized once, before the loop, because seen_ stores pointers to these records. Growing the
  // vector inside the loop would leave those pointers dangling.
  if (!keep_) fresh_.assign(geometry.size(), KeptDraw());
  for (std::size_t i = 0; i < geometry.size(); ++i) {
    GeometryInstance& g = *geometry[i];
    KeptDraw& kept = keep_ ? world->kept_draw(i) : fresh_[i];
    // A live record is refilled each frame and counted like any other. So one live node anywhere
    // in the world, even a hidden one, keeps entries_made_ above zero, and the casters are built
    // again.
    if (kept.dirty || kept.live || kept.mesh_edited()) {
      keep_draw(g, kept);
      ++entries_made_;
    }
    if (!kept.visible || !(kept.layers & cam.cull_mask)) continue;
    seen_.emplace_back(&g, &kept);
  }
  // All nodes that pass the visibility and layer tests go through here, and the frustum is tested
  // inside. The same seen_ list then feeds the casters, so a node outside the view can still throw
  // a shadow into it.
  for (const auto& [g, kept] : seen_) add_geometry(*g, *kept, out);
  add_fog_volumes(*world, out);
  const bool shadows = any_shadow(out.lights);
  // The order of these tests matters. casters_still reads materials through plain pointers, which
  // are sure to be alive only while no record was refilled.
  const bool keep_casters = shadows && keep_ && entries_made_ == 0 && casters_still(*world, out);
  if (shadows && !keep_casters)
    for (const auto& [g, kept] : seen_) add_casters(*g, *kept, out);
  // Batching follows sorting, so that a batch can stand where its first member was sorted. It also
  // looks only at the items below opaque_count.
  sorted_ = sorter_.sort(out);
  batch_instances(out);
  if (keep_casters) {
    // The kept list is already batched, and its instance sets sit in caster_pool_. Skipping
    // batch_casters leaves those sets as the kept casters expect them.
    out.casters = kept_casters_.casters;
    ++casters_kept_;
    return;
  }
  // Marked invalid until filled again below, so a frame without shadows, or one with keep_ off,
  // leaves nothing that a later frame could take for current.
  kept_casters_.valid = false;
  if (!shadows) return;
  batch_casters(out);
  if (!keep_) return;
  KeptCasters& k = kept_casters_;
  const DrawCamera& c = *out.view.camera;
  k.valid = true;
  k.world = world.get();
  k.seen = seen_;
  k.camera_position = c.position;
  // Pixels that one metre spans at a distance of one metre. With a vertical field of view of 90
  // degrees the projection term is 1, so a view 1080 pixels high gives 540.
  k.focal = c.projection[1][1] * 0.5f * float(out.view.size.y);
  k.orthogonal = c.orthogonal;
  k.threshold = shadow_lod_threshold_;
  k.states.assign(states_.begin(), states_.end());
  k.casters = out.casters;
}

// Tells whether last time's casters would come out the same. A caster's level of detail depends on
// its distance from the camera and not on where the camera looks, so position, focal length,
// projection kind and threshold are compared but the view direction is not. Turning on the spot
// keeps the casters; the smallest step rebuilds them.
bool DrawListBuilder::casters_still(const World3D& world, const DrawList& out) const {
  const KeptCasters& k = kept_casters_;
  if (!k.valid || k.world != &world || k.seen != seen_) return false;
  const DrawCamera& c = *out.view.camera;
  if (k.camera_position != c.position || k.focal != c.projection[1][1] * 0.5f * float(out.view.size.y) ||
      k.orthogonal != c.orthogonal || k.threshold != shadow_lod_threshold_)
    return false;
  // The materials are the unchanged nodes' own, alive with them.
  for (const auto& [material, state] : k.states)
    if (state_of(*material) != state) return false;
  return true;
}

namespace {

// Fewer alike items than this draw one by one: a batch costs an upload of
// its transforms each frame.
constexpr std::size_t kMinBatch = 4;

// Only the standard material draws an instance exactly as it draws one
// node: a shader's code may read the node's own matrix, and a billboard
// turns about the node's origin.
bool batchable(const DrawItem& item) {
  // Bones, blend weights and instance parameters belong to one node, and a batch has room for just
  // the lead's. An item that already draws a multimesh has its instances taken.
  if (item.kind != DrawKind::Surface || !item.mesh || item.multimesh || item.bone_count > 0 ||
      item.blend_weight_count > 0 ||
      (item.instance_params && !item.instance_params->empty()))
    return false;
  // The cast gives null for other material types as well as for a missing material, so both are
  // refused.
  const auto* m = dynamic_cast<const StandardMaterial*>(item.material);
  return m && m->billboard == BillboardMode::Disabled;
}

// What must be equal for two items to draw as one. Transform, source and depth may differ: the
// transforms go into the instance set, the sources into out.batched, and the lead's depth stands
// for the batch.
struct BatchKey {
  const Mesh* mesh;
  int surface;
  int lod;
  const Material* material;
  DrawState state;
  std::uint32_t layers;
  int probe;
  int light_count;
  std::array<std::uint16_t, kMaxLightsPerDraw> lights;
  bool operator==(const BatchKey&) const = default;
};

// The draw state is left out of the hash, which can only cause collisions, since equality still
// compares it. Probe and level are shifted by one so that their none value of -1 adds zero.
struct BatchKeyHash {
  std::size_t operator()(const BatchKey& k) const {
    std::size_t h = std::hash<const void*>()(k.mesh) ^ (std::hash<const void*>()(k.material) << 1);
    h = h * 31u + std::size_t(k.surface) * 7u + std::size_t(k.probe + 1) * 131u + k.layers + std::size_t(k.lod + 1) * 17u;
    for (int i = 0; i < k.light_count; ++i) h = h * 31u + k.lights[std::size_t(i)];
    return h;
  }
};

BatchKey batch_key(const DrawItem& item) {
  // Only the first light_count slots are copied and the rest stay zero. An item's later slots may
  // hold indices from an earlier, longer pick, and equality compares the whole array, so copying
  // them would split items that are alike.
  BatchKey k{item.mesh.get(), item.surface, item.lod, item.material, item.state, item.layers, item.probe, item.light_count, {}};
  std::copy_n(item.lights.begin(), item.light_count, k.lights.begin());
  return k;
}

struct CasterKey {
  const Mesh* mesh;
  int surface;
  int lod;
  std::uint32_t layers;
  bool operator==(const CasterKey&) const = default;
};

struct CasterKeyHash {
  std::size_t operator()(const CasterKey& k) const {
    return std::hash<const void*>()(k.mesh) * 31u + std::size_t(k.surface) * 7u + k.layers +
           std::size_t(k.lod + 1) * 17u;
  }
};

// The groups of `keys` with at least kMinBatch members, each in list order,
// the groups in the order of their first member.
template <typename Key, typename Hash>
std::vector<std::vector<std::size_t>> alike_runs(const std::vector<std::optional<Key>>& keys) {
  // Maps a key to its place in groups, by index because the vector grows. With keys A, B, A, none,
  // A, A the groups are A with 0, 2, 4, 5 and B with 1; B is then dropped for having fewer than
  // four members.
  std::unordered_map<Key, std::size_t, Hash> group_of;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i]) continue;
    auto [it, fresh] = group_of.try_emplace(*keys[i], groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::erase_if(groups, [](const std::vector<std::size_t>& g) { return g.size() < kMinBatch; });
  return groups;
}

}  // namespace

// Hands out the next set of the pool and advances `used`. The first batch of a frame gets the set
// the first batch had last frame, and so on, so while the batches come in a steady order hardly
// anything is rewritten. The caller resets `used` before its first batch and trims the pool after
// its last.
std::shared_ptr<MultiMesh> DrawListBuilder::pooled_multimesh(std::vector<std::shared_ptr<MultiMesh>>& pool,
                                                             std::size_t& used, const std::shared_ptr<Mesh>& mesh,
                                                             const std::vector<Transform3D>& at) {
  if (used == pool.size()) pool.push_back(std::make_shared<MultiMesh>());
  std::shared_ptr<MultiMesh>& mm = pool[used++];
  if (mm->mesh() != mesh) mm->set_mesh(mesh);
  // Only what moved is written: a set left as it was keeps its version, and
  // the backend its uploaded copy.
  if (mm->instance_count() != int(at.size())) mm->set_instance_count(int(at.size()));  // never negative
  for (std::size_t i = 0; i < at.size(); ++i)
    if (mm->instance_transform(int(i)) != at[i]) mm->set_instance_transform(int(i), at[i]);  // i < count
  return mm;
}

// Replaces groups of alike opaque items by their first member, which becomes an instanced draw of
// the whole group. Works in two steps: mark and gather first, then close the gaps, so the indices
// in the groups stay right while they are in use.
void DrawListBuilder::batch_instances(DrawList& out) {
  batch_pool_used_ = 0;
  std::vector<bool> merged(out.items.size(), false);
  {
    std::vector<std::optional<BatchKey>> keys(out.items.size());
    // Transparent items get no key: they blend in their sorted order, and drawing several at once
    // from one place in the list would break it.
    for (std::size_t i = 0; i < out.opaque_count; ++i)
      if (batchable(out.items[i])) keys[i] = batch_key(out.items[i]);
    std::vector<Transform3D> at;
    for (const std::vector<std::size_t>& group : alike_runs<BatchKey, BatchKeyHash>(keys)) {
      DrawItem& lead = out.items[group.front()];
      at.clear();
      // Sources are appended in the same order as the transforms, so instance k of the set belongs
      // to the node at batched[first_batched + k].
      lead.first_batched = int(out.batched.size());
      lead.batched_count = int(group.size());
      for (std::size_t i : group) {
        at.push_back(out.items[i].transform);
        out.batched.push_back(out.items[i].source);
        if (i != group.front()) merged[i] = true;
      }
      lead.multimesh = pooled_multimesh(batch_pool_, batch_pool_used_, lead.mesh, at);
      // Each instance carries its full world transform, so the lead's own must be the identity or
      // it would be applied on top.
      lead.transform = Transform3D();
    }
  }
  // The lead keeps its place in the sorted list; the rest leave it.
  std::size_t kept = 0, opaque = 0;
  // Six items of which five are opaque, with 0, 1, 2 and 4 in one batch, leave 0, 3 and 5: three
  // items, two of them opaque. The opaque count is taken against the old index, before items move
  // down.
  for (std::size_t i = 0; i < out.items.size(); ++i) {
    if (merged[i]) continue;
    if (i < out.opaque_count) ++opaque;
    // An item already in place is skipped, because moving an object onto itself may empty it.
    if (kept != i) out.items[kept] = std::move(out.items[i]);
    ++kept;
  }
  out.items.resize(kept);
  out.opaque_count = opaque;
  // Sets no batch took any more let go of their meshes.
  batch_pool_.resize(batch_pool_used_);
}

// Does for casters what batch_instances does for items, with a pool of its own so that neither
// disturbs the other's sets. All casters may take part, except those with bones, blend weights or
// a multimesh of their own.
void DrawListBuilder::batch_casters(DrawList& out) {
  caster_pool_used_ = 0;
  std::vector<std::optional<CasterKey>> keys(out.casters.size());
  for (std::size_t i = 0; i < out.casters.size(); ++i) {
    const ShadowCaster& c = out.casters[i];
    if (c.mesh && !c.multimesh && c.bone_count == 0 && c.blend_weight_count == 0)
      keys[i] = CasterKey{c.mesh.get(), c.surface, c.lod, c.layers};
  }
  std::vector<bool> cast_merged(out.casters.size(), false);
  std::vector<Transform3D> at;
  for (const std::vector<std::size_t>& group : alike_runs<CasterKey, CasterKeyHash>(keys)) {
    ShadowCaster& lead = out.casters[group.front()];
    at.clear();
    Aabb bounds = lead.bounds;
    for (std::size_t i : group) {
      at.push_back(out.casters[i].transform);
      // One caster now stands for the whole group, so its bounds have to grow to cover each
      // member.
      bounds = bounds.merge(out.casters[i].bounds);
      if (i != group.front()) cast_merged[i] = true;
    }
    lead.multimesh = pooled_multimesh(caster_pool_, caster_pool_used_, lead.mesh, at);
    lead.transform = Transform3D();
    lead.bounds = bounds;
  }
  std::size_t cast_kept = 0;
  for (std::size_t i = 0; i < out.casters.size(); ++i) {
    if (cast_merged[i]) continue;
    if (cast_kept != i) out.casters[cast_kept] = std::move(out.casters[i]);
    ++cast_kept;
  }
  out.casters.resize(cast_kept);
  caster_pool_.resize(caster_pool_used_);
}

namespace {

// The smallest probe box holding the point whose reflection mask meets the
// layers; -1 for none.
int pick_probe(const std::vector<DrawProbe>& probes, const std::vector<std::uint32_t>& masks, std::uint32_t layers,
               const Vec3& at) {
  // The smallest box wins, so a room's probe beats that of the hall around it: 10 by 4 by 10 is
  // 400, against 16000 for 40 by 10 by 40. Of equal volumes the first in the list stays, because
  // the comparison is strict.
  int best = -1;
  float best_volume = 0.0f;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Aabb& b = probes[i].box;
    if (!(masks[i] & layers) || !b.has_point(at)) continue;
    const float volume = b.size.x * b.size.y * b.size.z;
    if (best < 0 || volume < best_volume) best = int(i), best_volume = volume;
  }
  return best;
}

glm::mat4 mat4_of(const Transform3D& t) {
  glm::mat4 m(1.0f);
  for (int c = 0; c < 3; ++c) m[c] = Vec4(t.basis[c], 0.0f);
  m[3] = Vec4(t.origin, 1.0f);
  return m;
}

// Each eye sees from its offset in the centre's camera space.
void add_eyes(const Camera& cam, DrawView& v) {
  const std::vector<CameraEye>& eyes = cam.eyes();
  // Stereo needs exactly two eyes. With any other number v.eyes gets nothing and the centre camera
  // is the view.
  if (eyes.size() != 2) return;
  // Each eye has half the width: 1920 by 1080 gives 960 to 1080, about 0.89. An eye with a
  // projection of its own does not use it. The lower bounds keep a tiny view from dividing by
  // zero.
  const float half_aspect = float(std::max(1, v.size.x / 2)) / float(std::max(1, v.size.y));
  for (std::size_t i = 0; i < eyes.size(); ++i) {
    DrawCamera e = *v.camera;
    // A world point goes into the centre's camera space first and from there into the eye's, so
    // the inverse offset stands on the left.
    e.view = glm::inverse(mat4_of(eyes[i].offset)) * v.camera->view;
    e.projection = eyes[i].projection ? *eyes[i].projection : cam.projection_matrix(half_aspect);
    e.position = Vec3(glm::inverse(e.view)[3]);
    e.eye_offset = eyes[i].offset.origin;
    e.view_index = int(i);
    v.eyes.push_back(e);
  }
}

}  // namespace

// Fills what describes the view itself. The camera stays unset when the viewport has none, which
// is what build tests before going on to 3D.
void DrawListBuilder::add_view(const Viewport& viewport, DrawList& out) const {
  DrawView& v = out.view;
  v.viewport = viewport.id();
  v.name = viewport.name();
  v.main = viewport.is_main();
  v.size = viewport.size();
  v.msaa = viewport.msaa();
  // Levels 0 to 4 become 1, 2, 4, 8 and 16; a level of 7 is held at 16.
  v.anisotropy = 1 << std::clamp(viewport.anisotropic_filtering_level, 0, 4);
  v.measure_time = viewport.measure_render_time();
  v.clear_color = viewport.clear_color();
  v.transparent_background = viewport.transparent_background();
  const Camera* cam = viewport.camera();
  const std::shared_ptr<World3D> world = viewport.world();
  v.environment = cam ? cam->effective_environment() : (world ? world->environment() : nullptr);
  v.background = v.clear_color;
  if (v.environment && v.environment->background == BackgroundMode::Color) v.background = v.environment->background_color;
  // Comes after the environment's colour, which would otherwise bring its own alpha back.
  if (v.transparent_background) v.background.a = 0.0f;
  if (!cam) return;
  if (auto attrs = cam->effective_attributes()) {
    v.exposure_multiplier = attrs->exposure_multiplier;
    DrawDepthOfField& d = v.depth_of_field;
    d.far_enabled = attrs->dof_blur_far_enabled;
    d.far_distance = attrs->dof_blur_far_distance;
    d.far_transition = attrs->dof_blur_far_transition;
    d.near_enabled = attrs->dof_blur_near_enabled;
    d.near_distance = attrs->dof_blur_near_distance;
    d.near_transition = attrs->dof_blur_near_transition;
    d.amount = attrs->dof_blur_amount;
  }
  DrawCamera c;
  c.view = cam->view_matrix();
  c.projection = cam->projection_matrix(float(v.size.x) / float(v.size.y));
  c.position = Vec3(glm::inverse(c.view)[3]);
  c.orthogonal = cam->projection() == Camera::Projection::Orthogonal;
  c.cull_mask = cam->cull_mask();
  v.camera = c;
  // Each eye starts as a copy of the centre camera, so this has to follow the assignment above.
  add_eyes(*cam, v);
}

// probe_masks_ runs parallel to out.probes. A hidden probe is skipped before either is written,
// which keeps the indices in step for pick_probe and read_placement.
void DrawListBuilder::add_probes(const World3D& world, DrawList& out) {
  probe_masks_.clear();
  for (const ReflectionProbe* p : world.reflection_probes()) {
    if (!p->is_visible_in_tree()) continue;
    const Transform3D& t = p->global_transform();
    DrawProbe d;
    d.source = p->id();
    d.position = t.xform(p->origin_offset);
    d.box = p->global_aabb();
    d.box_projection = p->box_projection;
    d.interior = p->interior;
    d.intensity = std::max(p->intensity, 0.0f);
    d.blend_distance = std::max(p->blend_distance, 0.0f);
    d.cull_mask = p->cull_mask();
    d.serial = p->update_serial();
    d.always = p->update_mode == ReflectionProbe::UpdateMode::Always;
    d.faces_per_frame = p->capture_faces_per_frame;
    d.shadows = p->enable_shadows;
    d.own_ambient = p->ambient_mode != ReflectionProbe::AmbientMode::Environment;
    if (p->ambient_mode == ReflectionProbe::AmbientMode::Color)
      d.ambient = linear_rgb(p->ambient_color) * std::max(p->ambient_energy, 0.0f);
    out.probes.push_back(d);
    probe_masks_.push_back(p->reflection_mask());
  }
}

void DrawListBuilder::add_fog_volumes(const World3D& world, DrawList& out) const {
  const DrawCamera& cam = *out.view.camera;
  for (const FogVolume* v : world.fog_volumes()) {
    if (!v->is_visible_in_tree() || !(v->layers() & cam.cull_mask) || frustum_.excludes(v->global_aabb())) continue;
    std::optional<DrawFogVolume> drawn = fog_volume_of(*v, default_fog_material_.get());
    if (!drawn) continue;
    DrawFogVolume& d = out.fog_volumes.emplace_back(*drawn);
    std::array<std::uint16_t, kMaxLightsPerDraw> picked{};
    const int n = pick_lights(out.lights, v->layers(), v->global_aabb(), picked);
    // Lights that add nothing to fog are dropped while the others close up in their picked order:
    // picks 2, 5 and 7 with no fog energy on 5 leave 2 and 7.
    for (int i = 0; i < n; ++i)
      if (out.lights[picked[std::size_t(i)]].fog_energy > 0.0f) d.lights[std::size_t(d.light_count++)] = picked[std::size_t(i)];
  }
}

DrawLight DrawListBuilder::light_of(const Light& light) { return draw_light(light); }

// Gives nothing unless the material is a fog material or a shader material whose shader is in fog
// mode. A volume with an unfit material of its own is left out and does not fall back. Visibility
// and lights are left to the caller.
std::optional<DrawFogVolume> DrawListBuilder::fog_volume_of(const FogVolume& volume, const Material* fallback) {
  const Material* m = volume.material ? volume.material.get() : fallback;
  // A surface material has nothing to say about fog.
  const auto* shm = dynamic_cast<const ShaderMaterial*>(m);
  if (!dynamic_cast<const FogMaterial*>(m) && !(shm && shm->shader() && shm->shader()->mode() == ShaderMode::Fog))
    return std::nullopt;
  DrawFogVolume d;
  d.source = volume.id();
  d.shape = volume.shape == FogVolume::Shape::Ellipsoid ? FogShape::Ellipsoid : FogShape::Box;
  d.transform = volume.global_transform();
  d.size = glm::max(volume.size, Vec3(0.0f));
  d.material = m;
  d.layers = volume.layers();
  return d;
}

// A directional light can feed the sky, the scene or both. LightOnly adds just to out.lights,
// SkyOnly just to out.sky_lights, and another mode adds to both; other kinds of light go to
// out.lights alone.
void DrawListBuilder::add_lights(const World3D& world, DrawList& out) {
  for (const Light* l : world.lights()) {
    if (!l->is_visible_in_tree()) continue;
    const bool directional = l->kind() == Light::Kind::Directional;
    // The sky takes the direction towards the light, so the sign is the opposite of the one in
    // draw_light. Colour and energy stay apart here.
    if (directional && l->sky_mode != Light::SkyMode::LightOnly)
      out.sky_lights.push_back({normalized(l->global_transform().basis[2]), linear_rgb(l->color), l->energy});
    if (directional && l->sky_mode == Light::SkyMode::SkyOnly) continue;
    out.lights.push_back(draw_light(*l));
  }
}

namespace {

// The camera-space z of a world point: (view * (p, 1)).z, summed in the
// order glm's product sums it, so the depths come out as they always did.
float view_z(const glm::mat4& view, const Vec3& p) {
  return (view[0].z * p.x + view[1].z * p.y) + (view[2].z * p.z + view[3].z);
}

}  // namespace

// Adds a node's items if its bounds are in view and in range. A culled node keeps its old picks,
// and their stamp shows whether they still hold when it comes back into view.
void DrawListBuilder::add_geometry(GeometryInstance& g, KeptDraw& kept, DrawList& out) {
  const DrawCamera& cam = *out.view.camera;
  const Aabb& box = kept.box;
  // A billboard turns to the camera: its bounds say little about where it shows.
  if ((!kept.billboard && frustum_.excludes(box)) ||
      !within_visibility_range(kept.range_begin, kept.range_end, box, cam.position)) {
    ++out.culled;
    return;
  }
  // Such a node has no items of its own; add_casters handles it from the same record.
  if (kept.cast_shadow == ShadowCasting::ShadowsOnly) return;
  DrawItem base;
  base.source = kept.source;
  base.transform = kept.transform;
  base.layers = kept.layers;
  // The camera looks down its negative z axis, so a centre 10 metres ahead has z of -10 and a
  // depth of 10.
  base.depth = -view_z(cam.view, kept.center);
  base.instance_params = &g.instance_shader_parameters();
  // The picks depend on the bounds and on where the lights and probes are.
  if (pick_serial_ == 0 || kept.picked_at != pick_serial_) {
    kept.light_count = pick_lights(out.lights, kept.layers, box, kept.lights);
    kept.probe = pick_probe(out.probes, probe_masks_, kept.layers, kept.center);
    kept.picked_at = pick_serial_;
  }
  base.light_count = kept.light_count;
  base.lights = kept.lights;
  base.probe = kept.probe;
  switch (kept.kind) {
    case GeometryKind::Mesh: {
      // Pixels a metre spans where the bounds come nearest the camera.
      const float focal = cam.projection[1][1] * 0.5f * float(out.view.size.y);
      // Half the diagonal is as far as a box can reach from its centre. With a focal of 540, a
      // depth of 10 and a diagonal of 4, the nearest point is at 8 and a metre spans 67.5 pixels.
      // Bounds that reach the camera give 0, which pick_lod takes as a call for the full surface.
      const float nearest = base.depth - 0.5f * kept.diagonal;
      const float px_per_metre = cam.orthogonal ? focal : nearest > 1e-3f ? focal / nearest : 0.0f;
      // A live node goes through drawn for its bones and weights. The other path works from the
      // record alone and passes on neither.
      if (kept.live) add_mesh(static_cast<const MeshInstance&>(g), base, px_per_metre, out);
      else add_kept_mesh(kept, base, px_per_metre, out);
      break;
    }
    case GeometryKind::MultiMesh:
      add_multimesh(static_cast<const MultiMeshInstance&>(g), base, out);
      break;
    case GeometryKind::Text:
      // Text is laid out when the label first comes into view, not when its record is filled, so
      // labels that stay out of sight cost nothing here.
      if (!kept.text_kept) keep_text(static_cast<const TextLabel&>(g), kept.text);
      kept.text_kept = true;
      add_text(kept, base, out);
      break;
    case GeometryKind::Other:
      break;
  }
}

// Bones are for the node, but surfaces differ: one without bone data in its arrays is drawn rigid
// even when the node has a skin.
bool DrawListBuilder::DrawnMesh::skins(int s) const {
  const Surface* surface = bone_count > 0 && mesh ? mesh->surface(s) : nullptr;
  return surface && !surface->arrays.bones.empty();
}

bool DrawListBuilder::DrawnMesh::blends(int s) const {
  const Surface* surface = blend_weight_count > 0 && mesh ? mesh->surface(s) : nullptr;
  return surface && !surface->arrays.blend_shapes.empty();
}

// Deforms a node once per build and remembers the result by node id. Both add_mesh and add_casters
// ask for it, and without the memory the second would append the same bones and weights again.
const DrawListBuilder::DrawnMesh& DrawListBuilder::drawn(const MeshInstance& node, DrawList& out) const {
  auto [it, added] = drawn_meshes_.try_emplace(node.id());
  if (!added) return it->second;
  DrawnMesh& d = it->second;
  if (!skin_on_gpu_) {
    d.mesh = node.drawn_mesh();  // skinned and blended on the CPU
    return d;
  }
  const std::vector<float>& weights = node.blend_shape_values();
  const bool blended = std::any_of(weights.begin(), weights.end(), [](float w) { return w != 0.0f; });
  // Weights that are all zero change nothing, so they are not uploaded and the plain mesh is
  // drawn.
  if (blend_on_gpu_ && blended) {
    // The mesh as it is, and the weights for the vertex stage.
    d.mesh = node.mesh();
    d.first_blend_weight = int(out.blend_weights.size());
    d.blend_weight_count = int(weights.size());
    out.blend_weights.insert(out.blend_weights.end(), weights.begin(), weights.end());
  } else {
    d.mesh = blend_on_gpu_ ? node.mesh() : node.blended_mesh();
  }
  const std::vector<Transform3D> binds = node.skin_transforms();
  // The offset is taken before the insert: with 40 bones already in the list, a skin of 25 starts
  // at 40.
  d.first_bone = int(out.bones.size());
  d.bone_count = int(binds.size());
  out.bones.insert(out.bones.end(), binds.begin(), binds.end());
  return d;
}

namespace {

// The coarsest level of the surface whose error, at the node's scale, spans
// less than `threshold` pixels at `px_per_metre`; -1 for the full surface.
int pick_lod(const Surface& surface, const Basis& basis, float px_per_metre, float threshold) {
  // No levels, a size of zero and a threshold that is not above zero all mean full detail. The
  // negated comparison catches a threshold that is not a number too.
  if (surface.lods.empty() || px_per_metre <= 0.0f || !(threshold > 0.0f)) return -1;
  // The longest axis sets the scale, so a node stretched one way is judged by its largest error.
  const float scale = std::max({glm::length(basis[0]), glm::length(basis[1]), glm::length(basis[2])});
  // Starts at the last level, taken as the coarsest, and stops at the first that is good enough.
  // With errors of 0.01 and 0.04, 67.5 pixels a metre and a threshold of 1, level 1 spans 2.7
  // pixels and fails, while level 0 spans 0.675 and is chosen. At twice the scale level 0 spans
  // 1.35, and the full surface is drawn.
  for (int k = int(surface.lods.size()) - 1; k >= 0; --k)
    if (surface.lods[std::size_t(k)].threshold * scale * px_per_metre < threshold) return k;
  return -1;
}

}  // namespace

void DrawListBuilder::add_mesh(const MeshInstance& node, const DrawItem& base, float px_per_metre,
                               DrawList& out) const {
  const DrawnMesh& d = drawn(node, out);
  if (!d.mesh) return;
  for (int s = 0; s < d.mesh->surface_count(); ++s) {
    DrawItem item = base;
    item.mesh = d.mesh;
    item.surface = s;
    item.lod = pick_lod(*d.mesh->surface(s), base.transform.basis, px_per_metre, lod_threshold_);
    if (d.skins(s)) item.first_bone = d.first_bone, item.bone_count = d.bone_count;
    if (d.blends(s)) item.first_blend_weight = d.first_blend_weight, item.blend_weight_count = d.blend_weight_count;
    // The returned pass number is where the overlay's passes start, so they follow all those of
    // the surface's own material.
    const int next = add_passes(item, node.active_material(s).get(), out);
    if (node.material_overlay()) (void)add_passes(item, node.material_overlay().get(), out, next);  // the last pass
  }
}

// Materials are indexed by surface, so the record must match the mesh. build refills a record
// whose mesh was edited before it gets here.
void DrawListBuilder::add_kept_mesh(const KeptDraw& kept, const DrawItem& base, float px_per_metre,
                                    DrawList& out) const {
  if (!kept.mesh) return;
  for (int s = 0; s < kept.mesh->surface_count(); ++s) {
    DrawItem item = base;
    item.mesh = kept.mesh;
    item.surface = s;
    item.lod = pick_lod(*kept.mesh->surface(s), base.transform.basis, px_per_metre, lod_threshold_);
    const int next = add_passes(item, kept.materials[std::size_t(s)].get(), out);
    if (kept.overlay) (void)add_passes(item, kept.overlay.get(), out, next);  // the last pass
  }
}

// Sets no level of detail, since one distance cannot speak for instances spread about. A material
// override on the node replaces those of all surfaces.
void DrawListBuilder::add_multimesh(const MultiMeshInstance& node, const DrawItem& base, DrawList& out) const {
  const std::shared_ptr<MultiMesh>& mm = node.multimesh();
  if (!mm || !mm->mesh() || mm->draw_count() <= 0) return;
  for (int s = 0; s < mm->mesh()->surface_count(); ++s) {
    DrawItem item = base;
    item.mesh = mm->mesh();
    item.surface = s;
    item.multimesh = mm;
    const Material* m = node.material_override() ? node.material_override().get() : mm->mesh()->surface_material(s).get();
    const int next = add_passes(item, m, out);
    if (node.material_overlay()) (void)add_passes(item, node.material_overlay().get(), out, next);  // the last pass
  }
}

// Adds a node's casters without testing the frustum or the visibility range.
void DrawListBuilder::add_casters(const GeometryInstance& g, const KeptDraw& kept, DrawList& out) const {
  if (kept.cast_shadow == ShadowCasting::Off) return;
  ShadowCaster base;
  base.source = g.id();
  base.transform = kept.transform;
  base.layers = kept.layers;
  base.bounds = kept.box;
  base.instance_params = &g.instance_shader_parameters();
  // Pixels a metre spans where the bounds come nearest the camera, seen or
  // not: a caster behind the camera darkens what is in front of it.
  const DrawCamera& cam = *out.view.camera;
  const float focal = cam.projection[1][1] * 0.5f * float(out.view.size.y);
  // A straight distance and not a depth: a caster 10 metres behind the camera has a depth of -10,
  // which would say nothing about its size.
  const float nearest = glm::length(kept.center - cam.position) - 0.5f * kept.diagonal;
  const float px_per_metre = cam.orthogonal ? focal : nearest > 1e-3f ? focal / nearest : 0.0f;
  // Each surface casts when its material can draw it at all.
  auto add = [&](const std::shared_ptr<Mesh>& mesh, int surface, const Material* m,
                 const std::shared_ptr<MultiMesh>& mm) -> ShadowCaster* {
    if (!state_of(m ? *m : *default_material_)) return nullptr;
    ShadowCaster& c = out.casters.emplace_back(base);
    c.mesh = mesh;
    c.surface = surface;
    c.multimesh = mm;
    c.material = m;
    // Instances lie anywhere: no one distance says how coarse they may be.
    if (!mm) c.lod = pick_lod(*mesh->surface(surface), base.transform.basis, px_per_metre, shadow_lod_threshold_);
    return &c;
  };
  if (kept.kind == GeometryKind::Mesh && !kept.live) {
    if (!kept.mesh) return;
    for (int s = 0; s < kept.mesh->surface_count(); ++s)
      (void)add(kept.mesh, s, kept.materials[std::size_t(s)].get(), nullptr);
  } else if (kept.kind == GeometryKind::Mesh) {
    const auto& node = static_cast<const MeshInstance&>(g);
    // A node in view was deformed for its items already.
    const DrawnMesh& d = drawn(node, out);
    if (!d.mesh) return;
    for (int s = 0; s < d.mesh->surface_count(); ++s) {
      // The pointer leads into out.casters and holds only until the next caster is added, so bones
      // and weights are filled in at once.
      ShadowCaster* c = add(d.mesh, s, node.active_material(s).get(), nullptr);
      if (c && d.skins(s)) c->first_bone = d.first_bone, c->bone_count = d.bone_count;
      if (c && d.blends(s))
        c->first_blend_weight = d.first_blend_weight, c->blend_weight_count = d.blend_weight_count;
    }
  } else if (kept.kind == GeometryKind::MultiMesh) {
    const auto& node = static_cast<const MultiMeshInstance&>(g);
    const std::shared_ptr<MultiMesh>& mm = node.multimesh();
    if (!mm || !mm->mesh() || mm->draw_count() <= 0) return;
    for (int s = 0; s < mm->mesh()->surface_count(); ++s)
      (void)add(mm->mesh(), s,
                node.material_override() ? node.material_override().get() : mm->mesh()->surface_material(s).get(), mm);
  }
}

// An empty result means the material draws nothing, and that answer is remembered too.
std::optional<DrawState> DrawListBuilder::state_of(const Material& m) const {
  // Things mostly share a few materials; one look at each per frame.
  auto [it, added] = states_.try_emplace(&m);
  if (added) it->second = surface_draw_state(m);
  return it->second;
}

int DrawListBuilder::add_passes(const DrawItem& base, const Material* first, DrawList& out, int pass) const {
  return add_material_passes(base, first ? first : default_material_.get(),
                             [this](const Material& m) { return state_of(m); }, out, pass);
}

// Makes the items of a label without anything that depends on the view or the node's place;
// add_text supplies those each frame. Without a font or any runs the list is left empty.
void DrawListBuilder::keep_text(const TextLabel& label, std::vector<DrawItem>& out) {
  out.clear();
  std::shared_ptr<Font> font = label.used_font();
  if (!font) return;
  const std::vector<std::shared_ptr<const TextRun>>& runs = label.text_runs();  // renders missing glyphs first
  if (runs.empty()) return;
  DrawState state;
  state.transparent = true;
  state.depth_write = false;
  state.depth_test = !label.no_depth_test();
  state.cull = label.double_sided() ? CullMode::Disabled : CullMode::Back;
  TextStyle style;
  style.billboard = label.billboard();
  style.shaded = label.shaded();
  style.filter = label.texture_filter();
  // Turns the font's base size into the label's size: size 32 on a base of 64 gives 0.5.
  const float k = float(label.font_size()) / float(font->options().base_size);
  const float spread = float(std::max(1, font->options().spread));
  for (const std::shared_ptr<const TextRun>& run : runs) {
    auto add = [&](const Color& color, float edge, int priority) {
      DrawItem& item = out.emplace_back();
      item.kind = DrawKind::Text;
      item.text = run;
      item.text_style = style;
      item.text_style.color = color;
      item.text_style.edge = edge;
      item.state = state;
      item.priority = priority;
    };
    if (label.outline_size() > 0 && label.outline_modulate().a > 0.0f) {
      // The outline reaches as far as the distance field does, no further.
      const float base_px = float(label.outline_size()) / k;
      // An outline of 4 at a scale of 0.5 is 8 base pixels; with a spread of 16 the edge moves
      // from 0.5 to 0.25. An outline of 20 would give -0.75 and is held at 1/255. The outline is
      // added before the fill, so it gets the lower order.
      add(label.outline_modulate(), std::max(0.5f - base_px / (2.0f * spread), 1.0f / 255.0f),
          label.outline_render_priority());
    }
    add(label.modulate(), 0.5f, label.render_priority());
  }
}

// Source, transform, layers, depth and picks come from this frame's base, and only what keep_text
// decided is laid over it. The order is the item's index in the list being built.
void DrawListBuilder::add_text(const KeptDraw& kept, const DrawItem& base, DrawList& out) {
  for (const DrawItem& kept_item : kept.text) {
    DrawItem& item = out.items.emplace_back(base);
    item.kind = kept_item.kind;
    item.text = kept_item.text;
    item.text_style = kept_item.text_style;
    item.state = kept_item.state;
    item.priority = kept_item.priority;
    item.order = int(out.items.size()) - 1;
  }
}

// Writes down the inputs of the picks as plain words, which the world turns into a serial. If a
// pick function starts to read another field, that field must be added here, or nodes will keep
// picks that no longer hold.
void DrawListBuilder::read_placement(const DrawList& out) {
  // What pick_lights and pick_probe read, in their order.
  placement_.clear();
  // Floats are stored by their bits, so the smallest movement shows.
  auto put = [this](float f) { placement_.push_back(std::bit_cast<std::uint32_t>(f)); };
  auto put_vec = [&](const Vec3& v) { put(v.x), put(v.y), put(v.z); };
  // Each list is led by its count, so words of a light cannot pass for those of a probe. A light
  // takes 12 words and a probe 7, so one of each makes 21 with the two counts.
  placement_.push_back(std::uint32_t(out.lights.size()));
  for (const DrawLight& l : out.lights) {
    placement_.push_back(std::uint32_t(l.kind));
    placement_.push_back(l.cull_mask);
    put_vec(l.position);
    put(l.range);
    put_vec(l.area_right);
    put_vec(l.area_up);
  }
  placement_.push_back(std::uint32_t(out.probes.size()));
  for (std::size_t i = 0; i < out.probes.size(); ++i) {
    placement_.push_back(probe_masks_[i]);
    put_vec(out.probes[i].box.position);
    put_vec(out.probes[i].box.size);
  }
}

}  // namespace orv
