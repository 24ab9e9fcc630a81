#pragma once

// The float mixer: voices into buses, buses into the master, one block at a
// time. Owned by AudioServer; main thread only.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/detail/voice_owner.h"
#include "engine/math/vector.h"

namespace orv::detail {

// One playback of a stream by a player.
struct Voice {
  std::uint64_t id = 0;
  VoiceOwner* owner = nullptr;
  std::shared_ptr<AudioStream> stream;
  // Clip: frames into the clip. Generator: the fraction of the way from
  // its front frame to the next.
  double position = 0.0;
  // Stream frames per mix frame: `rate_step` at pitch 1, times the owner's
  // pitch.
  double rate_step = 1.0;
  double step = 1.0;
  // Mix frames of silence still to come before the stream starts.
  std::int64_t delay = 0;
  // The gains the last block ended on; the next block ramps from there.
  Vec2 gains{0.0f};
  bool has_gains = false;
  bool finished = false;
};

class Mixer {
 public:
  // Longest block `mix` takes.
  static constexpr int kBlock = 512;

  explicit Mixer(int mix_rate) : rate_(mix_rate), bus_fade_frames_(std::max(1, mix_rate / 100)) {}

  std::uint64_t add(VoiceOwner* owner, std::shared_ptr<AudioStream> stream, double from_frame, std::int64_t delay);
  void remove(std::uint64_t id);
  const Voice* find(std::uint64_t id) const;
  bool has_microphone_voice() const;

  // Takes a bus the server no longer lists. For the next 10 ms of mix the
  // voices that still name it are faded out of it (through its effects and
  // volume) while they fade in where they go now (a bus of that name added
  // since, else the master), so that leaving it does not click; then it is
  // dropped.
  void retire(std::unique_ptr<AudioBus> bus);
  std::size_t retiring_count() const { return retiring_.size(); }

  // Mixes one block of `out.size()` frames (at most kBlock) into `out`:
  // every audible voice into its bus, each bus through its effects,
  // volume, capture and mute into the master, the master likewise, clamped
  // to -1..1. Each bus's peak takes in this block. `mic` holds this
  // block's microphone samples.
  void mix(std::span<Vec2> out, const std::vector<std::unique_ptr<AudioBus>>& buses, std::span<const float> mic);

  // Voices that reached their end since the last call, removed from the
  // mix; their owners are still to be told.
  std::vector<std::pair<std::uint64_t, VoiceOwner*>> take_finished();

 private:
  struct Retiring {
    std::unique_ptr<AudioBus> bus;
    int frames_left;
    std::vector<Vec2> buffer;
  };

  void mix_voice(Voice& voice, std::span<Vec2> out, std::span<const float> mic);
  void mix_leaving_voice(Voice& voice, Retiring& from, std::span<Vec2> to, std::span<const float> mic);
  Retiring* retiring(const std::string& name);
  void finish_retiring(std::span<Vec2> master);

  int rate_;
  int bus_fade_frames_;
  std::uint64_t next_id_ = 1;
  std::vector<std::unique_ptr<Voice>> voices_;
  std::vector<std::vector<Vec2>> bus_buffers_;
  std::vector<Retiring> retiring_;
  std::vector<Vec2> scratch_;
};

}  // namespace orv::detail
