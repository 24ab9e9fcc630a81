/*
 * Covers the hands with cut-outs from one of two backends: the runtime's hand mesh or the upper
 * body rig. The first tree entry picks one; the mesh can later give way to the rig, on a notice or
 * a timeout, but nothing here switches back. Each frame checks that wait, reapplies the tracking
 * space if it changed, and updates the rig. The setters and focus changes all go through refresh,
 * which alone decides visibility.
 */
#include "shell/xr/hand_occlusion.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_hand_mesh.h"
#include "engine/xr/xr_hand_modifier3d.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/xr/upper_body_rig.h"

namespace orv::shell {

const char* backend_name(OcclusionBackend backend) {
  return backend == OcclusionBackend::VendorMesh ? "vendor_mesh" : "openxr_rig";
}

HandOcclusion::HandOcclusion() : Node3D("HandOcclusion") {}
HandOcclusion::~HandOcclusion() = default;

void HandOcclusion::_enter_tree() {
  set_name("HandOcclusion");
  set_process(true);
  // The backend is chosen once; later entries only renew the tracking space and visibility.
  // `started_` must be set before refresh, which skips the rig update without it.
  if (!started_) {
    XRServer* server = XRServer::of(*tree());
    XRInterface* xr = server ? server->primary_interface() : nullptr;
    if (xr && xr->hand_tracking_mesh_enabled()) {
      build_vendor_mesh();
    } else {
      build_rig();
    }
    started_ = true;
    report_cutouts();
  }
  apply_tracking_space();
  refresh();
}

void HandOcclusion::build_rig() {
  backend_ = OcclusionBackend::OpenXRRig;
  if (!rig_) rig_ = UpperBodyRig::build(*this, tree()->paths().package_dir());
}

namespace {
// Relies on the hand mesh being the occluder's first child, as build_vendor_mesh adds it. Null
// occluders are accepted.
XRHandMeshNode* hand_mesh_of(Node3D* occluder) {
  return occluder && occluder->child_count() > 0 ? dynamic_cast<XRHandMeshNode*>(occluder->child(0)) : nullptr;
}
}  // namespace

void HandOcclusion::build_vendor_mesh() {
  backend_ = OcclusionBackend::VendorMesh;
  vendor_material_ = cutout_material(tree()->paths().package_dir());
  for (int side = 0; side < 2; ++side) {
    auto occluder =
        std::make_unique<XRTrackedNode>(std::string(SIDE_NAMES[side]) + "Occluder", TRACKERS[side], "default");
    occluder->set_show_when_tracked(true);
    auto mesh = std::make_unique<XRHandMeshNode>(std::string(SIDE_NAMES[side]) + "HandMesh");
    mesh->set_hand(side);
    mesh->set_material(vendor_material_);
    XRHandMeshNode* node = occluder->add_child(std::move(mesh));
    // Handled at the end of the frame, outside the platform's call.
    node->mesh_ready.connect(this,
                             [this, side] { tree()->call_deferred(this, [this, side] { on_mesh_ready(side); }); });
    if (node->offers_unavailable_notice())
      node->mesh_unavailable.connect(this, [this] { tree()->call_deferred(this, [this] { fall_back_to_rig(); }); });
    // The occluder joins the tree only after its signals are connected, so one raised on entry
    // already finds its handler.
    occluders_[side] = Ref<Node3D>(add_child(std::move(occluder)));
  }
}

Node3D* HandOcclusion::occluder(int side) const { return side == 0 || side == 1 ? occluders_[side].get() : nullptr; }

// Counts sides, from 0 to 2. For the vendor mesh this needs only the occluder and a loaded shader;
// it does not tell whether the runtime has delivered the mesh.
int HandOcclusion::loaded_cutouts() const {
  int n = 0;
  for (int side = 0; side < 2; ++side) {
    if (backend_ == OcclusionBackend::OpenXRRig) {
      const ShaderMaterial* m = rig_ ? rig_->material(side) : nullptr;
      n += rig_ && rig_->arm_mesh(side) && m && m->shader();
    } else {
      n += occluders_[side].get() && vendor_material_ && vendor_material_->shader();
    }
  }
  return n;
}

void HandOcclusion::report_cutouts() const {
  log::line("ORVANE_HAND_OCCLUSION", "backend=%s cutouts=%d", backend_name(backend_), loaded_cutouts());
}

void HandOcclusion::on_mesh_ready(int side) {
  XRHandMeshNode* mesh = hand_mesh_of(occluders_[side].get());
  // The call is deferred, so a fallback may have freed the mesh in the meantime.
  if (!mesh) return;
  if (MeshInstance* made = mesh->made_mesh()) made->set_cast_shadow(ShadowCasting::Off);
  // Ready may be reported more than once; the hand must still get a single modifier.
  if (mesh->find_child("TrackedHand")) return;
  auto modifier = std::make_unique<XRHandModifier3D>("TrackedHand");
  modifier->set_hand_tracker(TRACKERS[side]);
  modifier->set_bone_update(XRHandModifier3D::BoneUpdate::Full);
  mesh->add_child(std::move(modifier));
}

void HandOcclusion::fall_back_to_rig() {
  // Either hand's notice or the timeout may lead here, and only the first does the work.
  if (backend_ == OcclusionBackend::OpenXRRig) return;
  backend_ = OcclusionBackend::OpenXRRig;
  for (Ref<Node3D>& occluder : occluders_) {
    if (Node3D* node = occluder.get()) node->free_now();
    occluder = Ref<Node3D>();
  }
  build_rig();
  report_cutouts();
  // Scale and frame have probably not changed, but the new rig has never received them. Clearing
  // the cache forces them through. The signal comes last, so listeners find the rig in place.
  applied_.reset();
  apply_tracking_space();
  refresh();
  backend_changed.emit(backend_mode());
}

void HandOcclusion::wait_for_meshes(double delta) {
  if (backend_ != OcclusionBackend::VendorMesh || !focus_.focused()) return;
  const XRHandMeshNode* left = hand_mesh_of(occluders_[0].get());
  const XRHandMeshNode* right = hand_mesh_of(occluders_[1].get());
  if (left && right && left->ready() && right->ready()) return;
  // Only focused time counts, and losing focus pauses the count without resetting it. One ready
  // hand is not enough to stop it.
  mesh_wait_s_ += delta;
  if (mesh_wait_s_ < HAND_MESH_READY_TIMEOUT_S) return;
  // A runtime that never answers would leave the hands uncovered for good.
  log::warn("hand occlusion: the runtime's hand mesh is not ready %.0f s after focus; using the rig",
            HAND_MESH_READY_TIMEOUT_S);
  fall_back_to_rig();
}

void HandOcclusion::apply_tracking_space() {
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  if (!server) return;
  const std::pair<float, Transform3D> now{server->world_scale(), server->reference_frame()};
  // Skips the writes while both values are exactly as last applied.
  if (applied_ && applied_->first == now.first && applied_->second == now.second) return;
  applied_ = now;
  // The rig root takes both scale and reference frame, scale first. The hand meshes get the scale
  // alone, as they hang under tracked occluder nodes.
  if (rig_ && rig_->root())
    rig_->root()->set_transform(now.second * Transform3D(Basis::from_scale(Vec3(now.first)), Vec3(0.0f)));
  for (const Ref<Node3D>& occluder : occluders_)
    if (XRHandMeshNode* mesh = hand_mesh_of(occluder.get()))
      mesh->set_transform(Transform3D(Basis::from_scale(Vec3(now.first)), Vec3(0.0f)));
}

void HandOcclusion::_process(double delta) {
  // Waiting comes first, so a fallback in this frame still gets its rig placed and updated in the
  // same frame.
  wait_for_meshes(delta);
  apply_tracking_space();
  if (rig_) rig_->update(delta, {is_visible(), enabled_, arms_enabled_});
}

// This and the two mesh getters give null while the vendor mesh is in use, so callers must expect
// that and ask again after backend_changed.
Skeleton3D* HandOcclusion::get_rig_skeleton() const {
  return backend_ == OcclusionBackend::OpenXRRig && rig_ ? rig_->skeleton() : nullptr;
}

MeshInstance* HandOcclusion::get_arm_mesh(int side) const {
  return backend_ == OcclusionBackend::OpenXRRig && rig_ ? rig_->arm_mesh(side) : nullptr;
}

MeshInstance* HandOcclusion::get_wrist_cap_mesh(int side) const {
  return backend_ == OcclusionBackend::OpenXRRig && rig_ ? rig_->wrist_cap_mesh(side) : nullptr;
}

void HandOcclusion::set_enabled(bool on) {
  enabled_ = on;
  refresh();
}

void HandOcclusion::set_arms_enabled(bool on) {
  arms_enabled_ = on;
  refresh();
}

void HandOcclusion::start(XRInterface* xr) {
  focus_.follow(this, xr, [this] { refresh(); });
  refresh();
}

void HandOcclusion::set_suppressed(bool on) {
  suppressed_ = on;
  refresh();
}

void HandOcclusion::refresh() {
  const bool rig = backend_ == OcclusionBackend::OpenXRRig;
  // The arms flag counts only for the rig: with hands off and arms on, the rig shows but the
  // vendor mesh stays hidden.
  const bool wanted = enabled_ || (rig && arms_enabled_);
  // The runtime's hand mesh stays on without focus; the rig follows focus.
  set_visible(wanted && !suppressed_ && (focus_.focused() || !rig));
  // Hidden cut-outs go in the same frame. Out of the tree (a holder letting
  // go while the tree is torn down) there is no runtime to read: the next
  // frame inside it updates the rig.
  if (started_ && rig && rig_ && is_inside_tree()) rig_->update(0.0, {is_visible(), enabled_, arms_enabled_});
}

// Never returns null. If loading fails the material simply has no shader, which loaded_cutouts and
// calibrate_radius test for. Each call makes a new material.
std::shared_ptr<ShaderMaterial> HandOcclusion::cutout_material(const std::string& package_dir) {
  std::shared_ptr<Shader> shader;
  if (Shader::load(package_dir, CUTOUT_SHADER, shader) != Error::Ok || !shader || !shader->ok())
    log::warn("hand occlusion: the cut-out shader %s did not load", CUTOUT_SHADER);
  auto material = std::make_shared<ShaderMaterial>(shader && shader->ok() ? shader : nullptr);
  material->set_render_priority(CUTOUT_RENDER_PRIORITY);
  return material;
}

void HandOcclusion::calibrate_radius(const XRHandTracker* hand, ShaderMaterial& material, double seconds) {
  // The cut-out shader did not load (reported then): nothing to ease.
  if (!material.shader()) return;
  double sum = 0.0;
  int count = 0;
  if (hand) {
    for (HandJoint j : RADIUS_JOINTS) {
      const XRJoint& joint = hand->joint(j);
      if (std::isfinite(joint.radius) && joint.radius > 0.001f && joint.has(POSITION_TRACKED)) {
        sum += joint.radius;
        ++count;
      }
    }
  }
  // Without a usable joint the inflation drops to zero at once, with no easing.
  if (count == 0) {
    material.set_parameter("inflate_m", 0.0f);
    return;
  }
  // The average's offset from the reference is held between -3 mm and +4 mm, so a reading 10 mm
  // too large inflates by only 4 mm.
  const double target = std::clamp(sum / count - REF_FINGER_RADIUS_M, -0.003, 0.004);
  const ShaderValue current = material.get_parameter("inflate_m");
  const float* now = std::get_if<float>(&current);
  const double from = now ? *now : 0.0;
  material.set_parameter("inflate_m", float(from + (target - from) * damp_alpha(12.0, seconds)));
}

bool HandOcclusion::pose_is_usable(const Transform3D& t) {
  // Rejects a collapsed basis, which could not be inverted. A uniform scale of 0.05 has
  // determinant 0.000125 and passes, 0.04 has 0.000064 and fails; mirrored bases pass through the
  // absolute value.
  return t.is_finite() && std::abs(t.basis.determinant()) > 0.0001f;
}

}  // namespace orv::shell
