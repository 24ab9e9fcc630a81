/*
 * Runs a doorway into a conservatory and, from there, a dive into a microscope's world. Building
 * makes the gate and the room's node first; the rest comes as stages, run at once or one a frame.
 * tick fits the eyepiece, samples the viewer against the gate, then updates the room view, hands,
 * dive and lesson. The gate's crossed signal and the dive's signals switch sound, camera,
 * passthrough and visibility. What is changed on the viewer's camera and viewport is put back on
 * leaving, on binding another viewer and on exit from the tree.
 */
#include "shell/showcase/study_lab/conservatory_portal.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/staged_build.h"
#include "engine/math/scalar.h"
#include "engine/render/environment.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_camera.h"
#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "shell/showcase/kit/study_portal.h"

namespace orv::shell {

namespace {

// Half a turn about y: x and z change sign, so the room faces the other way from the portal.
const Basis kHalfTurn(Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -1));

float step01(float a, float b, float x) { return static_cast<float>(orv::smoothstep(a, b, x)); }

}  // namespace

ConservatoryPortal::ConservatoryPortal() : Node3D("ConservatoryPortal") {}

ConservatoryPortal::~ConservatoryPortal() = default;

void ConservatoryPortal::set_student_enabled(bool on) {
  // An unset choice differs from both values, so the first call counts as a change even when it is
  // false.
  const bool changed = !student_enabled_ || *student_enabled_ != on;
  student_enabled_ = on;
  if (changed && room()) set_lesson_mode();
}

// Null while there is no room or after its node is gone. begin_build stores room_node_ after this
// same cast has held, which is why a few methods use room() unchecked once they have the node.
ConservatoryRoomLink* ConservatoryPortal::room() const {
  return dynamic_cast<ConservatoryRoomLink*>(room_node_.get());
}

MicroscopeDiveLink* ConservatoryPortal::microscope_transition() const {
  return dynamic_cast<MicroscopeDiveLink*>(dive_node_.get());
}

Node3D* ConservatoryPortal::hands() const { return own_hands_.get(); }

bool ConservatoryPortal::inside() const { return gate_ && gate_->inside(); }

// Without a camera the portal's own position stands in, so distances taken from it still have a
// finite value.
Vec3 ConservatoryPortal::eye_world() const {
  Camera* cam = camera_.get();
  return cam ? cam->global_position() : global_position();
}

Vec3 ConservatoryPortal::gaze_world() const {
  Camera* cam = camera_.get();
  return cam ? -cam->global_basis()[2] : Vec3(0, 0, -1);
}

// The camera's own viewport comes first; the portal's is the fallback, and outside the tree there
// is none.
Viewport* ConservatoryPortal::viewer_viewport() const {
  if (Camera* cam = camera_.get()) {
    if (Viewport* vp = cam->viewport()) return vp;
  }
  return is_inside_tree() ? Viewport::of(this) : nullptr;
}

bool ConservatoryPortal::headset_viewer() const { return dynamic_cast<XRCamera*>(camera_.get()) != nullptr; }

// ---- Building ------------------------------------------------------------------------

void ConservatoryPortal::_enter_tree() {
  Node3D::_enter_tree();
  // A choice made before the portal entered the tree is kept; the platform feature fills in an
  // unset one.
  if (!student_enabled_) student_enabled_ = tree()->os().has_feature("pcvr_ad");
}

void ConservatoryPortal::_ready() {
  if (!built_ && build_in_steps) {
    // Nothing of the portal runs until its last stage is built.
    building_ = true;
    (void)tree()->spawn(this, build_a_stage_a_frame());
    return;
  }
  if (!built_) build();
  set_process(true);
}

// The same stages as the stepped build, in the same order, all within the caller's frame.
void ConservatoryPortal::build() {
  for (const std::function<void()>& stage : begin_build()) stage();
  for (const std::function<void()>& stage : finish_stages()) stage();
}

