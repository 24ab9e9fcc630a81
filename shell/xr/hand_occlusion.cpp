#include "shell/xr/hand_occlusion.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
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
  if (!started_) {
    build_rig();
    started_ = true;
  }
  apply_tracking_space();
  refresh();
}

void HandOcclusion::build_rig() {
  backend_ = OcclusionBackend::OpenXRRig;
  if (!rig_) rig_ = UpperBodyRig::build(*this, tree()->paths().package_dir());
}

void HandOcclusion::apply_tracking_space() {
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  if (!server) return;
  const std::pair<float, Transform3D> now{server->world_scale(), server->reference_frame()};
  if (applied_ && applied_->first == now.first && applied_->second == now.second) return;
  applied_ = now;
  if (rig_ && rig_->root())
    rig_->root()->set_transform(now.second * Transform3D(Basis::from_scale(Vec3(now.first)), Vec3(0.0f)));
}

void HandOcclusion::_process(double delta) {
  apply_tracking_space();
  if (rig_) rig_->update(delta, {is_visible(), enabled_, arms_enabled_});
}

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
  const bool wanted = enabled_ || (rig && arms_enabled_);
  // The runtime's hand mesh stays on without focus; the rig follows focus.
  set_visible(wanted && !suppressed_ && (focus_.focused() || !rig));
  // Hidden cut-outs go in the same frame.
  if (started_ && rig && rig_) rig_->update(0.0, {is_visible(), enabled_, arms_enabled_});
}

std::shared_ptr<ShaderMaterial> HandOcclusion::cutout_material(const std::string& package_dir) {
  std::shared_ptr<Shader> shader;
  if (Shader::load(package_dir, CUTOUT_SHADER, shader) != Error::Ok || !shader || !shader->ok())
    log::warn("hand occlusion: the cut-out shader %s did not load", CUTOUT_SHADER);
  auto material = std::make_shared<ShaderMaterial>(shader && shader->ok() ? shader : nullptr);
  material->set_render_priority(CUTOUT_RENDER_PRIORITY);
  return material;
}

void HandOcclusion::calibrate_radius(const XRHandTracker* hand, ShaderMaterial& material, double seconds) {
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
  if (count == 0) {
    (void)material.set_parameter("inflate_m", 0.0f);
    return;
  }
  const double target = std::clamp(sum / count - REF_FINGER_RADIUS_M, -0.003, 0.004);
  const ShaderValue current = material.get_parameter("inflate_m");
  const float* now = std::get_if<float>(&current);
  const double from = now ? *now : 0.0;
  (void)material.set_parameter("inflate_m", float(from + (target - from) * damp_alpha(12.0, seconds)));
}

bool HandOcclusion::pose_is_usable(const Transform3D& t) {
  return t.is_finite() && std::abs(t.basis.determinant()) > 0.0001f;
}

}  // namespace orv::shell
