#pragma once

#include <memory>
#include <string>

#include "engine/math/rng.h"
#include "engine/scene/node3d.h"
#include "shell/companion/avatar_rig.h"

namespace orv {
class Camera;
}

namespace orv::shell {

class PipselFlight;
class ReplyPlayer;
class StatusPill;

// The companion's conversation state as the avatar shows it.
enum class ActorState { Idle, Listening, Thinking, Speaking };
const char* actor_state_name(ActorState state);
// "idle", "listening", "thinking", "speaking"; false for anything else.
bool actor_state_from(const std::string& text, ActorState& out);

// The gestures the hub may ask for.
enum class ActorCue { None, Nod, Smile, Think, Wave };
// "nod", "smile", "think", "wave" ("" for None); false for anything else.
bool actor_cue_from(const std::string& text, ActorCue& out);

// The node that carries the companion's avatar in the room: it sizes the
// imported avatar, gives it a resting pose and fades it in, then at up to
// 30 updates a second makes it look at the wearer (or at a thing the hub
// names), lean while listening, glance aside while thinking, blink, nod,
// wave, smile and move its mouth with the reply's loudness; the reply's
// caption shows in a pill near its chest (standing) or above its head
// (hovering), always on the wearer's side.
//
// Made by `Companion`: the actor with its child "Voice" (the reply player),
// the avatar made its child and `model`, a hover flight for the hovering
// avatar; adding it under the room node starts it. The standing avatar has
// no flight and stands with its origin on the floor; the hovering one hangs
// below its origin, which the flight moves.
class CompanionActor : public Node3D {
 public:
  static constexpr double POSE_STEP = 1.0 / 30.0;
  static constexpr double CULL_STEP = 0.125;
  static constexpr double CAPTION_HOLD = 6.0;
  static constexpr double FADE_SECONDS = 0.18;
  static constexpr double MAX_POSE_STEP = 0.15;
  static constexpr double FIRST_BLINK = 1.8;
  static constexpr double BLINK_SECONDS = 0.17;
  static constexpr float SMILE_HOP = 0.055f;
  static constexpr float STANDING_CULL_MARGIN = 1.05f;
  static constexpr float HOVERING_CULL_MARGIN = 0.56f;
  static constexpr float STANDING_CAPTION_OFFSET = 0.24f;
  static constexpr float HOVERING_CAPTION_OFFSET = 0.12f;

  CompanionActor();
  ~CompanionActor() override;

  // ---- Set by `Companion` before the actor starts ----------------------------------
  // The avatar, already a child of this node.
  void set_model(Node3D* model) { model_ = model; }
  Node3D* model() const { return model_; }
  // Given only to the hovering avatar.
  void set_flight(std::unique_ptr<PipselFlight> flight);
  PipselFlight* flight() const { return flight_.get(); }
  bool hovering() const { return flight_ != nullptr; }

  // ---- Driven by `Companion` -------------------------------------------------------
  ReplyPlayer* playback() const { return playback_; }
  ActorState state() const { return state_; }
  void set_state(ActorState s) { state_ = s; }
  const std::string& look_at_id() const { return look_at_id_; }
  void set_look_at_id(std::string id) { look_at_id_ = std::move(id); }
  // Shows the caption (empty hides it); a caption is held while the reply
  // plays and for 6 s after.
  void present(const std::string& text);
  // Starts a gesture from time 0 (None ends any).
  void cue(ActorCue cue);
  // Empties the reply player, hides the caption and closes the mouth.
  void begin_reply();
  // begin_reply, then idle, looking at the wearer, no gesture.
  void reset_reply();

  // ---- State, for the flight, the companion and tests ----------------------------------
  const Aabb& visual_bounds() const { return rig_.visual_bounds(); }
  const AvatarRig& rig() const { return rig_; }
  StatusPill* caption_pill() const { return pill_; }
  ActorCue current_cue() const { return cue_; }
  double cue_time() const { return cue_time_; }
  double caption_left() const { return caption_left_; }
  float fade() const { return fade_; }
  bool in_view() const { return in_view_; }
  Vec2 attention() const { return attention_; }
  float lean() const { return lean_; }
  double blink_in() const { return blink_in_; }
  const Vec3& caption_anchor() const { return anchor_; }
  // Pose updates made so far.
  int pose_updates() const { return pose_updates_; }

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  void place_voice_and_caption();
  void step_caption(double delta);
  void step_cue(double delta);
  bool pose_due(double delta, double& step);
  bool view_test(const Camera& camera) const;
  void pose_sample(const Camera& camera, double step);
  void pose_bones(float nod, float wave, float think, bool glance);
  void pose_face(double step);
  void follow_caption(const Camera& camera);
  void set_fade(float v);

  Node3D* model_ = nullptr;
  std::unique_ptr<PipselFlight> flight_;
  ReplyPlayer* playback_ = nullptr;
  StatusPill* pill_ = nullptr;
  AvatarRig rig_;
  ActorState state_ = ActorState::Idle;
  std::string look_at_id_;
  ActorCue cue_ = ActorCue::None;
  double cue_time_ = 0.0;
  double blink_in_ = FIRST_BLINK;
  double caption_left_ = 0.0;
  Vec2 attention_{0.0f};
  float lean_ = 0.0f;
  double since_pose_ = 0.0;
  double pose_timer_ = 0.0;
  double view_timer_ = 0.0;
  bool in_view_ = true;
  float fade_ = 0.0f;
  Vec3 anchor_{0.0f};
  float caption_offset_ = STANDING_CAPTION_OFFSET;
  int pose_updates_ = 0;
  Rng rng_{0x636f6d70616e696fULL};
};

}  // namespace orv::shell