Task<> ConservatoryPortal::build_a_stage_a_frame() {
  // The portal can be freed while this waits for a frame, so after the wait it is reached through
  // this reference and checked again.
  Ref<ConservatoryPortal> self(this);
  // The frame that adds the portal makes its door and the room's node; each
  // stage of the room, then of the rest, has a frame of its own after it.
  // What the stages defer runs after the last, as after one build.
  std::deque<std::function<void()>> stages;
  for (std::function<void()>& stage : begin_build()) stages.push_back(std::move(stage));
  // These stages can be collected before the room's have run, because they look up the room and
  // the dive when they run, not here.
  for (std::function<void()>& stage : finish_stages()) stages.push_back(std::move(stage));
  stages_ = StagedBuild(*tree(), std::move(stages), "conservatory");
  for (;;) {
    co_await next_frame();
    ConservatoryPortal* me = self.get();
    // Gone, or finished at once meanwhile.
    if (!me || !me->building_) co_return;
    me->stages_.run_next();
    if (me->stages_.done()) break;
  }
  self->building_ = false;
  if (self->run_once_built) self->set_process(true);
}

// Runs what is left of a stepped build within this call. Clearing building_ makes the waiting
// coroutine end at its next frame, so no stage runs twice. Without a stepped build under way it
// does nothing.
void ConservatoryPortal::finish_build_now() {
  if (!building_) return;
  stages_.run_rest();
  building_ = false;
  if (run_once_built) set_process(true);
}

std::vector<std::function<void()>> ConservatoryPortal::begin_build() {
  // Set before anything is made, so _ready does not build again when build was called earlier.
  built_ = true;
  set_name("ConservatoryPortal");
  auto door = std::make_unique<PortalGate>();
  door->show_frame = show_zipper_frame;
  door->opening = initial_opening;
  door->crossed.connect(this, [this](bool in) { on_crossed(in); });
  gate_ = add_child(std::move(door));

  // A missing room, or one that is no conservatory link, leaves the portal with its gate alone and
  // no room stages. The later stages check for this.
  std::unique_ptr<Node3D> made = StudyRooms::of(*tree()).make_room("conservatory");
  if (made && dynamic_cast<ConservatoryRoomLink*>(made.get())) {
    made->set_name("MoonlitConservatoryV4");
    auto* link = dynamic_cast<ConservatoryRoomLink*>(made.get());
    link->hand_gate(gate_);
    link->set_autoplay_audio(false);
    // With a live portal the room starts hidden, and tick_room_view shows it once there is a view
    // through the door.
    made->set_visible(!live_portal);
    room_node_ = made.get();
    unmatched_table_center_ = table_center;
    // The room gets its place before it joins the tree, so it enters where it belongs.
    place_room();
    add_child(std::move(made));
    return link->build_stages();
  }
  if (made) log::warn("ConservatoryPortal: the registered conservatory room offers no conservatory link");
  return {};
}

std::vector<std::function<void()>> ConservatoryPortal::finish_stages() {
  std::vector<std::function<void()>> stages;
  stages.emplace_back([this] {
    if (ConservatoryRoomLink* link = room()) {
      set_lesson_mode();
      // A tick of no length comes before the environment is read. room_glow_ then keeps the full
      // glow, since the value in the environment is scaled down near the door and restored from
      // here.
      link->tick(0.0f);
      studio_environment_ = link->environment();
      room_glow_ = studio_environment_ ? studio_environment_->glow_intensity : 0.0f;
    }
    auto glass = std::make_unique<CobaltHands>();
    glass->set_name("CobaltHands");
    own_hands_ = add_child(std::move(glass));
    own_hands_->set_presence(0.0f);
    set_render_layer(*own_hands_, STUDIO_LAYER);
  });
  // The microscope's dive, its hold on the conservatory, then the clip:
  // each a frame of its own, as each is most of one. The flight's world
  // starts last: its first step comes the frame after, not with the clip.
  stages.emplace_back([this] {
    if (std::unique_ptr<Node3D> dive = StudyRooms::of(*tree()).make_dive()) {
      if (auto* link = dynamic_cast<MicroscopeDiveLink*>(dive.get())) {
        // The signals are connected before the dive joins the tree, so one sent while it enters is
        // heard.
        link->dive_started.connect(this, [this] { on_dive_started(); });
        link->handoff_to_living_scale.connect(this, [this](std::shared_ptr<Environment> env) { on_handoff(env); });
        link->dive_completed.connect(this, [this] { on_dive_completed(); });
        dive_node_ = add_child(std::move(dive));
      }
    }
  });
  stages.emplace_back([this] {
    if (MicroscopeDiveLink* link = microscope_transition(); link && room_node_)
      (void)link->attach_conservatory(*room_node_);
  });
  stages.emplace_back([this] {
    // A match that arrived before the room existed was stored without being applied; this is where
    // it takes effect.
    if (match_held_) refit_table();
    if (live_portal) install_portal_clip();
    sync_portal_clip();
  });
  // The GPU's share of the clip (its shadow maps and views are made by the
  // frame's drawing) has a frame of its own.
  stages.emplace_back([this] {
    if (live_portal) prepare_portal_clip();
    // The flight's world is built over the frames that follow, so the
    // prewarm on entering and the dive find it built.
    if (MicroscopeDiveLink* link = microscope_transition()) link->start_world_build();
  });
  return stages;
}

