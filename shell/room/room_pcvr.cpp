// The room on the PC: placed in the play space by the saved alignment,
// dragged into place by the wearer's pinches, and the advert's TV fit.
#include "shell/room/room.h"

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/core/pointer_view.h"
#include "shell/core/scene_view.h"
#include "shell/core/showcase_stage.h"
#include "shell/room/mesh/mesh_collision.h"

namespace orv::shell {

void Room::start_pcvr() {
  SceneTree& t = *tree();
  pcvr_.set_user_dir(t.paths().user_dir());
  xr_ = Ref<XRInterface>(t.service<XRServer>()->primary_interface());
  // The alignment is placed in the play space, which these notices move.
  const auto moved = [this] {
    // The drag is let go before the room moves, because its points were measured in the play space
    // as it was before the change.
    pcvr_.release();
    apply_alignment();
  };
  xr_->play_area_changed.connect(this, [moved](PlayAreaMode) { moved(); });
  t.service<XRServer>()->reference_frame_changed.connect(this, moved);
}

void Room::apply_alignment() {
  // Without a lock the transform is left alone, so callers need not check first.
  if (locked()) set_transform(pc_room_frame());
}

std::pair<int, std::int64_t> Room::pcvr_archive_stats() const {
  // Three indices make one triangle: 300 indices count as 100.
  return {mesh_->archived_tiles(), mesh_->archive_indices() / 3};
}

// ---- Aligning -----------------------------------------------------------------------

Error Room::set_pcvr_aligning(bool on) {
  // The lock is needed only to start aligning. Stopping is still allowed after the lock is lost,
  // so the mode can always be left on a PC.
  if (!is_pcvr() || (on && !locked())) return Error::Unavailable;
  if (on == pcvr_aligning_) return Error::Ok;
  pcvr_aligning_ = on;
  if (on) {
    // The wearer's own overlay choice is remembered before the overlay is forced on, and put back
    // when aligning ends. The early return above for an unchanged state keeps a second start from
    // overwriting it with the forced value.
    wire_before_aligning_ = mesh_->overlay();
    if (StageRegistry* stages = StageRegistry::of(tree())) stages->close(stage_name::MATRIX);
    set_show_room(true);
    return Error::Ok;
  }
  forget_drag_hands();
  set_show_room(wire_before_aligning_);
  // Aligning has already ended here; a failed save is reported to the caller but does not bring
  // the mode back.
  return pcvr_.save();
}

Error Room::reset_pcvr_alignment() {
  if (!pcvr_aligning_) return Error::Unavailable;
  forget_drag_hands();
  // The reset is an ordinary nudge by the negated values: an offset of 0.4 along x with a yaw of
  // 0.1 is nudged by -0.4 and -0.1. The room moves only if the nudge is accepted.
  const Error e = pcvr_.nudge(-pcvr_.offset(), -pcvr_.yaw());
  if (e == Error::Ok) apply_alignment();
  return e;
}

void Room::forget_drag_hands() {
  drag_hands_.clear();
  pcvr_.release();
}

bool Room::claim_alignment_hand(Hand hand) {
  PointerView* pointer = PointerView::of(tree());
  // The home sheet's buttons and the keyboard stay usable while aligning.
  if (pointer && pointer->aims_at_menu(hand)) return false;
  // The hand starts without a point; step_alignment_drag() fills it in. While the pointer is
  // talking the pinch is still claimed, but it starts no drag.
  if (pointer && !pointer->talking()) drag_hands_[hand] = std::nullopt;
  return true;
}

void Room::step_alignment_drag(double delta) {
  if (!pcvr_aligning_ || drag_hands_.empty()) return;
  PointerView* pointer = PointerView::of(tree());
  const Transform3D play_from_world = play_space().affine_inverse();
  for (auto it = drag_hands_.begin(); it != drag_hands_.end();) {
    const auto point = pointer ? pointer->physical_pinch_position(it->first) : std::nullopt;
    // A hand leaves the drag when its pinch ends or its position is missing or not finite, so a
    // bad sample never reaches the alignment. erase() hands back the next entry, hence no
    // increment on this path.
    if (!pointer || !pointer->pinch_pressed(it->first) || !point || !is_finite(*point)) {
      it = drag_hands_.erase(it);
      continue;
    }
    // Points are kept in play space, the space the alignment itself is placed in.
    it->second = play_from_world * *point;
    ++it;
  }
  // Reached only when the last hand has let go, since an empty map returns at the top. The
  // alignment is thus saved once per drag and not on every step.
  if (drag_hands_.empty()) {
    pcvr_.release();
    if (pcvr_.save() != Error::Ok) {
      if (SceneView* scene = SceneView::of(tree())) scene->toast(ALIGNMENT_NOT_SAVED, 3.0);
    }
    return;
  }
  const auto point_of = [this](Hand hand) -> std::optional<Vec3> {
    auto it = drag_hands_.find(hand);
    return it == drag_hands_.end() ? std::nullopt : it->second;
  };
  // A hand that is not dragging is passed as nullopt, so drag() can tell one hand from two.
  if (pcvr_.drag(point_of(Hand::Left), point_of(Hand::Right), delta)) apply_alignment();
}

// ---- The advert's TV fit ----------------------------------------------------------------

PcvrAlignment::TvFit Room::ad_tv_fit() const {
  if (!tree()->os().has_feature("pcvr_ad") || !is_pcvr() || !locked()) return {};
  return pcvr_.tv_fit(room_id_, mesh_binding_);
}

std::optional<Transform3D> Room::ad_tv_pose() const { return ad_tv_fit().pose; }

void Room::save_ad_tv_frame(const Transform3D& screen, Vec2 size) {
  if (!tree()->os().has_feature("pcvr_ad") || !is_pcvr() || !locked()) return;
  if (pcvr_.save_tv(room_id_, mesh_binding_, screen.origin, "", screen, size) != Error::Ok)
    log::warn("Could not remember the TV frame.");
}

void Room::save_ad_tv_center(const Vec3& center) {
  // An adjustment needs a fit that already has a pose; without one there is no frame to shift, and
  // nothing is saved.
  if (!ad_tv_pose()) return;
  if (pcvr_.save_tv(room_id_, mesh_binding_, center) != Error::Ok) log::warn("Could not remember the TV adjustment.");
}

}  // namespace orv::shell
