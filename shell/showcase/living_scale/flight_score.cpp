/*
 * Loads the score on entering the tree and holds it to the flight's clock. cue() starts the clip
 * at the frame's second and sets engaged_; follow() cues while nothing is engaged, and otherwise
 * seeks or falls silent. silence() clears the flag, so the next forward frame cues afresh.
 */
#include "shell/showcase/living_scale/flight_score.h"

#include <cmath>
#include <cstring>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_server.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/showcase/living_scale/living_journey.h"

namespace orv::shell {

FlightScore::FlightScore() : BasicSoundPlayer<Node>("FullRichBass") {}

void FlightScore::_enter_tree() {
  set_name("FullRichBass");
  if (!stream()) {
    std::shared_ptr<AudioClip> clip;
    const std::string path = tree()->paths().package(SCORE);
    // A missing score is no failure: the flight runs in silence.
    if (fs::exists(path) && AudioClip::load(path, clip) == Error::Ok && clip) set_stream(clip);
  }
  AudioServer& server = AudioServer::of(*tree());
  live_output_ = std::strcmp(server.driver_name(), DUMMY_DRIVER) != 0;
  latency_ = server.output_latency();
  BasicSoundPlayer<Node>::_enter_tree();
}

orv::detail::VoiceGains FlightScore::voice_gains() const { return {Vec2(db_to_linear(volume_db())), false}; }

void FlightScore::silence() {
  if (!engaged_) return;
  stop();
  engaged_ = false;
}

void FlightScore::cue(double frame) {
  silence();
  // The negated comparison also turns away a frame that is not a number.
  if (!stream() || !(frame < Journey::TOTAL_FRAMES)) return;
  play(frame / Journey::FPS);
  engaged_ = true;
}

void FlightScore::follow(double frame, bool forward_playback) {
  if (!forward_playback || frame >= Journey::TOTAL_FRAMES) {
    silence();
    return;
  }
  if (!engaged_) {
    cue(frame);
    return;
  }
  // engaged_ stays set after the clip runs out, so a score shorter than the flight is not
  // restarted.
  if (!live_output_ || !is_playing() || !tree()) return;
  const double target = frame / Journey::FPS;
  const double heard = playback_position() + AudioServer::of(*tree()).time_since_last_mix() - latency_;
  // At frame 240 with 0.05 s latency, hearing 9.85 s misses 10 s by 0.15 s, so playback jumps to
  // 10.05 s.
  if (std::abs(heard - target) > TOLERANCE && target + latency_ < stream_length()) {
    play(target + latency_);
    ++seeks_;
  }
}

}  // namespace orv::shell
