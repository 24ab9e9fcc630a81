#pragma once

// The flight's music, scored to the flight's timeline: second s of the
// score belongs to public flight frame 24 s. Whoever drives the frame cues
// it and then reports every frame; the score follows forward playback at
// normal speed, correcting drift past 0.1 s with one seek that lands ahead
// by the output latency, and falls silent as soon as the frame runs
// backward, pauses, changes speed or reaches the end.
#include <memory>
#include <string>

#include "engine/audio/sound_player.h"

namespace orv {
class AudioClip;
}

namespace orv::shell {

class FlightScore final : public BasicSoundPlayer<Node> {
 public:
  static constexpr const char* SCORE = "showcase/living_scale/assets/zero_point_elegy_full_rich_bass.ogg";
  // Heard drift (seconds) the score lets pass before it seeks.
  static constexpr double TOLERANCE = 0.1;
  // The audio driver that has no output device.
  static constexpr const char* DUMMY_DRIVER = "null";

  FlightScore();

  // Starts the music at the public frame; nothing without a sound or from
  // the last frame on.
  void cue(double frame);
  // Called every frame with the owner's public frame; `forward_playback`
  // false while the owner is not playing forward at normal speed.
  void follow(double frame, bool forward_playback = true);
  void silence();

  bool engaged() const { return engaged_; }
  bool live_output() const { return live_output_; }
  double latency() const { return latency_; }
  bool has_sound() const { return stream() != nullptr; }
  // Drift corrections made so far.
  int seeks() const { return seeks_; }

 protected:
  void _enter_tree() override;
  orv::detail::VoiceGains voice_gains() const override;

 private:
  bool engaged_ = false;
  double latency_ = 0.0;
  bool live_output_ = false;
  int seeks_ = 0;
};

}  // namespace orv::shell
