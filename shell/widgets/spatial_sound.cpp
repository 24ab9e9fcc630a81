// The glass kit's interface sounds: a short tick and a two-voice select
// chime, made as 16-bit PCM once per run.
#include <algorithm>
#include <cmath>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/log.h"
#include "shell/widgets/detail/spatial_cache.h"
#include "shell/widgets/spatial.h"

namespace orv::shell {

namespace {

constexpr double kTau = 6.283185307179586;

std::int16_t sample_value(double v) { return std::int16_t(std::clamp(std::round(v), -32768.0, 32767.0)); }

// Little-endian bytes of the samples, as the audio layer reads PCM.
std::string pcm_bytes(const std::vector<std::int16_t>& samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    const auto u = std::uint16_t(s);
    bytes.push_back(char(u & 0xFF));
    bytes.push_back(char(u >> 8));
  }
  return bytes;
}

std::shared_ptr<AudioClip> cached_sound(SceneTree& tree, const char* name, std::vector<std::int16_t> (*make)()) {
  auto& sounds = detail::SpatialCache::of(tree).sounds;
  if (auto it = sounds.find(name); it != sounds.end()) return it->second;
  std::shared_ptr<AudioClip> clip;
  std::string why;
  if (AudioClip::from_pcm16(pcm_bytes(make()), Spatial::UI_SOUND_RATE, 1, clip, &why) != Error::Ok)
    log::warn("glass kit: the %s sound could not be made: %s", name, why.c_str());
  sounds.emplace(name, clip);
  return clip;
}

}  // namespace

std::vector<std::int16_t> Spatial::glass_tick_pcm() {
  // 0.036 s at 24 kHz, truncated.
  std::vector<std::int16_t> out(863);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / UI_SOUND_RATE;
    const double envelope = std::min(1.0, t / 0.0015) * std::exp(-115.0 * t);
    const double wave =
        0.58 * std::sin(kTau * 2093.0 * t) + 0.28 * std::sin(kTau * 4186.0 * t) + 0.14 * std::sin(kTau * 3136.0 * t);
    out[i] = sample_value(wave * envelope * 2600.0);
  }
  return out;
}

std::vector<std::int16_t> Spatial::glass_select_pcm() {
  // 0.115 s; the second voice enters 18 ms after the first.
  std::vector<std::int16_t> out(2760);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / UI_SOUND_RATE;
    const double t2 = std::max(0.0, t - 0.018);
    const double e1 = std::min(1.0, t / 0.0025) * std::exp(-40.0 * t);
    const double e2 = std::min(1.0, t2 / 0.003) * std::exp(-30.0 * t2);
    const double first = 0.55 * std::sin(kTau * 1046.5 * t) + 0.2 * std::sin(kTau * 2093.0 * t);
    const double second = 0.45 * std::sin(kTau * 1567.98 * t2) + 0.12 * std::sin(kTau * 3135.96 * t2);
    out[i] = sample_value(3200.0 * (e1 * first + e2 * second));
  }
  return out;
}

std::shared_ptr<AudioClip> Spatial::glass_tick_stream(SceneTree& tree) { return cached_sound(tree, "tick", glass_tick_pcm); }

std::shared_ptr<AudioClip> Spatial::glass_select_stream(SceneTree& tree) {
  return cached_sound(tree, "select", glass_select_pcm);
}

void Spatial::play_ui_sound(SoundPlayer* player, const std::shared_ptr<AudioClip>& stream, float volume_db) {
  // The interface is silent by design: callers keep their calls (and the
  // streams are still made on those calls), but no sound is played and the
  // player is not touched. Only the ask is kept, so it can be read back.
  SceneTree* tree = player ? player->tree() : nullptr;
  if (!tree) return;
  UiSoundAsks& asks = detail::SpatialCache::of(*tree).sound_asks;
  ++asks.count;
  asks.last = stream;
  asks.last_db = volume_db;
}

const Spatial::UiSoundAsks& Spatial::ui_sound_asks(SceneTree& tree) { return detail::SpatialCache::of(tree).sound_asks; }

}  // namespace orv::shell
