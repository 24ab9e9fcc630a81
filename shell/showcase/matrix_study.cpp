/*
 * Two studies can stand behind Fun Mode's door: one is a bare gate with its own small state, the
 * other forwards to a furnished room. Both re-emit what happens in them through the MatrixStudy
 * signals, so a listener connects in one place whichever study is mounted. The furnished study
 * connects the room's signals on construction, but the dive's signal only once the microscope
 * exists. Calls that only the conservatory understands go through as_conservatory and do nothing
 * for another room.
 */
#include "shell/showcase/matrix_study.h"

#include "engine/scene/camera.h"
#include "engine/xr/xr_nodes.h"
#include "shell/showcase/kit/study_portal.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/study_lab/study_room_link.h"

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

// A depth the rules refuse leaves the last accepted one in place, TABLE_Z at first.
void BareStudy::set_table_depth(float depth) {
  if (const auto d = StudyPortalRules::table_depth(depth)) table_depth_ = *d;
}

void BareStudy::bind_viewer(Camera* camera, XROrigin*) { viewer_ = Ref<Camera>(camera); }

void BareStudy::set_portal_open(float amount) { gate_->set_portal_open(amount); }

void BareStudy::exit_studio() { gate_->exit_studio(); }

bool BareStudy::is_viewing_portal() const {
  const Camera* camera = viewer_.get();
  if (!camera) return false;
  // The eye and its gaze are judged in the gate's own space. A camera looks along its local -Z,
  // hence the negated third axis; the gaze is a direction, so only the basis applies to it, not
  // the origin.
  const Transform3D to_gate = gate_->global_transform().affine_inverse();
  const Transform3D eye = camera->global_transform();
  return StudyPortalRules::viewing(gate_->aperture(), to_gate.xform(eye.origin),
                                   to_gate.basis * -eye.basis[2]);
}

void BareStudy::follow_viewer() {
  if (const Camera* camera = viewer_.get()) gate_->update_view(camera->global_position());
}

void BareStudy::_process(double) { follow_viewer(); }

PortalStudy::PortalStudy(std::unique_ptr<Node3D> room) : Node3D("PortalStudy") {
  // The cast comes before the move below, which empties `room`. Afterwards portal_ and room_ name
  // the same object through its two bases, and the child list owns it.
  portal_ = dynamic_cast<StudioPortal*>(room.get());
  portal_->show_zipper_frame = false;
  portal_->live_portal = true;
  room_ = add_child(std::move(room));
  // After the mode, like the door that holds it.
  room_->set_process_priority(2);
  relay_room_signals();
}

// Unlike the owning constructor, this leaves the room's frame and live-portal settings as its
// owner has them.
PortalStudy::PortalStudy(Node3D& room, bool borrowed) : Node3D("PortalStudy"), borrowed_(borrowed) {
  portal_ = dynamic_cast<StudioPortal*>(&room);
  room_ = &room;
  room_ref_ = Ref<Node3D>(&room);
  room_->set_process_priority(2);
  relay_room_signals();
}

// Answers null for a room that is no StudioPortal, so the constructor's own cast succeeds.
std::unique_ptr<PortalStudy> PortalStudy::borrowing(Node3D& room) {
  if (!dynamic_cast<StudioPortal*>(&room)) return nullptr;
  return std::unique_ptr<PortalStudy>(new PortalStudy(room, true));
}

void PortalStudy::relay_room_signals() {
  // The room's own signals are those of its StudioPortal base; Fun Mode
  // listens to the study's. Tied to this node, they end with it, also for a
  // room that outlives it.
  StudioPortal& own = *portal_;
  own.studio_entered.connect(this, [this] { MatrixStudy::studio_entered.emit(); });
  own.studio_exited.connect(this, [this] { MatrixStudy::studio_exited.emit(); });
  own.teaching_cue.connect(this, [this] { MatrixStudy::teaching_cue.emit(); });
  own.microscopic_entered.connect(this, [this] { MatrixStudy::microscopic_entered.emit(); });
  if (ConservatoryPortal* c = portal_->as_conservatory()) {
    c->folio_in_view.connect(this, [this] { folio_in_view.emit(); });
    c->nucleus_in_focus.connect(this, [this] { nucleus_in_focus.emit(); });
    c->student_question.connect(this, [this] { student_question.emit(); });
  }
}

void PortalStudy::_ready() { relay_dive(); }

void PortalStudy::relay_dive() {
  ConservatoryPortal* c = room_alive() ? portal_->as_conservatory() : nullptr;
  MicroscopeDiveLink* dive = c ? c->microscope_transition() : nullptr;
  // A call made before the microscope exists leaves the flag clear, so a later one can still
  // connect. Once connected, further calls return here, or one dive would be announced twice.
  if (dive_relayed_ || !dive) return;
  dive_relayed_ = true;
  dive->dive_started.connect(this, [this] { dive_started.emit(); });
}

std::optional<double> PortalStudy::flight_frame() const {
  // The room is checked first because portal_ is a plain pointer, and a borrowed room can be freed
  // by its owner.
  ConservatoryPortal* c = room_alive() ? portal_->as_conservatory() : nullptr;
  MicroscopeDiveLink* dive = c ? c->microscope_transition() : nullptr;
  if (!dive || !dive->is_in_living_scale()) return std::nullopt;
  return dive->flight_frame();
}

void PortalStudy::apply_table_match(const std::optional<TableMatch>& match) {
  // No match is passed on as a default-constructed Record.
  if (ConservatoryPortal* c = portal_->as_conservatory()) c->apply_table_match(match ? match->to_record() : Record());
}

void PortalStudy::bind_viewer(Camera* camera, XROrigin* origin) { portal_->bind_viewer(camera, origin); }

void PortalStudy::begin_doorway_audio() {
  if (ConservatoryPortal* c = portal_->as_conservatory()) c->begin_doorway_audio();
}

void PortalStudy::set_lesson_shower(float amount) {
  if (ConservatoryPortal* c = portal_->as_conservatory()) c->lesson_shower = amount;
}

}  // namespace orv::shell
