// Fun Mode's study behind the zipper: fitting it into the room, mounting
// it, the cell build and the hand-off that build the zipper's seam, the
// live portal cut into the rain, and the wearer stepping in and out.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/audio/sound_player.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/physics/physics_world.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/xr/xr_nodes.h"
#include "shell/core/foley.h"
#include "shell/core/globe_view.h"
#include "shell/core/room_view.h"
#include "shell/core/scene_view.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "engine/core/log.h"
#include "shell/showcase/ad_student.h"
#include "shell/showcase/guide_lines.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/matrix_tesseract.h"
#include "shell/showcase/matrix_zipper.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/verith_hologram.h"
#include "shell/showcase/waterfall/figure.h"

namespace orv::shell {

namespace {

// Length in metres of the ray cast behind the zipper. A wall further away than this leaves the
// table at its default depth.
constexpr float kStudioWalkClearance = 2.7f;
// Gap kept between the table's centre and the wall behind it.
constexpr float kStudioWallMargin = 0.65f;
// The legacy studio's depths, for a fit before anything is mounted.
constexpr float kLegacyTableZ = 2.38f;
constexpr float kLegacyCellRest = 1.13f;

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Back faces count as hits, so a scanned wall stops the ray from either side. The hit's fraction
// is a share of the distance between the two points, and fit_study_depth turns it back into
// metres.
std::optional<RayHit> room_ray(SceneTree& tree, const Vec3& from, const Vec3& to) {
  RayQuery q;
  q.from = from;
  q.to = to;
  q.mask = MatrixMode::ROOM_LAYER;
  q.hit_back_faces = true;
  return PhysicsWorld::of(tree).cast_ray(q);
}

}  // namespace

// The node is looked up again on each call because it can vanish between frames. Callers must test
// for null and not keep the pointer.
MatrixStudy* MatrixMode::study() const {
  auto* s = dynamic_cast<MatrixStudy*>(study_node_.get());
  // A borrowed room freed by its owner leaves no study behind.
  if (const auto* portal = dynamic_cast<const PortalStudy*>(s); portal && !portal->room_alive()) return nullptr;
  return s;
}

Node* MatrixMode::studio() const {
  MatrixStudy* s = study();
  return s ? &s->study_node() : nullptr;
}

// Answers true only for a StudioPortal whose gate reports the eye inside. With no study, or one of
// another type, the answer is false.
bool MatrixMode::inside_studio() const {
  const auto* portal = dynamic_cast<const StudioPortal*>(studio());
  const PortalGate* gate = portal ? portal->gate() : nullptr;
  return gate && gate->inside();
}

// Returns how far behind the zipper the table's centre goes, or 0 when the study cannot fit. It
// casts one ray away from the wearer at cell height and keeps the table a margin short of the hit.
// It can also move the zipper, so calling it is not a pure measurement.
float MatrixMode::fit_study_depth() {
  float min_z = BareStudy::MIN_TABLE_Z, table_z = BareStudy::TABLE_Z, rest = BareStudy::CELL_REST_HEIGHT;
  if (const MatrixStudy* s = study()) {
    min_z = s->min_table_z();
    table_z = s->table_z();
    rest = s->cell_rest_height();
  } else if (use_legacy_studio) {
    table_z = kLegacyTableZ;
    rest = kLegacyCellRest;
  }
  // An aligned real table already fixes the depth, so no ray is cast and the zipper stays where it
  // is.
  if (table_match_ && !use_legacy_studio) return table_match_->table_center_z;
  SceneTree* t = tree();
  if (!t || !zipper) return 0.0f;
  const Transform3D z = zipper->global_transform().orthonormalized();
  Vec3 forward = -z.basis[2];
  forward.y = 0.0f;
  // A zipper facing straight up or down has no horizontal direction, and normalizing a zero vector
  // would give NaN. The fit is refused instead.
  if (glm::dot(forward, forward) < 1e-8f) return 0.0f;
  forward = glm::normalize(forward);
  const Vec3 start = z.origin + Vec3(0.0f, rest, 0.0f);
  const auto hit = room_ray(*t, start, start + forward * kStudioWalkClearance);
  if (!hit) return table_z;
  // A hit at fraction 0.9 means 2.43 m of clearance. Less the 0.65 m margin that puts the table at
  // 1.78 m, before the clamp to the study's own range.
  float clearance = hit->fraction * kStudioWalkClearance;
  // Metres missing for the smallest study. With a min_z of 1.5 and a wall at 1.8 m, 1.5 + 0.65 -
  // 1.8 asks the zipper to come forward 0.35 m.
  const float retreat = min_z + kStudioWallMargin - clearance;
  if (retreat > 0.0f) {
    // Pull the zipper toward the wearer, if there is room in front of it.
    const float reach = retreat + ZIPPER_WALL_CLEARANCE;
    Vec3 ahead = start - approach_;
    ahead.y = 0.0f;
    // The wearer's horizontal distance in front of the zipper must cover the whole move plus its
    // clearance. Otherwise the zipper would end up too close to them.
    if (glm::dot(ahead, forward) < reach) return 0.0f;
    // Anything solid in the space the zipper would move into also refuses the fit.
    if (room_ray(*t, start, start - forward * reach)) return 0.0f;
    Vec3 moved = z.origin - forward * retreat;
    // Solves the floor plane for y at the new x and z, so the zipper stays on a sloping floor. A
    // nearly vertical plane is skipped, as it would divide by almost zero.
    if (std::abs(floor_.normal.y) > 1e-4f)
      moved.y = (floor_.d - floor_.normal.x * moved.x - floor_.normal.z * moved.z) / floor_.normal.y;
    zipper->set_global_position(moved);
    clearance += retreat;
  }
  if (clearance >= kStudioWalkClearance) return table_z;
  // After a retreat, clearance less the margin comes to min_z, so the table lands on the near end
  // of the range.
  return std::clamp(clearance - kStudioWallMargin, min_z, table_z);
}

// Succeeds at once when a study is already mounted. A depth measured by build_study_ahead is used
// up here, so the zipper is not fitted twice and a later attempt measures afresh. A depth below
// the minimum, such as the fit's 0, refuses the mount.
bool MatrixMode::mount_study_behind_zipper(Camera* camera) {
  if (study()) return true;
  const float depth = ahead_depth_ ? *std::exchange(ahead_depth_, std::nullopt) : fit_study_depth();
  return depth >= BareStudy::MIN_TABLE_Z && mount_study(camera, depth);
}

// True only while a cell build would have to make a new study with make_study. The legacy studio,
// a running hand-off and an attached studio all rule it out.
bool MatrixMode::study_builds_ahead() {
  return enabled_ && current_camera() && !studio_attached_ && !handoff_active_ && !study() && !use_legacy_studio &&
         make_study;
}

void MatrixMode::build_study_ahead() {
  // A depth left over from an earlier call also stops a second build, even if that call ended
  // without a study.
  if (ahead_study_.get() || ahead_depth_ || !study_builds_ahead()) return;
  // What the mount does before adding its study, here; the mount does the rest.
  const float depth = fit_study_depth();
  // Kept even when it is too small, so the mount refuses on the same measurement instead of
  // fitting again.
  ahead_depth_ = depth;
  if (depth < BareStudy::MIN_TABLE_Z) return;
  std::unique_ptr<Node3D> made = make_study();
  auto* s = dynamic_cast<MatrixStudy*>(made.get());
  ConservatoryPortal* conservatory = s ? s->as_conservatory() : nullptr;
  // Only a conservatory can be built in steps. Any other study made here is dropped, and the mount
  // makes its own at the depth stored above.
  if (!conservatory) return;
  conservatory->build_in_steps = true;
  s->set_table_depth(depth);
  made->set_process_priority(2);
  if (table_match_) s->apply_table_match(table_match_);
  // Shown as a mounted study is: the clip the build's last stage sets reads
  // whether the portal is seen. Nothing of it draws before its mount (the
  // door draws no frame, the room shows only through it).
  ahead_study_ = add_child(std::move(made));
}

// Also false when nothing was built ahead, so a caller that waits on it goes straight on to the
// mount.
bool MatrixMode::study_building() const {
  auto* s = dynamic_cast<MatrixStudy*>(ahead_study_.get());
  const ConservatoryPortal* conservatory = s ? s->as_conservatory() : nullptr;
  return conservatory && conservatory->building();
}

// Takes the study from the first source that has one: the one built ahead, the shell's prewarmed
// room, then a new one from make_study or a BareStudy. It then wires the signals, places the study
// behind the zipper and binds the viewer. The zipper must exist.
bool MatrixMode::mount_study(Camera* camera, float depth) {
  std::unique_ptr<Node3D> made;
  // Built ahead: finished now if it is not yet.
  Node3D* ahead = ahead_study_.get();
  // The node built ahead is already a child of this mode. Dropping the reference stops
  // study_building from reporting on it once it is mounted.
  ahead_study_ = Ref<Node3D>();
  Node3D* borrowed = !ahead && !use_legacy_studio && take_prewarmed_study ? take_prewarmed_study() : nullptr;
  if (borrowed) {
    made = PortalStudy::borrowing(*borrowed);
    if (auto* conservatory = dynamic_cast<ConservatoryPortal*>(borrowed)) {
      // A portal the shell is still building a stage a frame is finished now.
      conservatory->finish_build_now();
      conservatory->tracked_hands = matrix_hands;
    }
  }
  if (!made && !ahead) made = make_study ? make_study() : std::make_unique<BareStudy>();
  auto* s = dynamic_cast<MatrixStudy*>(ahead ? ahead : made.get());
  if (!s) return false;
  // Depth, process priority and table match were set in build_study_ahead, so only the remaining
  // build stages and the dive relay are left to do.
  if (ahead) {
    if (ConservatoryPortal* conservatory = s->as_conservatory()) conservatory->finish_build_now();
    if (auto* portal = dynamic_cast<PortalStudy*>(ahead)) portal->relay_dive();
  } else {
    s->set_table_depth(depth);
    made->set_process_priority(2);
    if (table_match_ && !use_legacy_studio) s->apply_table_match(table_match_);
  }
  // Enter and exit links go into study_links_ so that release_study can cut them. The teaching cue
  // is left out because it only calls back into the study itself.
  study_links_.push_back(s->studio_entered.connect(this, [this] { on_studio_entered(); }));
  study_links_.push_back(s->studio_exited.connect(this, [this] { on_studio_exited(); }));
  s->teaching_cue.connect(this, [s] { s->play_teaching_cue(); });
  // Ownership moves to the tree here and made becomes empty, but s still points at the same
  // object.
  Node3D* node = ahead ? ahead : add_child(std::move(made));
  // A borrowed room stays where the shell keeps it and is posed itself.
  Node3D& placed = borrowed ? s->study_node() : *node;
  const Transform3D z = zipper->global_transform().orthonormalized();
  // The half turn about Y points the study's +Z along the zipper's -Z. That is the direction
  // fit_study_depth measured, so a positive table depth lies behind the zipper.
  placed.set_global_transform(Transform3D(z.basis * Basis::from_axis_angle(Vec3(0, 1, 0), kPiF), z.origin));
  // A kept room is parked hidden and without processing, so both are switched back on.
  if (borrowed) {
    placed.show();
    placed.set_process(true);
  }
  study_node_ = Ref<Node3D>(node);
  if (advert() && !use_legacy_studio) make_student(*s);
  find_xr_origin(camera);
  s->bind_viewer(camera, xr_origin_.get());
  set_cutouts(xr_origin_.get(), true);
  return true;
}

// Mounts the study and starts a timed build that step_cell_build counts down, or passes the
// request to the hand-off. Returns true if the studio is already open or a build is running, and
// false if there is no camera, the duration is not finite or the study does not fit.
bool MatrixMode::start_cell_build(double duration_s) {
  Camera* camera = current_camera();
  if (!enabled_ || !camera || !std::isfinite(duration_s)) return false;
  if (studio_attached_) {
    set_status(READY);
    return true;
  }
  // Only the standard duration goes to the hand-off. A caller that passes any other length gets
  // the timed build even in the advert.
  if ((zipper_awaits_handoff_ || (advert() && !use_legacy_studio)) && duration_s == CELL_DURATION)
    return start_conservatory_handoff();
  const Transform3D head = camera->global_transform().orthonormalized();
  // The mount comes first because it can fail. Until it succeeds, the sphere, the hum and the ball
  // are left as they were.
  if (!mount_study_behind_zipper(camera)) return false;
  sphere_.active = false;
  if (hum_) hum_->stop();
  if (GravityCore* ball = ball_.get()) ball->manifest_external = false;
  if (GlobeView* globe = GlobeView::of(tree())) globe->work(head, BUILDING, true);
  // A repeated request does not restart a countdown that is already going.
  if (cell_remaining_ > 0.0) return true;
  // A zero or negative duration still becomes 1 ms, because step_cell_build treats 0 as no build
  // and would never announce the end.
  cell_remaining_ = std::max(duration_s, 0.001);
  cell_elapsed_ = 0.0;
  if (verith) {
    verith->reset_to_seat();
    verith->speak(GuideLines::ON_IT);
  }
  GravityCore* ball = ball_.get();
  // A ball more than 2 m below the zipper's origin counts as lost and is replaced, as a missing
  // one is.
  if (!ball || ball->global_position().y < zipper->global_position().y - 2.0f) {
    // A ball to play with while the study builds, just before the wearer.
    replace_ball();
    Vec3 forward = -head.basis[2];
    forward.y = 0.0f;
    // A wearer looking straight up or down has no horizontal heading, so world -Z stands in for
    // it.
    forward = glm::dot(forward, forward) > 1e-8f ? glm::normalize(forward) : Vec3(0.0f, 0.0f, -1.0f);
    const Vec3 at = head.origin - Vec3(0.0f, 0.32f, 0.0f);
    Vec3 target = at + forward * 0.55f;
    // The ball goes 0.55 m ahead and 0.32 m below the eyes. If the room is in the way, it stops
    // 0.6 of its size short of the surface.
    if (const auto hit = room_ray(*tree(), at, target)) target = hit->position - forward * (0.6f * GravityCore::SIZE);
    ball_->set_global_position(target);
  }
  set_status(BUILDING);
  return true;
}

// Runs its finishing part once: the step that brings the remaining time to 0 falls through, and
// later steps return on the first line.
void MatrixMode::step_cell_build(double delta) {
  if (cell_remaining_ <= 0.0) return;
  cell_remaining_ = std::max(0.0, cell_remaining_ - delta);
  cell_elapsed_ += delta;
  GlobeView* globe = GlobeView::of(tree());
  if (cell_remaining_ > 0.0) {
    if (globe && owns_globe(BUILDING))
      globe->set_wave(0.07 + 0.16 * (0.5 - 0.5 * std::cos(cell_elapsed_ * 2.0 * kPi / 1.45)), 0.0);
    return;
  }
  if (globe && owns_globe(BUILDING)) globe->finish(READY, 1.2);
  if (verith) {
    verith->speak(READY);
    // Without a student, step_study opens the studio only once the guide's phase is ENTERED, so
    // the guide has to be sent in here.
    verith->enter_portal(zipper, zipper->ribbon_entry(), false);
  }
  set_status(READY);
}

// Mounts the study, clears away the sphere, ball and rips, and sets the seam to zero. From there
// step_seam grows the seam and step_study opens the portal once it is whole. A second call during
// the hand-off changes nothing.
bool MatrixMode::start_conservatory_handoff() {
  Camera* camera = current_camera();
  if (!enabled_ || !camera) return false;
  if (studio_attached_) {
    set_status(READY);
    return true;
  }
  if (handoff_active_) return true;
  if (!mount_study_behind_zipper(camera)) return false;
  sphere_.active = false;
  if (hum_) hum_->stop();
  if (GravityCore* ball = ball_.get()) {
    // The zipper and this mode both let go of the ball, so neither steers one that is retiring.
    if (zipper) zipper->gravity_core = Ref<GravityCore>();
    ball->retire();
    ball_ = Ref<GravityCore>();
  }
  rips_.fade_within(0.3);
  if (GlobeView* globe = GlobeView::of(tree()); globe && globe->pill_text() == SPHERE_BUILDING) globe->reset();
  prompt_.spoken = true;
  prompt_.reply_window = 0.0;
  handoff_active_ = true;
  // Stays set after the hand-off ends. It sends later standard cell builds here and tells
  // step_study to complete the zipper's code.
  zipper_awaits_handoff_ = true;
  zipper_code_build_ = 0.0f;
  zipper->set_code_build(0.0f);
  if (verith && verith->phase != VerithHologram::Phase::SEATED) verith->reset_to_seat();
  if (MatrixStudy* s = study()) s->begin_doorway_audio();
  seam_time_ = 0.0;
  // The seam has one of two leads. With a student the guide is silenced and hidden and a clock
  // drives it; otherwise the guide's own flight into the zipper does.
  if (Student* st = student()) {
    if (verith) {
      verith->stop_dialogue();
      verith->hide();
    }
    if (timeline_ == 0.0f) st->start_rain();
  } else if (verith) {
    verith->trigger_nod(0.65f);
    verith->speak(VerithHologram::LINE_OPEN_CONSERVATORY);
    verith->enter_portal(zipper, zipper->ribbon_entry(), true);
  }
  set_status(READY);
  return true;
}

// Grows the zipper's seam from 0 to 1 while a hand-off is running, either by time or by the
// guide's travel.
void MatrixMode::step_seam(double delta) {
  if (!handoff_active_) return;
  if (student()) {
    seam_time_ += delta;
    // The hand-off flag stays set on this path. step_study clears it when it sees the seam at 1.
    zipper_code_build_ = float(smoothstep_edges(SEAM_START, SEAM_READY, seam_time_));
    zipper->set_code_build(zipper_code_build_);
    return;
  }
  if (!verith) return;
  if (verith->phase == VerithHologram::Phase::DISSOLVING && verith->travel() > 0.0f) {
    // Travel from 0.22 to 0.98 is eased onto 0 to 1. At 0.60 it is halfway through that range, and
    // the seam is at 0.5.
    zipper_code_build_ = float(smoothstep_edges(0.22, 0.98, verith->travel()));
    zipper->set_code_build(zipper_code_build_);
  } else if (verith->phase == VerithHologram::Phase::ENTERED) {
    // The phase can change before a frame samples travel past 0.98, so the seam is set to full
    // here.
    zipper_code_build_ = 1.0f;
    zipper->set_code_build(1.0f);
    handoff_active_ = false;
  }
}

// Attaches the portal once, on the first step where the seam or the guide has finished, then keeps
// it in step with the zipper on every later frame.
void MatrixMode::step_study(double) {
  MatrixStudy* s = study();
  if (!s) return;
  // A student's hand-off hides the guide, so the seam's own progress decides there. Otherwise the
  // guide must have entered.
  const bool formed =
      student() ? zipper_code_build_ >= 1.0f : verith && verith->phase == VerithHologram::Phase::ENTERED;
  if (enabled_ && !studio_attached_ && formed) {
    studio_attached_ = true;
    handoff_active_ = false;
    if (zipper_awaits_handoff_) {
      zipper_code_build_ = 1.0f;
      zipper->set_code_build(1.0f);
    }
    zipper->attach_live_portal(s->gate());
    cut_room_portal();
  }
  if (!enabled_ || !studio_attached_) return;
  const float opening = zipper->opening_fraction();
  // The study hears about the opening only when it changes, while the rain materials below are
  // written each step.
  if (s->gate()->opening != opening) s->set_portal_open(opening);
  apply_portal_settings(opening);
  zipper->refresh_live_frame();
}

void MatrixMode::cut_room_portal() {
  // The room's rain program carries the portal cut-out already: cutting the
  // portal is giving it the gate.
  if (auto room = room_material()) {
    (void)Geometry::set_uniform(*room, "wave_origin", origin_);
    configure_room_rain(*room);
  }
  apply_rips(0.0);
  if (const MatrixStudy* s = study()) apply_portal_settings(s->gate()->opening);
  apply_phase();
}

// Writes the gate's pose and opening to the backdrops and the room's rain. The inverse transform
// takes a world point into the gate's own space. It has to be written again whenever the gate
// moves or the zipper opens further.
void MatrixMode::apply_portal_settings(float opening) {
  const MatrixStudy* s = study();
  if (!s) return;
  const Transform3D to_portal = s->gate()->global_transform().affine_inverse();
  std::vector<ShaderMaterial*> all;
  for (const auto& m : backdrops_) all.push_back(m.get());
  all.push_back(room_material().get());
  for (ShaderMaterial* m : all) {
    if (!m) continue;
    (void)Geometry::set_uniform(*m, "world_to_portal", to_portal);
    (void)Geometry::set_uniform(*m, "portal_open", opening);
  }
}

void MatrixMode::on_studio_entered() {
  RoomMeshFeedback* fb = feedback();
  // Read before the hide below, so that leaving restores a room that was already hidden as hidden.
  // No room feedback counts as visible.
  room_was_visible_ = fb ? fb->is_visible() : true;
  room_hidden_ = true;
  if (const SceneView* scene = SceneView::of(tree()))
    if (Foley* bank = scene->foley()) bank->cue("cross");
  if (fb) fb->hide();
  if (GravityCore* ball = ball_.get(); ball && ball->hand()) ball->cancel_hand(*ball->hand());
  apply_visibility();
}

void MatrixMode::on_studio_exited() {
  if (Student* st = student()) st->reset_voice();
  set_cutouts(xr_origin_.get(), true);
  // An exit without an entry before it has no saved visibility to restore, so the room mesh is
  // left alone.
  if (room_hidden_) {
    if (RoomMeshFeedback* fb = feedback()) fb->set_visible(room_was_visible_);
    room_hidden_ = false;
  }
  apply_visibility();
  if (matrix_hands && matrix_hands->is_visible()) matrix_hands->sample_openxr(xr_origin_.get(), 0.0);
}

Student* MatrixMode::student() const { return student_.get(); }

bool MatrixMode::student_waiting() const {
  const Student* s = student_.get();
  return s && s->waiting();
}

// Re-derives what is placed from the matched table when the room's pose changes: the guide,
// zipper, curtains, floor height and study. Pass forced when the match has changed but the room
// has not moved, or the comparison below skips the work.
void MatrixMode::sync_table_anchor(bool forced) {
  Node3D* room = table_room_.get();
  if (!table_match_ || use_legacy_studio || !room) return;
  const Transform3D now = room->global_transform();
  if (!forced && last_room_pose_ && now.is_equal_approx(*last_room_pose_)) return;
  if (last_room_pose_ && verith && verith->is_inside_tree()) {
    // The room's movement since the last sync, in world space. If the room shifted 0.1 m along X,
    // the guide shifts the same 0.1 m. The first sync has no earlier pose and leaves the guide in
    // place.
    const Transform3D motion = now * last_room_pose_->affine_inverse();
    verith->set_global_transform(motion * verith->global_transform());
    if (WaterfallFigure* figure = verith->waterfall())
      if (figure->_glance_world && finite(*figure->_glance_world)) figure->_glance_world = motion.xform(*figure->_glance_world);
  }
  last_room_pose_ = now;
  const auto* r = dynamic_cast<const RoomView*>(room);
  TableRoom table_room;
  if (r) {
    table_room.room_id = r->room_id();
    table_room.mesh_binding = r->mesh_binding();
  }
  table_room.world = now;
  const TableWorldPoses poses = StudyTableAnchor::compute_world_poses(&table_room, *table_match_);
  world_to_table_ = poses.table.affine_inverse();
  table_half_extents_ = Vec3(poses.width, poses.height, poses.depth) * 0.5f;
  if (zipper) {
    const Vec3 scale = zipper->scale();
    // Setting the bare pose would wipe out the zipper's scale, so its current scale is multiplied
    // back in.
    zipper->set_global_transform(Transform3D(poses.zipper.basis * Basis::from_scale(scale), poses.zipper.origin));
    if (zipper->is_ready()) zipper->sync_code_build();
  }
  if (curtains_ && curtains_->is_inside_tree()) {
    floor_height_ = poses.table_center_world.y;
    // The ball, curtains, backdrops and room rain each hold their own copy of the floor height, so
    // all must be updated together.
    if (GravityCore* ball = ball_.get()) ball->floor_y = floor_height_;
    const Vec3 at = now.origin;
    curtains_->set_global_position(Vec3(at.x, floor_height_, at.z));
    for (std::size_t i = 1; i < backdrops_.size(); ++i)
      if (backdrops_[i]) (void)Geometry::set_uniform(*backdrops_[i], "floor_y", floor_height_);
    if (auto m = room_material()) configure_room_rain(*m);
  }
  if (MatrixStudy* s = study()) {
    s->study_node().set_global_transform(poses.portal);
    s->gate()->reset_view();
    if (studio_attached_ && room_material()) apply_portal_settings(s->gate()->opening);
  }
}

// Adds the student and lets the study's signals drive it. The links join study_links_, so
// releasing the study also cuts it off from this student.
void MatrixMode::make_student(MatrixStudy& study) {
  auto made = std::make_unique<Student>();
  made->set_name("RemoteStudent");
  Student* st = add_child(std::move(made));
  student_ = Ref<Student>(st);
  study_links_.push_back(study.folio_in_view.connect(st, [st] { st->on_page(); }));
  study_links_.push_back(study.nucleus_in_focus.connect(st, [st] {
    st->leave_page();
    log::line("ORVANE_AD_FOCUS", "ms=%lld", static_cast<long long>(st->tree() ? st->tree()->now_ms() : 0));
  }));
  study_links_.push_back(study.student_question.connect(st, [st] { st->say("inside"); }));
  study_links_.push_back(study.dive_started.connect(st, [st] { st->start_dive(); }));
  study_links_.push_back(study.microscopic_entered.connect(st, [st] { st->reset_voice(); }));
}

// Returns true while the student is still waiting in the rain, and only the rain and its shower
// advance then. After that the pages advance, and the student follows the flight while the
// microscopic world is visible.
bool MatrixMode::step_lesson(double delta) {
  Student* st = student();
  if (!st || !enabled_) return false;
  MatrixStudy* s = study();
  if (st->waiting()) {
    st->advance_rain(delta);
    if (s) s->set_lesson_shower(float(st->shower()));
    return true;
  }
  st->advance_page(delta);
  if (s && s->microscopic_visible())
    if (const auto frame = s->flight_frame()) st->follow_flight(*frame);
  return false;
}

bool MatrixMode::snap_lesson() {
  Student* st = student();
  if (!enabled_ || !st || !st->snap()) return false;
  // step_lesson stops writing the shower once the student no longer waits, so the last value has
  // to be cleared here.
  if (MatrixStudy* s = study()) s->set_lesson_shower(0.0f);
  if (const SceneView* scene = SceneView::of(tree()))
    if (Foley* bank = scene->foley()) bank->cue("snap", -3.0f);
  log::line("ORVANE_AD_SNAP", "ms=%lld", static_cast<long long>(tree() ? tree()->now_ms() : 0));
  return true;
}

// Passes the adjustment to StudyTableAnchor under the config path, then resolves the match again
// from that same path and applies it. An empty path means the default one.
Error MatrixMode::nudge_table_match(const Vec3& translation_room, double yaw_deg, double height_delta,
                                    double zipper_distance_delta, const std::string& config_path) {
  SceneTree* t = tree();
  if (use_legacy_studio || !table_room_ || !table_match_ || !t) return Error::Unavailable;
  const std::string path = config_path.empty() ? StudyTableAnchor::config_path(t->paths()) : config_path;
  const bool ad = advert();
  if (Error e = StudyTableAnchor::nudge(translation_room, yaw_deg, height_delta, zipper_distance_delta, path, ad);
      e != Error::Ok)
    return e;
  const auto* r = dynamic_cast<const RoomView*>(table_room_.get());
  TableRoom table_room;
  if (r) {
    table_room.room_id = r->room_id();
    table_room.mesh_binding = r->mesh_binding();
    if (r->archived_mesh_tiles() > 0) table_room.mesh_tiles = r->archived_mesh_tiles();
  }
  table_room.world = table_room_->global_transform();
  const std::optional<TableMatch> again = StudyTableAnchor::resolve(&table_room, path, ad);
  // The nudge has already gone through at this point, but the match in use stays as it was.
  if (!again) return Error::ParseError;
  table_match_ = again;
  // Forced, because the room's pose is unchanged and only the match is new.
  sync_table_anchor(true);
  if (MatrixStudy* s = study()) s->apply_table_match(table_match_);
  return Error::Ok;
}

// Detaches the study so it can outlive this mode: the portal is shut, the viewer unbound and the
// links cut before the references go. It returns the study's node without handing over ownership,
// or null if there is none.
Node3D* MatrixMode::release_study() {
  MatrixStudy* s = study();
  if (!s) return nullptr;
  s->set_portal_open(0.0f);
  s->bind_viewer(nullptr, nullptr);
  s->set_lesson_shower(0.0f);
  // The study's own teaching-cue wiring stays.
  for (Connection& c : study_links_) c.disconnect();
  study_links_.clear();
  if (Student* st = student()) st->reset_voice();
  Node3D* node = &s->study_node();
  study_node_ = Ref<Node3D>();
  studio_attached_ = false;
  return node;
}

// A null Record means the op may go ahead, and anything else is the answer to send back. A null
// result also guarantees that study() is set, which the callers below rely on.
Record MatrixMode::study_refusal() {
  MatrixStudy* s = study();
  if (!enabled_ || !studio_attached_ || !s)
    return Record{{"ok", false}, {"msg", "Build a human cell in Fun Mode to open the Creative Studio."}};
  // An op is answered between the headset's pose and the study's step:
  // the door judges the eye the answer looks at.
  s->follow_viewer();
  if (!s->gate()->inside() && !s->is_viewing_portal())
    return Record{{"ok", false}, {"msg", "Look through the open zipper or step into the Creative Studio."}};
  return Record();
}

Record MatrixMode::split_studio_cell() {
  Record refused = study_refusal();
  if (!refused.is_null()) return refused;
  study()->split_open();
  return Record{{"ok", true}};
}

// Applies the same conditions as enter_microscopic_world, so a caller waits for the flight only
// when the dive would otherwise be accepted.
bool MatrixMode::dive_preparing() {
  if (!study_refusal().is_null()) return false;
  if (!study()->gate()->inside() && !study()->dives_from_doorway()) return false;
  return study()->flight_building();
}

Record MatrixMode::enter_microscopic_world() {
  Record refused = study_refusal();
  if (!refused.is_null()) return refused;
  // The creative studio's voyage starts inside it: from the doorway its gate
  // would see the eye still outside on the next frame and end the dive.
  if (!study()->gate()->inside() && !study()->dives_from_doorway())
    return Record{{"ok", false}, {"msg", DIVE_FROM_INSIDE}};
  if (!study()->enter_microscopic_world()) return Record{{"ok", false}, {"msg", "Microscope transition unavailable."}};
  return Record{{"ok", true}};
}

}  // namespace orv::shell