// ---- Placement and table --------------------------------------------------------------

void ConservatoryPortal::place_room() {
  Node3D* node = room_node_.get();
  if (!node) return;
  // A fit counts while a match is held; an old one left in fit_ is ignored.
  const std::optional<Transform3D> fit = (match_held_ && fit_) ? fit_pose(*fit_) : std::nullopt;
  if (fit) {
    const Transform3D at(kHalfTurn, Vec3(table_center.x, 0.0f, table_center.y));
    // The inverse takes the fitted point to the origin, then the half turn and the table centre
    // place it. With an unturned fit at z = -2 and a table at -0.6, that point lands at -0.6 and a
    // room point at z = -1 lands at -1.6.
    node->set_transform(at * fit->affine_inverse());
  } else {
    // The half turn negates the scope's z and the offset adds it back, so the scope stands at the
    // table's depth: for a scope at -2 and a table at -0.6 the offset is -2.6, and 2 - 2.6 = -0.6.
    node->set_transform(
        Transform3D(kHalfTurn, Vec3(CONSERVATORY_X_OFFSET, 0.0f, table_center.y + ConservatoryRoomLink::SCOPE.z)));
  }
}

void ConservatoryPortal::set_table_depth(float depth_m) {
  const std::optional<float> depth = StudyPortalRules::table_depth(depth_m);
  if (!depth) return;
  // The depth is remembered even while a match is held, and refit_table brings it back once the
  // match is cleared.
  unmatched_table_center_.y = *depth;
  if (match_held_) return;
  table_center.y = *depth;
  if (!room_node_) return;
  place_room();
  if (room_node_->is_inside_tree()) room()->sync_world_transform();
}

// Null and an empty object both clear the match. Clearing when none was held needs no refit, as
// the table is already at its unmatched place.
void ConservatoryPortal::apply_table_match(const Record& request) {
  const bool held_before = match_held_;
  const bool empty = request.is_null() || (request.is_object() && request.empty());
  table_match_request_ = empty ? Record::object() : request;
  match_held_ = !empty;
  if (room_node_ && room_node_->is_inside_tree() && (held_before || !empty)) refit_table();
}

void ConservatoryPortal::refit_table() {
  ConservatoryRoomLink* link = room();
  if (!link) return;
  // The fit must be known before place_room reads it, and the room must have moved before its
  // world transform and the clip are brought into line.
  fit_ = link->apply_table_match(table_match_request_);
  if (!match_held_) {
    table_center = unmatched_table_center_;
  } else {
    // A depth that is no number (or not finite) is no request: the table
    // stays at the default depth rather than the room leaving for infinity.
    const Record* z = rec::find(table_match_request_, "table_center_z");
    const float wanted = (z && rec::is_number(*z)) ? float(rec::to_double(*z)) : TABLE_Z;
    table_center = Vec2(0.0f, StudyPortalRules::table_depth(wanted).value_or(TABLE_Z));
  }
  place_room();
  link->sync_world_transform();
  sync_portal_clip();
  if (inside()) refresh_conservatory_probes();
}

void ConservatoryPortal::_transform_changed() {
  if (!room_node_ || !room_node_->is_inside_tree()) return;
  room()->sync_world_transform();
  sync_portal_clip();
}

