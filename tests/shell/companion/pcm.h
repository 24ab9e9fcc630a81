#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

// 16-bit little-endian mono samples of -1..1 values.
inline std::string pcm_of(const std::vector<float>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (float s : samples) {
    const auto v = std::int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    out.push_back(char(std::uint16_t(v) & 0xff));
    out.push_back(char(std::uint16_t(v) >> 8));
  }
  return out;
}

// A sine of `hz` at `amplitude`, `count` samples at 24 kHz.
inline std::vector<float> sine(double hz, double amplitude, int count, int rate = 24000) {
  std::vector<float> out(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out[std::size_t(i)] = float(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
  return out;
}

}  // namespace orv::test
