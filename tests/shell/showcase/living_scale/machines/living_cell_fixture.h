#pragma once

// Stand-ins and readers shared by the living-scale cell suites.
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/math/vector.h"

namespace orv::test {

// Until the world's envelope hands over its rim: `count` points on a circle
// of the pore's radius about its axis, in the macro frame.
inline std::vector<Vec3> stand_in_pore_rim(int count = 96) {
  constexpr float kTau = 6.28318530717958647692f;
  std::vector<Vec3> rim;
  for (int i = 0; i < count; ++i) {
    const float a = kTau * static_cast<float>(i) / static_cast<float>(count);
    rim.emplace_back(0.000528f * std::cos(a), 0.000528f * std::sin(a), 0.341f);
  }
  return rim;
}

// The "ORVANE_CELL " lines in captured output, each without its newline.
inline std::vector<std::string> cell_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = out.find("ORVANE_CELL ", at)) != std::string::npos) {
    const std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end;
  }
  return lines;
}

}  // namespace orv::test
