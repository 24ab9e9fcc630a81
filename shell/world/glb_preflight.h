#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orv::shell {

// Looks at a downloaded model before the importer does: the GLB container's
// rules, self-containment (no buffer or picture outside the file) and the
// budgets that keep one model from taking the headset's memory. Pure; runs
// on a worker.
class GlbPreflight {
 public:
  static constexpr std::uint64_t GEOMETRY_LIMIT = 16777216;
  static constexpr std::uint64_t TRIANGLE_LIMIT = 60000;
  static constexpr std::size_t IMAGE_COUNT = 8;
  static constexpr int IMAGE_SIDE = 2048;
  static constexpr std::uint64_t IMAGE_PIXELS = 8388608;
  static constexpr const char* GEOMETRY_ERROR = "model exceeds the 16 MB geometry budget";
  static constexpr const char* TRIANGLE_ERROR = "model exceeds the 60,000 triangle budget";
  static constexpr const char* DECODE_ERROR = "could not decode glTF model";

  // "" when the file passes (or `stopped` fired), else the first failure.
  static std::string check(std::string_view bytes, const std::function<bool()>& stopped = {});
};

}  // namespace orv::shell
