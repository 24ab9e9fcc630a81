#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/sound_player.h"

namespace orv {
class AudioGenerator;
}

namespace orv::shell {

// The companion's reply audio, played as the hub streams it: a positional
// source at the avatar's head ("Voice", a child of the companion actor)
// that pushes 24 kHz 16-bit mono packets into a streamed generator, tells
// how much of the reply the wearer has really heard, and turns what is
// being heard into a smoothed loudness for the mouth.
//
// Heard position: the frames the mixer has pulled, less the part of the
// output latency that has not yet passed since the mix that pulled them. It
// never moves backward between flushes.
//
// Idle (no per-frame work) until audio arrives; it stops by itself once
// everything pushed has been heard and the loudness has fallen away.
class ReplyPlayer : public SoundPlayer3D {
 public:
  static constexpr int RATE = 24000;
  // At most 12 s of audio waiting to be pushed.
  static constexpr std::size_t MAX_PENDING_BYTES = std::size_t(RATE) * 2 * 12;
  // Every 4th frame goes into the ring the loudness is measured from.
  static constexpr int ENVELOPE_STRIDE = 4;
  static constexpr int HISTORY = 2048;
  static constexpr double BUFFER_SECONDS = 0.09;
  // The loudness measures the newest 20 ms heard.
  static constexpr std::int64_t MEASURE_FRAMES = 480;
  static constexpr double RISE_RATE = 28.0;
  static constexpr double FALL_RATE = 16.0;
  static constexpr double SILENT_LEVEL = 0.005;
  // Consumed bytes are dropped from the front once more than this many are.
  static constexpr std::size_t COMPACT_BYTES = 65536;

  ReplyPlayer();
  ~ReplyPlayer() override;

  // Appends a packet of samples. False, and nothing appended, for an empty
  // packet, an odd number of bytes, or one that would bring the bytes
  // waiting to be pushed above MAX_PENDING_BYTES.
  [[nodiscard]] bool enqueue(std::string_view pcm);
  // Bytes still wait to be pushed, or frames pushed have not all been heard.
  bool has_audio() const;
  // The heard position in whole milliseconds (the cursor moved on first).
  std::int64_t played_ms();
  // Stops at once and forgets everything; the next enqueue starts from 0.
  void flush();
  // Smoothed loudness of what is being heard, 0..1.
  double level() const { return level_; }

  // ---- State, for tests ------------------------------------------------------
  bool playing() const { return output_; }
  std::int64_t pushed_frames() const { return pushed_; }
  std::int64_t played_frames() const { return played_; }
  std::size_t waiting_bytes() const { return pending_.size() - offset_; }
  const std::shared_ptr<AudioGenerator>& generator() const { return generator_; }

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  void start_output();
  void update_cursor();
  double measure();
  void feed();
  void settle();

  std::shared_ptr<AudioGenerator> generator_;
  double level_ = 0.0;
  std::string pending_;
  std::size_t offset_ = 0;
  std::vector<float> samples_;
  bool output_ = false;
  int capacity_ = 0;
  std::int64_t pushed_ = 0;
  std::int64_t played_ = 0;
  std::int64_t sampled_ = 0;
  double latency_ = 0.0;
  std::int64_t last_mixed_ = 0;
  std::int64_t last_advance_ = 0;
};

}  // namespace orv::shell
