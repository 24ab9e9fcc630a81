#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/math/vector.h"

namespace orv {

// What a player plays. Streams are shared between players
// (std::shared_ptr); a clip's samples never change once decoded.
class AudioStream {
 public:
  enum class Kind { Clip, Generator, Microphone };
  virtual ~AudioStream() = default;
  virtual Kind kind() const = 0;
  // Seconds from start to end; 0 for streams that have no end.
  virtual double length() const { return 0.0; }
};

// A decoded sound: interleaved float samples in -1..1, mono or stereo, at
// the rate it was recorded at (the mixer resamples to its own rate).
//
// Sources: Ogg Vorbis and WAV files (package or user files, or bytes held in
// memory, such as base64 text from a record) and raw 16-bit PCM. Bad,
// truncated or lying data is refused with ParseError and a reason that
// begins with the name of the source ("<name>: <why>"); decoding never
// throws and never trusts a length the data does not back.
class AudioClip final : public AudioStream {
 public:
  // Longest clip accepted, in samples (all channels): about 5.8 minutes of
  // 48 kHz stereo.
  static constexpr std::int64_t kMaxSamples = std::int64_t{1} << 25;

  // A WAV or Ogg Vorbis file held in memory. `name` names the source in errors.
  [[nodiscard]] static Error decode(std::string_view bytes, std::string_view name, std::shared_ptr<AudioClip>& out,
                                    std::string* why = nullptr);
  // The same file as standard padded base64 text.
  [[nodiscard]] static Error decode_base64(std::string_view text, std::string_view name,
                                           std::shared_ptr<AudioClip>& out, std::string* why = nullptr);
  // A file by its full path (Paths::package or Paths::user give one).
  // FileNotFound or FileCantOpen when it cannot be read, else as `decode`.
  [[nodiscard]] static Error load(const std::string& path, std::shared_ptr<AudioClip>& out,
                                  std::string* why = nullptr);
  // Signed 16-bit little-endian samples, interleaved when stereo.
  // InvalidParameter for a rate outside 1..384000 Hz, channels other than 1
  // or 2, or a byte count that is not a whole number of frames (or zero).
  [[nodiscard]] static Error from_pcm16(std::string_view bytes, int sample_rate, int channels,
                                        std::shared_ptr<AudioClip>& out, std::string* why = nullptr);
  // Float samples as they are (clamped to -1..1, non-finite values become 0).
  // Null for an invalid rate or channel count or an empty list.
  static std::shared_ptr<AudioClip> from_samples(std::vector<float> interleaved, int sample_rate, int channels);

  Kind kind() const override { return Kind::Clip; }
  double length() const override { return double(frames()) / sample_rate_; }
  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  std::int64_t frames() const { return std::int64_t(samples_->size()) / channels_; }
  std::span<const float> samples() const { return *samples_; }
  // One frame as (left, right); a mono frame is the same on both sides.
  Vec2 frame(std::int64_t index) const;

  // How a clip loops: not at all (it finishes at its end), or forward
  // between its loop points: having played the frame before `loop_end`, it
  // goes on at `loop_begin` and never finishes by itself. A WAV file's
  // first sampler loop ("smpl" chunk) is read as a forward loop.
  enum class LoopMode { Off, Forward };
  LoopMode loop_mode() const { return loop_mode_; }
  bool is_looping() const { return loop_mode_ != LoopMode::Off; }
  // Frames: the loop is [loop_begin, loop_end). Without a loop, 0 and
  // frames().
  std::int64_t loop_begin() const { return loop_begin_; }
  std::int64_t loop_end() const { return loop_end_; }
  // Makes the clip loop forward from frame `begin` up to (not including)
  // frame `end`; an end beyond the clip is taken as the clip's end, so a
  // loop end worked out at another rate still closes on the last frame.
  // InvalidParameter (nothing changes) when `begin` is negative or not
  // before the end. Players of the clip hear it from their next block.
  [[nodiscard]] Error set_loop_points(std::int64_t begin, std::int64_t end);
  // A copy that shares these samples and loops over the whole clip or not
  // at all.
  std::shared_ptr<AudioClip> with_loop(bool loop) const;

  AudioClip(std::shared_ptr<const std::vector<float>> samples, int sample_rate, int channels, bool loop = false)
      : samples_(std::move(samples)),
        sample_rate_(sample_rate),
        channels_(channels),
        loop_mode_(loop ? LoopMode::Forward : LoopMode::Off),
        loop_end_(frames()) {}

 private:
  std::shared_ptr<const std::vector<float>> samples_;
  int sample_rate_;
  int channels_;
  LoopMode loop_mode_;
  std::int64_t loop_begin_ = 0;
  std::int64_t loop_end_;
};

// A stream that someone feeds while it plays: a queue of stereo frames of
// fixed size. The mixer takes frames from the front as it mixes (resampling
// from the generator's rate); frames taken make room at once. When the queue
// runs dry the player hears silence and resumes with the next frame pushed.
//
// The queue belongs to one playback: it starts empty when a player starts
// the generator and is emptied when that player stops.
class AudioGenerator final : public AudioStream {
 public:
  // `mix_rate` in frames per second (clamped to 1..384000), `buffer_length`
  // in seconds (at least one frame).
  AudioGenerator(int mix_rate, double buffer_length);

  Kind kind() const override { return Kind::Generator; }
  int mix_rate() const { return rate_; }
  double buffer_length() const { return length_; }
  // Frames the queue holds when full.
  int capacity() const { return static_cast<int>(ring_.size()); }
  // Frames `push_frames` would take now.
  int frames_available() const { return capacity() - queued_; }
  int frames_queued() const { return queued_; }
  // Appends as many of `frames` as there is room for, in order, and answers
  // how many that was. Non-finite values are stored as 0.
  int push_frames(std::span<const Vec2> frames);
  void clear();

  // ---- For the mixer -----------------------------------------------------
  // The frame `offset` places behind the front; only valid below frames_queued().
  Vec2 peek(int offset) const { return ring_[(head_ + offset) % ring_.size()]; }
  void drop_front(int count);

 private:
  int rate_;
  double length_;
  std::vector<Vec2> ring_;
  std::size_t head_ = 0;
  int queued_ = 0;
};

// The microphone, as a stream: a player of it plays what the server's input
// captures (at the mix rate). Playing one opens the input; when the last
// player of a microphone stops, the input is closed again.
class AudioMicrophone final : public AudioStream {
 public:
  Kind kind() const override { return Kind::Microphone; }
};

}  // namespace orv
