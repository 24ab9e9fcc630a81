// Face tracks are JSON files beside voice clips, copied onto the device by
// hand: whatever the text, a track is either refused with a reason or read
// into frames of exactly one finite weight per channel at a positive rate,
// and sampling it anywhere answers finite weights of its own channels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/showcase/creative_studio/arkit_track.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const std::optional<orv::shell::ArkitTrack> track = orv::shell::ArkitTrack::parse(text, &why);
  if (!track) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  if (!(track->fps > 0.0) || !std::isfinite(track->fps)) __builtin_trap();
  for (const auto& frame : track->frames) {
    if (frame.size() != track->channels.size()) __builtin_trap();
    for (float w : frame)
      if (!std::isfinite(w)) __builtin_trap();
  }
  const double length = double(track->frames.size()) / track->fps;
  for (double at : {-1.0, 0.0, 0.013, length * 0.5, length - 1e-6, length, length + 1.0, 1e300}) {
    for (const auto& [name, weight] : track->sample(at)) {
      if (!std::isfinite(weight)) __builtin_trap();
      bool known = false;
      for (const std::string& c : track->channels) known = known || c == name;
      if (!known) __builtin_trap();
    }
  }
  return 0;
}