// ---- Binding and the door --------------------------------------------------------------

void ConservatoryPortal::bind_viewer(Camera* camera, Node3D* xr_origin) {
  // All that was changed for the old viewer is undone while camera_ and origin_ still point to it.
  // Assigning the new ones first would leave the old camera and viewport altered.
  finish_study_render();
  set_passthrough_suppressed(false);
  restore_camera();
  restore_viewport();
  camera_ = camera;
  origin_ = xr_origin;
  stable_clock_ = 0.0f;
  held_height_ = 0.0f;
  if (direct_entry || (gate_ && gate_->portal_open() > 0.0f)) fit_pending_ = true;
  set_passthrough_suppressed(inside());
  reserve_preview_target();
  if (gate_) gate_->reset_view();
  if (MicroscopeDiveLink* dive = microscope_transition()) dive->bind_viewer(camera);
  if (!camera) return;
  MicroscopeDiveLink* dive = microscope_transition();
  // A new camera can arrive in any state, so it gets the look of the place the viewer is in now:
  // the living scale, the conservatory, or none.
  if (dive && dive->is_in_living_scale()) {
    apply_living_scale_camera(dive->living_environment());
  } else if (inside()) {
    apply_conservatory_camera();
  }
}

void ConservatoryPortal::set_portal_open(float amount) {
  if (!gate_ || amount == gate_->portal_open()) return;
  const bool was_closed = gate_->portal_open() <= 0.0f;
  // Closing forgets the measured height, so the next opening measures the viewer afresh. Going
  // from closed to open fits the eyepiece before the gate shows anything.
  if (amount <= 0.0f) {
    standing_height_ = 0.0f;
    stable_clock_ = 0.0f;
    fit_pending_ = false;
  } else if (was_closed) {
    fit_pending_ = true;
    fit_eyepiece(0.0f);
  }
  gate_->set_portal_open(amount);
  if (amount > 0.0f) {
    begin_doorway_audio();
  } else if (hearing_door_ && !inside()) {
    hearing_door_ = false;
    if (ConservatoryRoomLink* link = room()) link->set_audio_active(false);
  }
}

// The sound starts at a mix of zero and tick_room_view raises it. The flag keeps further changes
// of the opening from starting it again.
void ConservatoryPortal::begin_doorway_audio() {
  ConservatoryRoomLink* link = room();
  if (hearing_door_ || !live_portal || !link || inside()) return;
  hearing_door_ = true;
  lesson_shower = 0.0f;
  door_mix_ = 0.0f;
  link->set_door_mix(0.0f);
  link->set_audio_active(true);
}

bool ConservatoryPortal::is_viewing_portal() const {
  if (!gate_ || !camera_.get() || !gate_->is_inside_tree()) return false;
  const Transform3D to_gate = gate_->global_transform().affine_inverse();
  const Vec3 eye = to_gate * eye_world();
  // The gaze is a direction, so it is turned by the basis alone; the gate's position must not
  // shift it.
  const Vec3 gaze = to_gate.basis * gaze_world();
  return StudyPortalRules::viewing(gate_->aperture(), eye, gaze);
}

void ConservatoryPortal::enter_studio() {
  if (gate_ && !gate_->inside()) gate_->enter_studio();
}

void ConservatoryPortal::exit_studio() {
  if (!gate_ || !gate_->is_inside_tree()) {
    set_passthrough_suppressed(false);
    restore_camera();
    restore_viewport();
    return;
  }
  // From inside, the cleanup is reached through the gate's crossed signal. From outside there is
  // no crossing to signal, so leave_studio is called directly.
  if (gate_->inside()) {
    gate_->exit_studio();
  } else {
    leave_studio(false);
  }
}

// ---- Per frame ---------------------------------------------------------------------------

void ConservatoryPortal::_process(double delta) { tick(static_cast<float>(delta)); }

