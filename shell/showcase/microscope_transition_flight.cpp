// The flight in the cell: the world pinned to the wearer's head and
// heading, the public frame at 24 a second with its music, the two-hand
// replay behind the vignette, and in the advert flavour the transcription
// interlude and the bloom coda with the conservatory's rain.
#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_nodes.h"
#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "shell/showcase/living_scale/bloom/return_to_study.h"
#include "shell/showcase/living_scale/detail/dive_math.h"
#include "shell/showcase/living_scale/flight_score.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/microscope_transition.h"
#include "shell/showcase/living_scale/transcription/transcription_link.h"
#include "shell/showcase/optics/ocular_train.h"

namespace orv::shell {


namespace {

Vec3 flat(const Vec3& v) { return Vec3(v.x, 0.0f, v.z); }
float length_sq(const Vec3& v) { return glm::dot(v, v); }

}  // namespace

// The anchor keeps the head's position and heading but no pitch or roll, so the flight stays level
// however the head is tilted at capture. With no viewer bound it falls back to this node's
// position and an unturned basis.
void MicroscopeTransition::capture_anchor() {
  Camera* camera = viewer_.get();
  if (!camera) {
    anchor_origin_ = global_position();
    anchor_basis_ = Basis();
  } else {
    const Transform3D cam = camera->global_transform();
    anchor_origin_ = cam.origin;
    // Looking straight down, the top of the head points ahead.
    Vec3 heading = flat(-cam.basis[2]);
    // A flattened length under 0.2 means a gaze within about 11.5 degrees of vertical, too short
    // for a steady heading. At 85 degrees down the squared length is about 0.0076, so the head's
    // up axis is used instead. The two tests after it keep a near-zero vector out of `normalize`.
    if (length_sq(heading) < 0.04f) heading = flat(cam.basis[1]);
    if (length_sq(heading) < 0.001f) heading = flat(global_basis()[2]);
    if (length_sq(heading) < 0.001f) heading = Vec3(0, 0, -1);
    anchor_basis_ = Basis::looking_at(glm::normalize(heading), Vec3(0, 1, 0));
  }
  anchor_pose_ = Transform3D(anchor_basis_, anchor_origin_);
}

// Order matters here: the interlude may change the pose before the world is placed and driven,
// while `present` and the coda come after the drive and see the world as this frame left it.
void MicroscopeTransition::update_pose() {
  LivingScaleWorld* world = world_.get();
  if (!world) return;
  Sample pose = ad_ending_ && xr_head_viewer() ? world->journey.sample_headset(flight_frame_)
                                               : world->journey.sample_public(flight_frame_);
  // During the dive the ocular train's offset is added to z, divided by `mag`, so the same offset
  // shifts the pose less the larger `mag` is.
  if (is_transitioning() && train_.get()) pose.z += OcularTrain::specimen_offset(phase_clock_) / pose.mag;
  if (ad_ending_) {
    if (TranscriptionLink* interlude = transcription_.get()) interlude->frame_pose(flight_frame_, pose);
  }
  const Basis flight_basis = Basis::looking_at(pose.forward(), Vec3(0, 1, 0));
  // A rotation's transpose is its inverse: it turns the pose's forward onto -Z, and the anchor
  // then turns -Z onto the captured heading. The world moves around the wearer, and the wearer's
  // camera is left alone.
  world->set_global_transform(Transform3D(anchor_basis_ * flight_basis.transposed(), anchor_origin_));
  Camera* camera = viewer_.get();
  // Measured after the world is placed, because `to_local` depends on the transform just set.
  const Vec3 head_offset = camera ? world->to_local(camera->global_position()) : Vec3(0.0f);
  if (apply_frame) apply_frame(*world, FlightFrameCall{flight_frame_, head_offset, extra_time_, thermal_time_, pose});
  if (!ad_ending_) return;
  if (TranscriptionLink* interlude = transcription_.get()) interlude->present(flight_frame_, pose);
  Node3D* origin = camera ? dynamic_cast<XROrigin*>(camera->parent_3d()) : nullptr;
  set_return_rain(stage_return(flight_frame_, flight_basis, head_offset, origin));
}

// Visibility is worked out afresh on each call, so seeking back before the coda shows the atom and
// the deep core again. While the coda is active the core is hidden at once, but the atom stays
// hidden only until `DISSOLVE`.
bool MicroscopeTransition::stage_return(double frame, const Basis& flight_basis, const Vec3& head_offset,
                                        Node3D* origin) {
  ReturnToStudy* coda = return_.get();
  LivingScaleWorld* world = world_.get();
  if (!coda || !world) return false;
  const Vec3 atom = world->atom_origin ? world->atom_origin->global_position() : world->global_position();
  const bool active = coda->stage(frame, flight_basis, head_offset, origin, atom);
  if (world->atom_origin) world->atom_origin->set_visible(!active || frame >= ReturnToStudy::DISSOLVE);
  if (world->deep_core_root) world->deep_core_root->set_visible(!active);
  return active;
}

void MicroscopeTransition::set_return_rain(bool active) {
  // One call with `active` false still passes after the coda ends, to bring the gain to 0 and
  // switch the room's audio off. Later calls return here and leave the room's sound to others.
  if (!active && !rain_active_) return;
  if (room_ && room_node_.get() && room_->offers_audio_active()) {
    const float intro = smoothstep_as_float(ReturnToStudy::FIRST_FRAME, ReturnToStudy::FIRST_FRAME + 12, float(flight_frame_));
    const float exit = smoothstep_as_float(ReturnToStudy::TITLE_FRAME - 15, ReturnToStudy::TITLE_FRAME, float(flight_frame_));
    // The gain rises over 12 frames and falls over the 15 before the title. Six frames in, the
    // smoothstep is 0.5, which gives 0.45 * 0.5 = 0.225.
    set_room_gain(active ? 0.45f * intro * (1.0f - exit) : 0.0f);
    if (active != rain_active_) room_->set_audio_active(active);
  }
  rain_active_ = active;
}

void MicroscopeTransition::advance_flight(float delta) {
  LivingScaleWorld* world = world_.get();
  if (!world || !world->is_visible()) return;
  const double old = flight_frame_;
  // At 90 ticks a second each tick adds 24 / 90, about 0.27 of a frame. The clamp lands exactly on
  // the last frame, which is why the equality test below can be exact.
  flight_frame_ = std::clamp(flight_frame_ + delta * Journey::FPS, 0.0, double(Journey::TOTAL_FRAMES));
  if (FlightScore* score = score_.get()) score->follow(flight_frame_);
  // Time after arrival counts only ticks that both start and end on the last frame; the tick that
  // arrives there still gives 0.
  if (old == Journey::TOTAL_FRAMES && flight_frame_ == Journey::TOTAL_FRAMES)
    extra_time_ += delta;
  else
    extra_time_ = 0.0;
  update_pose();
}

void MicroscopeTransition::tick_in_cell(float delta, CobaltHands* hands) {
  if (replay_fade_ >= 0.0f) {
    replay_fade_ += delta / REPLAY_FADE_SECONDS;
    const float u = std::clamp(replay_fade_, 0.0f, 1.0f);
    // The opacity is a triangle over the fade: 0.5 at u = 0.25, 1 at u = 0.5 and back to 0 at u =
    // 1.
    vignette_t_ = 1.0f - std::abs(2.0f * u - 1.0f);
    // The jump to frame 0 happens at or just past the darkest point. With `>=` and the flag, a
    // long tick that skips over 0.5 still swaps, and does so once.
    if (u >= 0.5f && !replay_swapped_) {
      replay_swapped_ = true;
      // The anchor comes first, since seeking places the world from it.
      capture_anchor();
      seek_flight_frame(0.0);
    }
    if (u >= 1.0f) {
      replay_fade_ = -1.0f;
      vignette_t_ = 0.0f;
    }
  } else {
    vignette_t_ = 0.0f;
    poll_two_hands(delta, hands);
  }
  advance_flight(delta);
}

void MicroscopeTransition::poll_two_hands(float delta, CobaltHands* hands) {
  const std::array<float, 2> gaps = pinch_gaps(hands);
  // A negative gap means a hand is not measured. Losing either hand cancels the hold and the
  // arming, so both must be seen open again.
  if (gaps[0] < 0.0f || gaps[1] < 0.0f) {
    two_hand_hold_s_ = 0.0f;
    two_hand_armed_ = false;
    return;
  }
  // The two limits leave a band between 2.5 and 4.1 cm that is neither open nor pinched. Falling
  // into it restarts the hold but keeps the gesture armed.
  const bool open = std::min(gaps[0], gaps[1]) >= 0.041f;
  const bool pinched = std::max(gaps[0], gaps[1]) < 0.025f;
  if (open) {
    two_hand_armed_ = true;
    two_hand_hold_s_ = 0.0f;
  } else if (two_hand_armed_ && pinched) {
    // From `HOLD_START` on a single armed pinch replays at once; earlier in the flight it must be
    // held for two seconds.
    if (flight_frame_ >= Journey::HOLD_START) {
      restart_flight();
      return;
    }
    two_hand_hold_s_ += delta;
    if (two_hand_hold_s_ >= REPLAY_HOLD_SECONDS - 1e-6f) restart_flight();
  } else {
    two_hand_hold_s_ = 0.0f;
  }
}

// This only starts the fade; `tick_in_cell` does the swap. Disarming here means a pinch kept
// closed through the fade cannot start another replay until both hands have opened.
void MicroscopeTransition::restart_flight() {
  if (phase_ != Phase::InCell || replay_fade_ >= 0.0f) return;
  replay_fade_ = 0.0f;
  replay_swapped_ = false;
  two_hand_armed_ = false;
  two_hand_hold_s_ = 0.0f;
  replay_started.emit();
}

void MicroscopeTransition::seek_flight_frame(double frame) {
  // The frame is stored even while the world is hidden, so the next pose update starts from it.
  flight_frame_ = std::clamp(frame, 0.0, double(Journey::TOTAL_FRAMES));
  extra_time_ = 0.0;
  LivingScaleWorld* world = world_.get();
  if (!world || !world->is_visible()) return;
  update_pose();
  if (phase_ == Phase::OpeningOut || phase_ == Phase::InCell) {
    if (FlightScore* score = score_.get()) score->cue(flight_frame_);
  }
}

// ---- Viewer and vignette ---------------------------------------------------------------------------

void MicroscopeTransition::bind_viewer(Camera* camera) {
  // The quad is a child of the old camera, so it is freed before the reference moves to the new
  // one.
  if (MeshInstance* old = vignette_mesh_.get()) old->free_now();
  vignette_mesh_ = nullptr;
  vignette_mat_.reset();
  viewer_ = camera;
  if (camera) {
    build_vignette();
    refresh_vignette();
  }
  if (prewarmed_) queue_opening_draw();
}

void MicroscopeTransition::build_vignette() {
  Camera* camera = viewer_.get();
  if (!camera) return;
  primitives::QuadShape quad;
  quad.size = Vec2(2.0f, 2.0f);
  auto node = std::make_unique<MeshInstance>(primitives::quad(quad), "MicroscopeOcularVignette");
  node->set_position(Vec3(0.0f, 0.0f, -0.36f));
  std::shared_ptr<Shader> shader;
  const std::string root = tree() ? tree()->paths().package_dir() : std::string();
  (void)Shader::load(root, VIGNETTE_SHADER, shader);
  vignette_mat_ = std::make_shared<ShaderMaterial>(shader);
  vignette_mat_->set_render_priority(120);
  if (tree()) {
    if (auto field = opening_texture(*tree())) vignette_mat_->set_parameter("field", ShaderValue(field));
  }
  node->set_material_override(vignette_mat_);
  node->set_extra_cull_margin(16384.0f);
  node->set_cast_shadow(ShadowCasting::Off);
  // Carrying both layers, the quad is drawn by a camera masked to either the room or the flight.
  node->set_layers(STUDIO_LAYER | LIVING_SCALE_LAYER);
  node->hide();
  vignette_mesh_ = camera->add_child(std::move(node));
}

void MicroscopeTransition::refresh_vignette() {
  MeshInstance* quad = vignette_mesh_.get();
  if (!quad || !vignette_mat_) return;
  const bool shown = replay_fade_ >= 0.0f && vignette_t_ > 0.0001f;
  quad->set_visible(shown);
  if (!shown) return;
  vignette_mat_->set_parameter("pupil_world", departure_);
  vignette_mat_->set_parameter("forward_world", forward_);
  vignette_mat_->set_parameter("travel", 1.0f);
  vignette_mat_->set_parameter("opacity", vignette_t_);
  vignette_mat_->set_parameter("replay", 1.0f);
}

}  // namespace orv::shell
