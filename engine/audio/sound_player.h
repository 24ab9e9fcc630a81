#pragma once

#include <memory>
#include <string>

#include "engine/audio/audio_stream.h"
#include "engine/audio/detail/voice_owner.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/scene/node3d.h"

namespace orv {

class AudioServer;

// What both player nodes share: a stream, a volume in dB, a bus, a start
// delay, a pitch scale, whether it starts by itself on entering a tree, and
// whether the player frees itself when its sound has finished.
// A player plays through its tree's audio server (AudioServer::of).
//
// Lifetime: a playback belongs to its node. It is mixed while the node is
// inside the tree (a node taken out of the tree is silent and does not
// advance); freeing the node stops it.
template <class NodeBase>
class BasicSoundPlayer : public NodeBase, protected detail::VoiceOwner {
 public:
  explicit BasicSoundPlayer(std::string name);
  ~BasicSoundPlayer() override;

  const std::shared_ptr<AudioStream>& stream() const { return stream_; }
  // Stops what was playing.
  void set_stream(std::shared_ptr<AudioStream> stream);
  float volume_db() const { return volume_db_; }
  // NaN is ignored; minus infinity silences.
  void set_volume_db(float db);
  // The bus it sends to; a bus that does not exist (yet) means "Master".
  const std::string& bus() const { return bus_; }
  void set_bus(std::string name) { bus_ = std::move(name); }
  // Seconds of silence between `play` and the first frame (negative and
  // non-finite values mean none). Counted in frames of the mix, so it is
  // exact to the sample.
  double start_delay() const { return start_delay_; }
  void set_start_delay(double seconds);
  // A one-shot player frees itself (queue_free) once its stream has finished.
  bool is_one_shot() const { return one_shot_; }
  void set_one_shot(bool on) { one_shot_ = on; }
  // Speed of playback (clips and generators), heard from the next mix
  // block: 2 plays a clip in half the time and an octave up, 0.5 in twice
  // the time. Kept within kMinPitch..kMaxPitch; values that are not finite
  // and above 0 are ignored. The start delay is not scaled.
  static constexpr float kMinPitch = 1.0f / 16.0f;
  static constexpr float kMaxPitch = 16.0f;
  float pitch_scale() const { return pitch_scale_; }
  void set_pitch_scale(float scale);
  // An autoplay player starts (`play()`) each time it enters a tree while
  // it is not playing, when it has a stream.
  bool is_autoplay() const { return autoplay_; }
  void set_autoplay(bool on) { autoplay_ = on; }

  // Starts the stream at `from_position` seconds (clips only; clamped to
  // 0..length), after the start delay; restarts when already playing.
  // Nothing plays without a stream or outside a tree.
  void play(double from_position = 0.0);
  void stop();
  // From `play` (its delay included) until `stop`, the end of the stream or
  // the node's freeing.
  bool is_playing() const { return voice_ != 0; }
  // Seconds into the stream of the next frame to be mixed; 0 while stopped
  // and for streams without positions (generator, microphone).
  double playback_position() const;
  // The stream's length in seconds; 0 without a stream.
  double stream_length() const { return stream_ ? stream_->length() : 0.0; }

  // The stream reached its end (never for looping clips, generators and
  // the microphone). A one-shot player is queued for freeing just after.
  Signal<> finished;

 protected:
  void _enter_tree() override;
  const std::string& voice_bus() const override { return bus_; }
  float voice_pitch() const override { return pitch_scale_; }
  bool voice_audible() const override { return this->is_inside_tree(); }
  void voice_finished() override;

 private:
  std::shared_ptr<AudioStream> stream_;
  float volume_db_ = 0.0f;
  std::string bus_ = "Master";
  double start_delay_ = 0.0;
  bool one_shot_ = false;
  float pitch_scale_ = 1.0f;
  bool autoplay_ = false;
  // Weak: a player taken out of its tree may outlive the tree's server.
  Ref<AudioServer> server_;
  std::uint64_t voice_ = 0;
};

extern template class BasicSoundPlayer<Node>;
extern template class BasicSoundPlayer<Node3D>;

// A flat player: the same on both channels (a stereo stream keeps its
// sides), at its volume, wherever its node is.
class SoundPlayer final : public BasicSoundPlayer<Node> {
 public:
  explicit SoundPlayer(std::string name = "SoundPlayer") : BasicSoundPlayer<Node>(std::move(name)) {}

 protected:
  detail::VoiceGains voice_gains() const override;
};

// A positional player: a point sound at its node's global position, heard
// from the current camera of its viewport (the listener; at the world's
// origin looking along -z when the viewport has none).
//
// Level at the listener, in dB: volume + 20 log10(unit_size / distance),
// at most `max_db`. So at `unit_size` metres it plays at its volume, each
// doubling of the distance costs 6 dB, and nearer than `unit_size` it grows
// louder up to `max_db` (a player whose volume and max_db are equal keeps
// its volume there). Beyond `max_distance` (when above 0) it is silent. The sound is
// panned between the channels by its direction from the listener, at
// constant power: straight ahead each side carries 1/sqrt(2), fully to one
// side that side carries all of it. Stereo streams are summed to mono first.
class SoundPlayer3D : public BasicSoundPlayer<Node3D> {
 public:
  explicit SoundPlayer3D(std::string name = "SoundPlayer3D") : BasicSoundPlayer<Node3D>(std::move(name)) {}

  // Metres; values that are not finite and above 0 are ignored.
  float unit_size() const { return unit_size_; }
  void set_unit_size(float metres);
  float max_db() const { return max_db_; }
  // NaN is ignored.
  void set_max_db(float db);
  // Metres; 0 for no limit; negative and non-finite values are ignored.
  float max_distance() const { return max_distance_; }
  void set_max_distance(float metres);

  // The listener's global transform (scale removed) for this player now.
  Transform3D listener_transform() const;

 protected:
  detail::VoiceGains voice_gains() const override;

 private:
  float unit_size_ = 1.0f;
  float max_db_ = 3.0f;
  float max_distance_ = 0.0f;
};

}  // namespace orv
