#include "shell/showcase/matrix_study.h"

#include "engine/scene/camera.h"
#include "shell/showcase/kit/study_portal.h"

namespace orv::shell {

BareStudy::BareStudy() : Node3D("BareStudy") {
  auto gate = std::make_unique<PortalGate>();
  gate->show_frame = false;
  gate_ = add_child(std::move(gate));
  gate_->crossed.connect(this, [this](bool inside) {
    if (inside) studio_entered.emit();
    else studio_exited.emit();
  });
}

void BareStudy::set_table_depth(float depth) {
  if (const auto d = StudyPortalRules::table_depth(depth)) table_depth_ = *d;
}

void BareStudy::bind_viewer(Camera* camera, XROrigin*) { viewer_ = Ref<Camera>(camera); }

void BareStudy::set_portal_open(float amount) { gate_->set_portal_open(amount); }

void BareStudy::exit_studio() { gate_->exit_studio(); }

bool BareStudy::is_viewing_portal() const {
  const Camera* camera = viewer_.get();
  if (!camera) return false;
  const Transform3D to_gate = gate_->global_transform().affine_inverse();
  const Transform3D eye = camera->global_transform();
  return StudyPortalRules::viewing(gate_->aperture(), to_gate.xform(eye.origin),
                                   to_gate.basis * -eye.basis[2]);
}

void BareStudy::_process(double) {
  if (const Camera* camera = viewer_.get()) gate_->update_view(camera->global_position());
}

}  // namespace orv::shell
