// The figure's body motion: clip time in the live and the fixed-timeline
// modes, the gust that freezes it while it melts, the seated gesture, and
// the live aim with breathing, sway and the head chain toward the viewer.
#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/scene/animation.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/camera.h"
#include "shell/showcase/waterfall/figure.h"

namespace orv::shell {
namespace {

constexpr const char* SEATED_IDLE_CLIP = "seated/seated_idle";
// Lies below FigureBehaviour::MAX_STEP, so a positive step that does not count as a jump is
// accepted by the behaviour too.
constexpr double kJumpGap = 0.25;
constexpr double kGustSeconds = 0.17;

// Starts `clip` afresh at `position` (wrapped by its length) and writes it.
void jump_to(AnimationPlayer& player, const char* clip, double position) {
  player.stop();
  (void)player.play(clip);
  // The floor keeps the modulus below from dividing by zero for an empty clip.
  const double length = std::max(0.01, player.current_animation_length());
  player.seek(fposmod(position, length), true);
}

}  // namespace

// Takes back the turns laid over the saved bones. Clearing the map is what lets keep_pose record
// fresh poses afterwards.
void WaterfallFigure::restore_live_poses() {
  for (const auto& [bone, pose] : live_poses_) rig->set_bone_pose(bone, pose);
  live_poses_.clear();
}

// The first call for a bone wins until the next restore, so a bone changed by both the gesture and
// the aim returns to its pose from before either.
void WaterfallFigure::keep_pose(int bone) {
  if (bone >= 0 && !live_poses_.count(bone)) live_poses_.emplace(bone, rig->bone_pose(bone));
}

// Sets pose_time_now_, which the live clip and aim read, so it has to run before live_step. The
// curve starts at normal speed and flattens out: 0.17 s into the gust the pose has moved on by
// about 0.107 s, and it approaches 0.17 s in total.
void WaterfallFigure::advance_gust(double t) {
  gust_began_ = false;
  if (melt <= 0.0f) {
    gust_start_ = -1.0;
    pose_time_now_ = t;
    return;
  }
  // A clock that has gone back before the gust's start begins a new gust. gust_began_ holds for
  // this one call, and head_bias uses it to capture its angle.
  if (gust_start_ < 0.0 || t < gust_start_) {
    gust_start_ = t;
    gust_began_ = true;
  }
  // The clip time runs out within about 0.17 s: the body freezes as it melts.
  pose_time_now_ = gust_start_ + kGustSeconds * (1.0 - std::exp(-(t - gust_start_) / kGustSeconds));
}

void WaterfallFigure::live_step(double t, bool speaking, const Camera* camera) {
  const double step = t - live_time_;
  // The first step, a step backward and a gap above 0.25 s count as jumps: the clip is placed
  // afresh, the smoothed aim snaps to its targets, and dt is 0 so that the behaviour stands still.
  const bool jump = live_time_ < 0.0 || step < 0.0 || step > kJumpGap;
  const double dt = jump ? 0.0 : step;
  // The clip writes the base pose first; the gesture and the aim then turn bones on top of it, and
  // the aim measures the head as they left it.
  live_clip(speaking, jump);
  live_time_ = t;
  behaviour_.step(dt, speaking, seated, rng_);
  if (seated) seated_gesture(dt, speaking);
  live_aim(camera, dt, jump, speaking);
}

void WaterfallFigure::live_clip(bool speaking, bool jump) {
  const char* desired = seated ? SEATED_IDLE_CLIP : speaking ? "talking_01" : "standing_idle";
  const double p = pose_time_now_;
  if (jump || clip_.empty()) {
    jump_to(*player_, desired, p);
  } else if (clip_ != desired) {
    (void)player_->play(desired, speaking ? 0.42 : 0.58);
    // Pose time can fall behind the last one when a gust sets in, and the floor keeps the player
    // from being advanced backward.
    player_->advance(std::max(0.0, p - pose_time_));
  } else {
    player_->advance(std::max(0.0, p - pose_time_));
  }
  clip_ = desired;
  pose_time_ = p;
}

void WaterfallFigure::seated_gesture(double dt, bool speaking) {
  // Full strength is reached after 0.43 s of speech and lost again over 0.56 s.
  gesture_mix_ = move_toward(gesture_mix_, speaking ? 1.0 : 0.0, dt / (speaking ? 0.43 : 0.56));
  // The gesture clock restarts once the mix has faded right out, so a short pause in speech
  // carries on the same gesture.
  if (gesture_mix_ <= 0.0 || !gesture_clip_) {
    gesture_time_ = 0.0;
    return;
  }
  gesture_time_ += dt;
  const double blend = smoothstep(0.0, 1.0, gesture_mix_);
  // After 3.5 s the sample position stops and the gesture is held there.
  const double at = GESTURE_IN + std::min(gesture_time_, 3.5);
  const double offer = gesture_giving_ ? blend * smoothstep(0.24, 0.96, gesture_time_) : 0.0;
  // The gesture alone blends in at up to 0.57; a complete offer adds 0.28, for 0.85 over the idle
  // pose.
  const float weight = float(blend * 0.57 + offer * 0.28);
  for (const auto& [bone, track] : gesture_tracks_) {
    keep_pose(bone);
    const AnimValue v = gesture_clip_->sample(track, at);
    if (const Quat* q = std::get_if<Quat>(&v))
      rig->set_bone_pose_rotation(bone, rig->bone_pose_rotation(bone).slerp(q->normalized(), weight));
  }
  if (offer <= 0.0) return;
  // The offering turn of "Right this way.": the palm opens toward the portal.
  keep_pose(left_forearm_);
  keep_pose(left_hand_);
  turn_bone(*rig, *this, left_forearm_, Vec3(-0.38f, 0.42f, 0.12f) * float(offer));
  turn_bone(*rig, *this, left_hand_, Vec3(0.1f, 0.04f, -0.48f) * float(offer));
}

void WaterfallFigure::live_aim(const Camera* camera, double dt, bool jump, bool speaking) {
  for (int bone : {spine_, spine1_, spine2_, neck_, _head, wind_arm_}) keep_pose(bone);
  // Breath, sway and prosody run on pose time rather than the clock, so they freeze with the body
  // in a gust.
  const double p = pose_time_now_;
  FigureBehaviour& b = behaviour_;
  const double breath = 0.008 * std::sin(kTau * 0.24 * p) + 0.002 * std::sin(kTau * 0.48 * p);
  const double sway = 0.009 * std::sin(0.61 * p) + 0.005 * std::sin(1.07 * p + 1.4);
  const double talking = speaking ? 1.0 : 0.0;
  b.cadence = jump ? talking : b.cadence + (talking - b.cadence) * damp_alpha(5.0, dt);
  const double prosody =
      (0.012 * std::sin(4.3 * p) + 0.008 * std::sin(7.1 * p + 0.6)) * b.cadence * (0.4 + 1.4 * b.voice_smooth);
  turn_bone(*rig, *this, spine_, Vec3(float(0.45 * breath), float(0.55 * sway), float(0.35 * sway)));
  turn_bone(*rig, *this, spine1_, Vec3(float(0.85 * breath), float(0.65 * sway), float(-0.25 * sway)));
  turn_bone(*rig, *this, spine2_, Vec3(float(breath + 0.45 * prosody), 0.0f, 0.0f));
  if (melt > 0.0f) turn_bone(*rig, *this, wind_arm_, Vec3(-0.14f, 0.02f, -0.1f) * float(smoothstep(0.0, 0.16, melt)));
  // Without a camera the breathing and sway above still apply, but the smoothed look angles stay
  // where they were.
  if (!camera) return;

  const Transform3D rig_world = rig->global_transform();
  // Measured after the torso turns above; a rig that lacks either eye bone falls back to the
  // head's origin.
  const Vec3 centre = eyes_[0] >= 0 && eyes_[1] >= 0
                          ? (rig_world * rig->bone_global_pose(eyes_[0]).origin +
                             rig_world * rig->bone_global_pose(eyes_[1]).origin) * 0.5f
                          : rig_world * rig->bone_global_pose(_head).origin;
  Vec3 target = camera->global_position();
  if (b.glancing() && b.glance_point)
    target += (*b.glance_point - target) * float(GLANCE_SHARE * smoothstep(0.0, 0.22, b.glance_left));
  const Vec2 look = look_angles(global_basis().inverse() * (target - centre));
  const double yaw_target = look.x + 0.45 * b.aversion_current.x;
  const double pitch_target = look.y + 0.4 * b.aversion_current.y + b.nod_pitch() + prosody;
  const double listen = (0.032 * std::sin(0.43 * p + 0.5) + 0.015 * std::sin(0.89 * p)) * (1.0 - 0.35 * b.cadence);
  // A jump takes the targets at once. Otherwise the head follows at rate 4.4 and the glance
  // weight, which steers the eyes, at the quicker 20.
  const double h = jump ? 1.0 : damp_alpha(4.4, dt);
  const double e = jump ? 1.0 : damp_alpha(20.0, dt);
  b.look_yaw = lerp_angle(b.look_yaw, yaw_target, h);
  b.look_pitch = lerp_angle(b.look_pitch, pitch_target, h);
  b.look_roll = lerp(b.look_roll, listen, h);
  b.glance_weight += (smoothstep(0.0, 0.22, b.glance_left) - b.glance_weight) * e;

  // Where the head faces now, in the figure's frame.
  const Basis r = (global_transform().affine_inverse() * rig_world).basis.orthonormalized();
  // The head's rotation away from its rest pose, in the skeleton's space. The next line takes the
  // figure's forward axis into that space, turns it and brings it back.
  const Basis turn = rig->bone_global_pose(_head).basis.orthonormalized() * head_rest_.basis.orthonormalized().inverse();
  const Vec3 forward = normalized(r * (turn * (r.inverse() * Vec3(0.0f, 0.0f, 1.0f))));
  // Measured against the posed head, so whatever the clip and the gesture add is corrected as
  // well.
  const double yaw_error = wrap_angle(b.look_yaw - std::atan2(double(forward.x), double(forward.z)));
  const double pitch_error =
      b.look_pitch + std::atan2(double(forward.y), std::sqrt(double(forward.x) * forward.x + double(forward.z) * forward.z));
  // Spine, neck and head share each axis so the chain closes the whole error.
  const double torso = 0.16 + 0.11 * b.glance_weight;
  turn_bone(*rig, *this, spine2_, Vec3(0.0f, float(torso * yaw_error), 0.0f));
  turn_bone(*rig, *this, neck_, Vec3(float(0.32 * pitch_error), float(0.34 * yaw_error), float(0.35 * b.look_roll)));
  turn_bone(*rig, *this, _head,
            Vec3(float(0.68 * pitch_error), float((0.66 - torso) * yaw_error), float(0.65 * b.look_roll)));
}

void WaterfallFigure::fixed_step(double t, const Camera* camera) {
  const std::string& playing = player_->current_animation();
  // Coming from live mode, the negative pose time forces the jump below, so no live clip carries
  // over into the timeline.
  if (live_time_ >= 0.0 || playing == "standing_idle" || playing.rfind("seated/", 0) == 0) {
    pose_time_ = -1.0;
    live_time_ = -1.0;
    clip_.clear();
  }
  if (pose_time_ < 0.0 || t < pose_time_ || t - pose_time_ > kJumpGap) {
    // Capped at BLEND_START: a jump to a later time first lands on the blend point, then goes
    // through the crossfade below and advances by the rest.
    jump_to(*player_, "talking_01", 1.33 + std::min(t, BLEND_START));
    pose_time_ = std::min(t, BLEND_START);
    clip_ = "talking_01";
  }
  if (t >= BLEND_START && player_->current_animation() == "talking_01") {
    // Plays the first clip up to the exact blend point, so the crossfade starts from the same pose
    // time whatever the step length.
    player_->advance(BLEND_START - pose_time_);
    (void)player_->play("talking_04", BLEND_SECONDS);
    player_->seek(1.29);
    pose_time_ = BLEND_START;
    clip_ = "talking_04";
  }
  player_->advance(t - pose_time_);
  pose_time_ = t;
  head_bias(camera);
}

void WaterfallFigure::head_bias(const Camera* camera) {
  double bias = gust_yaw_;
  // Follows the camera until the gust begins and stores that step's angle; later gust steps reuse
  // it, so the head holds still while the body melts.
  if (gust_start_ < 0.0 || gust_began_) {
    const Transform3D head_world = rig->global_transform() * rig->bone_global_pose(_head);
    const Vec3 v = camera ? head_world.affine_inverse() * camera->global_position() : Vec3(0.0f, 0.0f, 1.0f);
    // The floor on z keeps the angle within a quarter turn when the camera is behind the head. A
    // camera 0.5 rad to the side gives a bias of 0.11.
    bias = std::clamp(0.22 * std::atan2(double(v.x), std::max(double(v.z), 0.001)), -0.16, 0.16);
    if (gust_began_) gust_yaw_ = bias;
  }
  keep_pose(_head);
  rig->set_bone_pose_rotation(_head, rig->bone_pose_rotation(_head) * Quat::from_axis_angle(Vec3(0, 1, 0), float(bias)));
}

}  // namespace orv::shell
