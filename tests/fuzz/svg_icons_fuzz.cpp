// Icons are SVG files of the package and of app packs: whatever the text,
// reading the declared size and drawing it answer a value or a reason,
// never a crash. A size that is told is finite and above 0, and a drawn
// icon is RGBA8 at exactly the size asked for (the declared size scaled,
// each side rounded up), so the side limit bounds what is drawn.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/render/svg.h"

namespace {
// Icons are drawn at twice their size, as the glass kit does; larger ones
// are left to the side check alone (drawing them only slows the fuzzer).
constexpr float kScale = 2.0f;
constexpr float kDrawnSide = 192.0f;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orv::Vec2 declared;
  std::string why;
  if (orv::svg::declared_size(bytes, declared, &why) != orv::Error::Ok) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  if (!std::isfinite(declared.x) || !std::isfinite(declared.y) || !(declared.x > 0) || !(declared.y > 0))
    __builtin_trap();
  if (declared.x * kScale <= kDrawnSide && declared.y * kScale <= kDrawnSide) {
    orv::Image icon;
    why.clear();
    if (orv::svg::rasterize(bytes, kScale, true, icon, &why) == orv::Error::Ok) {
      const int w = std::max(1, int(std::ceil(declared.x * kScale - 1e-4f)));
      const int h = std::max(1, int(std::ceil(declared.y * kScale - 1e-4f)));
      if (icon.width() != w || icon.height() != h || icon.format() != orv::ImageFormat::RGBA8 ||
          !icon.has_mipmaps()) __builtin_trap();
    } else if (why.empty()) {
      __builtin_trap();
    }
  } else {
    // Scaled past the largest image, the size is refused before drawing.
    orv::Image icon;
    if (orv::svg::rasterize(bytes, 1e4f, false, icon) != orv::Error::InvalidParameter) __builtin_trap();
  }
  orv::Image fitted;
  if (orv::svg::rasterize_at(bytes, orv::Vec2i(24, 16), false, fitted) == orv::Error::Ok &&
      (fitted.width() != 24 || fitted.height() != 16))
    __builtin_trap();
  return 0;
}
