#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_server.h"
#include "engine/audio/sound_player.h"
#include "engine/core/scene_tree.h"

namespace orv::test {

inline constexpr int kRate = 48000;

// A tree on a manual clock whose sound goes to the loopback device: nothing
// is mixed until the test renders, so every sample is the test's to check.
struct LoopbackScene {
  SceneTree tree{std::make_unique<ManualClock>()};
  AudioServer& audio = AudioServer::start(tree, {.output = AudioOutputKind::Loopback, .mix_rate = kRate});

  template <class Player = SoundPlayer>
  Player* player(std::shared_ptr<AudioStream> stream, float volume_db = 0.0f, const std::string& bus = "Master") {
    auto* p = tree.root()->make_child<Player>();
    p->set_stream(std::move(stream));
    p->set_volume_db(volume_db);
    p->set_bus(bus);
    return p;
  }
  std::vector<Vec2> render(int frames) { return audio.render(frames); }
};

// `frames` frames of one value (a mono clip).
std::shared_ptr<AudioClip> dc_clip(float value, int frames, int rate = kRate);
// A sine of `hz` at `amplitude`, mono.
std::shared_ptr<AudioClip> sine_clip(double hz, float amplitude, int frames, int rate = kRate);
// A mono ramp: frame i holds i / frames.
std::shared_ptr<AudioClip> ramp_clip(int frames, int rate = kRate);

// Index of the first and one past the last frame whose left or right value
// is not 0 (both -1 when all are silent).
struct Span {
  int first = -1;
  int end = -1;
};
Span sounding(const std::vector<Vec2>& frames);
// Root mean square of each channel.
Vec2 rms(const std::vector<Vec2>& frames);
// The largest change between neighbouring frames, on either channel.
float largest_step(const std::vector<Vec2>& frames);

// A 16-bit PCM WAV file of those samples.
std::string wav_bytes(const std::vector<std::int16_t>& samples, int rate, int channels);
// The same file with a sampler ("smpl") chunk appended that lists `loops`
// as (first frame, last frame) pairs; `claimed` overrides the loop count
// the chunk states (-1: the true count).
std::string with_sampler_loops(std::string wav, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& loops,
                               int claimed = -1);
// An Ogg Vorbis file of a mono sine of `seconds` (encoded by libsndfile).
std::string ogg_sine(double hz, double seconds, int rate);
std::vector<std::int16_t> sine_pcm(double hz, double amplitude, int frames, int rate);

}  // namespace orv::test