void ConservatoryPortal::follow_viewer() {
  MicroscopeDiveLink* dive = microscope_transition();
  const bool in_cell = dive && dive->is_in_living_scale();
  const bool diving = dive && dive->is_transitioning();
  if (direct_entry || !gate_ || !camera_.get() || diving || in_cell || (!inside() && microscopic_visible_)) return;
  // A crossing found by update_view reaches on_crossed during this call. The flag tells it that
  // the viewer walked out, in which case the view through the door may stay; an exit by request
  // ends it.
  sampling_gate_ = true;
  gate_->update_view(eye_world());
  sampling_gate_ = false;
}

void ConservatoryPortal::tick(float delta) {
  MicroscopeDiveLink* dive = microscope_transition();
  // Besides a pending fit, a headset viewer waiting outside a closed door is measured at each
  // tick, so that a height is ready when it opens.
  if (fit_pending_ || (gate_ && gate_->portal_open() <= 0.0f && !inside() && headset_viewer())) fit_eyepiece(delta);
  const bool in_cell = dive && dive->is_in_living_scale();
  const bool diving = dive && dive->is_transitioning();
  follow_viewer();
  if (!in_cell) tick_room_view(delta, in_cell, diving);
  tick_hands(delta, in_cell, diving);
  if (dive) {
    CobaltHands* live = tracked_hands ? tracked_hands : own_hands_.get();
    dive->tick(delta, inside(), (live && live->is_visible_in_tree()) ? live : nullptr);
    // Read after the dive has moved on, so tick_hands, which ran earlier, works with the progress
    // of the tick before.
    transition_progress_ = dive->transition_progress();
  }
  if (student_enabled() && inside()) tick_lesson(delta);
}

void ConservatoryPortal::tick_room_view(float delta, bool /*in_cell*/, bool diving) {
  // A prewarm render owns what is shown until it finishes.
  if (prewarm_.active) return;
  Node3D* node = room_node_.get();
  ConservatoryRoomLink* link = room();
  float depth = 0.0f;
  bool previewing = false;
  if (camera_.get() && live_portal && !diving && gate_) {
    // In the gate's frame the eye has a negative z in front of the door and a positive one behind
    // it.
    depth = gate_->to_local(eye_world()).z;
    previewing = gate_->portal_open() > 0.0f && depth < 0.0f && !inside();
  }
  if (node && live_portal && !diving) node->set_visible(inside() || previewing);
  if (link && hearing_door_ && !inside()) {
    // Full approach comes just before the door plane. With the door wide open the mix is 0.36 from
    // afar, 0.36 + 0.64 * 0.5 = 0.68 at a depth of -0.695, and 1 at -0.04. lesson_shower sets a
    // lower bound.
    const float approach = step01(-1.35f, -0.04f, depth);
    const float opened = step01(0.0f, 0.72f, gate_ ? gate_->portal_open() : 0.0f);
    door_mix_ = std::max(lesson_shower, opened * (0.36f + 0.64f * approach));
    link->set_door_mix(door_mix_);
  }
  if (inside() && studio_environment_ && camera_.get() && gate_) {
    // The glow grows from none at the door plane to full at 0.3 behind it, with half at 0.15, so
    // that crossing brings no jump.
    const float glow = room_glow_ * step01(0.0f, 0.3f, gate_->to_local(eye_world()).z);
    if (glow != studio_environment_->glow_intensity) studio_environment_->glow_intensity = glow;
  }
  if (!inside() && camera_.get()) {
    // camera_record_ tells whether the camera is already changed, so the preview is applied once
    // when it begins and taken back once when it ends.
    if (previewing && !camera_record_) {
      apply_study_quality();
      set_camera(preview_environment(), camera_->attributes());
      set_world_environment(studio_environment_);
    } else if (!previewing && camera_record_) {
      restore_camera();
      restore_viewport();
    }
  }
  // A hidden room is not ticked, so it stands still until it is shown again.
  if (node && link && node->is_visible()) {
    link->tick(delta);
    if (clip_on_) sync_preview_sky();
  }
}

