#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/scene/animation.h"

namespace orv {

// Process: advanced by the frame's time in the process pass. Manual: only by
// `advance`, from its owner's own clock.
enum class AnimationCallbackMode { Process, Manual };

// Plays one animation at a time from its libraries onto the nodes below its
// root node. Animations are named "library/animation", or "animation" for
// the default library "".
//
// Each advance (and a seek with update) samples every track of the current
// animation at the new position and writes it: bone poses of a Skeleton3D
// (the skeleton's own pose), a Node3D's position, rotation or scale, a
// MeshInstance's blend shape weight, or a value property. The properties a
// value track can name: "position", "rotation" (Euler angles), "scale" (Vec3)
// and "quaternion" (Quat) of a Node3D, "visible" (bool) of a Node3D,
// "blend_shapes/<name>" (float) of a MeshInstance and "metadata/<key>"
// (float or bool) of any node. Tracks whose node, bone, shape or property is
// missing, or whose value kind does not fit, are skipped.
class AnimationPlayer : public Node {
 public:
  explicit AnimationPlayer(std::string name = "AnimationPlayer");

  // ---- Libraries -------------------------------------------------------
  // InvalidParameter for a null library, a name holding "/" or a name in use.
  [[nodiscard]] Error add_animation_library(std::string name, std::shared_ptr<AnimationLibrary> library);
  // Stops the current animation when it came from that library.
  void remove_animation_library(std::string_view name);
  bool has_animation_library(std::string_view name) const;
  std::shared_ptr<AnimationLibrary> animation_library(std::string_view name) const;
  std::vector<std::string> animation_library_list() const;
  bool has_animation(std::string_view name) const;
  // Null when absent.
  std::shared_ptr<Animation> animation(std::string_view name) const;
  // Every animation, qualified, libraries and names in order.
  std::vector<std::string> animation_list() const;

  // The node track paths start from, relative to this player (".." by default).
  const std::string& root_node() const { return root_node_; }
  void set_root_node(std::string path) { root_node_ = std::move(path); }

  // ---- Playback ----------------------------------------------------------
  // An inactive player neither advances nor writes anything.
  bool is_active() const { return active_; }
  void set_active(bool on) { active_ = on; }
  AnimationCallbackMode callback_mode() const { return mode_; }
  void set_callback_mode(AnimationCallbackMode mode) { mode_ = mode; }
  float speed_scale() const { return speed_; }
  void set_speed_scale(float speed);

  // Starts `name` from its start, or resumes it when it is the current one
  // and was paused; "" resumes the current one. Nothing is written until the
  // next advance. InvalidParameter for an animation the player does not have.
  // Ends a crossfade at once: only `name` is written from then on.
  [[nodiscard]] Error play(std::string_view name = "");
  // Starts `name` from its start, crossfading from what plays now over
  // `blend_seconds`: the animations that played keep advancing while their
  // weights fall linearly to 0 and the new one's rises to 1, and every write
  // mixes them by weight (positions, scales, colours and numbers by weighted
  // mean, rotations by spherical interpolation, switches taken from the
  // heaviest). A target only some of them animate takes theirs alone. Time
  // in the blend passes as animation time does (times the speed scale's
  // size). A blend that is not positive and finite, or a player that plays
  // nothing now, starts `name` as play() does; the current animation asked
  // for again keeps playing as it was. A crossfade begun during another
  // fades every animation from the weight it has reached.
  [[nodiscard]] Error play(std::string_view name, double blend_seconds);
  // The weight of `name` in what is written now: the current animation has
  // 1 outside a crossfade; an animation that is not sounding has 0.
  double blend_weight(std::string_view name) const;
  // An earlier animation is still fading out.
  bool is_blending() const { return !fading_.empty(); }
  // Keeps the position.
  void pause();
  // Back to the start; the poses written stay. Ends a crossfade.
  void stop();
  bool is_playing() const { return playing_; }
  const std::string& current_animation() const { return current_; }
  // Seconds into the current animation (0 without one).
  double current_animation_position() const;
  double current_animation_length() const;
  // Moves to `seconds` (wrapped or clamped by the loop mode) and, with
  // `update`, writes that position at once.
  void seek(double seconds, bool update = false);
  // Moves the playing animation on by `delta` seconds times the speed scale
  // and writes it; 0 writes the current position. A non-looping animation
  // that reaches its end (its start, played backwards) is written there,
  // stops and emits `animation_finished`. Nothing happens while not playing.
  void advance(double delta);

  Signal<std::string> animation_started;
  Signal<std::string> animation_finished;

 protected:
  void _enter_tree() override { set_process(true); }
  void _process(double delta) override;
  // The libraries (shared), root node, activity, callback mode and speed;
  // nothing plays in the copy until it is told to.
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override;
  void copy_into(AnimationPlayer& copy, DuplicateContext& copies) const;

 private:
  // An animation on its way out of a crossfade.
  struct Fading {
    std::string name;
    std::shared_ptr<Animation> animation;
    double time = 0.0;
    double start_weight = 1.0;
    double blend = 0.0;  // seconds from start_weight to 0
    double elapsed = 0.0;
    double weight() const { return start_weight * std::max(0.0, 1.0 - elapsed / blend); }
  };
  double current_weight() const;
  void advance_fading(double delta);
  void write_current();
  void apply(const Animation& animation, double position);
  // Every sounding animation at its position, mixed by weight.
  void apply_mix();
  // The sample position for the raw time (ping-pong folds it back).
  double position_in(const Animation& animation, double time) const;
  Node* track_root() const;

  std::vector<std::pair<std::string, std::shared_ptr<AnimationLibrary>>> libraries_;
  std::string root_node_ = "..";
  bool active_ = true;
  AnimationCallbackMode mode_ = AnimationCallbackMode::Process;
  float speed_ = 1.0f;
  std::string current_;
  std::shared_ptr<Animation> current_anim_;
  double time_ = 0.0;
  bool playing_ = false;
  bool paused_ = false;
  std::vector<Fading> fading_;
};

}  // namespace orv
