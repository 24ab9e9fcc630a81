/*
 * Animates the companion's avatar: it fits the imported model, then turns the conversation state,
 * the current cue, the gaze target and the reply's loudness into bone rotations and expression
 * weights. _ready() prepares the rig in a fixed order and hangs the voice and the caption on its
 * rest positions. After that _process() drives everything: fade, caption and cue advance each
 * frame, while the pose is limited in rate and skipped when the avatar is out of view. The pose
 * steps share `attention_`, `lean_` and `cue_time_`, and write through the rig. The standing and
 * hovering avatars take different branches for limbs, mouth shapes and caption placement.
 */
#include "shell/companion/companion_actor.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/shader_library.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/companion/pipsel_flight.h"
#include "shell/companion/reply_player.h"
#include "shell/core/scene_view.h"
#include "shell/widgets/status_pill.h"

namespace orv::shell {

namespace {

// Indexed by the numeric value of ActorState, and searched in the same order by
// actor_state_from(), so the order must match the enum.
constexpr const char* kStateNames[] = {"idle", "listening", "thinking", "speaking"};

// The share of the remaining distance to cover in `step` seconds. The exponential makes the motion
// independent of the update rate: at rate 8, a step of 1/30 s covers about 23 % and one of 0.15 s
// about 70 %, and no step overshoots.
float ease(double rate, double step) { return float(1.0 - std::exp(-rate * step)); }

Vec3 lerp3(const Vec3& a, const Vec3& b, float t) { return a + (b - a) * t; }

}  // namespace

const char* actor_state_name(ActorState state) { return kStateNames[int(state)]; }

// An unknown name returns false and leaves `out` untouched.
bool actor_state_from(const std::string& text, ActorState& out) {
  for (int i = 0; i < 4; ++i)
    if (text == kStateNames[i]) {
      out = ActorState(i);
      return true;
    }
  return false;
}

// The empty string is a valid name and gives None, unlike an unknown word, which returns false and
// leaves `out` as it was.
bool actor_cue_from(const std::string& text, ActorCue& out) {
  static const std::pair<const char*, ActorCue> kCues[] = {
      {"", ActorCue::None}, {"nod", ActorCue::Nod}, {"smile", ActorCue::Smile}, {"think", ActorCue::Think},
      {"wave", ActorCue::Wave}};
  for (const auto& [name, cue] : kCues)
    if (text == name) {
      out = cue;
      return true;
    }
  return false;
}

CompanionActor::CompanionActor() : Node3D("CompanionActor") {
  playback_ = add_child(std::make_unique<ReplyPlayer>());
  // Conversational distance: clearly heard a metre or two away.
  playback_->set_unit_size(1.5f);
  playback_->set_max_db(3.0f);
}

CompanionActor::~CompanionActor() = default;

// Takes ownership. The flight is fitted to the model's bounds in _ready(), so it has to be set
// before then to be fitted.
void CompanionActor::set_flight(std::unique_ptr<PipselFlight> flight) { flight_ = std::move(flight); }

// ---- Start ----------------------------------------------------------------------------------

void CompanionActor::_ready() {
  if (model_) {
    // attach() comes first because the later rig steps work on the meshes and skeleton it finds.
    // The flight takes its bounds only after fit() has scaled the model.
    rig_.attach(*this, *model_);
    const AvatarRig::Fit fit = rig_.fit(hovering());
    if (fit.fitted && flight_) flight_->fit(rig_.visual_bounds());
    log::line("ORVANE_COMPANION", "rig raw_height_m=%.3f raw_bottom_m=%.3f height_m=%.3f", double(fit.raw_height),
              double(fit.raw_bottom), double(fit.height));
    // The avatar starts fully faded out; _process() brings it in over FADE_SECONDS.
    set_fade(0.0f);
    rig_.take_rests(hovering());
    rig_.take_looks(ShaderLibrary::of(*tree()));
    rig_.simplify_materials();
    rig_.take_expressions();
  }
  // Runs after the rig is ready because it reads rest positions. Without a model these are zero,
  // and the voice sits at the actor's origin.
  place_voice_and_caption();
  set_process(true);
}

void CompanionActor::place_voice_and_caption() {
  const Vec3 head = rig_.rest_position(RigBone::Head);
  const Vec3 chest = rig_.rest_position(RigBone::Chest);
  playback_->set_position(head);
  // A little over a third of the way from chest to head: with the chest at 1.1 m and the head at
  // 1.4 m, the anchor is at about 1.21 m. A hovering avatar keeps the x and z but takes a height
  // just above its bounds.
  anchor_ = chest + (head - chest) * 0.37f;
  caption_offset_ = hovering() ? HOVERING_CAPTION_OFFSET : STANDING_CAPTION_OFFSET;
  if (hovering()) anchor_.y = rig_.visual_bounds().end().y + 0.075f;
  auto pill = std::make_unique<StatusPill>(hovering() ? 3.5f : 4.5f, 510.0f, 2);
  pill->set_name("Caption");
  pill_ = add_child(std::move(pill));
  pill_->set_position(anchor_ + Vec3(0.0f, 0.0f, caption_offset_));
}

void CompanionActor::set_fade(float v) {
  fade_ = v;
  rig_.set_fade(v);
}

// ---- What the companion asks -------------------------------------------------------------------

void CompanionActor::present(const std::string& text) {
  if (pill_) pill_->present(text);
  caption_left_ = text.empty() ? 0.0 : CAPTION_HOLD;
}

// Always restarts the clock, so repeating the cue that is already playing plays it from the
// beginning.
void CompanionActor::cue(ActorCue cue) {
  cue_ = cue;
  cue_time_ = 0.0;
}

void CompanionActor::begin_reply() {
  playback_->flush();
  present("");
  // The mouth is closed here directly, since pose_face() does not run while the avatar is out of
  // view.
  for (Expression e : {Expression::Aa, Expression::Ih, Expression::Ou, Expression::Ee, Expression::Oh}) rig_.shape(e, 0.0f);
}

void CompanionActor::reset_reply() {
  begin_reply();
  state_ = ActorState::Idle;
  look_at_id_.clear();
  cue(ActorCue::None);
}

// ---- Every frame ------------------------------------------------------------------------------

void CompanionActor::_process(double delta) {
  // Fade, caption and cue advance before the early returns below, so they keep time while the
  // avatar is out of view or there is no camera.
  if (fade_ < 1.0f) set_fade(std::min(1.0f, fade_ + float(delta / FADE_SECONDS)));
  step_caption(delta);
  step_cue(delta);
  if (flight_) {
    // One hop as a half sine: zero at the start, highest at 0.375 s and down again from 0.75 s,
    // although the smile itself lasts 1.7 s.
    flight_->bounce =
        cue_ == ActorCue::Smile ? SMILE_HOP * float(std::sin(M_PI * std::min(cue_time_ / 0.75, 1.0))) : 0.0f;
  }
  double step = 0.0;
  if (!pose_due(delta, step)) return;
  Viewport* vp = Viewport::of(this);
  const Camera* camera = vp ? vp->camera() : nullptr;
  if (!camera) return;
  // Counts pose time rather than frame time, so the view is tested at most once per pose update
  // and the last answer is reused in between.
  view_timer_ -= step;
  if (view_timer_ <= 0.0) {
    view_timer_ = CULL_STEP;
    in_view_ = view_test(*camera);
  }
  if (!in_view_) return;
  pose_sample(*camera, step);
  if (caption_left_ > 0.0) follow_caption(*camera);
}

void CompanionActor::step_caption(double delta) {
  if (caption_left_ <= 0.0) return;
  // The hold starts over while the player has audio, so the caption stays for CAPTION_HOLD after
  // the reply's sound has ended.
  if (playback_->has_audio()) {
    caption_left_ = CAPTION_HOLD;
    return;
  }
  caption_left_ -= delta;
  if (caption_left_ <= 0.0) present("");
}

void CompanionActor::step_cue(double delta) {
  if (cue_ == ActorCue::None) return;
  cue_time_ += delta;
  // These lengths must cover the curves in pose_sample() and pose_face(). Think and Smile return
  // to zero at 1.7 s, a wave at 0.85 s and a nod at 0.6 s, so clearing the cue causes no jump.
  const double length = cue_ == ActorCue::Think || cue_ == ActorCue::Smile ? 1.7 : 0.86;
  if (cue_time_ >= length) cue(ActorCue::None);
}

// At most 30 pose updates a second; `step` is the time since the last one,
// at most 0.15 s.
bool CompanionActor::pose_due(double delta, double& step) {
  since_pose_ += delta;
  pose_timer_ -= delta;
  if (pose_timer_ > 0.0) return false;
  // Adding the step instead of assigning it carries the overshoot into the next wait, which holds
  // the average rate. With a step of 33.3 ms and frames of 13.9 ms, an update that comes 8.3 ms
  // late waits only 25 ms for the next. After a long stall the sum is still negative and becomes
  // 0, so missed updates are not made up in a burst.
  pose_timer_ = std::max(0.0, pose_timer_ + POSE_STEP);
  step = std::min(since_pose_, MAX_POSE_STEP);
  since_pose_ = 0.0;
  return true;
}

bool CompanionActor::view_test(const Camera& camera) const {
  const Vec3 centre = global_transform() * visual_bounds().center();
  const float margin = hovering() ? HOVERING_CULL_MARGIN : STANDING_CULL_MARGIN;
  // The planes face outwards: a positive distance is outside. The avatar is treated as a sphere of
  // radius `margin` around its centre, and lying wholly beyond one plane is enough to skip it.
  for (const Plane& plane : camera.frustum())
    if (plane.distance_to(centre) > margin) return false;
  return true;
}

// ---- The pose ---------------------------------------------------------------------------------

void CompanionActor::pose_sample(const Camera& camera, double step) {
  ++pose_updates_;
  // A vanished or hidden thing makes the avatar look at the wearer.
  Vec3 target = camera.global_position();
  if (!look_at_id_.empty())
    if (SceneView* scene = SceneView::of(tree()))
      if (Node3D* thing = scene->node_for(look_at_id_); thing && thing->is_visible_in_tree())
        target = thing->global_position();
  // Measured from the voice's position, which is the head's rest position, in actor coordinates
  // where +z is ahead.
  const Vec3 dir = normalized(to_local(target) - playback_->position());
  const bool glance = state_ == ActorState::Thinking || cue_ == ActorCue::Think;
  // The floor of 0.15 on z keeps the yaw on the correct side when the target is beside or behind:
  // x 0.5 and z -0.8 give atan2(0.5, 0.15), about 1.28, clamped to 0.52. Pitch is negative for
  // looking up. The inner clamp keeps rounding in `dir.y` from making asin return NaN.
  Vec2 aim(std::clamp(std::atan2(dir.x, std::max(dir.z, 0.15f)), -0.52f, 0.52f),
           std::clamp(-std::asin(std::clamp(dir.y, -1.0f, 1.0f)), -0.58f, 0.45f));
  // Added after the clamps, so a thinking avatar looks aside even when its target is already at
  // the limit: yaw can reach 0.77.
  if (glance) aim += Vec2(0.25f, -0.12f);
  attention_ += (aim - attention_) * ease(8.0, step);
  lean_ += ((state_ == ActorState::Listening ? -0.045f : 0.0f) - lean_) * ease(7.0, step);

  const double t = cue_time_;
  const float gesture = cue_ == ActorCue::None ? 0.0f
                        : cue_ == ActorCue::Wave ? float(std::sin(M_PI * std::min(t / 0.85, 1.0)))
                                                 : float(std::sin(M_PI * std::min(t / 0.6, 1.0)));
  // One full down-and-up sine shaped by the gesture's half sine. The gesture reaches zero at 0.6
  // s, before the 0.66 s cycle ends, so the nod fades out smoothly.
  const float nod = cue_ == ActorCue::Nod ? float(std::sin(2.0 * M_PI * std::min(t / 0.66, 1.0))) * gesture : 0.0f;
  const float wave = cue_ == ActorCue::Wave ? gesture : 0.0f;
  // Raises the hand within 0.35 s, holds it, and lowers it between 1.28 s and 1.7 s, when
  // step_cue() clears the cue. Only the hovering avatar has this arm pose.
  const float think = cue_ == ActorCue::Think && hovering()
                          ? float(smoothstep(0.0, 0.35, t) * (1.0 - smoothstep(1.28, 1.7, t)))
                          : 0.0f;
  pose_bones(nod, wave, think, glance);
  pose_face(step);
}

void CompanionActor::pose_bones(float nod, float wave, float think, bool glance) {
  const float yaw = attention_.x, pitch = attention_.y;
  rig_.pose(RigBone::Spine, Vec3(lean_, 0.0f, 0.0f));
  // Head and eyes share the turn: the head takes 0.78 of the yaw and each eye 0.18 on top of it,
  // together 0.96.
  rig_.pose(RigBone::Head, Vec3(pitch * 0.74f + nod * 0.29f, yaw * 0.78f, glance ? -0.1f : 0.0f));
  const Vec3 eyes(pitch * 0.18f, yaw * 0.18f, 0.0f);
  rig_.pose(RigBone::LeftEye, eyes);
  rig_.pose(RigBone::RightEye, eyes);
  if (hovering()) {
    rig_.pose(RigBone::LeftUpperArm, Vec3(0.15f, 0.0f, 0.3f));
    rig_.pose(RigBone::LeftLowerArm, Vec3(0.3f, 0.0f, 0.0f));
    // The inner blend goes from rest to wave and the outer one on to the thinking pose. One cue
    // plays at a time, so at most one of the two weights is above zero.
    rig_.pose(RigBone::RightUpperArm,
              lerp3(lerp3(Vec3(0.15f, 0.0f, -0.3f), Vec3(-1.2f, 0.0f, -0.75f), wave), Vec3(0.15f, 0.0f, -1.35f), think));
    rig_.pose(RigBone::RightLowerArm,
              lerp3(lerp3(Vec3(0.3f, 0.0f, 0.0f), Vec3(0.6f, 0.0f, -0.75f), wave), Vec3(1.95f, 0.0f, 0.75f), think));
  } else {
    rig_.pose(RigBone::RightUpperArm, Vec3(0.0f, 0.0f, -0.95f * wave));
    rig_.pose(RigBone::RightLowerArm, Vec3(0.0f, 0.0f, -1.15f * wave));
  }
  // The hand swings about four times a second, scaled by `wave` so that it starts and ends still.
  rig_.pose(RigBone::RightHand, Vec3(0.0f, 0.0f, 0.25f * float(std::sin(25.0 * cue_time_)) * wave));
}

void CompanionActor::pose_face(double step) {
  blink_in_ -= step;
  // `blink_in_` counts down to the next blink and then runs below zero for the length of the
  // blink. Past that, a new wait of 2.1 to 4.7 s is drawn, and the clamp below holds the eyes open
  // until it has run out.
  if (blink_in_ < -BLINK_SECONDS) blink_in_ = rng_.randf_range(2.1, 4.7);
  rig_.shape(Expression::Blink, float(std::sin(M_PI * std::clamp(-blink_in_ / BLINK_SECONDS, 0.0, 1.0))));
  rig_.shape(Expression::Happy,
             cue_ == ActorCue::Smile ? 0.65f * float(std::sin(M_PI * std::min(cue_time_ / 1.7, 1.0))) : 0.0f);
  const float m = float(playback_->level());
  rig_.shape(Expression::Aa, 0.85f * m);
  // The product m(1 - m) is largest at half loudness and zero at silence and at full level: at
  // 0.5, Ih is about 0.16 beside an Aa of 0.425, and at 1 only Aa remains of the two.
  rig_.shape(Expression::Ih, 0.65f * m * (1.0f - m));
  if (!hovering()) {
    for (Expression e : {Expression::Ou, Expression::Ee, Expression::Oh}) rig_.shape(e, 0.0f);
    return;
  }
  // The vowels follow the time played, not the frame clock, so they stop changing when the audio
  // stops advancing. The different frequencies keep the three shapes from moving in step.
  const double s = m > 0.0f ? double(playback_->played_ms()) / 1000.0 : 0.0;
  rig_.shape(Expression::Ou, m * (1.0f - m) * float(0.45 + 0.35 * std::sin(11.0 * s)));
  rig_.shape(Expression::Ee, m * (1.0f - m) * float(0.38 + 0.32 * std::sin(16.0 * s + 2.0)));
  rig_.shape(Expression::Oh, m * m * float(0.2 + 0.15 * std::sin(8.0 * s)));
}

// The caption sits on the wearer's side of the avatar.
void CompanionActor::follow_caption(const Camera& camera) {
  Vec3 toward = to_local(camera.global_position()) - anchor_;
  // Only the horizontal direction counts, so the caption circles the anchor at a fixed height
  // however high the wearer's head is.
  toward.y = 0.0f;
  pill_->set_position(anchor_ + normalized(toward) * caption_offset_);
}

}  // namespace orv::shell