void ConservatoryPortal::tick_hands(float delta, bool in_cell, bool diving) {
  // Presence moves by 5 a second, so a full fade takes 0.2 s at any frame rate.
  const float step = 5.0f * delta;
  auto approach = [step](float from, float to) { return static_cast<float>(orv::move_toward(double(from), double(to), double(step))); };
  if (tracked_hands) {
    if (!inside()) return;
    float target = (in_cell || diving) ? 0.0f : 1.0f;
    // In a student's dive the hands fade with the flight instead of at its start: full up to a
    // progress of 0.13, half at 0.26, gone at 0.39.
    if (student_enabled() && diving && !in_cell) {
      target = 1.0f - step01(0.13f, 0.39f, transition_progress_);
    }
    tracked_hands->set_presence(approach(tracked_hands->presence(), target));
    return;
  }
  CobaltHands* own = own_hands_.get();
  if (!own) return;
  const float target = (inside() && !in_cell && !diving) ? 1.0f : 0.0f;
  own->set_presence(approach(own->presence(), target));
  // The own hands are sampled until their fade has ended, so they do not freeze while still
  // visible.
  if (inside() || own->presence() > 0.0f) own->sample_openxr(origin_.get());
}

// ---- Crossing and leaving --------------------------------------------------------------------

void ConservatoryPortal::on_crossed(bool in) {
  sync_portal_clip();
  if (!in) {
    // Listeners hear of the exit after the cleanup, so they find the camera, sound and room
    // already put back.
    leave_studio(sampling_gate_);
    studio_exited.emit();
    return;
  }
  if (Node3D* node = room_node_.get()) node->show();
  set_passthrough_suppressed(true);
  if (ConservatoryRoomLink* link = room()) {
    // From here the room is heard directly. With the flag off, tick_room_view no longer writes a
    // mix by distance over this full one.
    hearing_door_ = false;
    door_mix_ = 1.0f;
    link->set_door_mix(1.0f);
    link->set_audio_gain(1.0f);
    link->set_audio_active(true);
  }
  MicroscopeDiveLink* dive = microscope_transition();
  if (prewarm_on_enter && dive) (void)dive->prewarm_living_scale();
  if (camera_.get()) {
    // A viewer who enters after a completed dive gets the living world's look instead of the
    // conservatory's.
    if (microscopic_visible_ && dive && dive->living_environment()) {
      apply_living_scale_camera(dive->living_environment());
    } else {
      apply_conservatory_camera();
    }
  }
  studio_entered.emit();
}

void ConservatoryPortal::leave_studio(bool from_sample) {
  reset_lesson();
  set_passthrough_suppressed(false);
  restore_camera();
  // Decided before restore_viewport runs, since it depends on the viewport record. The preview
  // goes on only after a walked exit through an open live door; then the blend alone is restored
  // and the viewport keeps its other settings.
  const bool to_preview =
      from_sample && live_portal && gate_ && gate_->portal_open() > 0.0f && viewport_record_.has_value();
  if (to_preview) {
    if (Viewport* vp = viewer_viewport()) restore_blend(*vp);
  } else {
    restore_viewport();
  }
  // tick_room_view may have dimmed the glow at the door, and the preview shares this environment,
  // so the full value goes back.
  if (studio_environment_) studio_environment_->glow_intensity = room_glow_;
  hearing_door_ = to_preview;
  ConservatoryRoomLink* link = room();
  if (!to_preview && link) link->set_audio_active(false);
  if (link && link->muse()) {
    if (auto* voice = dynamic_cast<SoundPlayer3D*>(link->muse()->find_child("TeachingVoice"))) voice->stop();
  }
  microscopic_visible_ = false;
  transition_progress_ = 0.0f;
  if (MicroscopeDiveLink* dive = microscope_transition()) dive->reset();
  if (CobaltHands* own = own_hands_.get()) own->set_presence(0.0f);
  if (Node3D* node = room_node_.get()) node->set_visible(to_preview || !live_portal || is_viewing_portal());
  sync_portal_clip();
  // The handoff to the living scale hid the gate, so it is shown again, and its view is reset to
  // start sampling afresh.
  if (gate_) {
    gate_->show();
    gate_->reset_view();
  }
}

void ConservatoryPortal::on_dive_started() {
  // A dive can start with the viewer still outside. Entering first brings the sound, passthrough
  // and camera changes of a crossing.
  if (!inside() && gate_) gate_->enter_studio();
}

