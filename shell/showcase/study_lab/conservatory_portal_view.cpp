// The portal's hold on the viewer: camera, world environment, viewport
// quality, XR blend mode, passthrough cut-outs and widened layers, each
// recorded the first time it changes and put back on leaving.
#include <algorithm>

#include "engine/core/scene_tree.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/viewport.h"
#include "engine/scene/world_environment.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/core/globe_view.h"
#include "shell/core/launcher_view.h"
#include "shell/core/hand_cutouts.h"
#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "shell/showcase/kit/study_portal.h"
#include "shell/showcase/study_lab/conservatory_portal.h"

namespace orv::shell {

namespace {

// The primary interface when it runs and `vp` draws on the headset.
XRInterface* active_xr(SceneTree* tree, const Viewport& vp) {
  if (!tree || !vp.use_xr()) return nullptr;
  XRInterface* xr = XRServer::of(*tree)->primary_interface();
  // An interface that exists but is not initialized counts as none, so callers need only test for
  // null before reading its target size or blend mode.
  return (xr && xr->is_initialized()) ? xr : nullptr;
}

// The viewport's 3D world's environment node, when it has one.
WorldEnvironment* world_environment_node(Viewport* vp) {
  if (!vp) return nullptr;
  const std::shared_ptr<World3D> world = vp->world();
  return world ? world->environment_node() : nullptr;
}

}  // namespace

// The namespace qualifier is needed: a bare xr_scale would find this member first and call itself
// without end.
float ConservatoryPortal::xr_scale(const Vec2i& target, float incoming) { return shell::xr_scale(target, incoming); }

// The viewport record doubles as the mark that the quality is already on, so repeated calls return
// at once. It is saved before the first write, or the study's values would be put back as the
// viewer's.
void ConservatoryPortal::apply_study_quality() {
  if (viewport_record_) return;
  Viewport* vp = viewer_viewport();
  if (!vp) return;
  save_viewport(vp);
  // The study's surface quality: fine shadows for its many small lamps and
  // sharp textures at grazing angles on the bench.
  vp->positional_shadow_atlas_16_bits = true;
  vp->positional_shadow_atlas_quadrant_subdiv = {2, 2, 3, 3};
  vp->anisotropic_filtering_level = 4;
  if (ConservatoryRoomLink* link = room()) link->apply_xr_quality(*vp, direct_entry);
  if (XRInterface* xr = active_xr(tree(), *vp)) {
    // Works from the recorded scale, not the present one, so a scale set by the portal is never
    // fed back in.
    const float s = xr_scale(xr->render_target_size(), viewport_record_ ? viewport_record_->scale : 1.0f);
    if (vp->scaling_3d_scale != s) {
      vp->scaling_3d_mode = Viewport::Scaling3DMode::Bilinear;
      vp->scaling_3d_scale = s;
    }
  }
}

// Call it with the viewport already recorded: the transparency changed here is put back from that
// record, while the headset's blend mode has a record of its own.
void ConservatoryPortal::make_opaque(Viewport& vp) {
  vp.set_transparent_background(false);
  XRInterface* xr = active_xr(tree(), vp);
  if (!xr || xr->environment_blend_mode() == EnvironmentBlendMode::Opaque) return;
  const std::vector<EnvironmentBlendMode> modes = xr->supported_environment_blend_modes();
  // A headset that does not offer the opaque mode keeps its present one, and nothing is recorded
  // for it.
  if (std::find(modes.begin(), modes.end(), EnvironmentBlendMode::Opaque) == modes.end()) return;
  // The first mode is kept through later calls. The interface is remembered by name, so leaving
  // looks it up again instead of holding a pointer.
  if (!blend_record_) blend_record_ = BlendRecord{xr->name(), static_cast<int>(xr->environment_blend_mode())};
  (void)xr->set_environment_blend_mode(EnvironmentBlendMode::Opaque);
}

// Made once, from a duplicate, so switching off both depth blurs for the headset leaves the room's
// own attributes as they are. Null when the room has none.
std::shared_ptr<CameraAttributes> ConservatoryPortal::xr_attributes() {
  ConservatoryRoomLink* link = room();
  if (!xr_attributes_ && link && link->camera_attributes()) {
    xr_attributes_ = link->camera_attributes()->duplicate();
    xr_attributes_->dof_blur_far_enabled = false;
    xr_attributes_->dof_blur_near_enabled = false;
  }
  return xr_attributes_;
}

void ConservatoryPortal::apply_conservatory_camera() {
  ConservatoryRoomLink* link = room();
  Camera* cam = camera_.get();
  if (!cam || !link) return;
  // Has to be read before apply_study_quality, which creates the record. If one existed already,
  // the probes are not refreshed again below.
  const bool previewed = viewport_record_.has_value();
  apply_study_quality();
  Viewport* vp = viewer_viewport();
  if (vp) make_opaque(*vp);
  std::shared_ptr<CameraAttributes> attributes =
      (vp && vp->use_xr()) ? xr_attributes() : link->camera_attributes();
  // set_camera is about to narrow what the camera draws, so hands and wrist readout must join the
  // study's layer or they would vanish.
  if (tracked_hands) include_layer(tracked_hands, STUDIO_LAYER);
  if (Node3D* origin = origin_.get()) {
    if (Node* readout = origin->find_descendant("WristReadout")) include_layer(readout, STUDIO_LAYER);
  }
  set_camera(link->environment(), attributes, STUDIO_LAYER);
  set_world_environment(link->environment());
  if (!previewed) refresh_conservatory_probes();
  (void)cam->set_near_far(CONSERVATORY_NEAR, CONSERVATORY_FAR);
}

void ConservatoryPortal::apply_living_scale_camera(std::shared_ptr<Environment> living_env) {
  Camera* cam = camera_.get();
  if (!cam) return;
  if (Viewport* vp = viewer_viewport()) {
    // Coming from the study, the record already holds the viewer's values and is kept; only a
    // direct entry saves them here.
    if (!viewport_record_) save_viewport(vp);
    make_opaque(*vp);
    if (vp->vrs_mode() != Viewport::VrsMode::Disabled) vp->set_vrs_mode(Viewport::VrsMode::Disabled);
    if (vp->scaling_3d_mode != Viewport::Scaling3DMode::Bilinear) {
      vp->scaling_3d_mode = Viewport::Scaling3DMode::Bilinear;
    }
    // The fixed scale serves when no headset is running; otherwise the scale is derived from the
    // headset's target size and the recorded scale.
    float s = LIVING_SCALE_VR_SCALE;
    if (XRInterface* xr = active_xr(tree(), *vp)) {
      s = xr_scale(xr->render_target_size(), viewport_record_ ? viewport_record_->scale : 1.0f);
    }
    if (vp->scaling_3d_scale != s) vp->scaling_3d_scale = s;
    if (vp->msaa() != 2) (void)vp->set_msaa(2);
  }
  set_camera(living_env, nullptr, LIVING_SCALE_LAYER);
  set_world_environment(living_env);
  (void)cam->set_near_far(LIVING_SCALE_NEAR, LIVING_SCALE_FAR);
}

void ConservatoryPortal::set_camera(std::shared_ptr<Environment> environment,
                                    std::shared_ptr<CameraAttributes> attributes, std::uint32_t layers) {
  Camera* cam = camera_.get();
  if (!cam) return;
  // Recorded at the first change only. Going from the study to the living scale calls this twice,
  // and the record must still hold the viewer's own camera.
  if (!camera_record_) {
    camera_record_ = CameraRecord{cam->environment(), cam->attributes(), cam->cull_mask(), cam->near(), cam->far()};
  }
  cam->set_environment(std::move(environment));
  cam->set_attributes(std::move(attributes));
  // A mask other than 0 replaces the camera's own, with the interface layer added. Zero means the
  // viewer stays in their own surroundings: their mask, plus the study's layer, minus the
  // living-scale and capture layers.
  if (layers != 0) {
    // The voice globe and the launcher stay in sight while the study or the
    // flight owns the camera.
    if (auto* globe = dynamic_cast<Node*>(GlobeView::of(tree()))) include_layer(globe);
    if (auto* launcher = dynamic_cast<Node*>(LauncherView::of(tree()))) include_layer(launcher);
    cam->set_cull_mask(layers | FINALE_UI_LAYER);
  } else {
    // Built from the recorded mask, not the present one, so an earlier narrowing does not carry
    // over.
    cam->set_cull_mask((camera_record_->cull_mask | STUDIO_LAYER) & ~(LIVING_SCALE_LAYER | CONSERVATORY_CAPTURE_LAYER));
  }
}

void ConservatoryPortal::set_world_environment(std::shared_ptr<Environment> env) {
  WorldEnvironment* node = world_environment_node(viewer_viewport());
  if (!node) return;
  // A separate flag is needed because the recorded environment may itself be null, which has to be
  // put back like any other.
  if (!world_record_held_) {
    world_record_ = node->environment();
    world_record_held_ = true;
  }
  node->set_environment(std::move(env));
}

void ConservatoryPortal::refresh_conservatory_probes() {
  Node3D* node = room_node_.get();
  if (!node) return;
  std::vector<Ref<ReflectionProbe>> probes;
  node->walk_descendants([&probes](Node* n) {
    if (auto* probe = dynamic_cast<ReflectionProbe*>(n)) {
      // Sets the probes to capture continuously, and the deferred call then returns them to a
      // single capture. It ends at Once whatever mode a probe had before.
      probe->update_mode = ProbeUpdateMode::Always;
      probes.emplace_back(probe);
    }
    return true;
  });
  if (probes.empty()) return;
  // The list is copied into the call and holds references that are tested first, so a probe
  // removed in the meantime is skipped.
  call_deferred([probes] {
    for (const Ref<ReflectionProbe>& p : probes) {
      if (ReflectionProbe* probe = p.get()) probe->update_mode = ProbeUpdateMode::Once;
    }
  });
}

void ConservatoryPortal::restore_camera() {
  Camera* cam = camera_.get();
  if (camera_record_ && cam) {
    cam->set_environment(camera_record_->environment);
    cam->set_attributes(camera_record_->attributes);
    cam->set_cull_mask(camera_record_->cull_mask);
    (void)cam->set_near_far(camera_record_->near, camera_record_->far);
  }
  if (world_record_held_ && cam) {
    if (WorldEnvironment* node = world_environment_node(viewer_viewport())) node->set_environment(world_record_);
  }
  // The records are dropped even when the camera has gone, so the next entry records afresh
  // instead of keeping old values.
  camera_record_.reset();
  world_record_held_ = false;
  world_record_.reset();
  // Each visual gets back the exact mask it had; clearing a bit instead would also take the layer
  // from those that had it before.
  for (auto& [visual, mask] : layer_record_) {
    if (auto* v = dynamic_cast<VisualInstance*>(visual.get())) v->set_layers(mask);
  }
  layer_record_.clear();
}

void ConservatoryPortal::save_viewport(Viewport* vp) {
  // The first save wins: once the portal has changed the viewport, a later one would record the
  // portal's own settings.
  if (viewport_record_ || !vp) return;
  ViewportRecord r;
  r.viewport = vp;
  r.scaling_mode = static_cast<int>(vp->scaling_3d_mode);
  r.transparent = vp->transparent_background();
  r.vrs_mode = static_cast<int>(vp->vrs_mode());
  r.scale = vp->scaling_3d_scale;
  r.msaa = vp->msaa();
  r.anisotropic = vp->anisotropic_filtering_level;
  r.lod_threshold = vp->mesh_lod_threshold;
  r.shadow_size = vp->positional_shadow_atlas_size;
  r.shadow_16_bits = vp->positional_shadow_atlas_16_bits;
  r.quadrants.assign(vp->positional_shadow_atlas_quadrant_subdiv.begin(),
                     vp->positional_shadow_atlas_quadrant_subdiv.end());
  viewport_record_ = std::move(r);
}

// Needs viewport_record_ still in place, so restore_viewport calls it before dropping the record.
// The blend record is cleared even if the named interface can no longer be found.
void ConservatoryPortal::restore_blend(Viewport& vp) {
  if (blend_record_ && tree()) {
    if (XRInterface* xr = XRServer::of(*tree())->find_interface(blend_record_->interface_name)) {
      (void)xr->set_environment_blend_mode(static_cast<EnvironmentBlendMode>(blend_record_->mode));
    }
    blend_record_.reset();
  }
  if (viewport_record_) vp.set_transparent_background(viewport_record_->transparent);
}

void ConservatoryPortal::restore_viewport() {
  // Stands ahead of the early return, so the room's headset quality is undone even when no
  // viewport was recorded.
  if (ConservatoryRoomLink* link = room()) link->restore_xr_quality();
  if (!viewport_record_) return;
  // The viewport that was changed is preferred over the one the viewer uses now, which serves only
  // if the first is gone.
  Viewport* vp = viewport_record_->viewport.get();
  if (!vp) vp = viewer_viewport();
  if (vp) {
    restore_blend(*vp);
    const auto vrs = static_cast<Viewport::VrsMode>(viewport_record_->vrs_mode);
    if (vp->vrs_mode() != vrs) vp->set_vrs_mode(vrs);
    vp->scaling_3d_mode = static_cast<Viewport::Scaling3DMode>(viewport_record_->scaling_mode);
    vp->scaling_3d_scale = viewport_record_->scale;
    (void)vp->set_msaa(viewport_record_->msaa);
    vp->anisotropic_filtering_level = viewport_record_->anisotropic;
    vp->mesh_lod_threshold = viewport_record_->lod_threshold;
    vp->positional_shadow_atlas_size = viewport_record_->shadow_size;
    vp->positional_shadow_atlas_16_bits = viewport_record_->shadow_16_bits;
    // The copy writes as many entries as the record holds, so the count is checked against the
    // four quadrants first.
    if (viewport_record_->quadrants.size() == 4) {
      std::copy(viewport_record_->quadrants.begin(), viewport_record_->quadrants.end(),
                vp->positional_shadow_atlas_quadrant_subdiv.begin());
    }
  }
  viewport_record_.reset();
}

// Adds a layer to a node and everything below it, keeping the layers they have: a mask of binary
// 0001 widened by 0100 becomes 0101, and restore_camera puts 0001 back.
void ConservatoryPortal::include_layer(Node* node, std::uint32_t layer) {
  if (!node) return;
  auto widen = [this, layer](Node* n) {
    auto* visual = dynamic_cast<GeometryInstance*>(n);
    if (!visual) return;
    for (const auto& [kept, mask] : layer_record_) {
      // A node already on record is left as it is, so a second call cannot record the widened mask
      // as the original.
      if (kept.get() == n) return;
    }
    layer_record_.emplace_back(Ref<Node>(n), visual->layers());
    visual->set_layers(visual->layers() | layer);
  };
  widen(node);
  node->walk_descendants([&widen](Node* n) {
    widen(n);
    return true;
  });
}

// Suppresses or restores both cut-outs below the origin; one that is absent or of another type is
// passed over.
void ConservatoryPortal::set_passthrough_suppressed(bool value) {
  Node3D* origin = origin_.get();
  if (!origin) return;
  if (auto* hands = dynamic_cast<HandCutouts*>(origin->find_child("HandOcclusion"))) hands->set_suppressed(value);
  if (auto* arms = dynamic_cast<HandCutouts*>(origin->find_child("ForearmDepth"))) arms->set_suppressed(value);
}

// Unlike include_layer, this replaces the masks and records nothing, so restore_camera does not
// undo it. A light's cull mask is set too, so it lights only what is on that layer.
void ConservatoryPortal::set_render_layer(Node& node, std::uint32_t layer) {
  auto put = [layer](Node* n) {
    if (auto* light = dynamic_cast<Light*>(n)) light->set_cull_mask(layer);
    if (auto* visual = dynamic_cast<VisualInstance*>(n)) visual->set_layers(layer);
  };
  put(&node);
  node.walk_descendants([&put](Node* n) {
    put(n);
    return true;
  });
}

}  // namespace orv::shell
