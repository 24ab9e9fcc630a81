// Sound clips come from package, user and hub-sent files: whatever the
// bytes, decoding answers a clip of whole, clamped frames (and loop points
// inside them) or a refusal that names the source, and never crashes,
// throws or hangs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/audio/audio_stream.h"
#include "engine/audio/detail/ogg_crc.h"

namespace {
constexpr std::string_view kName = "fuzz input";

void check_clip(const orv::AudioClip& clip) {
  if (clip.channels() != 1 && clip.channels() != 2) __builtin_trap();
  if (clip.frames() <= 0 || clip.sample_rate() <= 0) __builtin_trap();
  if (clip.samples().size() != static_cast<std::size_t>(clip.frames() * clip.channels())) __builtin_trap();
  for (float s : clip.samples())
    if (!(s >= -1.0f && s <= 1.0f)) __builtin_trap();
  // A loop read from the file lies inside the clip.
  if (clip.loop_begin() < 0 || clip.loop_begin() >= clip.loop_end() || clip.loop_end() > clip.frames()) __builtin_trap();
  if (!clip.is_looping() && (clip.loop_begin() != 0 || clip.loop_end() != clip.frames())) __builtin_trap();
}


void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

// Most mutations break the RIFF size or an Ogg page's checksum and stop at
// the container check; repaired copies carry them on into the decoder.
std::string repaired(std::string b) {
  if (b.compare(0, 4, "RIFF") == 0 && b.size() >= 8) put32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  for (std::size_t at = b.find("OggS"); at != std::string::npos && at + 27 <= b.size(); at = b.find("OggS", at + 1)) {
    const std::size_t segments = std::uint8_t(b[at + 26]);
    std::size_t size = 27 + segments;
    if (at + size > b.size()) break;
    for (std::size_t s = 0; s < segments; ++s) size += std::uint8_t(b[at + 27 + s]);
    if (at + size > b.size()) break;
    put32(b, at + 22, orv::detail::ogg_page_crc(std::string_view(b).substr(at, size)));
  }
  return b;
}

void decode(std::string_view bytes) {
  std::shared_ptr<orv::AudioClip> clip;
  std::string why;
  if (orv::AudioClip::decode(bytes, kName, clip, &why) == orv::Error::Ok) {
    if (!clip) __builtin_trap();
    check_clip(*clip);
  } else if (clip || why.compare(0, kName.size() + 2, std::string(kName) + ": ") != 0) {
    __builtin_trap();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  decode(bytes);
  decode(repaired(std::string(bytes)));
  // The same bytes taken as raw 16-bit PCM.
  std::shared_ptr<orv::AudioClip> clip;
  const int channels = 1 + static_cast<int>(size % 2);
  if (orv::AudioClip::from_pcm16(bytes, 24000, channels, clip) == orv::Error::Ok) {
    if (!clip || clip->frames() * channels * 2 != static_cast<std::int64_t>(size)) __builtin_trap();
    check_clip(*clip);
  }
  return 0;
}