// The conservatory, its sound, the gate and the glass hands all go before the living world's
// camera look is applied. leave_studio brings the gate back.
void ConservatoryPortal::on_handoff(std::shared_ptr<Environment> living_env) {
  reset_lesson();
  if (Node3D* node = room_node_.get()) node->hide();
  if (ConservatoryRoomLink* link = room()) link->set_audio_active(false);
  if (gate_) gate_->hide();
  if (CobaltHands* own = own_hands_.get()) own->set_presence(0.0f);
  apply_living_scale_camera(std::move(living_env));
}

void ConservatoryPortal::on_dive_completed() {
  // Stays set until leave_studio. on_crossed picks the camera by it, and follow_viewer stops
  // sampling a viewer outside while it is set.
  microscopic_visible_ = true;
  transition_progress_ = 1.0f;
  microscopic_entered.emit();
}

bool ConservatoryPortal::enter_microscopic_world() {
  MicroscopeDiveLink* dive = microscope_transition();
  if (!dive) return false;
  // The viewer is taken inside before the dive is triggered, and the result is the dive's own
  // answer.
  enter_studio();
  return dive->trigger_dive();
}

void ConservatoryPortal::split_open() {
  if (MicroscopeDiveLink* dive = microscope_transition()) dive->pulse_invitation(1.0f);
  teaching_cue.emit();
}

void ConservatoryPortal::play_teaching_cue() {
  ConservatoryRoomLink* link = room();
  if (student_enabled() || !link || !link->muse()) return;
  auto* voice = dynamic_cast<SoundPlayer3D*>(link->muse()->find_child("TeachingVoice"));
  if (!voice) return;
  // The clip is loaded at the first cue and stays on the voice. A failed load leaves no stream, so
  // nothing plays and the next cue tries again.
  if (!voice->stream()) {
    std::shared_ptr<AudioClip> clip;
    if (AudioClip::load(fs::join(tree()->paths().package_dir(), TEACHING_AUDIO), clip) == Error::Ok) {
      voice->set_stream(clip);
    }
  }
  if (voice->stream()) voice->play();
}

bool ConservatoryPortal::flight_building() const {
  const MicroscopeDiveLink* dive = microscope_transition();
  return dive && dive->world_building();
}

bool ConservatoryPortal::prewarm_living_scale() {
  MicroscopeDiveLink* dive = microscope_transition();
  return dive && dive->prewarm_living_scale();
}

Task<bool> ConservatoryPortal::build_living_scale_stepped() {
  MicroscopeDiveLink* dive = microscope_transition();
  if (!dive) co_return false;
  // Kept in a named local for the reason given in prewarm_ad_flight.
  Task<bool> build = dive->build_world_stepped();
  co_return co_await build;
}

Task<bool> ConservatoryPortal::prewarm_ad_flight(std::function<void(const std::string&)> progress) {
  MicroscopeDiveLink* dive = microscope_transition();
  if (!dive) co_return false;
  // Named, not a temporary of the co_await: the compiler destroys such a
  // temporary's arguments twice. Nothing of the portal is touched after
  // the wait: it may be gone.
  Task<bool> build = dive->prewarm_ad_flight(std::move(progress));
  co_return co_await build;
}

Task<bool> ConservatoryPortal::prewarm_flight_render() {
  MicroscopeDiveLink* dive = microscope_transition();
  if (!dive) co_return false;
  Task<bool> draw = dive->prewarm_flight_render();
  co_return co_await draw;
}

// Without a dive there is no eyepiece, and the portal's own position is given.
Vec3 ConservatoryPortal::get_eyepiece_world_position() const {
  MicroscopeDiveLink* dive = microscope_transition();
  return dive ? dive->get_eyepiece_world_position() : global_position();
}

void ConservatoryPortal::_exit_tree() {
  // The viewer's camera and viewport may outlive the portal, so a running study render is ended
  // and its changes are undone before the base class leaves the tree.
  finish_study_render();
  if (ConservatoryRoomLink* link = room()) link->set_audio_active(false);
  if (MicroscopeDiveLink* dive = microscope_transition()) dive->reset();
  set_passthrough_suppressed(false);
  restore_camera();
  restore_viewport();
  Node3D::_exit_tree();
}

}  // namespace orv::shell
